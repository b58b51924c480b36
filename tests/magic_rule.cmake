# The libmagic rule of magic/wp4.magic: file(1) names the bundled documents
# that begin with a code, and leaves text and a damaged document alone.
# Exits 77 (skipped) where file(1) is missing.
find_program(FILE_PROGRAM file)
if(NOT FILE_PROGRAM)
  message("file(1) is not installed: skipped")
  cmake_language(EXIT 77)
endif()
foreach(case "sample.wp4;WordPerfect 4 document" "codes.wp4;WordPerfect 4 document"
             "subdocs.wp4;WordPerfect 4 document" "damaged.wp4;^data")
  list(GET case 0 name)
  list(GET case 1 expected)
  execute_process(COMMAND ${FILE_PROGRAM} -b -m ${SOURCE}/magic/wp4.magic ${SOURCE}/examples/${name}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "${name}: file says '${out}', expected '${expected}'")
  endif()
endforeach()
execute_process(COMMAND ${FILE_PROGRAM} -b --mime-type -m ${SOURCE}/magic/wp4.magic ${SOURCE}/examples/sample.wp4
                OUTPUT_VARIABLE mime)
if(NOT mime MATCHES "^application/vnd.wordperfect")
  message(FATAL_ERROR "sample.wp4: MIME type '${mime}'")
endif()
