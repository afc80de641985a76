# cmake -DGROFF=<groff> -DPAGE=<page.1> -P check_man_page.cmake
# A manual page must format with every groff warning enabled and none given.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE} does not format cleanly (status ${status}):\n${warnings}")
endif()
