# The web interface: its production build into dist/ at the repository root, run by the build
# whenever one of its sources changes (npm ci first when ui/node_modules is missing).
#
# Target: web_page (the stamp ${VORIN_WEB_STAMP}; dist/ is complete once it exists).
include_guard(GLOBAL)

find_program(VORIN_NPM npm REQUIRED)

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
  COMMAND ${CMAKE_COMMAND} -DNPM=${VORIN_NPM} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui
          -DSTAMP=${VORIN_WEB_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/web_build.cmake
  DEPENDS ${VORIN_WEB_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/web_build.cmake
  COMMENT "Building the web interface into dist/"
  VERBATIM)
add_custom_target(web_page DEPENDS ${VORIN_WEB_STAMP})
