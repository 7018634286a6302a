// The pattern matcher behind the sandbox's string.find, match, gmatch and gsub: the language's
// pattern syntax (classes, sets, quantifiers, captures, %b, %f, back references), with every step
// counted so that a backtracking pattern cannot stall the player inside one library call, and the
// recursion bounded so that a long pattern cannot exhaust the C stack.
//
// Works on bytes; the subject and the pattern must each be followed by a zero byte in memory (as
// the VM's strings are). No allocation. Threads: one match state per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace foundation::script::luavm {

inline constexpr int kPatternMaxCaptures = 32;
inline constexpr ptrdiff_t kCaptureUnfinished = -1;
inline constexpr ptrdiff_t kCapturePosition = -2;

struct PatternState
{
    const char* subject = nullptr;
    const char* subjectEnd = nullptr;
    const char* patternEnd = nullptr;
    int level = 0;
    int depthLeft = 200;
    struct
    {
        const char* start;
        ptrdiff_t length;
    } captures[kPatternMaxCaptures];

    // Called every kPatternTickSteps steps with the steps taken since the last call; false stops the
    // match with `stopped` set.
    bool (*tick)(void* context, uint64_t steps) = nullptr;
    void* tickContext = nullptr;
    uint32_t stepsSinceTick = 0;

    const char* error = nullptr; // a malformed pattern, "pattern too complex"; the match ends
    bool stopped = false;        // the tick refused more steps
};

inline constexpr uint32_t kPatternTickSteps = 256;

// Where the match of `pattern` at `at` ends, or null (no match, or `error`/`stopped` set). The
// caller resets `level` before each attempt.
const char* PatternMatch(PatternState& state, const char* at, const char* pattern);

// Whether the pattern has none of the special characters, so a plain search finds the same.
bool PatternIsPlain(const char* pattern, size_t length) noexcept;

} // namespace foundation::script::luavm
