# The web interface: its production build into dist/ at the repository root, run by the build
# whenever one of its sources changes (npm ci first when ui/node_modules is missing).
#
# Target: web_page (the stamp ${VORIN_WEB_STAMP}; dist/ is complete once it exists).
include_guard(GLOBAL)

# Node.js: the copy install-deps.sh placed in .node/ when the machine's was too old, else the
# machine's. npm runs with that Node.js first on PATH, so its scripts use it too.
find_program(VORIN_NODE node HINTS ${CMAKE_SOURCE_DIR}/.node/bin NO_CACHE REQUIRED)
execute_process(COMMAND ${VORIN_NODE} --version OUTPUT_VARIABLE vorin_node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" vorin_node_version "${vorin_node_version}")
# The same rule as in scripts/install-deps.sh: what Vite, Rolldown and jsdom run on.
if(NOT ((vorin_node_version VERSION_GREATER_EQUAL 20.19 AND vorin_node_version VERSION_LESS 21)
        OR (vorin_node_version VERSION_GREATER_EQUAL 22.13 AND vorin_node_version VERSION_LESS 23)
        OR vorin_node_version VERSION_GREATER_EQUAL 24))
  message(FATAL_ERROR "The web build needs Node.js ^20.19, ^22.13 or 24 and newer; "
                      "${VORIN_NODE} is ${vorin_node_version}. scripts/install-deps.sh places one "
                      "in ${CMAKE_SOURCE_DIR}/.node")
endif()
get_filename_component(VORIN_NODE_BIN ${VORIN_NODE} DIRECTORY)
find_program(VORIN_NPM npm HINTS ${VORIN_NODE_BIN} NO_DEFAULT_PATH NO_CACHE REQUIRED)

set(VORIN_WEB_DIST ${CMAKE_SOURCE_DIR}/dist)
set(VORIN_WEB_STAMP ${CMAKE_BINARY_DIR}/web/dist.stamp)
file(GLOB_RECURSE VORIN_WEB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/* ${CMAKE_SOURCE_DIR}/ui/public/*)
list(APPEND VORIN_WEB_SOURCES
  ${CMAKE_SOURCE_DIR}/ui/index.html ${CMAKE_SOURCE_DIR}/ui/package.json
  ${CMAKE_SOURCE_DIR}/ui/package-lock.json ${CMAKE_SOURCE_DIR}/ui/vite.config.ts
  ${CMAKE_SOURCE_DIR}/ui/tsconfig.json)

add_custom_command(
  OUTPUT ${VORIN_WEB_STAMP}
  COMMAND ${CMAKE_COMMAND} -DNPM=${VORIN_NPM} -DNODE_BIN=${VORIN_NODE_BIN}
          -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DSTAMP=${VORIN_WEB_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/web_build.cmake
  DEPENDS ${VORIN_WEB_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/web_build.cmake
  COMMENT "Building the web interface into dist/"
  VERBATIM)
add_custom_target(web_page DEPENDS ${VORIN_WEB_STAMP})
