/*
 * Checks the stored record of a property animation clip and its way into a loaded resource.
 * FromClip flattens a clip into parallel arrays with shared key pools, and FillClip rebuilds the
 * tracks, handing out channel entries and pool keys in track order and tolerating short or damaged
 * arrays. PropertyLoader covers the rest of the path: an asset in the binary or XML encoding, the
 * factory, and the resource manager that binds it. Clips are compared as text through Dump, or by
 * key times through Times. A bound clip is read while its loader, which holds the handle, is still
 * alive.
 */
#include "Foundation/PropertyAnimationResource/PropertyAnimationResource.h"
#include "Foundation/Resource/ResourceManager.h"

#include "Support/AllocationCount.h"
#include "Support/AnimationAssets.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::propertyanimation;
using core::CurveInterpolation;
using core::CurveKey;
using core::Float4;
using core::Quaternion;

namespace {

// Built from pointer and length, so the view need not end in a null character.
std::string Text(core::StringView v) { return std::string(reinterpret_cast<const char*>(v.Data()), v.Size()); }

// Every field of every track, keys with their tangents and interpolation, for comparisons.
std::string Dump(const PropertyAnimationClip& clip)
{
    std::string out = "d" + std::to_string(clip.duration);
    for (const PropertyTrack& track : clip.tracks)
    {
        out += " | " + Text(track.component) + ":" + Text(track.path) + " k" + std::to_string(int(track.kind));
        // All channels are printed whatever the track's kind, with brackets even when empty, so a
        // key that landed in the wrong channel changes the text.
        for (int c = 0; c < kTrackChannels; ++c)
        {
            out += " c" + std::to_string(c) + "[";
            for (const CurveKey& key : track.channels[c].Keys())
                out += std::to_string(key.time) + "=" + std::to_string(key.value) + "/" + std::to_string(key.tangentIn) +
                       "/" + std::to_string(key.tangentOut) + "i" + std::to_string(int(key.interpolation)) + " ";
            out += "]";
        }
        out += " q[";
        for (const QuatKey& key : track.quatKeys)
            out += std::to_string(key.time) + "=" + std::to_string(key.value.x) + "," + std::to_string(key.value.y) +
                   "," + std::to_string(key.value.z) + "," + std::to_string(key.value.w) + " ";
        out += "]";
    }
    return out;
}

// The key times of one channel, or of a track's quaternion keys (channel -1).
std::vector<float> Times(const PropertyTrack& track, int channel)
{
    std::vector<float> times;
    if (channel < 0)
        for (const QuatKey& key : track.quatKeys)
            times.push_back(key.time);
    else
        for (const CurveKey& key : track.channels[channel].Keys())
            times.push_back(key.time);
    return times;
}

// Takes the arriving tangent before the leaving one. Tests give the two different values so that a
// swap in storage would show.
CurveKey Key(float time, float value, float in, float out, CurveInterpolation interp)
{
    CurveKey key;
    key.time = time;
    key.value = value;
    key.tangentIn = in;
    key.tangentOut = out;
    key.interpolation = interp;
    return key;
}

// One track of every kind, with tangents, every interpolation and a channel without keys.
PropertyAnimationClip Pulse()
{
    PropertyAnimationClip clip;
    clip.duration = 2.0f;
    // Each track is filled before the next EmplaceBack, so no reference is used after the array
    // may have grown and moved its elements.
    PropertyTrack& intensity = clip.tracks.EmplaceBack();
    intensity.component = u8"Light";
    intensity.path = u8"intensity";
    intensity.kind = TrackValueKind::Float;
    intensity.channels[0].AddKey(Key(0.0f, 1.0f, 0.5f, -0.5f, CurveInterpolation::Hermite));
    intensity.channels[0].AddKey(Key(1.0f, 3.0f, 2.0f, 1.5f, CurveInterpolation::Step));
    PropertyTrack& bob = clip.tracks.EmplaceBack();
    bob.component = u8"Transform";
    bob.path = u8"position";
    bob.kind = TrackValueKind::Float3;
    // Channel 0 stays without keys on purpose: it has to come back empty, with the keys of y and z
    // still on their own channels.
    bob.channels[1].AddKey(Key(0.0f, 0.0f, 0, 0, CurveInterpolation::Linear));
    bob.channels[1].AddKey(Key(2.0f, 1.0f, 0, 0, CurveInterpolation::Linear));
    bob.channels[2].AddKey(Key(0.5f, -1.0f, 0, 0, CurveInterpolation::Step));
    PropertyTrack& spin = clip.tracks.EmplaceBack();
    spin.component = u8"Transform";
    spin.path = u8"rotation";
    spin.kind = TrackValueKind::Quaternion;
    spin.quatKeys.PushBack({0.0f, Quaternion::Identity});
    spin.quatKeys.PushBack({1.5f, Quaternion::FromAxisAngle({0, 1, 0}, 1.0f)});
    PropertyTrack& fade = clip.tracks.EmplaceBack();
    fade.component = u8"Sprite";
    fade.path = u8"material.tint";
    fade.kind = TrackValueKind::Color;
    fade.channels[3].AddKey(Key(0.0f, 1.0f, 0, 0, CurveInterpolation::Linear));
    fade.channels[3].AddKey(Key(2.0f, 0.0f, 0, 0, CurveInterpolation::Linear));
    return clip;
}

// A record of one Float track over `keys` pool entries, its channel claiming `count` from `start`.
PropertyAnimationClipSource Pool(uint32_t keys, uint32_t start, uint32_t count)
{
    PropertyAnimationClipSource r;
    r.trackKind.PushBack(0);
    r.channelKeyStart.PushBack(start);
    r.channelKeyCount.PushBack(count);
    // Key k sits at time k. Values and interpolations are left out, which FillClip accepts, so the
    // tests using this record are about ranges alone.
    for (uint32_t k = 0; k < keys; ++k)
        r.keyTime.PushBack(float(k));
    return r;
}

// Joins an asset store, the factory and a manager for one encoding. The member order matters: the
// manager is built from the database in assets and given a pointer to factory, so both are
// declared before it. Destruction runs backwards, releasing the handles first, then the manager,
// then what it refers to.
struct PropertyLoader
{
    explicit PropertyLoader(bool binary) : assets(binary), manager(core::DefaultAllocator(), *assets.db, nullptr)
    {
        RegisterPropertyAnimationResource();
        manager.AddFactory(&factory);
    }
    // Gives the loaded product, or null if there is no instance, no handle or no product. The
    // handle is kept in the list, even after a failed load, so the product stays alive and a test
    // can read the state from handles.back().
    const PropertyAnimationClipResource* Bind(const content::Instance* instance)
    {
        if (!instance)
            return nullptr;
        handles.push_back(manager.Bind(PropertyAnimationClipResource::StaticType(), instance->Id()));
        return handles.back() ? core::Cast<PropertyAnimationClipResource>(handles.back()->Get()) : nullptr;
    }
    // Runs the whole round trip: clip to record, record to asset, asset to resource.
    const PropertyAnimationClipResource* BindClip(const PropertyAnimationClip& clip)
    {
        PropertyAnimationClipSource record;
        PropertyAnimationClipSource::FromClip(clip, record);
        return Bind(assets.Add("clip", record));
    }

    test::AnimationAssets assets;
    PropertyAnimationClipFactory factory;
    resource::ResourceManager manager;
    std::vector<core::RefPtr<resource::ResourceHandle>> handles;
};

} // namespace

TEST(PropertyAnimationClipSource, AllotsChannelEntriesInTrackOrderByKind)
{
    // Channel entry e holds one key at time e, so a key's time names the entry it came from.
    PropertyAnimationClipSource base;
    for (uint32_t e = 0; e < 6; ++e)
    {
        base.channelKeyStart.PushBack(e);
        base.channelKeyCount.PushBack(1);
        base.keyTime.PushBack(float(e));
    }
    // One quaternion key at time 7, which every track below claims; only a track of kind 2 may
    // come out with it.
    base.quatTime.PushBack(7.0f);
    base.quatValue.PushBack({0, 0, 1, 0});
    struct Row
    {
        std::vector<uint8_t> kinds;
        // Per track: the entries its channels read, in channel order.
        std::vector<std::vector<float>> entries;
    };
    // Kind 1 uses three entries, so the Float after it reads entry 3. Kind 2 uses none, leaving
    // entry 0 to the next track. The unknown 9 uses one entry, like a Float. Kind 3 uses four,
    // after which a Float3 finds just entries 4 and 5 of the six and its last channel stays empty.
    const Row rows[] = {{{1, 0}, {{0, 1, 2}, {3}}},
                        {{2, 0}, {{}, {0}}},
                        {{9, 0}, {{0}, {1}}},
                        {{3, 1}, {{0, 1, 2, 3}, {4, 5}}}};
    for (const Row& row : rows)
    {
        PropertyAnimationClipSource record = base;
        for (uint8_t kind : row.kinds)
        {
            // The quaternion ranges are indexed by track, not by quaternion track, so each track
            // adds an entry whatever its kind.
            record.trackKind.PushBack(kind);
            record.trackQuatStart.PushBack(0);
            record.trackQuatCount.PushBack(1);
        }
        PropertyAnimationClip clip;
        record.FillClip(clip);
        ASSERT_EQ(clip.tracks.Size(), row.kinds.size());
        for (uint64_t t = 0; t < clip.tracks.Size(); ++t)
        {
            const PropertyTrack& track = clip.tracks[t];
            std::vector<float> read;
            // Joins the times of all channels in channel order, which gives the list of entries
            // the track consumed.
            for (int c = 0; c < kTrackChannels; ++c)
                for (float time : Times(track, c))
                    read.push_back(time);
            EXPECT_EQ(read, row.entries[t]) << "kinds " << int(row.kinds[0]) << "," << int(row.kinds[1]) << " track " << t;
            const bool quaternion = row.kinds[t] == 2;
            EXPECT_EQ(Times(track, -1), quaternion ? std::vector<float>{7.0f} : std::vector<float>{});
        }
        // A kind outside the four is loaded as 0, the Float kind, instead of being passed on.
        EXPECT_EQ(int(clip.tracks[0].kind), row.kinds[0] < 4 ? row.kinds[0] : 0);
    }
}

TEST(PropertyAnimationClipSource, ShortArraysLeaveDefaults)
{
    PropertyAnimationClipSource record;
    record.duration = 5.0f;
    // Two tracks but one component, one path, one value and two interpolations: each array that
    // ends early must fall back on its own without dropping the track or its keys.
    record.trackKind.PushBack(0);
    record.trackKind.PushBack(0);
    record.trackComponent.PushBack(u8"Light");
    record.trackPath.PushBack(u8"intensity");
    record.channelKeyStart.PushBack(0);
    // The second track claims one key from index 2, the last of the three times, for which neither
    // a value nor an interpolation is stored.
    record.channelKeyStart.PushBack(2);
    record.channelKeyCount.PushBack(2);
    record.channelKeyCount.PushBack(1);
    for (float t : {0.0f, 1.0f, 2.0f})
        record.keyTime.PushBack(t);
    record.keyValue.PushBack(4.0f);
    // 5 is no known interpolation and becomes Linear, while 0 is the valid Step. A missing entry
    // therefore cannot be read as 0, as the check on the second track shows.
    record.keyInterp.PushBack(5);
    record.keyInterp.PushBack(0);
    PropertyAnimationClip clip;
    // A track left from earlier use, to show that FillClip replaces the clip's tracks and does not
    // append to them.
    clip.tracks.EmplaceBack().path = u8"stale";
    record.FillClip(clip);
    ASSERT_EQ(clip.tracks.Size(), 2u);
    EXPECT_EQ(clip.duration, 5.0f) << "taken as stored, not computed";
    EXPECT_EQ(Text(clip.tracks[0].component), "Light");
    EXPECT_EQ(Text(clip.tracks[1].component), "");
    EXPECT_EQ(Text(clip.tracks[1].path), "");
    const auto& first = clip.tracks[0].channels[0].Keys();
    ASSERT_EQ(first.Size(), 2u);
    EXPECT_EQ(first[0].interpolation, CurveInterpolation::Linear) << "interpolation 5";
    EXPECT_EQ(first[1].interpolation, CurveInterpolation::Step);
    EXPECT_EQ(first[0].value, 4.0f);
    EXPECT_EQ(first[1].value, 0.0f) << "no stored value";
    const auto& second = clip.tracks[1].channels[0].Keys();
    ASSERT_EQ(second.Size(), 1u);
    EXPECT_EQ(second[0].interpolation, CurveInterpolation::Linear) << "no stored interpolation";

    // Without "trackKind" entries there are no tracks, whatever the other arrays hold.
    record.trackKind.Clear();
    record.FillClip(clip);
    EXPECT_TRUE(clip.tracks.IsEmpty());
}

TEST(PropertyAnimationClipSource, ChannelKeysAreSortedAndQuaternionKeysKeepTheirOrder)
{
    PropertyAnimationClipSource record;
    record.trackKind.PushBack(0);
    record.trackKind.PushBack(2);
    record.channelKeyStart.PushBack(0);
    record.channelKeyCount.PushBack(4);
    for (float t : {3.0f, 1.0f, 2.0f, 1.0f})
    {
        record.keyTime.PushBack(t);
        // The value is the key's stored position: times 3, 1, 2, 1 get values 0, 1, 2, 3. After
        // sorting, the two keys at time 1 can still be told apart.
        record.keyValue.PushBack(float(record.keyValue.Size()));
    }
    // The Float track needs a quaternion range as well, here an empty one, so that the second
    // entry belongs to the second track.
    record.trackQuatStart.PushBack(0);
    record.trackQuatStart.PushBack(0);
    record.trackQuatCount.PushBack(0);
    record.trackQuatCount.PushBack(3);
    for (float t : {2.0f, 0.0f, 1.0f})
    {
        record.quatTime.PushBack(t);
        record.quatValue.PushBack({0, 0, 0, 1});
    }
    PropertyAnimationClip clip;
    record.FillClip(clip);
    ASSERT_EQ(clip.tracks.Size(), 2u);
    EXPECT_EQ(Times(clip.tracks[0], 0), (std::vector<float>{1, 1, 2, 3}));
    // Equal times keep their stored order, as Curve::AddKey keeps them.
    EXPECT_EQ(clip.tracks[0].channels[0].Keys()[0].value, 1.0f);
    EXPECT_EQ(clip.tracks[0].channels[0].Keys()[1].value, 3.0f);
    // Quaternion keys are not sorted on loading: whoever fills a record has to store them in time
    // order.
    EXPECT_EQ(Times(clip.tracks[1], -1), (std::vector<float>{2, 0, 1}));
}

TEST(PropertyAnimationClipSource, KeyRangesStayInsideTheirPools)
{
    struct Row
    {
        const char* what;
        uint32_t pool, start, count;
        uint64_t keys;
    };
    // 95 + 10 passes the end at 100, so five keys remain. 0xFFFFFFF0 + 32 is 16 in 32-bit
    // arithmetic, which would look like a valid end within 100, yet no key may be read. A count of
    // 0xFFFFFFFF from 0 is cut to the four keys present.
    const Row rows[] = {{"10 claimed from 95 of 100", 100, 95, 10, 5},
                        {"a start that would wrap in 32 bits", 100, 0xFFFFFFF0u, 32, 0},
                        {"a start past the pool", 4, 9, 1, 0},
                        {"every key", 4, 0, 0xFFFFFFFFu, 4}};
    for (const Row& row : rows)
    {
        PropertyAnimationClip clip;
        Pool(row.pool, row.start, row.count).FillClip(clip);
        // A range that yields nothing still leaves its track in the clip, with an empty channel.
        ASSERT_EQ(clip.tracks.Size(), 1u) << row.what;
        EXPECT_EQ(clip.tracks[0].channels[0].KeyCount(), row.keys) << row.what;
    }
    PropertyAnimationClipSource quat;
    quat.trackKind.PushBack(2);
    // The same wrapping sum for the quaternion pool, whose ranges are kept in arrays of their own.
    quat.trackQuatStart.PushBack(0xFFFFFFF0u);
    quat.trackQuatCount.PushBack(32);
    quat.quatTime.PushBack(0.0f);
    quat.quatValue.PushBack({0, 0, 0, 1});
    PropertyAnimationClip clip;
    quat.FillClip(clip);
    EXPECT_TRUE(clip.tracks[0].quatKeys.IsEmpty());
}

TEST(PropertyAnimationClipSource, OverlappingRangesReadNoMoreKeysThanThePoolHolds)
{
    // Every channel of many tracks claiming the whole pool would make a clip far larger than its
    // record; the pool is shared out once, in track order.
    PropertyAnimationClipSource record = Pool(4, 0, 4);
    record.trackKind.PushBack(0);
    record.channelKeyStart.PushBack(2);
    record.channelKeyCount.PushBack(2);
    record.trackKind.PushBack(0);
    record.channelKeyStart.PushBack(0);
    record.channelKeyCount.PushBack(4);
    record.trackKind.PushBack(2);
    record.trackKind.PushBack(2);
    // One range for each of the five tracks. The three Float tracks claim two quaternion keys each
    // as well, but those claims must not use up the pool.
    for (int t = 0; t < 5; ++t)
    {
        record.trackQuatStart.PushBack(0);
        record.trackQuatCount.PushBack(2);
    }
    // Three keys for two claims of two: the fourth track gets two and the fifth the one that is
    // left, although its range starts at 0 again.
    for (int k = 0; k < 3; ++k)
    {
        record.quatTime.PushBack(float(k));
        record.quatValue.PushBack({0, 0, 0, 1});
    }
    PropertyAnimationClip clip;
    record.FillClip(clip);
    ASSERT_EQ(clip.tracks.Size(), 5u);
    EXPECT_EQ(clip.tracks[0].channels[0].KeyCount(), 4u);
    EXPECT_EQ(clip.tracks[1].channels[0].KeyCount(), 0u);
    EXPECT_EQ(clip.tracks[2].channels[0].KeyCount(), 0u);
    EXPECT_EQ(clip.tracks[3].quatKeys.Size(), 2u);
    EXPECT_EQ(clip.tracks[4].quatKeys.Size(), 1u);
}

TEST(PropertyAnimationClipSource, ClaimedCountsAreCheckedAgainstTheInputBeforeAllocating)
{
    PropertyAnimationClipSource empty;
    std::vector<uint8_t> bytes = test::BinaryRecord(empty);
    // "duration", then fourteen empty arrays of one count each.
    ASSERT_EQ(bytes.size(), 4u + 14u * 4u);
    bytes.resize(64, 0);
    // The key times' count follows the duration and five counts.
    const size_t keyTimes = 4 + 5 * 4;
    // Four 0xff bytes make a count of 4294967295 elements, far more than the few bytes that follow
    // could hold.
    std::memset(bytes.data() + keyTimes, 0xff, 4);
    PropertyAnimationClipSource damaged;
    EXPECT_FALSE(test::ReadBinaryRecord(bytes, damaged, &test::ResetLargestThreadAllocation));
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    // The whole input is 64 bytes, so a larger single block could only have been sized from the
    // damaged count.
    EXPECT_LE(test::LargestThreadAllocation(), 64u) << "nothing sized from the claim";
#endif
    EXPECT_TRUE(damaged.keyTime.IsEmpty());

    // The same claim on the quaternion values, whose elements are objects read one by one.
    std::vector<uint8_t> quats = test::BinaryRecord(empty);
    quats.resize(64, 0);
    // The last of the fourteen counts begins at byte 4 + 13 * 4 = 56, which is the padded size of
    // 64 less 8.
    std::memset(quats.data() + quats.size() - 8, 0xff, 4);
    PropertyAnimationClipSource damagedQuats;
    EXPECT_FALSE(test::ReadBinaryRecord(quats, damagedQuats, &test::ResetLargestThreadAllocation));
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    EXPECT_LE(test::LargestThreadAllocation(), 64u);
#endif
}

TEST(PropertyAnimationClipSource, FromClipThenFillClipReproducesTheClipInBothEncodings)
{
    const PropertyAnimationClip pulse = Pulse();
    PropertyAnimationClipSource record;
    PropertyAnimationClipSource::FromClip(pulse, record);
    // A Float3 track writes all three channels, an empty one included; a Quaternion track none.
    EXPECT_EQ(record.channelKeyStart.Size(), 1u + 3u + 4u);
    // Quaternion ranges are written for each of the four tracks, although one of them has
    // quaternion keys.
    EXPECT_EQ(record.trackQuatCount.Size(), 4u);
    PropertyAnimationClip direct;
    // Goes from record to clip without any encoding first, so a fault in the conversion is told
    // apart from one in reading or writing an asset.
    record.FillClip(direct);
    EXPECT_EQ(Dump(direct), Dump(pulse));
    for (bool binary : {true, false})
    {
        PropertyLoader loader(binary);
        const PropertyAnimationClipResource* loaded = loader.BindClip(pulse);
        ASSERT_NE(loaded, nullptr) << (binary ? "binary" : "xml");
        EXPECT_EQ(Dump(loaded->clip), Dump(pulse)) << (binary ? "binary" : "xml");
        EXPECT_EQ(loader.handles.back()->State(), resource::ResourceState::Ready);
    }
}

TEST(PropertyAnimationClipFactory, GivesNullForARecordOfAnotherTypeOrAnUnreadableAsset)
{
    for (bool binary : {true, false})
    {
        PropertyLoader loader(binary);
        animation::AnimationClipSource other;
        content::Instance* foreign = loader.assets.Add("other", other);
        ASSERT_NE(foreign, nullptr);
        // Create is called on the factory directly, with a manager that has no factory added, so
        // the null is the factory's own answer.
        resource::ResourceManager bare(core::DefaultAllocator(), *loader.assets.db, nullptr);
        EXPECT_EQ(loader.factory.Create(bare, *foreign), nullptr);

        content::Instance* clip = loader.assets.AddClip("clip", animation::AnimationClip(u8"c", 1.0f, false));
        ASSERT_NE(clip, nullptr);
        PropertyAnimationClipSource record;
        content::Instance* damaged = loader.assets.Add("damaged", record);
        ASSERT_NE(damaged, nullptr);
        std::vector<uint8_t>& envelope = loader.assets.EnvelopeOf(*damaged);
        // Cuts the stored bytes in half, so the asset still exists but can no longer be read.
        envelope.resize(envelope.size() / 2);
        EXPECT_EQ(loader.Bind(damaged), nullptr);
        // A failed load still gives a handle, whose state tells of the failure; the null came from
        // the missing product.
        EXPECT_EQ(loader.handles.back()->State(), resource::ResourceState::Failed);
    }
    EXPECT_FALSE(PropertyAnimationClipFactory().SupportsAsync());
}

TEST(PropertyAnimationResource, RegistersBothTypesAndTheRecordsMakerOnce)
{
    RegisterPropertyAnimationResource();
    // The second call is deliberate: registering again must do no harm, since each PropertyLoader
    // does it too.
    RegisterPropertyAnimationResource();
    const core::TypeRegistry& types = core::GlobalTypeRegistry();
    // Compared by address: the lookup has to return the one static type object, not an equal copy.
    EXPECT_EQ(types.FindByName("rtti::propertyanimation", "PropertyAnimationClipSource"),
              &PropertyAnimationClipSource::StaticType());
    EXPECT_EQ(types.FindByName("rtti::propertyanimation", "PropertyAnimationClipResource"),
              &PropertyAnimationClipResource::StaticType());
    EXPECT_EQ(PropertyAnimationClipSource::StaticType().base, &core::ISerializable::StaticType());
    EXPECT_EQ(PropertyAnimationClipResource::StaticType().base, &core::Object::StaticType());
    // Makes a record from its type id alone, which needs the maker to be registered as well as the
    // type.
    const core::RefPtr<core::ISerializable> made =
        core::GlobalSerializableRegistry().Create(PropertyAnimationClipSource::StaticType().id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), &PropertyAnimationClipSource::StaticType());
    EXPECT_EQ(Text(kPropertyAnimationResourceModule.name), "propertyanimation");
    ASSERT_EQ(kPropertyAnimationResourceModule.factoryCount, 1u);
    // The factory entry names the product it makes and the stored record it makes it from. Both
    // are functions that return the type, hence the calls.
    EXPECT_EQ(kPropertyAnimationResourceModule.factories[0].productType(), &PropertyAnimationClipResource::StaticType());
    EXPECT_EQ(kPropertyAnimationResourceModule.factories[0].cookedType(), &PropertyAnimationClipSource::StaticType());
}

TEST(PropertyAnimationClipFactory, ALoadedClipGivesBackEveryByteAtTeardown)
{
    const PropertyAnimationClip pulse = Pulse();
    for (bool binary : {true, false})
    {
        // The first round warms what lives for the whole process (type records, registries).
        size_t before = 0;
        for (int round = 0; round < 2; ++round)
        {
            // Taken before the loader exists. The loader is destroyed at the end of each round, so
            // after the loop this holds the heap use from before the second round, to be compared
            // with the use after its teardown.
            before = mallinfo2().uordblks;
            PropertyLoader loader(binary);
            ASSERT_NE(loader.BindClip(pulse), nullptr);
        }
#if ENGINE_TEST_COUNTS_ALLOCATIONS
        EXPECT_EQ(mallinfo2().uordblks, before) << (binary ? "binary" : "xml");
#else
        (void)before;
#endif
    }
}

// The game format document's example payload, put in a written envelope in place of its own, binds
// to the clip it describes: the document cannot drift from what the factory reads.
TEST(PropertyAnimationClipFactory, TheGameFormatExampleLoads)
{
    std::ifstream doc(ENGINE_TEST_DATA_DIR "/../Docs/GameFormat.md");
    ASSERT_TRUE(doc.good());
    const std::string text((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
    const size_t section = text.find("## Property animation clip assets");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the section's heading, so a payload example in an earlier part of the
    // document is not picked up.
    const size_t begin = text.find("<object name=\"payload\">", section);
    // The closing tag is matched together with the code fence after it, which finds the end of the
    // payload rather than that of an object nested inside it.
    const size_t end = text.find("</object>\n```", begin);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos);
    // 9 is the length of "</object>": the closing tag is kept and the fence left out.
    const std::string payload = text.substr(begin, end + 9 - begin);

    // The XML encoding is needed here, because the payload is swapped as text.
    PropertyLoader loader(false);
    PropertyAnimationClipSource empty;
    content::Instance* asset = loader.assets.Add("lift", empty);
    ASSERT_NE(asset, nullptr);
    std::vector<uint8_t>& envelope = loader.assets.EnvelopeOf(*asset);
    std::string written(envelope.begin(), envelope.end());
    const size_t own = written.find("<object name=\"payload\">");
    // The first closing tag is enough here: the record is empty, so its payload has no nested
    // objects that would end earlier.
    const size_t ownEnd = written.find("</object>", own);
    ASSERT_TRUE(own != std::string::npos && ownEnd != std::string::npos) << written;
    written.replace(own, ownEnd + 9 - own, payload);
    envelope.assign(written.begin(), written.end());

    const PropertyAnimationClipResource* lift = loader.Bind(asset);
    ASSERT_NE(lift, nullptr) << written;
    ASSERT_EQ(lift->clip.tracks.Size(), 1u);
    const PropertyTrack& track = lift->clip.tracks[0];
    EXPECT_EQ(Text(track.component), "Transform");
    EXPECT_EQ(Text(track.path), "position");
    EXPECT_EQ(track.kind, TrackValueKind::Float3);
    // The example keys y alone, so x and z must keep the current 2 and 3 while y becomes 0.5 at
    // half a second.
    const core::Variant half = track.SampleMerged(0.5f, core::Variant::From(core::Float3{2, 0, 3}));
    ASSERT_TRUE(half.Is<core::Float3>());
    const core::Float3 v = *static_cast<const core::Float3*>(half.Data());
    EXPECT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.y, 0.5f);
    EXPECT_EQ(v.z, 3.0f);
}

// The factory's refusals, a record of another type and an envelope cut short, each give a null
// product after exactly one Warning naming the asset.
TEST(PropertyAnimationClipFactory, EveryRefusalLogsOneLineNamingTheAsset)
{
    PropertyLoader loader(true);
    foundation::animation::AnimationClip skeletal(u8"walk", 1.0f, true);
    content::Instance* otherType = loader.assets.AddClip("skeletal-walk", skeletal);
    PropertyAnimationClipSource record;
    PropertyAnimationClipSource::FromClip(Pulse(), record);
    content::Instance* truncated = loader.assets.Add("truncated-pulse", record);
    ASSERT_TRUE(otherType && truncated);
    // The record is a full clip cut in half, so the refusal comes from the missing bytes and not
    // from a record of the wrong type.
    loader.assets.EnvelopeOf(*truncated).resize(loader.assets.EnvelopeOf(*truncated).size() / 2);
    for (const auto& [asset, says] : {std::pair{otherType, "holds a AnimationClipSource record, not a property clip"},
                                      std::pair{truncated, ""}})
    {
        const std::string path = Text(asset->Path());
        SCOPED_TRACE(path);
        // Made anew for each asset and after both were added, so the count of one covers this bind
        // and nothing logged during setup.
        test::LogRecorder log;
        EXPECT_EQ(loader.Bind(asset), nullptr);
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        // The path has to appear in single quotes, so that the message names the asset exactly and
        // not as part of a longer word.
        EXPECT_NE(log.entries[0].message.find("'" + path + "'"), std::string::npos) << log.entries[0].message;
        EXPECT_NE(log.entries[0].message.find(says), std::string::npos) << log.entries[0].message;
    }
}
