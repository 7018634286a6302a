# Writes the build stamp source: the source revision and the build date and time (UTC, to the
# minute, so that rebuilds within a minute stay cached). Run at every build by the player target.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR revision STREQUAL "")
  set(revision "unknown")
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain --untracked-files=no
    OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT dirty STREQUAL "")
    string(APPEND revision "-dirty")
  endif()
endif()
string(TIMESTAMP when "%Y-%m-%d %H:%M UTC" UTC)
set(content "// Generated at build time.\nnamespace engine::player {\nconst char* BuildStamp() noexcept { return \"${revision} ${when}\"; }\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
