# Helpers that keep one module = one directory = one target.

# engine_add_module(<target> [DEPS <targets...>] [SYSTEM_DEPS <libs...>])
# Called from the module's own directory; every .cpp below it is a source.
function(engine_add_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/Code)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
  if(target MATCHES "^foundation_")
    set_property(GLOBAL APPEND PROPERTY ENGINE_BASE_MODULES ${target})
  endif()
endfunction()

# Every unit test program (label "unit"): the sanitizer builds build this target, not the whole
# tree, so they compile no player, integration driver or benchmark they would not run. A unit test
# that needs another built file at run time (a library it loads, generated data) names it with
# add_dependencies(<suite>_tests <target>), as the core and runtime suites do.
if(NOT TARGET engine_unit_tests)
  add_custom_target(engine_unit_tests)
endif()

# Pieces every test executable shares, compiled once for all of them: the leak checker's
# suppressions, and one precompiled header of the test framework and the standard library that
# each suite reuses (parsing GoogleTest was most of each test file's compile time). Only
# third-party and standard headers go in it: engine headers stay included where they are used.
option(ENGINE_PCH "Precompile the test framework's headers once for every test executable" ON)
function(engine_test_common)
  if(TARGET engine_test_common)
    return()
  endif()
  add_library(engine_test_common OBJECT ${PROJECT_SOURCE_DIR}/Tests/Support/LeakSuppressions.cpp)
  target_link_libraries(engine_test_common PUBLIC GTest::gtest GTest::gmock)
  # _REENTRANT as SDL's compile flags define it for the suites that use SDL: the header is made
  # and used with the same macros, or the compiler ignores it.
  target_compile_definitions(engine_test_common PUBLIC ENGINE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/Tests" _REENTRANT)
  # Compiled as the executables are (-fPIE, not a library's -fPIC): the compiler refuses a
  # precompiled header made with the other setting.
  set_target_properties(engine_test_common PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(engine_test_common PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  if(ENGINE_PCH)
    target_precompile_headers(engine_test_common PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream>
      <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
      <thread> <unordered_map> <utility> <vector>)
  endif()
endfunction()

# Makes a test executable use the shared precompiled header (engine_test_common must exist).
function(engine_use_test_pch exe)
  if(ENGINE_PCH)
    target_precompile_headers(${exe} REUSE_FROM engine_test_common)
    # A header that stops matching the flags it was made with is then a warning, not a silent slowdown.
    target_compile_options(${exe} PRIVATE -Winvalid-pch)
  endif()
endfunction()

# engine_add_test_suite(<module target> [DEPS <targets...>] [NO_PCH])
# One GoogleTest executable per library, from every .cpp in the calling directory tree. NO_PCH
# leaves the shared precompiled header out, for a suite whose files need the framework's or the
# standard library's headers included after macros of their own.
function(engine_add_test_suite module)
  cmake_parse_arguments(ARG "NO_PCH" "" "DEPS" ${ARGN})
  engine_test_common()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(exe ${module}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE engine_test_common ${module} ${ARG_DEPS} GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  if(NOT ARG_NO_PCH)
    engine_use_test_pch(${exe})
  endif()
  add_dependencies(engine_unit_tests ${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${module}."
    PROPERTIES LABELS "unit" ENVIRONMENT "ENGINE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()
