// What the player wrote to SDL's disk sound driver (interleaved 32-bit floats, 48 kHz, two
// channels, the engine's device format) read back and measured: the level of a stretch, the
// strength of one frequency in it, and the strongest frequency in a band.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace integration {

inline constexpr uint32_t kDiskRate = 48000;
inline constexpr uint32_t kDiskChannels = 2;

// The left channel of the file; empty when it cannot be read.
inline std::vector<float> DiskLeftChannel(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t frameBytes = kDiskChannels * sizeof(float);
    std::vector<float> left(bytes.size() / frameBytes);
    for (size_t i = 0; i < left.size(); ++i)
        std::memcpy(&left[i], bytes.data() + i * frameBytes, sizeof(float));
    return left;
}

inline double Rms(const std::vector<float>& s, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count && i < s.size(); ++i)
        sum += double(s[i]) * s[i];
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

// The stretch [first, end) from the first to past the last sample louder than `floor`; both 0
// when none is.
struct AudibleSpan
{
    size_t first = 0;
    size_t end = 0;
};

inline AudibleSpan FindAudible(const std::vector<float>& s, float floor)
{
    AudibleSpan span;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > floor)
        {
            if (span.end == 0)
                span.first = i;
            span.end = i + 1;
        }
    return span;
}

// The amplitude of `hz` in the stretch (a Hann-windowed single-bin transform).
inline double ToneLevel(const std::vector<float>& s, size_t from, size_t count, double hz)
{
    double re = 0.0;
    double im = 0.0;
    const double step = 2.0 * 3.14159265358979323846 * hz / kDiskRate;
    for (size_t i = 0; i < count && from + i < s.size(); ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * double(i) / double(count));
        re += window * s[from + i] * std::cos(step * double(i));
        im += window * s[from + i] * std::sin(step * double(i));
    }
    return 4.0 * std::hypot(re, im) / double(count);
}

// The strongest whole frequency from `low` to `high` Hz in the stretch.
inline double PeakHz(const std::vector<float>& s, size_t from, size_t count, int low, int high)
{
    double best = 0.0;
    int bestHz = low;
    for (int hz = low; hz <= high; ++hz)
    {
        const double level = ToneLevel(s, from, count, hz);
        if (level > best)
        {
            best = level;
            bestHz = hz;
        }
    }
    return bestHz;
}

} // namespace integration
