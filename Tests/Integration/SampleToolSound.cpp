/*
 * Synthesizes the sample's two sounds, encodes them in memory and stores them as clip assets, and
 * can render the cooked scene's audio to a WAV file. When authoring, sample vectors pass through
 * libsndfile into a byte vector, and each clip's record is written before its encoded bytes are
 * attached as a stream. When rendering, the cooked scene is loaded with its audio and camera
 * managers, its clips are resolved, and a headless engine is stepped while its output is captured.
 * The capture is then converted to 16-bit samples. Asset ids tie the two halves together: the
 * lantern's source names the hum by its id.
 */
#include "SampleToolSound.h"

#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioDomain.h"
#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Project/ProjectSettings.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Audio/Clip.h"
#include "Foundation/AudioResource/AudioBusLayoutResource.h"
#include "Foundation/AudioResource/AudioClipResource.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace sample_sound {

using namespace foundation;

namespace {

// Both the synthesis and the clip records use this rate, so the durations stored in the records
// match the encoded data.
constexpr uint32_t kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// libsndfile's virtual file over a growing byte vector.
struct MemoryFile
{
    // The whole encoded file; it stays valid after the sound handle is closed, which is when
    // Encode takes it.
    std::vector<uint8_t> bytes;
    sf_count_t at = 0;

    static sf_count_t Length(void* self) { return sf_count_t(static_cast<MemoryFile*>(self)->bytes.size()); }
    // A target before the start is held at 0. A target past the end is accepted, and a later Write
    // fills the gap with zeros through its resize.
    static sf_count_t Seek(sf_count_t offset, int whence, void* self)
    {
        MemoryFile& f = *static_cast<MemoryFile*>(self);
        const sf_count_t base = whence == SEEK_CUR ? f.at : (whence == SEEK_END ? sf_count_t(f.bytes.size()) : 0);
        f.at = base + offset < 0 ? 0 : base + offset;
        return f.at;
    }
    static sf_count_t Read(void* out, sf_count_t count, void* self)
    {
        MemoryFile& f = *static_cast<MemoryFile*>(self);
        const sf_count_t left = sf_count_t(f.bytes.size()) - f.at;
        // Clamped to what is left, so a read at or past the end returns 0 bytes.
        const sf_count_t n = count < left ? count : (left > 0 ? left : 0);
        std::memcpy(out, f.bytes.data() + f.at, size_t(n));
        f.at += n;
        return n;
    }
    static sf_count_t Write(const void* in, sf_count_t count, void* self)
    {
        MemoryFile& f = *static_cast<MemoryFile*>(self);
        // Grows only when the write runs past the end. A write after a seek back replaces bytes in
        // place, as libsndfile needs when it returns to a WAV header to fill in the sizes.
        if (size_t(f.at + count) > f.bytes.size())
            f.bytes.resize(size_t(f.at + count));
        std::memcpy(f.bytes.data() + f.at, in, size_t(count));
        f.at += count;
        return count;
    }
    static sf_count_t Tell(void* self) { return static_cast<MemoryFile*>(self)->at; }
};

// Mono samples encoded as `format` by libsndfile; empty on failure.
std::vector<uint8_t> Encode(const std::vector<float>& samples, int format)
{
    SF_VIRTUAL_IO io{&MemoryFile::Length, &MemoryFile::Seek, &MemoryFile::Read, &MemoryFile::Write, &MemoryFile::Tell};
    MemoryFile file;
    SF_INFO info{};
    info.samplerate = int(kRate);
    info.channels = 1;
    info.format = format;
    SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!sound)
        return {};
    // A bit test: 16-bit PCM shares no bit with the Vorbis subtype, so of the two formats used
    // here only the Ogg one gets a quality setting.
    if (format & SF_FORMAT_VORBIS)
    {
        double quality = 0.5;
        sf_command(sound, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof(quality));
    }
    const sf_count_t written = sf_write_float(sound, samples.data(), sf_count_t(samples.size()));
    // Closing has to come before the bytes are taken, because it flushes the last Ogg pages and
    // completes the WAV header.
    sf_close(sound);
    // A short write yields an empty vector, which WriteClip refuses.
    return written == sf_count_t(samples.size()) ? file.bytes : std::vector<uint8_t>();
}

// Ogg's page checksum: CRC-32 with polynomial 0x04c11db7, not reflected, starting at 0.
uint32_t OggCrc(const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        // Each byte enters at the top of the register because this CRC runs from the highest bit
        // down.
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The encoder numbers its stream at random; a fixed number keeps the sample's files the same on
// every authoring. Each page's checksum is computed again.
bool FixOggSerial(std::vector<uint8_t>& ogg)
{
    constexpr uint32_t kSerial = 0x436f7572u;
    size_t at = 0;
    // A page header has 27 fixed bytes, the last of them the segment count, followed by one length
    // byte per segment. With segment lengths 255 and 10 the body is 265 bytes and the page 27 + 2
    // + 265 = 294, which is where the next page must start.
    while (at + 27 <= ogg.size())
    {
        if (std::memcmp(ogg.data() + at, "OggS", 4) != 0)
            return false;
        const size_t segments = ogg[at + 26];
        if (at + 27 + segments > ogg.size())
            return false;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += ogg[at + 27 + i];
        const size_t size = 27 + segments + body;
        if (at + size > ogg.size())
            return false;
        // The serial takes bytes 14 to 17 and the checksum bytes 22 to 25, both low byte first.
        // The checksum is defined over the page with its own field zeroed, so it is cleared before
        // OggCrc runs.
        for (int i = 0; i < 4; ++i)
        {
            ogg[at + 14 + i] = uint8_t(kSerial >> (8 * i));
            ogg[at + 22 + i] = 0;
        }
        const uint32_t crc = OggCrc(ogg.data() + at, size);
        for (int i = 0; i < 4; ++i)
            ogg[at + 22 + i] = uint8_t(crc >> (8 * i));
        at += size;
    }
    // Fewer than 27 bytes left over after the last page count as failure. An empty vector passes
    // here, so a failed encoding is caught later, by WriteClip.
    return at == ogg.size();
}

// 880 whole cycles in 4 s: the loop closes on itself.
std::vector<float> HumSamples()
{
    std::vector<float> samples(kRate * 4);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double t = double(i) / kRate;
        // The overtone at 440 Hz also completes whole cycles, 1760 of them, so it does not break
        // the loop. The amplitudes add up to at most 0.43, well below clipping.
        samples[i] = float(0.35 * std::sin(2.0 * kPi * 220.0 * t) + 0.08 * std::sin(2.0 * kPi * 440.0 * t));
    }
    return samples;
}

// A quarter-second blip with 10 ms edges, so it starts and ends without a click.
std::vector<float> BlipSamples()
{
    std::vector<float> samples(kRate / 4);
    const double edge = 0.01 * kRate;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double fromEnd = double(samples.size() - 1 - i);
        // The nearer end decides the gain. An edge is 480 samples long, so sample 240 has gain
        // 0.5, and the first and last samples are exactly 0.
        const double envelope = std::fmin(1.0, std::fmin(double(i) / edge, fromEnd / edge));
        samples[i] = float(0.5 * envelope * std::sin(2.0 * kPi * 660.0 * double(i) / kRate));
    }
    return samples;
}

// Takes the encoded bytes by value and the raw samples only for the frame count and duration; the
// two must describe the same sound.
bool WriteClip(content::ContentDatabase& database, AssetWriter write, const core::Guid& id, core::StringView name,
               const std::vector<float>& samples, bool loop, const char8_t* extension, std::vector<uint8_t> data)
{
    if (data.empty())
        return false;
    audio::AudioClipSource clip;
    clip.channels = 1;
    clip.sampleRate = kRate;
    clip.frameCount = samples.size();
    clip.durationSeconds = float(double(samples.size()) / kRate);
    clip.loop = loop;
    clip.containerExtension = core::String(extension);
    if (!write(database, id, name, clip))
        return false;
    // The lookup works only after the record has been written under this id, so the stream is
    // attached second.
    content::Instance* asset = database.GetInstance(id);
    return asset && asset->WriteData(u8"data", core::Span<const std::byte>(reinterpret_cast<const std::byte*>(data.data()), data.size()),
                                     content::StreamEncoding::Data)
                        .IsOk();
}

} // namespace

// RenderAudio reads through the global registries but does not call this itself.
void RegisterSoundAssetTypes()
{
    audio::RegisterAudioResource();
    engine::audio::RegisterAudioComponentReflection();
}

void AddSoundSceneManagers(scene::Scene& scene) { engine::audio::AddAudioSceneManagers(scene); }

bool WriteCourtyardSound(content::ContentDatabase& database, AssetWriter write)
{
    // Music a little under the effects, so the courtyard's own sounds carry.
    audio::AudioBusLayoutSource buses;
    buses.buses[uint32_t(audio::AudioBus::Music)].volume = 0.8f;
    if (!write(database, kBusLayoutId, u8"CourtyardBuses", buses))
        return false;
    const std::vector<float> hum = HumSamples();
    std::vector<uint8_t> ogg = Encode(hum, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    // Done before the bytes are handed on, as WriteClip stores them unchanged.
    if (!FixOggSerial(ogg))
        return false;
    const std::vector<float> blip = BlipSamples();
    // The blip is encoded and written only if the hum succeeded; after a failure, records already
    // written stay in the database.
    return WriteClip(database, write, kAmbientHumId, u8"AmbientHum", hum, true, u8"ogg", std::move(ogg)) &&
           WriteClip(database, write, kJumpBlipId, u8"JumpBlip", blip, false, u8"wav",
                     Encode(blip, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
}

void AddLanternHum(scene::Scene& main, scene::EntityHandle lantern)
{
    // The scene must already have its audio source manager, since the result of the lookup is used
    // unchecked; AddSoundSceneManagers comes first.
    engine::audio::AudioSourceComponent& hum = *main.GetSystem<engine::audio::AudioSourceManager>()->Add(lantern);
    hum.clip.SetAssetGuid(kAmbientHumId);
    hum.autoPlay = true;
    hum.loop = true;
    hum.spatial = true;
    hum.attenuationModel = audio::AudioAttenuationModel::Inverse;
    hum.minDistance = 1.0f;
    hum.maxDistance = 30.0f;
}

int RenderAudio(const std::filesystem::path& project, const std::filesystem::path& out, float seconds,
                float prerollSeconds)
{
    const std::string cookedPath = (project / "Cooked").string();
    vfs::NativeFileSystem files(core::StringView(reinterpret_cast<const char8_t*>(cookedPath.data()), cookedPath.size()),
                                core::DefaultAllocator());
    content::ContentDatabase cooked(core::DefaultAllocator(), files, core::BinarySerializerFactory(),
                                    engine::project::kCookedAssetExtension, core::GlobalSerializableRegistry(),
                                    core::GlobalTypeRegistry());
    const content::Instance* mainAsset = cooked.GetInstance(core::StringView(u8"Main"));
    core::UniquePtr<core::IStream> stream = mainAsset ? mainAsset->ReadData(u8"scene") : core::UniquePtr<core::IStream>();
    // The comma operator prints the message and then makes 1 the function's result; the later
    // error returns work the same way.
    if (!stream)
        return std::fprintf(stderr, "no cooked Main scene in %s\n", cookedPath.c_str()), 1;

    // Only what is heard: the audio components and the camera the listener falls back to.
    scene::Scene main(core::DefaultAllocator(), u8"Main");
    AddSoundSceneManagers(main);
    main.AddSystem<engine::render::CameraComponentManager>();
    scene::detail::SceneStreamReader reader;
    core::Serializer* serializer = reader.Open(*stream);
    if (!serializer)
        return std::fprintf(stderr, "the Main scene stream does not open\n"), 1;
    scene::SerializeScene(*serializer, main, scene::ScenePrefabMode::Referenced, true, reader.Encoding());
    if (!serializer->IsOk())
        return std::fprintf(stderr, "the Main scene stream does not read\n"), 1;

    // Declared before the resource manager and so destroyed after it, because the manager is given
    // plain pointers to both factories.
    audio::AudioClipFactory clips(core::DefaultAllocator());
    audio::SoundCueFactory cues(core::DefaultAllocator());
    resource::ResourceManager resources(core::DefaultAllocator(), cooked, nullptr);
    resources.AddFactory(&clips);
    resources.AddFactory(&cues);
    // The sources hold only asset ids after loading; their clips are resolved here, before the
    // scene starts and auto-play can take effect.
    main.GetSystem<engine::audio::AudioSourceManager>()->ResolveResources(resources);

    engine::audio::AudioEngineSettings settings;
    settings.headless = true;
    engine::audio::AudioSubsystem subsystem(settings);
    subsystem.Init();
    subsystem.OnSystemsReady(main);
    core::Array<float> heard;
    // Attached before the scene starts so that the first sound is captured. The array has to stay
    // alive until the capture is detached after the last frame.
    subsystem.Engine()->CaptureHeadlessOutput(&heard);
    main.Start();
    constexpr float kStep = 1.0f / 60.0f;
    // The engine alone, as a device renders while the player has started the scene but not yet
    // updated it (loading): no listener pose has been given yet.
    for (int frame = 0; frame < int(std::lround(prerollSeconds * 60.0f)); ++frame)
        subsystem.Engine()->Update(kStep);
    // Two seconds make 120 frames. In each one the scene moves first, and the subsystem then works
    // from the updated state.
    for (int frame = 0; frame < int(std::lround(seconds * 60.0f)); ++frame)
    {
        main.Update(kStep);
        subsystem.Update(kStep);
    }
    subsystem.Engine()->CaptureHeadlessOutput(nullptr);
    // Read while the engine still exists; encoding needs both values after the shutdown.
    const uint32_t channels = subsystem.Engine()->Channels();
    const uint32_t rate = subsystem.Engine()->SampleRate();
    subsystem.OnDestroying(main);
    main.Stop();
    subsystem.Shutdown();

    std::vector<int16_t> pcm(heard.Size());
    // Clamping comes before scaling so that loud peaks flatten instead of wrapping: 1.5 becomes
    // 32767, and -1 becomes -32767.
    for (uint64_t i = 0; i < heard.Size(); ++i)
        pcm[i] = int16_t(std::lround(std::fmax(-1.0, std::fmin(1.0, double(heard[i]))) * 32767.0));
    core::Array<uint8_t> wav;
    if (!audio::EncodeWavFromPcm16(core::Span<const int16_t>(pcm.data(), pcm.size()), channels, rate, wav))
        return std::fprintf(stderr, "could not encode the rendered sound\n"), 1;
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(wav.Data()), std::streamsize(wav.Size()));
    // A file that could not be opened also ends up here, as writing to it sets the stream's error
    // state.
    return file.good() ? 0 : (std::fprintf(stderr, "could not write %s\n", out.string().c_str()), 1);
}

} // namespace sample_sound
