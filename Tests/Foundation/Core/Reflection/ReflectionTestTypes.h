// Types shared by the reflection tests, the second translation unit and the probe module.
#pragma once

#include <cstdint>

namespace reflection_test {

// Interned from several translation units and from a shared library; never registered.
struct ProbeValue
{
    int32_t a;
    float b;
};

// Registered once by the tests: its record must show in every unit afterwards.
struct SharedPoint
{
    float x;
    float y;
};

} // namespace reflection_test
