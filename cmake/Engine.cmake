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

# What every test executable shares, compiled once for all of them: the leak checker's suppressions.
# (A precompiled header of the test framework was measured as well: it saved as much user time
# as loading the 120 MB header cost in system time, so it is not used.)
function(engine_test_common)
  if(TARGET engine_test_common)
    return()
  endif()
  add_library(engine_test_common OBJECT ${PROJECT_SOURCE_DIR}/Tests/Support/LeakSuppressions.cpp)
endfunction()

# engine_add_test_suite(<module target> [DEPS <targets...>])
# One GoogleTest executable per library, from every .cpp in the calling directory tree.
function(engine_add_test_suite module)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  engine_test_common()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(exe ${module}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE engine_test_common ${module} ${ARG_DEPS} GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_compile_definitions(${exe} PRIVATE ENGINE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/Tests")
  add_dependencies(engine_unit_tests ${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${module}."
    PROPERTIES LABELS "unit" ENVIRONMENT "ENGINE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()
