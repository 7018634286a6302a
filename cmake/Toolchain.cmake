# Compiler, linker and cache settings shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # A fresh clone in another folder must hit the cache: paths are made relative to the source root.
  # The test suites' precompiled header is hashed by its content; its build time and the macros
  # it was made with are the compiler's to check (-Winvalid-pch), so they must not stop a hit.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# Golden float values must not depend on fused multiply-adds or on the build machine's processor.
# Aggregates are initialised with their defaults left out on purpose (Vulkan's structures above
# all), so a left-out field is not a warning with either compiler.
add_compile_options(-ffp-contract=off -Wall -Wextra -fno-strict-aliasing -Wno-missing-field-initializers)

if(ENGINE_SANITIZE)
  add_compile_options(-fsanitize=${ENGINE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${ENGINE_SANITIZE})
  # Code that behaves differently under a sanitizer tests GCC's macros; Clang 14 has only
  # __has_feature, so it is given the same two.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    if(ENGINE_SANITIZE MATCHES "address")
      add_compile_definitions(__SANITIZE_ADDRESS__=1)
    endif()
    if(ENGINE_SANITIZE MATCHES "thread")
      add_compile_definitions(__SANITIZE_THREAD__=1)
    endif()
  endif()
endif()

# In the fuzz build every library carries coverage instrumentation; only the fuzz targets link
# libFuzzer's main.
if(ENGINE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Symbol names in crash backtraces.
add_link_options(-rdynamic)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
