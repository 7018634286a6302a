// How the physics calls scripts and components reach refuse a number that is not finite: one NaN
// given to a character, a body or the gravity would leave it at NaN for good. The call does
// nothing but log a Warning "<call>: <argument> is not finite; ignored" and, inside a script call,
// fail as the script's own error "InvalidArgument: <argument> is not finite" (raised by the
// backend once the call has returned, so a script can catch it).
//
// Threads: whatever thread makes the call (the main thread for scripts); the logger is
// thread-safe.
#pragma once

#include <initializer_list>

namespace engine::physics {

// True, after the Warning and the script fault, when any of `values` is not finite. `call` and
// `argument` are static texts.
bool RefuseNonFinite(const char8_t* call, const char8_t* argument, std::initializer_list<float> values) noexcept;

} // namespace engine::physics
