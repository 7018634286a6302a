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

# engine_add_spirv_headers(<target> SOURCE_DIR <dir> [OUTPUT_SUBDIR <name>] SHADERS <files...>)
# Compiles GLSL shaders at build time into headers of SPIR-V words, <subdir>/<file>.h below the
# calling directory's binary folder (subdir "Shaders" unless given), each array named k_<file>
# with dots as underscores (triangle.vert -> k_triangle_vert).
function(engine_add_spirv_headers target)
  cmake_parse_arguments(ARG "" "SOURCE_DIR;OUTPUT_SUBDIR" "SHADERS" ${ARGN})
  if(NOT ARG_OUTPUT_SUBDIR)
    set(ARG_OUTPUT_SUBDIR Shaders)
  endif()
  find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT_SUBDIR})
  set(headers)
  foreach(shader ${ARG_SHADERS})
    string(REPLACE "." "_" symbol ${shader})
    set(header ${out_dir}/${shader}.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${GLSLANG_VALIDATOR} --quiet -V --target-env vulkan1.3 --vn k_${symbol} -o ${header}
              ${ARG_SOURCE_DIR}/${shader}
      DEPENDS ${ARG_SOURCE_DIR}/${shader}
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
