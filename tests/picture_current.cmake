# The README's picture (docs/sample.png) was made from the HTML that wp4
# html writes for the bundled sample now: docs/sample.html.sha256 holds the
# SHA-256 of the HTML it was made from (docs/picture.sh, make picture).
#   cmake -DWP4=... -DSOURCE=... -DOUT=... -P picture_current.cmake
execute_process(COMMAND ${WP4} html -o ${OUT}/sample.html ${SOURCE}/examples/sample.wp4 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wp4 html of the sample failed (${rc})")
endif()
file(SHA256 ${OUT}/sample.html now)
file(READ ${SOURCE}/docs/sample.html.sha256 recorded)
string(SUBSTRING "${recorded}" 0 64 recorded)
if(NOT now STREQUAL recorded)
  message(FATAL_ERROR "docs/sample.png is not the picture of the current wp4 html (HTML ${now}, picture made "
                      "from ${recorded}): run make picture")
endif()
