/*
 * Translates format, feature and log level numbers, and keeps the list of unfinished submissions.
 * Two constant tables are generated from name lists at compile time, and one linear search reads
 * them in either direction. SubmissionBook shares no state with the tables: Add numbers a
 * submission, Complete drops it and PendingFuture reads what is left.
 */
#include "Foundation/RhiWebGpuDawn/Tables.h"

#include "Foundation/RhiWebGpuDawn/DawnC.h"

namespace foundation::rhi::webgpu_dawn {

namespace {

struct Pair
{
    uint32_t engine;
    uint32_t library;
};

// Pairs are made by name: each engine format is looked up among the library's by its name, so a
// name missing on either side fails to compile instead of mapping wrongly.
#define DAWN_FORMAT_FN(name, value) constexpr uint32_t LibraryFormat_##name() { return value; }
DAWN_TEXTURE_FORMATS(DAWN_FORMAT_FN)
#undef DAWN_FORMAT_FN

constexpr Pair kFormats[] = {
#define WGPU_X(name, value) Pair{value, LibraryFormat_##name()},
    WGPU_TEXTURE_FORMATS(WGPU_X)
#undef WGPU_X
};

constexpr Pair kFeatures[] = {
#define DAWN_X(name, value) Pair{WGPUFeatureName_##name, value},
    DAWN_FEATURE_NAMES(DAWN_X)
#undef DAWN_X
};

// The flag picks the column to compare, and the other column is returned. The first match wins.
uint32_t Find(const Pair* pairs, size_t count, uint32_t value, bool toLibrary) noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        if ((toLibrary ? pairs[i].engine : pairs[i].library) == value)
            return toLibrary ? pairs[i].library : pairs[i].engine;
    }
    return 0;
}

} // namespace

uint32_t FormatToLibrary(uint32_t engineFormat) noexcept
{
    return Find(kFormats, sizeof(kFormats) / sizeof(kFormats[0]), engineFormat, true);
}

uint32_t FormatFromLibrary(uint32_t libraryFormat) noexcept
{
    return Find(kFormats, sizeof(kFormats) / sizeof(kFormats[0]), libraryFormat, false);
}

uint32_t FeatureToLibrary(uint32_t engineFeature) noexcept
{
    return Find(kFeatures, sizeof(kFeatures) / sizeof(kFeatures[0]), engineFeature, true);
}

uint32_t FeatureFromLibrary(uint32_t libraryFeature) noexcept
{
    return Find(kFeatures, sizeof(kFeatures) / sizeof(kFeatures[0]), libraryFeature, false);
}

// The two scales run in opposite directions, so levels are mapped case by case. Verbose and
// unknown values both end up as Debug.
uint32_t LogLevelFromLibrary(uint32_t loggingType) noexcept
{
    switch (loggingType)
    {
    case lib::kLoggingError: return WGPULogLevel_Error;
    case lib::kLoggingWarning: return WGPULogLevel_Warn;
    case lib::kLoggingInfo: return WGPULogLevel_Info;
    default: return WGPULogLevel_Debug;
    }
}

uint64_t SubmissionBook::Add(uint64_t future)
{
    // Incrementing first makes the first index 1, which leaves 0 free to mean "newest" in
    // PendingFuture. Appending keeps the entries in ascending index order.
    pending_.push_back(Entry{++last_, future});
    return last_;
}

void SubmissionBook::Complete(uint64_t index) noexcept
{
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
    {
        if (it->index == index)
        {
            // Submissions may complete out of order, so the entry can be anywhere. Erasing
            // invalidates the iterator, hence the immediate return.
            pending_.erase(it);
            return;
        }
    }
}

uint64_t SubmissionBook::PendingFuture(uint64_t index) const noexcept
{
    if (pending_.empty())
        return 0;
    // After Add(70), Add(71) and Complete(2), index 0 yields 70, although last_ is still 2.
    if (index == 0)
        return pending_.back().future;
    for (const Entry& entry : pending_)
    {
        if (entry.index == index)
            return entry.future;
    }
    return 0;
}

} // namespace foundation::rhi::webgpu_dawn
