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

# engine_add_test_suite(<module target> [DEPS <targets...>])
# One GoogleTest executable per library, from every .cpp in the calling directory tree.
function(engine_add_test_suite module)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(exe ${module}_tests)
  add_executable(${exe} ${sources} ${PROJECT_SOURCE_DIR}/Tests/Support/LeakSuppressions.cpp)
  target_link_libraries(${exe} PRIVATE ${module} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_compile_definitions(${exe} PRIVATE ENGINE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/Tests")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${module}."
    PROPERTIES LABELS "unit" ENVIRONMENT "ENGINE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()
