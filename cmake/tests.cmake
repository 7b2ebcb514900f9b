# GoogleTest suites, one executable per unit: tests/<floor>/<unit>_test.cpp becomes
# <floor>_<unit>_test. Also the interface tests, the layer and format checks, the benchmarks.
# Labels: unit, integration (real yt-dlp and ffmpeg), ui, lint; e2e (cmake/shell.cmake). The
# scripts' own test is a shell test of tests/scripts.
include_guard(GLOBAL)

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VORIN_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(test_support STATIC ${VORIN_TEST_SUPPORT})
target_link_libraries(test_support PUBLIC
  platform json model services commands app GTest::gtest GTest::gmock)
# The ZIP archives of the self-update tests.
target_link_libraries(test_support PRIVATE ZLIB::ZLIB)
target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_support PUBLIC
  VORIN_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
  VORIN_TOOLS_BIN="${VORIN_TOOLS_DIR}")
vorin_compile_options(test_support)
add_dependencies(test_support bundled_tools)

# Each test's limit in seconds. A unit test ends within seconds even on a loaded machine, so
# one that hangs fails soon. The real yt-dlp and ffmpeg make, download and convert media: on a
# loaded machine with two processors that takes many times what it does on an idle one.
set(VORIN_UNIT_TEST_TIMEOUT 60)
set(VORIN_REAL_TOOL_TEST_TIMEOUT 1200)
set(VORIN_INTEGRATION_TESTS services_download_manager_integration_test)

function(vorin_tests floor)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${floor}/*_test.cpp)
  foreach(file ${files})
    get_filename_component(unit ${file} NAME_WE)
    set(name ${floor}_${unit})
    add_executable(${name} ${file})
    target_link_libraries(${name} PRIVATE test_support GTest::gtest_main ${ARGN})
    vorin_compile_options(${name})
    if(name IN_LIST VORIN_INTEGRATION_TESTS)
      set(properties TIMEOUT ${VORIN_REAL_TOOL_TEST_TIMEOUT} LABELS integration)
    else()
      set(properties TIMEOUT ${VORIN_UNIT_TEST_TIMEOUT} LABELS unit)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endforeach()
endfunction()

foreach(floor platform json model services commands app)
  vorin_tests(${floor})
endforeach()
vorin_tests(context context)
if(TARGET shell)
  vorin_tests(shell shell context)
endif()

# The application as the tests of children that end with it kill it.
add_executable(end_with_program_helper ${CMAKE_SOURCE_DIR}/tests/platform/end_with_program_helper.cpp)
target_link_libraries(end_with_program_helper PRIVATE platform)
vorin_compile_options(end_with_program_helper)
add_dependencies(platform_process_test end_with_program_helper)
target_compile_definitions(platform_process_test PRIVATE
  VORIN_END_WITH_PROGRAM_HELPER="$<TARGET_FILE:end_with_program_helper>")

# Checks that need no sanitizer run once, in the plain build.
if(NOT VORIN_SANITIZE)
# The interface's own unit tests; their output stays in the build folder for the summary.
add_test(NAME ui_unit_tests
  COMMAND ${CMAKE_COMMAND} -DNPM=${VORIN_NPM} -DNODE_BIN=${VORIN_NODE_BIN}
          -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DLOG=${CMAKE_BINARY_DIR}/vitest.log -P ${CMAKE_SOURCE_DIR}/cmake/ui_tests.cmake)
set_tests_properties(ui_unit_tests PROPERTIES TIMEOUT 600 LABELS ui)

# No include climbs a floor; the sources are formatted.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layer_check COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layers.py
         ${CMAKE_SOURCE_DIR})
add_test(NAME format_check COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check_format.sh
         ${CMAKE_SOURCE_DIR})
set_tests_properties(layer_check format_check PROPERTIES LABELS lint)

# The set-up script against fake apt, npm and node programs: no network, no root, a few seconds.
add_test(NAME scripts_install_deps_test
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/install_deps_test.sh)
set_tests_properties(scripts_install_deps_test PROPERTIES TIMEOUT 300 LABELS unit)
endif()

if(VORIN_BENCH AND NOT VORIN_SANITIZE)
  find_package(benchmark REQUIRED)
  file(GLOB VORIN_BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
  foreach(b ${VORIN_BENCHES})
    get_filename_component(name ${b} NAME_WE)
    add_executable(${name} ${b})
    target_link_libraries(${name} PRIVATE test_support benchmark::benchmark_main)
    vorin_compile_options(${name})
  endforeach()
endif()
