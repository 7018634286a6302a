// The engine's reverb: eight parallel damped comb filters and four series all-pass filters per
// channel, the right channel's delay lines longer by a fixed spread, fed one mono mix of the input.
// It runs as a custom node of the mixer (bus effect chains, reverb zones and a scene's send reverb).
//
// Threads: ProcessStereo and ReverbNodeProcess run on the render thread and touch only their own
// state. SetParams may be called from the main thread while the node runs: each parameter is one
// atomic 32-bit store, so a frame may mix old and new parameters but never sees a torn value. The
// delay lines are allocated once, in Initialize, and only processing touches them afterwards.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <atomic>
#include <cstdint>

namespace foundation::audio {

class Mixer;
struct MixerNode;

struct AudioReverbParams
{
    float roomSize = 0.0f;
    float damping = 0.0f;
    float wetLevel = 0.0f;
    // Below 0: 1 − wet.
    float dryLevel = 0.0f;
};

// Delay-line tunings in samples at 44100 Hz, and the right channel's spread.
inline constexpr uint32_t kCombTunings[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr uint32_t kAllpassTunings[4] = {556, 441, 341, 225};
inline constexpr uint32_t kStereoSpread = 23;

class FreeverbState
{
public:
    struct Comb
    {
        core::Array<float> buffer;
        uint32_t index = 0;
        float filterStore = 0.0f;
    };
    struct Allpass
    {
        core::Array<float> buffer;
        uint32_t index = 0;
    };

    FreeverbState() = default;
    FreeverbState(const FreeverbState&) = delete;
    FreeverbState& operator=(const FreeverbState&) = delete;

    // Sizes and clears every delay line for `sampleRate` (main thread, before processing).
    void Initialize(uint32_t sampleRate);
    bool IsInitialized() const noexcept { return initialized; }
    void SetParams(const AudioReverbParams& params) noexcept;
    float Wet() const noexcept { return wet.load(std::memory_order_relaxed); }
    float Dry() const noexcept { return dry.load(std::memory_order_relaxed); }
    float Feedback() const noexcept { return feedback.load(std::memory_order_relaxed); }
    float Damp() const noexcept { return damp.load(std::memory_order_relaxed); }

    // Interleaved stereo; each frame's input pair is read before its output pair is written, so
    // `input` and `output` may be the same buffer.
    void ProcessStereo(const float* input, float* output, uint32_t frames) noexcept;
    float CombProcess(Comb& comb, float input) noexcept;
    float AllpassProcess(Allpass& allpass, float input) noexcept;
    // 0 for magnitudes below 1e-18, so silence never runs on denormal values.
    static float Undenormal(float x) noexcept { return (x < 1e-18f && x > -1e-18f) ? 0.0f : x; }

    Comb combs[2][8];
    Allpass allpasses[2][4];
    std::atomic<float> feedback{0.84f};
    std::atomic<float> damp{0.2f};
    std::atomic<float> wet{0.4f};
    std::atomic<float> dry{0.6f};
    bool initialized = false;

private:
    // The parameters as one block's processing sees them.
    float m_feedback = 0.84f;
    float m_damp = 0.2f;
};

// The reverb node record: the mixer node, its state and the engine's channel count.
struct ReverbNode
{
    MixerNode* node = nullptr;
    FreeverbState* state = nullptr;
    uint32_t channels = 0;
    core::IAllocator* allocator = nullptr;
};

// A reverb node of the mixer's format, attached nowhere; null on failure (nothing left behind).
ReverbNode* CreateReverbNode(core::IAllocator& allocator, Mixer& mixer, const AudioReverbParams& params);
// Detaches the node; its state and record are freed once the renderer has let it go.
void DestroyReverbNode(Mixer& mixer, ReverbNode* reverb);
// The node's process callback: stereo through ProcessStereo, any other channel count copied.
void ReverbNodeProcess(void* node, const float* const* inputs, uint32_t* inputFrameCount, float** outputs,
                       uint32_t* outputFrameCount);

} // namespace foundation::audio
