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

// One channel of the file (0 left, 1 right); empty when it cannot be read.
inline std::vector<float> DiskChannel(const std::string& path, uint32_t channel)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t frameBytes = kDiskChannels * sizeof(float);
    std::vector<float> samples(bytes.size() / frameBytes);
    for (size_t i = 0; i < samples.size(); ++i)
        std::memcpy(&samples[i], bytes.data() + i * frameBytes + channel * sizeof(float), sizeof(float));
    return samples;
}

inline std::vector<float> DiskLeftChannel(const std::string& path) { return DiskChannel(path, 0); }

// One channel of a 16-bit PCM WAV file with a 44-byte header, as floats; empty when unreadable.
inline std::vector<float> WavChannel(const std::string& path, uint32_t channel, uint32_t channels = 2)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44)
        return {};
    const size_t frameBytes = channels * sizeof(int16_t);
    std::vector<float> samples((bytes.size() - 44) / frameBytes);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + 44 + i * frameBytes + channel * sizeof(int16_t), sizeof(v));
        samples[i] = float(v) / 32767.0f;
    }
    return samples;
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

// How a sound's start compares with its steady stretch [steadyFrom, steadyFrom + steadyCount):
// the largest level difference, in dB, of a 50 ms window from `from` to `end` against the steady
// level, and the largest sample step in [from - 1024, end) as a multiple of the steady stretch's
// largest (the 1024 frames before `from` hold the fade-in).
struct StartMeasure
{
    double worstDb = 0.0;
    double stepRatio = 0.0;
};

inline StartMeasure MeasureStart(const std::vector<float>& s, size_t from, size_t end, size_t steadyFrom,
                                 size_t steadyCount)
{
    StartMeasure m;
    const size_t window = kDiskRate / 20;
    const double steady = Rms(s, steadyFrom, steadyCount);
    for (size_t at = from; at + window <= end; at += window)
        m.worstDb = std::fmax(m.worstDb, std::fabs(20.0 * std::log10(Rms(s, at, window) / steady)));
    double steadyStep = 0.0;
    for (size_t i = steadyFrom + 1; i < steadyFrom + steadyCount && i < s.size(); ++i)
        steadyStep = std::fmax(steadyStep, std::fabs(double(s[i]) - s[i - 1]));
    double largest = 0.0;
    for (size_t i = from > 1024 ? from - 1024 : 1; i < end && i < s.size(); ++i)
        largest = std::fmax(largest, std::fabs(double(s[i]) - s[i - 1]));
    m.stepRatio = steadyStep > 0.0 ? largest / steadyStep : 1e9;
    return m;
}

} // namespace integration
