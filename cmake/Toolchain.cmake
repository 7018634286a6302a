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
add_compile_options(-ffp-contract=off -Wall -Wextra -fno-strict-aliasing)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-missing-field-initializers)
endif()

if(ENGINE_SANITIZE)
  add_compile_options(-fsanitize=${ENGINE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${ENGINE_SANITIZE})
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
