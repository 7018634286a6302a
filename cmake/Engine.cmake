# Helpers that keep one module = one directory = one target.

# Unity builds. Every module and test suite compiles its .cpp files in batches of
# ENGINE_UNITY_BATCH per translation unit, so the headers they share (the core, the test framework)
# are parsed and their inline code generated once per batch rather than once per file, which is
# much of what a cold build of the tests costs. The price: the files of one batch are one
# translation unit, so two file-local names (anonymous namespace, static, file-scope
# using-directives, macros) that are the same in two files of one target clash, or, worse, a call
# quietly picks the other file's overload (a test suite caught one such case). Rename the helper
# so it says what it is for, or build that one target file by file with the NO_UNITY argument:
#   engine_add_module(foundation_foo NO_UNITY DEPS ...)   engine_add_test_suite(foundation_foo NO_UNITY)
# (for a target made by hand: set_target_properties(<target> PROPERTIES UNITY_BUILD OFF)).
# A single source file can stay out of its batch with
#   set_source_files_properties(<file> TARGET_DIRECTORY <target> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON).
# -DENGINE_UNITY=OFF builds the whole tree file by file, e.g. to find such a clash quickly or to
# rebuild only the edited file while iterating.
option(ENGINE_UNITY "Compile each module and test suite in batches of source files" ON)
# One test process per test, or per group of tests sharing a fixture (a GoogleTest suite). The
# sanitizer build runs per group: there starting a test program and its exit-time leak scan cost
# about 0.4 CPU-s, as much as most of its tests, while a group is still small enough to name what
# failed. Release runs per test.
option(ENGINE_TESTS_PER_SUITE "Register one test per GoogleTest suite instead of per test" OFF)
# Sixteen rather than eight: measured in pairs from cold on the same cores under the same load, the
# release build took 4% less CPU time and the sanitizer unit-test build 7.5% less; the price is a
# larger unit to recompile for one edited file (ENGINE_UNITY=OFF while iterating).
set(ENGINE_UNITY_BATCH 16 CACHE STRING "Source files per unity translation unit")

function(engine_unity_build target no_unity)
  if(ENGINE_UNITY AND NOT no_unity)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ENGINE_UNITY_BATCH})
    # GCC takes each .cpp of a batch for a header, so a file's own anonymous-namespace types
    # used in its classes would warn as if a header leaked them.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# engine_add_module(<target> [NO_UNITY] [DEPS <targets...>] [SYSTEM_DEPS <libs...>])
# Called from the module's own directory; every .cpp below it is a source.
function(engine_add_module target)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources} ${headers})
  engine_unity_build(${target} "${ARG_NO_UNITY}")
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

# What every test executable shares, compiled once for all of them: the leak checker's suppressions
# and one precompiled header of the test framework and the standard library, which takes about a
# fifth off compiling a test unit in the optimised builds, and about a sixth in the unoptimised
# sanitizer build with clang (with GCC there, code generation was nearly all of a unit's time and
# the header saved about 1%). Only third-party and standard headers go in it: engine headers stay
# included where they are used, so editing one rebuilds only its users.
option(ENGINE_TEST_PCH "Precompile the test framework's headers once for every test suite" ON)
function(engine_test_common)
  if(TARGET engine_test_common)
    return()
  endif()
  add_library(engine_test_common OBJECT ${PROJECT_SOURCE_DIR}/Tests/Support/LeakSuppressions.cpp)
  if(ENGINE_TEST_PCH)
    # Made with exactly the flags of the suites that use it, or the compiler ignores it: their -Og
    # (engine_test_program), an executable's -fPIE rather than a library's -fPIC, and the macros
    # SDL's and the thread library's flags define in some suites.
    add_library(engine_test_pch OBJECT ${PROJECT_SOURCE_DIR}/Tests/Support/TestPch.cpp)
    target_link_libraries(engine_test_pch PRIVATE GTest::gtest)
    target_compile_options(engine_test_pch PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
    set_target_properties(engine_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(engine_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    target_compile_definitions(engine_test_pch PRIVATE _REENTRANT)
    target_precompile_headers(engine_test_pch PRIVATE
      <gtest/gtest.h>
      <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring> <filesystem>
      <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set> <sstream> <string>
      <string_view> <thread> <unordered_map> <utility> <vector>)
  endif()
  # The PNG reader and writer of the golden-image checks, compiled once; a program takes it from
  # the archive only when it compares images.
  add_library(engine_test_stb STATIC ${PROJECT_SOURCE_DIR}/Tests/Support/StbImage.cpp)
  target_include_directories(engine_test_stb SYSTEM PRIVATE /usr/include/stb)
endfunction()

# Makes a test program's own files start from the shared precompiled header. A header that stops
# matching the flags it was made with is then a warning (-Winvalid-pch), not a silent slowdown.
function(engine_use_test_pch exe)
  if(ENGINE_TEST_PCH)
    target_precompile_headers(${exe} REUSE_FROM engine_test_pch)
    target_compile_definitions(${exe} PRIVATE _REENTRANT)
    # -fpch-preprocess: where the compiler cache has to preprocess a file, it then names the
    # precompiled header rather than dropping it, so the file is still cached.
    target_compile_options(${exe} PRIVATE -Winvalid-pch -fpch-preprocess)
  endif()
endfunction()

# How every test program is built, beside what it links.
# - Its own code is compiled with -Og in the optimised builds: the engine it tests keeps the build's
#   optimisation, while the test code, two thirds of what a cold build compiles (each test expands
#   the test framework's assertion templates), compiles in 40% less time.
# - It is linked at a fixed address (no position-independent executable): a test program starts
#   once per test, and a position-independent one first has to relocate every pointer in its data
#   (half a million of them under the sanitizers), about a quarter of what a short sanitizer test
#   costs. The libraries keep -fPIC; only the test executable's load address is fixed.
function(engine_test_program target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

# engine_add_test_suite(<module target> [NO_UNITY] [PER_TEST] [DEPS <targets...>])
# One GoogleTest executable per library, from every .cpp in the calling directory tree. PER_TEST
# keeps one process per test also where ENGINE_TESTS_PER_SUITE groups them, for suites whose tests
# each open windows: in one process, a window made after several others were opened and closed
# sometimes comes back null from the window system.
function(engine_add_test_suite module)
  cmake_parse_arguments(ARG "NO_UNITY;PER_TEST" "" "DEPS" ${ARGN})
  engine_test_common()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(exe ${module}_tests)
  add_executable(${exe} ${sources})
  engine_unity_build(${exe} "${ARG_NO_UNITY}")
  engine_test_program(${exe})
  target_link_libraries(${exe} PRIVATE engine_test_common engine_test_stb ${module} ${ARG_DEPS} GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_compile_definitions(${exe} PRIVATE ENGINE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/Tests")
  engine_use_test_pch(${exe})
  add_dependencies(engine_unit_tests ${exe})
  if(ENGINE_TESTS_PER_SUITE AND NOT ARG_PER_TEST)
    engine_discover_test_groups(${exe} ${module})
  else()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${module}."
      PROPERTIES LABELS "unit" ENVIRONMENT "ENGINE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endif()
endfunction()

# Registers, when the tests are run, one test "<module>.<Suite>" per GoogleTest suite of `exe`,
# running that suite's tests in one process. A program that cannot list its tests registers
# "<module>.listing" running the listing, and one not built "<module>.NOT_BUILT", so neither
# passes unnoticed.
function(engine_discover_test_groups exe module)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${exe}_groups.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT "\
set(program \"$<TARGET_FILE:${exe}>\")
set(environment \"ENGINE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp\")
if(EXISTS \"\${program}\")
  execute_process(COMMAND \"\${program}\" --gtest_list_tests OUTPUT_VARIABLE listing
    RESULT_VARIABLE status TIMEOUT 60 WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
  if(NOT status EQUAL 0)
    add_test(${module}.listing \"\${program}\" --gtest_list_tests)
    set_tests_properties(${module}.listing PROPERTIES LABELS unit)
  else()
    string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
    foreach(line IN LISTS lines)
      if(line MATCHES \"^([^ ]+)\\\\.\")
        set(suite \"\${CMAKE_MATCH_1}\")
        add_test(${module}.\${suite} \"\${program}\" \"--gtest_filter=\${suite}.*\")
        set_tests_properties(${module}.\${suite} PROPERTIES LABELS unit ENVIRONMENT \"\${environment}\"
          WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
      endif()
    endforeach()
  endif()
else()
  add_test(${module}.NOT_BUILT \"\${program}\")
  set_tests_properties(${module}.NOT_BUILT PROPERTIES LABELS unit)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# engine_add_spirv_headers(<target> SOURCE_DIR <dir> [OUTPUT_SUBDIR <name>] [TARGET_ENV <env>]
#                          SHADERS <files...>)
# Compiles GLSL shaders at build time into headers of SPIR-V words, <subdir>/<file>.h below the
# calling directory's binary folder (subdir "Shaders" unless given), each array named k_<file>
# with dots as underscores (triangle.vert -> k_triangle_vert), for the target environment <env>
# (vulkan1.3 unless given).
function(engine_add_spirv_headers target)
  cmake_parse_arguments(ARG "" "SOURCE_DIR;OUTPUT_SUBDIR;TARGET_ENV" "SHADERS;DEFINES" ${ARGN})
  if(NOT ARG_OUTPUT_SUBDIR)
    set(ARG_OUTPUT_SUBDIR Shaders)
  endif()
  if(NOT ARG_TARGET_ENV)
    set(ARG_TARGET_ENV vulkan1.3)
  endif()
  find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT_SUBDIR})
  set(defines)
  foreach(define ${ARG_DEFINES})
    list(APPEND defines -D${define})
  endforeach()
  set(headers)
  foreach(shader ${ARG_SHADERS})
    string(REPLACE "." "_" symbol ${shader})
    set(header ${out_dir}/${shader}.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${GLSLANG_VALIDATOR} --quiet -V --target-env ${ARG_TARGET_ENV} ${defines} --vn k_${symbol} -o ${header}
              ${ARG_SOURCE_DIR}/${shader}
      DEPENDS ${ARG_SOURCE_DIR}/${shader}
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
