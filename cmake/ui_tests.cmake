# cmake -DNPM=<npm> -DNODE_BIN=<folder of node> \
#       -DUI_DIR=<ui folder> -DLOG=<log file> -P ui_tests.cmake
set(ENV{PATH} "${NODE_BIN}:$ENV{PATH}")
execute_process(COMMAND ${NPM} test WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(WRITE ${LOG} "${output}")
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the interface tests failed")
endif()
