// The fuzz targets' own assertion: a broken promise must stop the run where libFuzzer sees it (and
// fail the replay test), in every build, NDEBUG or not.
#pragma once

#include <cstdlib>

namespace fuzz {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace fuzz
