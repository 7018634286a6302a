/*
 * Checks the path of clip and cue records from serialized bytes, through content assets, to the
 * runtime objects that the factories build. Write and Read give the record tests binary, XML and
 * versioned forms of the sample records. The factory tests put records and side data into an
 * AudioWorld, build from its instances and compare the results, directly or through resource
 * managers with and without a job system. Log warnings are captured and matched word for word, and
 * the last test ties the stored fuzz seeds to the current writer's output.
 */
#include "AudioAssetWorld.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

using namespace foundation;
using audio::AudioClipSource;
using audio::SoundCueSource;
using audioworld::AudioWorld;

namespace {

// Counts the blocks it hands out, from any thread (the clip factory allocates on job workers).
class AtomicCountingAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        // Only successful allocations are counted, and Free skips null in the same way, so the
        // balance returns to zero exactly when each counted block has been freed.
        void* block = core::DefaultAllocator().Allocate(size, alignment);
        if (block)
            m_live.fetch_add(1);
        return block;
    }
    void Free(void* ptr) override
    {
        if (ptr)
            m_live.fetch_sub(1);
        core::DefaultAllocator().Free(ptr);
    }
    int Live() const { return m_live.load(); }

private:
    std::atomic<int> m_live{0};
};

// With `versioned` set, the record goes through SerializeVersionedPayload, which puts a data
// version into the output; otherwise only the record's own fields are written. Read must be given
// the same two flags to understand the bytes.
template <typename Record>
std::string Write(Record& record, bool binary, bool versioned = false)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : xml::XmlSerializerFactory())(stream, core::SerializeMode::Write);
    if (versioned)
        core::SerializeVersionedPayload(*context->GetSerializer(), Record::StaticType(), record);
    else
        record.Serialize(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    EXPECT_TRUE(context->Flush(stream).IsOk());
    const auto bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// Returns the exact error code, because callers tell NotSupported apart from other failures.
template <typename Record>
core::ErrorCode Read(const std::string& bytes, bool binary, Record& record, bool versioned = false)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : xml::XmlSerializerFactory())(stream, core::SerializeMode::Read);
    if (versioned)
        core::SerializeVersionedPayload(*context->GetSerializer(), Record::StaticType(), record);
    else
        record.Serialize(*context->GetSerializer());
    return context->GetSerializer()->GetStatus();
}

// Each field gets a value of its own where its type allows, so that two fields read in the wrong
// order would not compare equal. The loop range 1000 to 80000 lies within the 88200 frames, which
// last 2 seconds at 44100 Hz.
AudioClipSource SampleClip()
{
    AudioClipSource clip;
    clip.channels = 2;
    clip.sampleRate = 44100;
    clip.frameCount = 88200;
    clip.durationSeconds = 2.0f;
    clip.gain = 0.5f;
    clip.loop = true;
    clip.loopStartFrame = 1000;
    clip.loopEndFrame = 80000;
    clip.stream = true;
    clip.keepCompressed = true;
    clip.containerExtension = core::String(u8"ogg");
    return clip;
}

// The middle variant has a nil clip on purpose: an unassigned slot must survive serialization in
// its place.
SoundCueSource SampleCue()
{
    SoundCueSource cue;
    cue.variants.PushBack({core::Guid(1, 2), 0.5f});
    cue.variants.PushBack({core::Guid(), 1.0f});
    cue.variants.PushBack({core::Guid(3, 4), 2.0f});
    cue.mode = 2;
    cue.pitchMin = 0.9f;
    cue.pitchMax = 1.1f;
    cue.volumeMin = 0.7f;
    cue.volumeMax = 0.8f;
    return cue;
}

// Each key is found after the one before it.
void ExpectKeysInOrder(const std::string& xml, std::initializer_list<const char*> keys)
{
    size_t at = 0;
    for (const char* key : keys)
    {
        // The search resumes one past the last hit, so repeated keys must occur again: "clip",
        // "weight", "clip" needs two separate "clip" entries. Other keys in between are not
        // noticed.
        const size_t found = xml.find(std::string("name=\"") + key + "\"", at);
        ASSERT_NE(found, std::string::npos) << key << " after offset " << at;
        at = found + 1;
    }
}

} // namespace

TEST(AudioClipSource, RoundTripsInKeyOrderInBothEncodings)
{
    for (const bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        AudioClipSource clip = SampleClip();
        const std::string bytes = Write(clip, binary);
        // Key names appear as text only in the XML form, so the order is checked there; the binary
        // pass relies on the values and the byte comparison.
        if (!binary)
            ExpectKeysInOrder(bytes, {"channels", "sampleRate", "frameCount", "durationSeconds", "gain", "loop",
                                      "loopStartFrame", "loopEndFrame", "stream", "keepCompressed",
                                      "containerExtension"});
        AudioClipSource back;
        ASSERT_EQ(Read(bytes, binary, back), core::ErrorCode::Ok);
        EXPECT_EQ(back.channels, 2u);
        EXPECT_EQ(back.sampleRate, 44100u);
        EXPECT_EQ(back.frameCount, 88200u);
        // Exact equality is meant: 0.5 has an exact binary form, and a float must come back
        // unchanged from the text encoding too.
        EXPECT_EQ(back.gain, 0.5f);
        EXPECT_TRUE(back.loop && back.stream && back.keepCompressed);
        EXPECT_EQ(back.loopStartFrame, 1000u);
        EXPECT_EQ(back.loopEndFrame, 80000u);
        // Equal bytes after a second write also cover durationSeconds and containerExtension,
        // which have no check above.
        EXPECT_EQ(Write(back, binary), bytes);

        SoundCueSource cue = SampleCue();
        const std::string cueBytes = Write(cue, binary);
        if (!binary)
            ExpectKeysInOrder(cueBytes, {"variantCount", "clip", "weight", "clip", "weight", "clip", "weight", "mode",
                                         "pitchMin", "pitchMax", "volumeMin", "volumeMax"});
        SoundCueSource cueBack;
        ASSERT_EQ(Read(cueBytes, binary, cueBack), core::ErrorCode::Ok);
        ASSERT_EQ(cueBack.variants.Size(), 3u);
        EXPECT_EQ(cueBack.variants[2].clip, core::Guid(3, 4));
        EXPECT_TRUE(cueBack.variants[1].clip.IsNil());
        EXPECT_EQ(cueBack.variants[0].weight, 0.5f);
        EXPECT_EQ(cueBack.mode, 2u);
        EXPECT_EQ(cueBack.volumeMax, 0.8f);
        EXPECT_EQ(Write(cueBack, binary), cueBytes);
    }
}

TEST(AudioClipSource, AnotherDataVersionIsNotSupported)
{
    AudioClipSource clip = SampleClip();
    SoundCueSource cue = SampleCue();
    // The loop variable is a copy because the text is edited in place below.
    for (std::string xml : {Write(clip, false, true), Write(cue, false, true)})
    {
        const std::string current = "<u32 name=\"version\">0</u32>";
        const size_t at = xml.find(current);
        ASSERT_NE(at, std::string::npos) << xml;
        AudioClipSource clipBack;
        SoundCueSource cueBack;
        // Only the clip record writes this key, so its presence tells which of the two types the
        // text holds.
        const bool isClip = xml.find("containerExtension") != std::string::npos;
        // The unedited text must read first. That leaves the changed version number as the one
        // possible cause of the failure below.
        EXPECT_EQ(isClip ? Read(xml, false, clipBack, true) : Read(xml, false, cueBack, true), core::ErrorCode::Ok);
        xml.replace(at, current.size(), "<u32 name=\"version\">1</u32>");
        EXPECT_EQ(isClip ? Read(xml, false, clipBack, true) : Read(xml, false, cueBack, true),
                  core::ErrorCode::NotSupported);
    }
}

// "variantCount" is outside input: a count of four billion in a 40-byte payload fails the read
// without growing the list for it.
TEST(SoundCueSource, AClaimedVariantCountIsBoundedByThePayload)
{
    SoundCueSource one;
    one.variants.PushBack({core::Guid(5, 6), 1.0f});
    std::string bytes = Write(one, true);
    ASSERT_LE(bytes.size(), 48u);
    const uint32_t huge = 4000000000u;
    // The count is the record's first field, so overwriting the first four bytes changes it from 1
    // to 4000000000 and leaves the single variant behind it untouched.
    std::memcpy(bytes.data(), &huge, sizeof(huge));
    SoundCueSource hostile;
    EXPECT_NE(Read(bytes, true, hostile), core::ErrorCode::Ok);
    EXPECT_LE(hostile.variants.Size(), 2u);

    // The XML counterpart has a clip id without its weight, so even the first variant is
    // incomplete.
    const std::string xml = "<root><u32 name=\"variantCount\">4000000000</u32>"
                            "<guid name=\"clip\">00000001-0000-0000-0000-000000000002</guid></root>";
    EXPECT_NE(Read(xml, false, hostile), core::ErrorCode::Ok);
    EXPECT_LE(hostile.variants.Size(), 1u);
}

TEST(AudioClipFactory, BuildsWhatTheRecordAndItsDataAllow)
{
    AudioWorld world(true);
    audio::AudioClipFactory factory(core::DefaultAllocator());

    AudioClipSource streamed = SampleClip();
    content::Instance* noData = world.Add("streamed", streamed);
    ASSERT_NE(noData, nullptr);
    // A streaming clip builds with no side data at all. The data is looked up when OpenStream is
    // called: the same clip first gives no stream, and gives one of 3 bytes once the data has been
    // set.
    core::RefPtr<core::Object> built = factory.BuildClip(*noData);
    const auto* clip = core::Cast<audio::AudioClip>(built.Get());
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(clip->stream);
    EXPECT_TRUE(clip->data.IsEmpty());
    ASSERT_TRUE(clip->streamSource);
    EXPECT_FALSE(clip->streamSource->OpenStream()) << "no side data, no stream";
    world.SetData(*noData, {1, 2, 3});
    core::UniquePtr<core::IStream> opened = clip->streamSource->OpenStream();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Size(), 3);

    AudioClipSource held = SampleClip();
    // Without streaming, the encoded bytes must be there when the clip is built, so both absent
    // and empty side data give no clip.
    held.stream = false;
    content::Instance* missing = world.Add("missing", held);
    EXPECT_FALSE(factory.BuildClip(*missing));
    content::Instance* empty = world.Add("empty", held);
    world.SetData(*empty, {});
    EXPECT_FALSE(factory.BuildClip(*empty));
    content::Instance* full = world.Add("full", held);
    world.SetData(*full, {9, 8, 7, 6});
    core::RefPtr<core::Object> fullClip = factory.BuildClip(*full);
    const auto* withData = core::Cast<audio::AudioClip>(fullClip.Get());
    ASSERT_NE(withData, nullptr);
    // A held clip keeps the side data as it is, without a stream source. Gain and loop end come
    // from the record.
    ASSERT_EQ(withData->EncodedBytes().Size(), 4u);
    EXPECT_EQ(withData->EncodedBytes()[3], 6);
    EXPECT_FALSE(withData->streamSource);
    EXPECT_EQ(withData->gain, 0.5f);
    EXPECT_EQ(withData->loopEndFrame, 80000u);

    SoundCueSource cue = SampleCue();
    content::Instance* cueAsset = world.Add("cue", cue);
    EXPECT_FALSE(factory.BuildClip(*cueAsset)) << "a cue is not a clip";
}

TEST(AudioResourceFactories, AsyncBindsGiveWhatBindGivesAndCuesBindTheirClips)
{
    // Declared outside the block, so that all objects drawing on it are destroyed before the count
    // of live blocks is taken at the end.
    AtomicCountingAllocator counting;
    {
        AudioWorld world(false);
        AudioClipSource held = SampleClip();
        held.stream = false;
        content::Instance* step = world.Add("step", held);
        world.SetData(*step, {1, 2, 3, 4, 5});
        SoundCueSource record;
        // Four slots for four cases: a real clip, a nil id, an id that no asset has, and the first
        // clip once more with another weight.
        record.variants.PushBack({step->Id(), 1.0f});
        record.variants.PushBack({core::Guid(), 1.0f});
        record.variants.PushBack({core::Guid(77, 77), 2.0f}); // names no asset
        record.variants.PushBack({step->Id(), 0.5f});
        content::Instance* cueAsset = world.Add("steps", record);

        // Order matters here: locals are destroyed in reverse, so the managers go before the job
        // system and the factories to which they hold pointers.
        audio::AudioClipFactory clips(counting);
        audio::SoundCueFactory cues(counting);
        core::JobSystem jobs(core::DefaultAllocator(), 2);
        resource::ResourceManager async(counting, *world.db, &jobs);
        resource::ResourceManager sync(counting, *world.db, nullptr);
        for (resource::ResourceManager* manager : {&async, &sync})
        {
            // Each manager needs both factories, since binding a cue also binds the clips that its
            // variants name.
            manager->AddFactory(&clips);
            manager->AddFactory(&cues);
        }
        core::RefPtr<resource::ResourceHandle> pending = async.BindAsync(audio::AudioClip::StaticType(), step->Id());
        // The pending handle's object is read only after this wait, as a worker may still be
        // building it before then.
        EXPECT_EQ(async.WaitAll(), 0u);
        core::RefPtr<resource::ResourceHandle> direct = sync.Bind(audio::AudioClip::StaticType(), step->Id());
        const auto* a = core::Cast<audio::AudioClip>(pending->Get());
        const auto* b = core::Cast<audio::AudioClip>(direct->Get());
        ASSERT_TRUE(a && b);
        // The managers do not share objects: each builds its own clip, with equal contents.
        EXPECT_NE(a, b);
        ASSERT_EQ(a->data.Size(), b->data.Size());
        EXPECT_EQ(std::memcmp(a->data.Data(), b->data.Data(), a->data.Size()), 0);
        EXPECT_EQ(a->sampleRate, b->sampleRate);

        core::RefPtr<resource::ResourceHandle> cueHandle = sync.Bind(audio::SoundCue::StaticType(), cueAsset->Id());
        const auto* cue = core::Cast<audio::SoundCue>(cueHandle->Get());
        ASSERT_NE(cue, nullptr);
        ASSERT_EQ(cue->variants.Size(), 4u);
        // Both variants naming the clip get the very object that `direct` already holds in this
        // manager, not a second copy.
        EXPECT_EQ(cue->variants[0].clip.Get(), b);
        // A nil or unknown id leaves the slot without a clip but does not drop it. Indices and
        // weights therefore still match the record, as variant 2's weight of 2.0 shows.
        EXPECT_FALSE(cue->variants[1].clip);
        EXPECT_FALSE(cue->variants[2].clip);
        EXPECT_EQ(cue->variants[3].clip.Get(), b);
        EXPECT_EQ(cue->variants[2].weight, 2.0f);
        EXPECT_EQ(cue->mode, record.mode);

        // A clip asset handed to the cue factory is not a cue.
        EXPECT_FALSE(cues.Create(sync, *step));
    }
    // Zero means that the clips, cues and managers gave back what they took, including blocks
    // allocated on worker threads.
    EXPECT_EQ(counting.Live(), 0);
}

namespace {

// The Warning lines of category "Audio" while it lives.
class AudioWarnings final : public core::ILogSink
{
public:
    // The logger holds a plain pointer to this sink, so the destructor has to unregister it before
    // the object goes away.
    AudioWarnings() { core::GlobalLogger().AddSink(this); }
    ~AudioWarnings() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // Other levels and categories are dropped before the lock is taken, so unrelated log lines
        // cannot disturb the comparisons.
        if (level != core::LogLevel::Warning || category != core::StringView(u8"Audio"))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    // Hands over the collected lines and leaves the list empty, so each case sees only its own
    // warnings.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_lines);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Makes a real WAV of constant samples, because the factory compares the record's format with the
// one found in the data. 441 frames at 22050 Hz are 20 ms.
std::vector<uint8_t> MonoWav(uint32_t rate, uint32_t frames)
{
    std::vector<int16_t> pcm(frames, 1000);
    core::Array<uint8_t> bytes(core::DefaultAllocator());
    EXPECT_TRUE(audio::EncodeWavFromPcm16(core::Span<const int16_t>(pcm.data(), pcm.size()), 1, rate, bytes));
    return std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
}

} // namespace

// Stored values that would mislead the voice engine: a format that disagrees with the data gives way
// to the data's; a non-finite gain or range refuses the asset; one below its range is raised to it.
// Each with one Warning naming the asset and the field.
TEST(AudioResourceFactories, RecordValuesAreCheckedBeforeTheyReachTheVoiceEngine)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    AudioWorld world(true);
    audio::AudioClipFactory clips(core::DefaultAllocator());
    audio::SoundCueFactory cues(core::DefaultAllocator());
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    // Lives for the whole test. Each case must Take its lines, or they would count against the
    // next case.
    AudioWarnings warnings;

    struct ClipCase
    {
        const char* name;
        uint32_t channels, sampleRate;
        float gain;
        bool built;
        uint32_t channelsBuilt, rateBuilt;
        float gainBuilt;
        std::vector<std::string> lines; // after the asset's quoted path
    };
    // Expected lines are compared as whole lists, so their order counts: with both fields wrong,
    // the sampleRate warning comes before the one about channels. An empty list requires silence.
    const std::vector<ClipCase> clipCases = {
        {"matching", 1, 22050, 0.5f, true, 1, 22050, 0.5f, {}},
        {"rate-2pow31", 1, 2147483648u, 1.0f, true, 1, 22050, 1.0f,
         {": sampleRate 2147483648 does not match its data's 22050; the data's is used"}},
        {"six-channels", 6, 0, 1.0f, true, 1, 22050, 1.0f,
         {": sampleRate 0 does not match its data's 22050; the data's is used",
          ": channels 6 does not match its data's 1; the data's is used"}},
        {"negative-gain", 1, 22050, -2.0f, true, 1, 22050, 0.0f, {": gain -2 is below 0; 0 is used"}},
        {"infinite-gain", 1, 22050, inf, false, 0, 0, 0.0f, {" refused: its gain is not a finite number"}},
        {"nan-gain", 1, 22050, nan, false, 0, 0, 0.0f, {" refused: its gain is not a finite number"}},
    };
    for (const ClipCase& c : clipCases)
    {
        SCOPED_TRACE(c.name);
        AudioClipSource record;
        record.channels = c.channels;
        record.sampleRate = c.sampleRate;
        record.gain = c.gain;
        content::Instance* asset = world.Add(c.name, record);
        ASSERT_NE(asset, nullptr);
        world.SetData(*asset, MonoWav(22050, 441));
        core::RefPtr<core::Object> built = clips.BuildClip(*asset);
        const auto* clip = core::Cast<audio::AudioClip>(built.Get());
        // For a refused asset the pointer must be null, and the built values in its row are then
        // not looked at.
        EXPECT_EQ(clip != nullptr, c.built);
        if (clip)
        {
            EXPECT_EQ(clip->channels, c.channelsBuilt);
            EXPECT_EQ(clip->sampleRate, c.rateBuilt);
            EXPECT_EQ(clip->gain, c.gainBuilt);
        }
        std::vector<std::string> expected;
        const std::string path(reinterpret_cast<const char*>(asset->Path().Data()), asset->Path().Size());
        for (const std::string& line : c.lines)
            expected.push_back("audio clip '" + path + "'" + line);
        EXPECT_EQ(warnings.Take(), expected);
    }

    // `line` is null where no warning is expected, and a refused cue's built values are unused.
    struct CueCase
    {
        const char* name;
        float pitchMin, pitchMax, volumeMin, volumeMax;
        bool built;
        float pitchMinBuilt, volumeMinBuilt;
        const char* line;
    };
    // Each row breaks at most one field, so a single warning is enough. Raising differs by field:
    // a pitch of -3 becomes 0.01, while a volume of -1 becomes 0.
    for (const CueCase& c : {
             CueCase{"in-range", 0.8f, 1.2f, 0.5f, 1.0f, true, 0.8f, 0.5f, nullptr},
             CueCase{"nan-pitch", nan, 1.2f, 1.0f, 1.0f, false, 0, 0, " refused: its pitchMin is not a finite number"},
             CueCase{"infinite-volume", 1.0f, 1.0f, 1.0f, inf, false, 0, 0,
                     " refused: its volumeMax is not a finite number"},
             CueCase{"negative-pitch", -3.0f, 1.0f, 1.0f, 1.0f, true, 0.01f, 1.0f,
                     ": pitchMin -3 is below 0.01; 0.01 is used"},
             CueCase{"negative-volume", 1.0f, 1.0f, -1.0f, 1.0f, true, 1.0f, 0.0f, ": volumeMin -1 is below 0; 0 is used"},
         })
    {
        SCOPED_TRACE(c.name);
        SoundCueSource record;
        record.pitchMin = c.pitchMin;
        record.pitchMax = c.pitchMax;
        record.volumeMin = c.volumeMin;
        record.volumeMax = c.volumeMax;
        content::Instance* asset = world.Add(c.name, record);
        ASSERT_NE(asset, nullptr);
        core::RefPtr<core::Object> built = cues.Create(manager, *asset);
        const auto* cue = core::Cast<audio::SoundCue>(built.Get());
        EXPECT_EQ(cue != nullptr, c.built);
        if (cue)
        {
            EXPECT_EQ(cue->pitchMin, c.pitchMinBuilt);
            EXPECT_EQ(cue->volumeMin, c.volumeMinBuilt);
        }
        std::vector<std::string> expected;
        const std::string path(reinterpret_cast<const char*>(asset->Path().Data()), asset->Path().Size());
        if (c.line)
            expected.push_back("sound cue '" + path + "'" + c.line);
        EXPECT_EQ(warnings.Take(), expected);
    }
}

// The fuzz targets' seeds are the test records in both encodings, each behind its encoding byte
// (the clip's also with its payload length and a side stream), kept in Fuzz/corpus/audio_clip_asset
// and Fuzz/corpus/sound_cue_asset. They must stay what the current writer makes; with
// AUDIO_ASSET_SEEDS set to a directory they are written there (in those two folders) instead.
TEST(AudioResourceFactories, FuzzSeedsAreTheTestRecordsAsWrittenNow)
{
    // Unset and empty are treated alike: the seeds are then compared, and nothing is written.
    const char* out = std::getenv("AUDIO_ASSET_SEEDS");
    const std::string corpus = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus";
    auto check = [&](const std::string& target, const std::string& file, const std::string& seed) {
        if (out && *out)
        {
            std::filesystem::create_directories(std::string(out) + "/" + target);
            std::ofstream(std::string(out) + "/" + target + "/" + file, std::ios::binary) << seed;
            return;
        }
        std::ifstream in(corpus + "/" + target + "/" + file, std::ios::binary);
        // A seed file that cannot be opened reads as an empty string, and so fails the comparison
        // below like a stale one.
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Compared with == inside EXPECT_TRUE, so a mismatch names the file instead of printing
        // binary contents.
        EXPECT_TRUE(stored == seed) << target << "/" << file << " differs from what the writer makes now";
    };
    for (bool binary : {false, true})
    {
        const std::string encoding(1, binary ? '\1' : '\0');
        const std::string suffix = binary ? "-binary" : "-xml";
        AudioClipSource streamed = SampleClip();
        AudioClipSource held = SampleClip();
        held.stream = false;
        for (const auto& [name, record, side] : {std::tuple{"streamed", &streamed, std::string()},
                                                 std::tuple{"held", &held, std::string("RIFF\4\0\0\0WAVE")}})
        {
            const std::string payload = Write(*record, binary);
            std::string seed = encoding;
            // The payload length is stored low byte first: 300 becomes 0x2C, 0x01. Two bytes can
            // express lengths up to 65535, which bounds the records that can be used as seeds.
            seed.push_back(char(payload.size() & 0xFF));
            seed.push_back(char(payload.size() >> 8));
            check("audio_clip_asset", name + suffix, seed + payload + side);
        }
        SoundCueSource cue = SampleCue();
        check("sound_cue_asset", "cue" + suffix, encoding + Write(cue, binary));
        SoundCueSource empty;
        check("sound_cue_asset", "empty" + suffix, encoding + Write(empty, binary));
    }
}
