# The include rules of docs/architecture.md ("What may depend on what"),
# checked: every #include "..." in a folder's sources, found where the
# compiler finds it (beside the including file, then at the project's top,
# then in include/), names a file that folder may use. An include found in
# none of those places is a system or generated header and not checked.
#
#   cmake -DSOURCE=<top of the project> -P include_rules.cmake
#
# Each rule: a folder, then (after "|", parted by ",") the files and
# folders (ending in /) its sources may include. The first rule a file's
# path begins with is its rule.
set(rules
  "include/wp4filter.h"
  "include/|include/"
  "frame/|include/wp4filter.h,frame/,decoder/"
  "decoder/|include/wp4filter.h,frame/,decoder/"
  "host/|include/,host/,decoder/codes.h"
  "cli/|include/wp4host.hpp,include/wp4structure.hpp,include/wp4layout.hpp,cli/"
  "python/|include/wp4host.hpp,include/wp4structure.hpp,include/wp4layout.hpp,python/"
  "man/|cli/cli.h,man/"
  "tests/kit/|include/,tests/kit/,decoder/codes.h,decoder/decoder.h,frame/stream.h,host/identify.h")

if(NOT SOURCE)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<top of the project> -P include_rules.cmake")
endif()

set(broken 0)
set(checked 0)
foreach(folder include frame decoder host cli python man tests/kit)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE} ${SOURCE}/${folder}/*.c ${SOURCE}/${folder}/*.cpp
       ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.hpp)
  foreach(source IN LISTS sources)
    # The rule of this file: the first whose folder begins its path.
    set(allowed "")
    foreach(rule IN LISTS rules)
      string(REPLACE "|" ";" rule_parts "${rule}")
      list(GET rule_parts 0 where)
      string(FIND "${source}" "${where}" at)
      if(at EQUAL 0)
        list(LENGTH rule_parts n)
        if(n GREATER 1)
          list(GET rule_parts 1 allowed)
          string(REPLACE "," ";" allowed "${allowed}")
        endif()
        break()
      endif()
    endforeach()
    file(STRINGS ${SOURCE}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(dir ${source} DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      set(found "")
      foreach(base ${SOURCE}/${dir} ${SOURCE} ${SOURCE}/include)
        if(EXISTS ${base}/${name} AND NOT IS_DIRECTORY ${base}/${name})
          get_filename_component(found ${base}/${name} REALPATH)
          file(RELATIVE_PATH found ${SOURCE} ${found})
          break()
        endif()
      endforeach()
      if(found STREQUAL "")
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      set(ok FALSE)
      foreach(may IN LISTS allowed)
        string(FIND "${found}" "${may}" at)
        if(at EQUAL 0 AND (may MATCHES "/$" OR found STREQUAL may))
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        message(SEND_ERROR "${source} includes ${found}: ${source} may use only: ${allowed}")
        math(EXPR broken "${broken} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "${broken} includes break the rules of docs/architecture.md")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "no include checked under ${SOURCE}: is it the project's top?")
endif()
message(STATUS "${checked} includes within the rules of docs/architecture.md")
