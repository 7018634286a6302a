// Test support for engines on a real device: SDL's "disk" driver writes what the device renders to
// a file, which RecordOnDisk reads back once the tail after the test's plays has reached it.
#pragma once

#include "EngineTestSupport.h"
#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace test {

struct DiskRecording
{
    std::vector<float> samples; // interleaved stereo
    uint32_t rate = 0;
    uint64_t Frames() const { return samples.size() / 2; }
};

inline uint64_t FileBytes(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

// Waits until the voice has played `seconds` of its source.
inline ::testing::AssertionResult WaitForCursor(audio::AudioEngine& engine, audio::VoiceHandle voice, double seconds)
{
    return WaitUntil(
        [&] {
            engine.Update(0.0f);
            audio::VoiceStatus status;
            return engine.GetVoiceStatus(voice, status) && status.cursorSeconds >= seconds;
        },
        "the voice's cursor");
}

// Runs `play` on an engine over the disk driver, then keeps the device running until `tailSeconds`
// more of audio reached the file, and reads the file back.
inline DiskRecording RecordOnDisk(const std::string& name, const std::function<void(audio::AudioEngine&)>& play,
                           double tailSeconds = 0.05)
{
    TempTree tree;
    const std::string path = tree.Path(name);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    DiskRecording recording;
    {
        audio::AudioEngineSettings settings;
        audio::AudioEngine engine(core::DefaultAllocator(), settings);
        EXPECT_FALSE(engine.IsHeadless());
        EXPECT_EQ(engine.Channels(), 2u);
        recording.rate = engine.SampleRate();
        play(engine);
        const uint64_t after = FileBytes(path) + uint64_t(tailSeconds * recording.rate) * 2 * sizeof(float);
        EXPECT_TRUE(WaitUntil([&] { return FileBytes(path) >= after; }, "the tail written"));
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    recording.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(recording.samples.data(), bytes.data(), recording.samples.size() * sizeof(float));
    return recording;
}

} // namespace test
