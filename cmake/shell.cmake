# Window shell (GTK 3 + WebKitGTK 4.1) and the program zirk-vorin.
#
# Targets:
#   shell       floor 7: src/shell/*.cpp except main.cpp
#   zirk-vorin  the program, placed at the top of the build folder beside resources/bin
include_guard(GLOBAL)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# The injected bridge script, embedded as one text constant.
set(VORIN_BRIDGE_JS ${CMAKE_SOURCE_DIR}/src/shell/bridge.js)
set(VORIN_BRIDGE_INC ${CMAKE_BINARY_DIR}/generated/shell/bridge_js.inc)
add_custom_command(
  OUTPUT ${VORIN_BRIDGE_INC}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VORIN_BRIDGE_JS} -DOUTPUT=${VORIN_BRIDGE_INC}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${VORIN_BRIDGE_JS} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding the bridge script"
  VERBATIM)

# main.cpp is the program's, not the library's.
vorin_floor(shell ${VORIN_BRIDGE_INC} EXCLUDE main.cpp
  FLOORS platform json model services commands app context webfiles
  PUBLIC PkgConfig::GTK3 PkgConfig::WEBKIT fmt::fmt spdlog::spdlog nlohmann_json::nlohmann_json)
target_include_directories(shell PRIVATE ${CMAKE_BINARY_DIR}/generated/shell)

add_executable(zirk-vorin ${CMAKE_SOURCE_DIR}/src/shell/main.cpp)
target_link_libraries(zirk-vorin PRIVATE shell)
vorin_compile_options(zirk-vorin)
set_target_properties(zirk-vorin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(zirk-vorin bundled_tools)

# The start-up benchmark's floor and the tests of the real program come with the tests.
if(VORIN_TESTS)
  # A minimal WebKitGTK window, the floor for the start-up benchmark (bench/startup/).
  add_executable(vorin_minimal_window ${CMAKE_SOURCE_DIR}/bench/startup/minimal_window.cpp)
  target_link_libraries(vorin_minimal_window PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  vorin_compile_options(vorin_minimal_window)
  set_target_properties(vorin_minimal_window PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  # Without a display the program stops with the shell's fatal error and exit code 101.
  add_test(NAME zirk_vorin_without_display
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            sh ${CMAKE_SOURCE_DIR}/e2e/no_display.sh $<TARGET_FILE:zirk-vorin>)
  set_tests_properties(zirk_vorin_without_display PROPERTIES LABELS e2e)

  # The real window under Xvfb, driven through WebKitWebDriver. run.sh limits each of its three
  # tests and retries each once; this limit leaves room for every retry.
  add_test(NAME e2e_window COMMAND bash ${CMAKE_SOURCE_DIR}/e2e/run.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_window PROPERTIES TIMEOUT 960 LABELS e2e
    ENVIRONMENT_MODIFICATION PATH=path_list_prepend:${VORIN_NODE_BIN})
endif()
