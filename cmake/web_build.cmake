# cmake -DNPM=<npm> -DNODE_BIN=<folder of node> \
#       -DUI_DIR=<ui folder> -DSTAMP=<stamp file> -P web_build.cmake
set(ENV{PATH} "${NODE_BIN}:$ENV{PATH}")
if(NOT EXISTS ${UI_DIR}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR}
                  RESULT_VARIABLE installed)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the web build failed")
endif()
file(TOUCH ${STAMP})
