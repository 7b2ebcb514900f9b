# Application context: built-in configuration, window icon, access grants, embedded web files.
#
# Targets:
#   vorin_context_gen  build-time generator (cmake/context/context_gen.cpp)
#   webfiles           static library: the generated table of dist/ (Brotli streams) and the
#                      hash of the shell's injected script
#   context            floor 6: src/context/*.cpp plus the generated configuration and icon
# Included from the root CMakeLists.txt after the core floors and cmake/web.cmake (needs no GTK).
include_guard(GLOBAL)

pkg_check_modules(VORIN_PNG REQUIRED IMPORTED_TARGET libpng)

set(VORIN_CONTEXT_GEN_DIR ${CMAKE_BINARY_DIR}/generated/context)
file(MAKE_DIRECTORY ${VORIN_CONTEXT_GEN_DIR})

add_executable(vorin_context_gen ${CMAKE_SOURCE_DIR}/cmake/context/context_gen.cpp)
target_link_libraries(vorin_context_gen PRIVATE
  nlohmann_json::nlohmann_json fmt::fmt PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::VORIN_PNG)

# ---- configuration document -> its text and the run-time record ----
set(VORIN_CONFIG_DOCUMENT ${CMAKE_SOURCE_DIR}/src/context/app-config.json)
add_custom_command(
  OUTPUT ${VORIN_CONTEXT_GEN_DIR}/app_config.cpp ${VORIN_CONTEXT_GEN_DIR}/app_config_values.hpp
  COMMAND vorin_context_gen config ${VORIN_CONFIG_DOCUMENT} ${PROJECT_VERSION}
          ${VORIN_CONTEXT_GEN_DIR}/app_config.cpp ${VORIN_CONTEXT_GEN_DIR}/app_config_values.hpp
          "--endpoint=${VORIN_UPDATE_ENDPOINT}" "--pubkey=${VORIN_UPDATE_PUBKEY}"
  DEPENDS vorin_context_gen ${VORIN_CONFIG_DOCUMENT}
  COMMENT "Generating the built-in configuration"
  VERBATIM)

# ---- first image of icons/icon.ico -> the default window icon ----
set(VORIN_ICON_FILE ${CMAKE_SOURCE_DIR}/icons/icon.ico)
add_custom_command(
  OUTPUT ${VORIN_CONTEXT_GEN_DIR}/window_icon.cpp
  COMMAND vorin_context_gen icon ${VORIN_ICON_FILE} ${VORIN_CONTEXT_GEN_DIR}/window_icon.cpp
  DEPENDS vorin_context_gen ${VORIN_ICON_FILE}
  COMMENT "Decoding the default window icon"
  VERBATIM)

# ---- dist/ -> the embedded web files ----
set(VORIN_BRIDGE_SCRIPT ${CMAKE_SOURCE_DIR}/src/shell/bridge.js)
add_custom_command(
  OUTPUT ${VORIN_CONTEXT_GEN_DIR}/web_file_table.cpp
  COMMAND vorin_context_gen webfiles ${VORIN_WEB_DIST} ${VORIN_BRIDGE_SCRIPT}
          ${VORIN_CONTEXT_GEN_DIR}/web_file_table.cpp
  DEPENDS vorin_context_gen ${VORIN_WEB_STAMP} ${VORIN_BRIDGE_SCRIPT}
  COMMENT "Compressing the web files"
  VERBATIM)

# Where the inputs were, for the tests.
string(CONFIGURE [=[
// Generated: the inputs of this build's context data.
#pragma once

namespace vorin::generated {

inline constexpr const char* kWebDistDir = "@VORIN_WEB_DIST@";
inline constexpr const char* kBridgeScriptFile = "@VORIN_BRIDGE_SCRIPT@";
inline constexpr const char* kIconFile = "@VORIN_ICON_FILE@";
inline constexpr const char* kConfigDocumentFile = "@VORIN_CONFIG_DOCUMENT@";
inline constexpr const char* kContextGenerator = "$<TARGET_FILE:vorin_context_gen>";

}  // namespace vorin::generated
]=] _vorin_build_inputs @ONLY)
file(GENERATE OUTPUT ${VORIN_CONTEXT_GEN_DIR}/build_inputs.hpp CONTENT "${_vorin_build_inputs}")

add_library(webfiles STATIC ${VORIN_CONTEXT_GEN_DIR}/web_file_table.cpp)
target_include_directories(webfiles PUBLIC ${CMAKE_BINARY_DIR}/floors/context)
target_link_libraries(webfiles PUBLIC nlohmann_json::nlohmann_json PRIVATE platform json model services)
vorin_compile_options(webfiles)

vorin_floor(context
  ${VORIN_CONTEXT_GEN_DIR}/app_config.cpp ${VORIN_CONTEXT_GEN_DIR}/window_icon.cpp
  FLOORS platform json model services webfiles
  PUBLIC nlohmann_json::nlohmann_json fmt::fmt PRIVATE PkgConfig::BROTLI)
target_include_directories(context PUBLIC ${CMAKE_BINARY_DIR}/generated)
