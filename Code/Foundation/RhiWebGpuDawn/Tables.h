// Translation between the engine's WebGPU header generation and the older one of the Dawn build
// the shim runs on: texture formats and features both ways, and the log levels. Pure functions
// over plain numbers, so they are tested without the library. 0 means "no counterpart" in every
// direction (the Undefined format, or a feature to leave out).
//
// Also the shim's book of submissions: which submission indices still have a pending work-done
// notification. Single-threaded, like every WebGPU call of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace foundation::rhi::webgpu_dawn {

uint32_t FormatToLibrary(uint32_t engineFormat) noexcept;
uint32_t FormatFromLibrary(uint32_t libraryFormat) noexcept;
uint32_t FeatureToLibrary(uint32_t engineFeature) noexcept;
uint32_t FeatureFromLibrary(uint32_t libraryFeature) noexcept;
// The library's logging type (verbose 1 … error 4) as the engine's log level (error 1 … debug 4).
uint32_t LogLevelFromLibrary(uint32_t loggingType) noexcept;

// Submission indices start at 1 and grow by one per submission. A submission stays recorded,
// with the future of its work-done notification, until that notification arrives.
class SubmissionBook
{
public:
    uint64_t Add(uint64_t future);
    // Forgets a finished submission; unknown indices are ignored.
    void Complete(uint64_t index) noexcept;
    // The future of `index`, or of the newest pending submission for 0; 0 when none is pending.
    uint64_t PendingFuture(uint64_t index) const noexcept;
    bool Empty() const noexcept { return pending_.empty(); }
    size_t PendingCount() const noexcept { return pending_.size(); }
    uint64_t LastIndex() const noexcept { return last_; }

private:
    struct Entry
    {
        uint64_t index;
        uint64_t future;
    };
    std::deque<Entry> pending_;
    uint64_t last_ = 0;
};

} // namespace foundation::rhi::webgpu_dawn
