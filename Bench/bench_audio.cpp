// The mixer against a hand-written floor, one 480-frame block (10 ms at 48 kHz) per iteration,
// headless: 64 looping mono 44.1 kHz voices at pitches 0.9 to 1.1 on a circle around a moving
// listener, inverse attenuation, each sending 0.3 of itself into one reverb on a bus group.
// Mixer/Voices64SpatialReverb runs the engine's node graph; Floor/FlatMix64 does the same work in
// one flat loop (linear-interpolation resampling, per-voice gains computed once per block, a
// stereo sum, the send sum through the same FreeverbState::ProcessStereo).
//
// Audio/Play1000Voices starts 1000 one-shots of a 0.2 s clip through the headless AudioEngine (64
// regular slots, so most plays steal), one 480-frame block rendered after every 16 plays as a
// device would between frames; allocs_per_play counts the C heap's allocations of the plays
// themselves (goal 0: the voice objects come from the pool made at start).
#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Audio/Clip.h"
#include "Foundation/Audio/Mixer.h"
#include "Foundation/Audio/Reverb.h"
#include "Foundation/Audio/Spatial.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

namespace audio = foundation::audio;
namespace core = foundation::core;

constexpr uint32_t kVoices = 64;
constexpr uint32_t kBlock = 480;
constexpr uint32_t kSourceRate = 44100;
constexpr uint32_t kEngineRate = 48000;
constexpr float kRadius = 8.0f;
constexpr float kSend = 0.3f;
const audio::AudioReverbParams kSendReverb{0.6f, 0.4f, 1.0f, 0.0f};

core::RefPtr<audio::PcmBuffer> MakeSource()
{
    auto pcm = core::MakeRef<audio::PcmBuffer>(core::DefaultAllocator(), core::DefaultAllocator());
    pcm->channels = 1;
    pcm->sampleRate = kSourceRate;
    pcm->samples.Resize(kSourceRate);
    for (uint32_t i = 0; i < kSourceRate; ++i)
        pcm->samples[i] = 0.25f * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / float(kSourceRate));
    return pcm;
}

float PitchOf(uint32_t voice) { return 0.9f + 0.2f * float(voice) / float(kVoices - 1); }

core::Float3 PlaceOf(uint32_t voice)
{
    const float angle = 2.0f * 3.14159265f * float(voice) / float(kVoices);
    return {kRadius * std::cos(angle), 0.0f, kRadius * std::sin(angle)};
}

// The listener drifts along x and back, one step per block.
core::Float3 ListenerAt(uint64_t block) { return {2.0f * std::sin(0.01f * float(block)), 0.0f, 0.0f}; }

void Voices64SpatialReverb(benchmark::State& state)
{
    audio::Mixer mixer;
    audio::MixerSettings settings;
    settings.headless = true;
    settings.sampleRate = kEngineRate;
    if (!mixer.Open(settings).IsOk())
    {
        state.SkipWithError("mixer did not open");
        return;
    }
    auto source = MakeSource();
    audio::MixerNode* dry = mixer.CreateGroup(nullptr);
    audio::MixerNode* reverbBus = mixer.CreateGroup(nullptr);
    audio::ReverbNode* reverb = audio::CreateReverbNode(core::DefaultAllocator(), mixer, kSendReverb);
    mixer.Attach(reverb->node, 0, reverbBus);
    for (uint32_t v = 0; v < kVoices; ++v)
    {
        audio::MixerNode* voice = mixer.CreateVoice(source);
        audio::MixerNode* splitter = mixer.CreateSplitter();
        mixer.Attach(splitter, 0, dry);
        mixer.Attach(splitter, 1, reverb->node);
        mixer.SetOutputVolume(splitter, 1, kSend);
        mixer.Attach(voice, 0, splitter);
        audio::VoiceSpatialParams params;
        params.position = PlaceOf(v);
        params.model = audio::AttenuationModel::Inverse;
        mixer.SetSpatial(voice, true, params);
        mixer.SetPitch(voice, PitchOf(v));
        mixer.SetLooping(voice, true);
        mixer.Start(voice);
    }
    std::vector<float> out(kBlock * 2);
    uint64_t block = 0;
    for (auto _ : state)
    {
        mixer.SetListener(0, ListenerAt(block++), {0, 0, -1}, {0, 1, 0}, {0, 0, 0});
        mixer.Read(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(Voices64SpatialReverb)->Name("Mixer/Voices64SpatialReverb")->Unit(benchmark::kMicrosecond);

void FlatMix64(benchmark::State& state)
{
    auto source = MakeSource();
    const float* data = source->samples.Data();
    const uint64_t frames = source->Frames();
    double positions[kVoices] = {};
    audio::FreeverbState reverb;
    reverb.Initialize(kEngineRate);
    reverb.SetParams(kSendReverb);
    std::vector<float> mix(kBlock * 2), send(kBlock * 2), out(kBlock * 2);
    uint64_t block = 0;
    for (auto _ : state)
    {
        const core::Float3 listener = ListenerAt(block++);
        std::fill(mix.begin(), mix.end(), 0.0f);
        std::fill(send.begin(), send.end(), 0.0f);
        for (uint32_t v = 0; v < kVoices; ++v)
        {
            const core::Float3 place = PlaceOf(v);
            const float gain = audio::DistanceAttenuation(audio::AttenuationModel::Inverse,
                                                          core::Distance(place, listener), 1.0f, 100.0f, 1.0f);
            float left, right;
            audio::MonoPanGains(audio::SpatialPan(place, listener, {0, 0, -1}, {0, 1, 0}), left, right);
            left *= gain;
            right *= gain;
            const double step = double(kSourceRate) / kEngineRate * PitchOf(v) *
                                audio::DopplerFactor(place, {0, 0, 0}, listener, {0, 0, 0}, 1.0f);
            double position = positions[v];
            for (uint32_t f = 0; f < kBlock; ++f)
            {
                const uint64_t i = uint64_t(position);
                const uint64_t next = i + 1 < frames ? i + 1 : 0;
                const float frac = float(position - double(i));
                const float s = data[i] + (data[next] - data[i]) * frac;
                const float l = s * left, r = s * right;
                mix[2 * f] += l;
                mix[2 * f + 1] += r;
                send[2 * f] += l * kSend;
                send[2 * f + 1] += r * kSend;
                position += step;
                if (position >= double(frames))
                    position -= double(frames);
            }
            positions[v] = position;
        }
        reverb.ProcessStereo(send.data(), send.data(), kBlock);
        for (uint32_t i = 0; i < kBlock * 2; ++i)
        {
            const float v = mix[i] + send[i];
            out[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(FlatMix64)->Name("Floor/FlatMix64")->Unit(benchmark::kMicrosecond);

void Play1000Voices(benchmark::State& state)
{
    constexpr uint32_t kPlays = 1000;
    constexpr uint32_t kPlaysPerBlock = 16;
    std::vector<int16_t> pcm(kEngineRate / 5);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(8000.0f * std::sin(2.0f * 3.14159265f * 330.0f * float(i) / float(kEngineRate)));
    auto clip = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
    if (!audio::EncodeWavFromPcm16(core::Span<const int16_t>(pcm.data(), pcm.size()), 1, kEngineRate, clip->data))
    {
        state.SkipWithError("the clip did not encode");
        return;
    }
    clip->channels = 1;
    clip->sampleRate = kEngineRate;
    clip->frameCount = pcm.size();
    audio::AudioEngineSettings settings;
    settings.headless = true;
    audio::AudioEngine engine(core::DefaultAllocator(), settings);
    audio::AudioPlayParams params;
    params.dedupe = false;
    // The clip's registration and the Effects path are made once, by the first play.
    if (!engine.Play(clip, params).IsValid())
    {
        state.SkipWithError("the engine did not play");
        return;
    }
    const float blockSeconds = float(kBlock) / float(kEngineRate);
    engine.Update(blockSeconds);
    uint64_t allocations = 0, plays = 0, failed = 0;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kPlays; ++i)
        {
            const uint64_t before = test::ThreadAllocations();
            failed += engine.Play(clip, params).IsValid() ? 0 : 1;
            allocations += test::ThreadAllocations() - before;
            ++plays;
            if (i % kPlaysPerBlock == kPlaysPerBlock - 1)
                engine.Update(blockSeconds);
        }
    }
    if (failed)
        state.SkipWithError("a play failed");
    state.counters["allocs_per_play"] = double(allocations) / double(plays ? plays : 1);
}
BENCHMARK(Play1000Voices)->Name("Audio/Play1000Voices")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
