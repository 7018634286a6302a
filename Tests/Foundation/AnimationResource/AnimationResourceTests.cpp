/*
 * Checks the stored records for skeletons and clips: how they are filled from runtime objects,
 * written in a binary or XML encoding, read back and turned into objects again by factories. Small
 * builders supply a skeleton, a clip and a ten-key record; Loader binds stored assets through a
 * resource manager, and Shape condenses a clip into a string for comparison. Damaged input is made
 * by editing a record's fields or its stored bytes, and the tests expect a refusal that leaves the
 * target unchanged. The last tests cover type registration and a very deep skeleton on a small
 * stack.
 */
#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/Resource/ResourceManager.h"

#include "Support/AllocationCount.h"
#include "Support/AnimationAssets.h"
#include "Support/FileTestSupport.h"
#include "Support/SmallStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::animation;
using core::Float3;
using core::Float4;
using core::Float4x4;
using core::Quaternion;
using core::String;

namespace {

// Converts the engine's UTF-8 text to std::string, byte for byte, so that gtest can compare and
// print it.
std::string Text(core::StringView v) { return std::string(reinterpret_cast<const char*>(v.Data()), v.Size()); }

// A two-bone skeleton with names, a bind pose and inverse bind poses derived from it.
Skeleton Arm()
{
    Skeleton s(2);
    s.Name() = u8"arm";
    s.Bones()[0].name = u8"shoulder";
    s.Bones()[1].name = u8"elbow";
    s.Bones()[1].parent = 0;
    s.Bones()[1].bindPose.position = {0, 1.5f, 0};
    s.Bones()[1].bindPose.rotation = Quaternion::FromAxisAngle({0, 0, 1}, 0.5f);
    s.Bones()[1].bindPose.scale = {1, 2, 1};
    // The derived data comes last. The inverse bind poses in particular depend on the parents and
    // bind poses set above, and later tests compare them exactly after a round trip.
    s.FindRootBones();
    s.BuildChildIndices();
    s.BuildNameMap();
    s.ComputeInverseBindPoses();
    return s;
}

// Every channel, cubic tangents that a record does not keep, two events and a root curve.
AnimationClip Walk()
{
    AnimationClip clip(u8"walk", 2.0f, true);
    auto* p = clip.GetOrCreatePositionTrack(0);
    p->interpolation = KeyInterpolation::Cubic;
    // The tangents are deliberately not zero, so that a reader can tell whether they were dropped
    // on the way through a record.
    p->keys.PushBack({0.0f, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
    p->keys.PushBack({2.0f, {0, 0, 3}, {3, 3, 3}, {4, 4, 4}});
    auto* r = clip.GetOrCreateRotationTrack(1);
    r->keys.PushBack({0.0f, Quaternion::Identity, {}, {}});
    r->keys.PushBack({1.0f, Quaternion::FromAxisAngle({0, 1, 0}, 1.0f), {}, {}});
    clip.GetOrCreateScaleTrack(1)->interpolation = KeyInterpolation::Step;
    // Asking again for the same bone returns the track created on the line above, so the clip has
    // one scale track with both the interpolation and the key.
    clip.GetOrCreateScaleTrack(1)->keys.PushBack({0.5f, {2, 2, 2}, {}, {}});
    clip.AddEvent(0.5f, u8"left");
    clip.AddEvent(1.5f, u8"right");
    clip.rootMotion.times.PushBack(0.0f);
    clip.rootMotion.times.PushBack(2.0f);
    clip.rootMotion.positions.PushBack({0, 0, 0});
    clip.rootMotion.positions.PushBack({0, 0, 3});
    clip.rootMotion.yaws.PushBack(0.0f);
    clip.rootMotion.yaws.PushBack(0.25f);
    // Vertical extraction stays off, so the flags are not all equal and a mix-up between them
    // would show in Shape.
    clip.rootMotion.extractHorizontal = true;
    clip.rootMotion.extractYaw = true;
    return clip;
}

// A content store with both factories and a manager on top. Member order matters: the manager is
// built from assets and is given pointers to the factories, so it is declared after them.
// Destruction runs in reverse, which releases the handles first and the store last.
struct Loader
{
    explicit Loader(bool binary) : assets(binary), manager(core::DefaultAllocator(), *assets.db, nullptr)
    {
        manager.AddFactory(&skeletons);
        manager.AddFactory(&clips);
    }
    // Returns the product as T, or null when there is no asset or no handle; a refused asset is
    // expected to give null too. The handle is kept in the list, so it lives as long as the Loader
    // and the returned raw pointer can be used after the call.
    template <typename T>
    T* Bind(const content::Instance* instance)
    {
        if (!instance)
            return nullptr;
        handles.push_back(manager.Bind(T::StaticType(), instance->Id()));
        return handles.back() ? core::Cast<T>(handles.back()->Get()) : nullptr;
    }

    test::AnimationAssets assets;
    SkeletonFactory skeletons{core::DefaultAllocator()};
    AnimationClipFactory clips{core::DefaultAllocator()};
    resource::ResourceManager manager;
    std::vector<core::RefPtr<resource::ResourceHandle>> handles;
};

// Position, rotation, scale track bone lists of a clip, for comparisons.
std::string Shape(const AnimationClip& clip)
{
    // Each track is written as kind, bone, interpolation value and key count: "p4:0x3" is a
    // position track on bone 4 with interpolation 0 and three keys. Key times and values are not
    // included, so tests that care about them compare them separately.
    std::string out;
    // A generic lambda, because the three track lists have different element types.
    auto tracks = [&](const char* tag, const auto& list) {
        for (const auto& t : list)
            out += std::string(tag) + std::to_string(t->bone) + ":" + std::to_string(int(t->interpolation)) + "x" +
                   std::to_string(t->keys.Size()) + " ";
    };
    tracks("p", clip.PositionTracks());
    tracks("r", clip.RotationTracks());
    tracks("s", clip.ScaleTracks());
    for (const AnimationEvent& e : clip.Events())
        out += "e" + Text(e.name) + "@" + std::to_string(e.time) + " ";
    // The root part is always written: "root0" stands for no curve and no flags, while "root2hy"
    // means two samples with horizontal and yaw extraction.
    out += "root" + std::to_string(clip.rootMotion.times.Size()) + (clip.rootMotion.extractHorizontal ? "h" : "") +
           (clip.rootMotion.extractVertical ? "v" : "") + (clip.rootMotion.extractYaw ? "y" : "");
    return out;
}

// A record with `tracks` tracks over ten keys, each starting at key 0 with one key.
AnimationClipSource TenKeys(int tracks)
{
    // Key times run from 0 to 0.9 and X holds the key's index. All tracks share key 0, so damaging
    // that key affects each of them.
    AnimationClipSource r;
    r.duration = 1.0f;
    for (int k = 0; k < 10; ++k)
    {
        r.keyTimes.PushBack(0.1f * float(k));
        r.keyValues.PushBack({float(k), 0, 0, 1});
    }
    for (int t = 0; t < tracks; ++t)
    {
        r.trackBone.PushBack(t);
        // Kind 0 is position and interpolation 1 is linear, which is why an untouched two-track
        // record has the shape "p0:1x1 p1:1x1 root0".
        r.trackKind.PushBack(0);
        r.trackInterp.PushBack(1);
        r.trackStart.PushBack(0);
        r.trackCount.PushBack(1);
    }
    return r;
}

} // namespace

TEST(SkeletonSource, FillsBonesFromParentsWithDefaultsForShortArrays)
{
    // Only parents are given, so each bone must get an identity bind pose and an identity inverse.
    // The inverse is a default here and is not computed from the bind pose.
    SkeletonSource bare;
    for (int p : {-1, 0, 1})
        bare.parentIndices.PushBack(p);
    Skeleton s;
    bare.FillSkeleton(s);
    ASSERT_EQ(s.BoneCount(), 3);
    for (const Bone& bone : s.Bones())
    {
        EXPECT_TRUE(bone.name.IsEmpty());
        EXPECT_EQ(bone.bindPose.position.x, 0.0f);
        EXPECT_EQ(bone.bindPose.rotation.w, 1.0f);
        EXPECT_EQ(bone.bindPose.scale.y, 1.0f);
        EXPECT_EQ(bone.inverseBindPose, Float4x4::Identity());
    }
    ASSERT_EQ(s.RootBones().Size(), 1u);
    EXPECT_EQ(s.RootBones()[0], 0);
    EXPECT_EQ(s.HierarchicalOrder()[2], 2);

    SkeletonSource named = bare;
    for (const char8_t* n : {u8"a", u8"b", u8"c", u8"d", u8"e"})
        named.boneNames.PushBack(String(n));
    // Fills the same skeleton a second time; the count stays 3 because the new contents replace
    // the old ones.
    named.FillSkeleton(s);
    EXPECT_EQ(s.BoneCount(), 3);
    EXPECT_EQ(s.FindBone(u8"c"), 2);
    EXPECT_EQ(s.FindBone(u8"d"), -1) << "names past the bone count are ignored";
}

TEST(AnimationClipSource, FillClipTableOfRecords)
{
    struct Case
    {
        const char* what;
        std::function<void(AnimationClipSource&)> edit;
        bool filled;
        const char* shape; // filled: the clip's shape; refused: Refusal()
    } cases[] = {
        {"trackStart shorter than trackBone", [](AnimationClipSource& r) { r.trackStart.PopBack(); }, false,
         "the track table is short (2 tracks, 1 starts, 2 counts)"},
        {"start 10 count 1 over 10 keys",
         [](AnimationClipSource& r) {
             // The range must end within the ten keys: 10 + 1 = 11 is one too many.
             r.trackStart[0] = 10;
             r.trackCount[0] = 1;
         },
         false, "track 0 (bone 0) claims keys 10 to 11 of 10"},
        {"start 10 count 0 over 10 keys",
         [](AnimationClipSource& r) {
             // An empty range may start exactly at the end. The track is still created, with no
             // keys, and shows as "p0:1x0".
             r.trackStart[0] = 10;
             r.trackCount[0] = 0;
         },
         true, "p0:1x0 p1:1x1 root0"},
        {"a skipped bone still has its range checked",
         [](AnimationClipSource& r) {
             r.trackBone[0] = -1;
             r.trackCount[0] = 11;
         },
         false, "track 0 (bone -1) claims keys 0 to 11 of 10"},
        // A key whose time or used value is not finite refuses the clip, naming its track.
        {"a NaN key time",
         [](AnimationClipSource& r) {
             // Three keys from start 0 bring key 2 into track 1, while track 0 still uses key 0
             // alone. That is why the refusal names track 1.
             r.trackCount[1] = 3;
             r.keyTimes[2] = std::numeric_limits<float>::quiet_NaN();
         },
         false, "track 1 (bone 1) key 2 is not finite"},
        {"a NaN position",
         [](AnimationClipSource& r) { r.keyValues[0].y = std::numeric_limits<float>::quiet_NaN(); }, false,
         "track 0 (bone 0) key 0 is not finite"},
        {"an infinite rotation w",
         [](AnimationClipSource& r) {
             // The refusal counts keys from the track's own start: the bad value is key 4 of the
             // record but key 0 of this track.
             r.trackKind[1] = 1;
             r.trackStart[1] = 4;
             r.keyValues[4].w = std::numeric_limits<float>::infinity();
         },
         false, "track 1 (bone 1) key 0 is not finite"},
        {"a NaN scale in a skipped track",
         [](AnimationClipSource& r) {
             // Key 0 is shared, and track 0 is checked first, so the refusal names bone 0 and not
             // the skipped track.
             r.trackBone[1] = -1;
             r.trackKind[1] = 2;
             r.keyValues[0].x = std::numeric_limits<float>::quiet_NaN();
         },
         false, "track 0 (bone 0) key 0 is not finite"},
        {"a NaN w of a position key is not used",
         [](AnimationClipSource& r) { r.keyValues[0].w = std::numeric_limits<float>::quiet_NaN(); }, true,
         "p0:1x1 p1:1x1 root0"},
        {"a NaN key no track owns",
         [](AnimationClipSource& r) { r.keyTimes[9] = std::numeric_limits<float>::quiet_NaN(); }, true,
         "p0:1x1 p1:1x1 root0"},
        {"a skipped bone", [](AnimationClipSource& r) { r.trackBone[0] = -1; }, true, "p1:1x1 root0"},
        {"kind 7 is a position track, a missing kind too",
         [](AnimationClipSource& r) {
             // Kind 7 is unknown for track 0, and removing the last entry leaves track 1 without a
             // kind. Both fall back to position.
             r.trackKind[0] = 7;
             r.trackKind.PopBack();
         },
         true, "p0:1x1 p1:1x1 root0"},
        {"a missing interpolation is linear",
         [](AnimationClipSource& r) {
             r.trackInterp.Clear();
             r.trackKind[1] = 2;
         },
         true, "p0:1x1 s1:1x1 root0"},
        {"two position tracks of one bone merge",
         [](AnimationClipSource& r) {
             // Both tracks land on bone 4: the second adds keys 3 and 4 to the first one's key 0,
             // giving three. Its interpolation, 0, replaces the earlier 1.
             r.trackBone[0] = r.trackBone[1] = 4;
             r.trackInterp[1] = 0;
             r.trackStart[1] = 3;
             r.trackCount[1] = 2;
         },
         true, "p4:0x3 root0"},
        {"an event without its name",
         [](AnimationClipSource& r) {
             r.eventTimes.PushBack(0.5f);
             r.eventTimes.PushBack(1.0f);
             r.eventNames.PushBack(String(u8"step"));
         },
         true, "p0:1x1 p1:1x1 estep@0.500000 e@1.000000 root0"},
        {"root arrays of 3, 3 and 2 give 2 samples",
         [](AnimationClipSource& r) {
             for (int i = 0; i < 3; ++i)
             {
                 r.rootTimes.PushBack(float(i));
                 r.rootPositions.PushBack({0, 0, float(i)});
             }
             // The shortest of the three root arrays sets the number of samples, so the third time
             // and position are left out.
             r.rootYaws.PushBack(0);
             r.rootYaws.PushBack(0);
             r.rootHorizontal = r.rootYaw = true;
         },
         true, "p0:1x1 p1:1x1 root2hy"},
        {"root arrays without yaws give no curve and no flags",
         [](AnimationClipSource& r) {
             // Without yaws the common length is 0. The flags are then dropped as well, so a clip
             // cannot claim to extract motion it has no samples for.
             r.rootTimes.PushBack(0);
             r.rootPositions.PushBack({0, 0, 0});
             r.rootHorizontal = r.rootVertical = r.rootYaw = true;
         },
         true, "p0:1x1 p1:1x1 root0"},
    };
    for (const Case& c : cases)
    {
        // A fresh record for each case, so one edit cannot carry over into the next.
        AnimationClipSource record = TenKeys(2);
        c.edit(record);
        // Fill over a clip that already holds something: a refused record leaves it as it was.
        AnimationClip clip = Walk();
        const std::string before = Shape(clip);
        EXPECT_EQ(record.FillClip(clip), c.filled) << c.what;
        if (c.filled)
        {
            // None of the tracks, events or root samples that Walk put in the clip may remain: a
            // successful fill replaces the contents.
            EXPECT_EQ(Shape(clip), c.shape) << c.what;
            EXPECT_EQ(Text(record.Refusal()), "") << c.what;
        }
        else
        {
            EXPECT_EQ(Shape(clip), before) << c.what;
            EXPECT_EQ(Text(clip.Name()), "walk") << c.what;
            EXPECT_EQ(Text(record.Refusal()), c.shape) << c.what;
        }
    }
}

TEST(AnimationClipSource, ReadsBackThroughTheFactoryInBothEncodings)
{
    for (bool binary : {true, false})
    {
        Loader loader(binary);
        const AnimationClip walk = Walk();
        AnimationClipSource record;
        // FromClip fills the record from the clip; rootBone is set on the record afterwards.
        AnimationClipSource::FromClip(walk, record);
        record.rootBone = u8"pelvis";
        content::Instance* asset = loader.assets.Add("walk", record);
        AnimationClip* clip = loader.Bind<AnimationClip>(asset);
        ASSERT_NE(clip, nullptr) << binary;
        EXPECT_EQ(Shape(*clip), Shape(walk)) << binary;
        EXPECT_EQ(Text(clip->Name()), "walk");
        EXPECT_EQ(clip->duration, 2.0f);
        EXPECT_TRUE(clip->looping);
        const auto& key = clip->PositionTracks()[0]->keys[1];
        EXPECT_EQ(key.value.z, 3.0f);
        EXPECT_EQ(key.inTangent.x, 0.0f) << "tangents are not stored";
        EXPECT_EQ(key.outTangent.x, 0.0f);
        EXPECT_EQ(clip->RotationTracks()[0]->keys[0].inTangent.w, 1.0f) << "rotation tangents are the identity";
        // A tolerance of zero asks for the exact float, so the XML text has to carry enough digits
        // to restore it.
        EXPECT_NEAR(clip->RotationTracks()[0]->keys[1].value.y, walk.RotationTracks()[0]->keys[1].value.y, 0.0f);
        EXPECT_EQ(clip->rootMotion.yaws[1], 0.25f);

        // Reads the record itself and not the clip built from it, to see that rootBone survived
        // storage.
        core::RefPtr<core::ISerializable> reread = asset->ReadObject();
        auto* back = core::Cast<AnimationClipSource>(reread.Get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Text(back->rootBone), "pelvis") << "kept with the record";
        AnimationClipSource copy;
        // CopyFrom has to carry the fields over one by one; a text and a flag stand for the rest.
        copy.CopyFrom(*back);
        EXPECT_EQ(Text(copy.rootBone), "pelvis");
        EXPECT_TRUE(copy.rootYaw);

        const Skeleton arm = Arm();
        Skeleton* skeleton = loader.Bind<Skeleton>(loader.assets.AddSkeleton("arm", arm));
        ASSERT_NE(skeleton, nullptr) << binary;
        EXPECT_EQ(skeleton->BoneCount(), 2);
        EXPECT_EQ(skeleton->FindBone(u8"elbow"), 1);
        EXPECT_EQ(skeleton->Bones()[1].inverseBindPose, arm.Bones()[1].inverseBindPose);
        EXPECT_EQ(skeleton->Bones()[1].bindPose.scale.y, 2.0f);
        EXPECT_EQ(Text(skeleton->Name()), "arm");

        // Each factory refuses the other's record.
        EXPECT_EQ(loader.Bind<AnimationClip>(loader.assets.AddSkeleton("arm2", arm)), nullptr);
    }
}

// Every asset the skeleton and clip factories refuse gives a null product after exactly one
// Warning naming the asset by id and path: a record of the other kind, an envelope that does not
// read, and a clip whose key is not finite (the line names its track too).
TEST(AnimationResourceFactories, EveryRefusalLogsOneLineNamingTheAsset)
{
    Loader loader(true);
    AnimationClipSource notFinite = TenKeys(2);
    notFinite.keyValues[0].z = std::numeric_limits<float>::quiet_NaN();
    const Skeleton arm = Arm();
    content::Instance* nanClip = loader.assets.Add("nan-key", notFinite);
    content::Instance* skeletonAsClip = loader.assets.AddSkeleton("arm-as-clip", arm);
    content::Instance* clipAsSkeleton = loader.assets.AddClip("walk-as-skeleton", Walk());
    content::Instance* truncatedClip = loader.assets.AddClip("truncated", Walk());
    content::Instance* truncatedSkeleton = loader.assets.AddSkeleton("truncated-arm", arm);
    ASSERT_TRUE(nanClip && skeletonAsClip && clipAsSkeleton && truncatedClip && truncatedSkeleton);
    // EnvelopeOf gives access to the stored bytes themselves, so halving the vector damages what
    // the next bind will read.
    for (content::Instance* truncated : {truncatedClip, truncatedSkeleton})
        loader.assets.EnvelopeOf(*truncated).resize(loader.assets.EnvelopeOf(*truncated).size() / 2);
    const struct
    {
        content::Instance* asset;
        bool skeleton;
        const char* says;
    } cases[] = {
        {nanClip, false, "track 0 (bone 0) key 0 is not finite - the clip is refused"},
        {skeletonAsClip, false, "holds a SkeletonSource record, not a clip"},
        {clipAsSkeleton, true, "record, not a skeleton"},
        {truncatedClip, false, ""},
        {truncatedSkeleton, true, ""},
    };
    for (const auto& c : cases)
    {
        const std::string path = Text(c.asset->Path());
        SCOPED_TRACE(path);
        // Created anew for each case, so it holds only what this one bind logs and the count of
        // exactly one is meaningful.
        test::LogRecorder log;
        if (c.skeleton)
            EXPECT_EQ(loader.Bind<Skeleton>(c.asset), nullptr);
        else
            EXPECT_EQ(loader.Bind<AnimationClip>(c.asset), nullptr);
        // Stops here when the count is wrong, because the checks below index the first entry.
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_EQ(log.entries[0].category, "Animation");
        // The path is looked for with its quotes, so a longer path that merely contains it does
        // not match.
        EXPECT_NE(log.entries[0].message.find("'" + path + "'"), std::string::npos) << log.entries[0].message;
        EXPECT_NE(log.entries[0].message.find(c.says), std::string::npos) << log.entries[0].message;
    }
}

TEST(AnimationClipSource, BinaryRecordHoldsTheKeysInOrder)
{
    AnimationClip clip(u8"hop", 1.0f, false);
    auto* track = clip.GetOrCreatePositionTrack(2);
    track->keys.PushBack({0.0f, {1, 2, 3}, {}, {}});
    track->keys.PushBack({1.0f, {4, 5, 6}, {}, {}});
    clip.AddEvent(0.5f, u8"up");
    AnimationClipSource record;
    AnimationClipSource::FromClip(clip, record);
    record.rootBone = u8"r";
    const std::vector<uint8_t> bytes = test::BinaryRecord(record);
    std::string hex;
    // Two hex digits per byte, high half first, in the order the bytes are stored.
    for (uint8_t b : bytes)
    {
        static const char* const kDigits = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    // Fixes the stored layout byte for byte: a change in field order or width fails here, and
    // would also make records written earlier unreadable. Texts and arrays start with a four-byte
    // count, low byte first, and 1.0f, which is 0x3f800000, appears as 0000803f.
    const std::string golden = "03000000686f70"       // name "hop"
                               "0000803f"             // duration 1
                               "00"                   // isLooping
                               "0100000002000000"     // trackBone [2]
                               "0100000000"           // trackKind [Position]
                               "0100000001"           // trackInterp [Linear]
                               "0100000000000000"     // trackStart [0]
                               "0100000002000000"     // trackCount [2]
                               "02000000000000000000803f" // keyTimes [0, 1]
                               "02000000"             // keyValues: two Float4
                               "0000803f0000004000004040" "00000000"
                               "000080400000a0400000c040" "00000000"
                               "010000000000003f"     // eventTimes [0.5]
                               "01000000020000007570" // eventNames ["up"]
                               "0100000072"           // rootBone "r"
                               "000000"               // root flags
                               "00000000" "00000000" "00000000"; // root arrays
    EXPECT_EQ(hex, golden);
    AnimationClipSource back;
    // Reading the same bytes back shows that reader and writer agree, which the comparison with
    // the fixed text cannot show by itself.
    ASSERT_TRUE(test::ReadBinaryRecord(bytes, back));
    AnimationClip reread;
    ASSERT_TRUE(back.FillClip(reread));
    EXPECT_EQ(Shape(reread), Shape(clip));
}

TEST(AnimationClipSource, AnXmlRecordWithoutRootKeysHasNoRootMotion)
{
    Loader loader(false);
    AnimationClipSource record = TenKeys(1);
    // The root fields get real values first. If any of them were still read after the removal
    // below, the clip would end up with a root curve.
    record.rootBone = u8"hips";
    record.rootTimes.PushBack(0.0f);
    record.rootPositions.PushBack({1, 0, 0});
    record.rootYaws.PushBack(0.0f);
    record.rootHorizontal = true;
    content::Instance* asset = loader.assets.Add("root", record);
    ASSERT_NE(asset, nullptr);
    std::vector<uint8_t>& envelope = loader.assets.EnvelopeOf(*asset);
    std::string text(envelope.begin(), envelope.end());
    for (const char* key : {"rootBone", "rootHorizontal", "rootVertical", "rootYaw", "rootTimes", "rootPositions", "rootYaws"})
    {
        // Each key is one element on its line, or an array element up to its closing tag.
        const size_t named = text.find(std::string("name=\"") + key + "\"");
        ASSERT_NE(named, std::string::npos) << key << " in\n" << text;
        // Start of the line that holds the name. With no line break before it, rfind gives npos,
        // and adding 1 wraps to 0, the start of the text.
        const size_t line = text.rfind('\n', named) + 1;
        const size_t eol = text.find('\n', named);
        const std::string opening = text.substr(line, eol - line);
        // An array written as a single self-closing element has no closing tag to look for, so it
        // is treated like a plain one-line value.
        const bool array = opening.find("<array") != std::string::npos && opening.find("/>") == std::string::npos;
        // One past the line break, after either the closing tag's line or the element's own line,
        // so the erase takes whole lines and leaves the surrounding XML well formed.
        const size_t stop = array ? text.find('\n', text.find("</array>", named)) + 1 : eol + 1;
        text.erase(line, stop - line);
    }
    // Writes the shortened text back into the stored asset, so that ReadObject reads it.
    envelope.assign(text.begin(), text.end());
    core::RefPtr<core::ISerializable> object = asset->ReadObject();
    auto* read = core::Cast<AnimationClipSource>(object.Get());
    ASSERT_NE(read, nullptr) << text;
    // A key that is absent leaves its field at the default and does not make the read fail.
    EXPECT_TRUE(read->rootBone.IsEmpty());
    AnimationClip clip;
    ASSERT_TRUE(read->FillClip(clip));
    EXPECT_TRUE(clip.rootMotion.IsEmpty());
    EXPECT_FALSE(clip.rootMotion.extractHorizontal);
}

TEST(SkeletonSource, NestedMatricesMustHoldSixteenFloats)
{
    SkeletonSource record;
    SkeletonSource::FromSkeleton(Arm(), record);
    const std::vector<uint8_t> good = test::BinaryRecord(record);
    SkeletonSource back;
    ASSERT_TRUE(test::ReadBinaryRecord(good, back));
    EXPECT_EQ(back.inverseBindPoses[1], record.inverseBindPoses[1]);

    // The first matrix's count sits after the outer count at the end minus two whole matrices.
    const size_t matrixBytes = 4 + 16 * 4;
    const size_t firstInner = good.size() - 2 * matrixBytes;
    // Guards the offset: if the layout changes and this byte is no longer the count, the test
    // stops here and does not damage some other field.
    ASSERT_EQ(good[firstInner], 16);
    for (uint8_t inner : {uint8_t(15), uint8_t(17)})
    {
        std::vector<uint8_t> bad = good;
        // The count is stored low byte first, so changing this one byte turns 16 into 15 or 17.
        bad[firstInner] = inner;
        SkeletonSource damaged;
        EXPECT_FALSE(test::ReadBinaryRecord(bad, damaged)) << int(inner);

        // The same damage in an XML envelope: one float fewer or one more in the first matrix.
        Loader loader(false);
        content::Instance* asset = loader.assets.AddSkeleton("arm", Arm());
        ASSERT_NE(asset, nullptr);
        std::vector<uint8_t>& envelope = loader.assets.EnvelopeOf(*asset);
        std::string text(envelope.begin(), envelope.end());
        // The first inner array: its stored count and one of its float lines.
        const size_t matrices = text.find("name=\"inverseBindPoses\"");
        ASSERT_NE(matrices, std::string::npos) << text;
        const size_t count = text.find("count=\"16\"", matrices);
        ASSERT_NE(count, std::string::npos) << text;
        // The first float's line follows the line with the count. The copied line below includes
        // its line break, so it can be erased or repeated whole.
        const size_t value = text.find('\n', count) + 1;
        const std::string line = text.substr(value, text.find('\n', value) - value + 1);
        if (inner == 15)
            text.erase(value, line.size());
        else
            text.insert(value, line);
        // The replaced text is ten characters long and lies before the edited line, so its
        // position is still right. The count now agrees with the number of floats, which leaves
        // only the wrong matrix size as a reason to refuse.
        text.replace(count, 10, inner == 15 ? "count=\"15\"" : "count=\"17\"");
        envelope.assign(text.begin(), text.end());
        EXPECT_EQ(loader.Bind<Skeleton>(asset), nullptr) << int(inner) << "\n" << text;
    }
}

TEST(AnimationClipSource, ClaimedCountsAreCheckedAgainstTheInputBeforeAllocating)
{
    AnimationClipSource record = TenKeys(1);
    std::vector<uint8_t> bytes = test::BinaryRecord(record);
    // Short enough to lack the end of the record, but long enough to hold both counts tested
    // below, at bytes 43 and 87.
    bytes.resize(100);
    // The key times' count sits after name (4), duration (4), flag (1) and five one-entry track
    // arrays (8 + 5 + 5 + 8 + 8).
    const size_t keyCount = 4 + 4 + 1 + 8 + 5 + 5 + 8 + 8;
    // The second offset skips the key times, a count and ten floats or 44 bytes, and lands on the
    // count of the key values at 87.
    for (const size_t at : {keyCount, keyCount + 4 + 40})
    {
        std::vector<uint8_t> claim = bytes;
        // Claims 4294967295 entries. For floats alone that would be about 16 GiB, if memory were
        // reserved before comparing the claim with the bytes left.
        std::memset(claim.data() + at, 0xff, 4);
        AnimationClipSource damaged;
        EXPECT_FALSE(test::ReadBinaryRecord(claim, damaged, &test::ResetLargestThreadAllocation)) << at;
#if ENGINE_TEST_COUNTS_ALLOCATIONS
        // The limit equals the size of the input, and it is checked only in builds that count
        // allocations.
        EXPECT_LE(test::LargestThreadAllocation(), 100u) << "nothing sized from the claim at " << at;
#endif
    }
}

TEST(AnimationResource, RegisteringTwiceAddsNothing)
{
    // The first call makes sure the types are present, whatever ran before, so the count taken
    // next is a fair baseline for the second call.
    RegisterAnimationResourceTypes();
    const uint64_t types = core::GlobalTypeRegistry().Count();
    RegisterAnimationResourceTypes();
    EXPECT_EQ(core::GlobalTypeRegistry().Count(), types);
    // The comparison is by address: the registry must return the same type object that StaticType
    // refers to, for the records as well as the products.
    for (const core::TypeInfo* type : {&SkeletonSource::StaticType(), &Skeleton::StaticType(),
                                       &AnimationClipSource::StaticType(), &AnimationClip::StaticType(),
                                       &AnimationGraphSource::StaticType(), &AnimationGraph::StaticType()})
        EXPECT_EQ(core::GlobalTypeRegistry().FindById(type->id), type);
    EXPECT_EQ(Text(kAnimationResourceModule.name), "animation");
    EXPECT_EQ(kAnimationResourceModule.factoryCount, 3u);
}

TEST(Skeleton, AHundredThousandBoneChainLoadsAndSkinsWithoutRecursion)
{
    // On a 256 KiB stack: a walk that recursed per bone would need under 3 bytes a level.
    test::RunOnSmallStack(256 * 1024, [] {
    SkeletonSource record;
    // Bone 0 gets parent -1 and each later bone hangs off the one before, so the hierarchy is
    // 100000 levels deep. Names, rotations and scales are left out and take their defaults.
    for (int i = 0; i < 100000; ++i)
    {
        record.parentIndices.PushBack(i - 1);
        record.translations.PushBack({0, 0.01f, 0});
    }
    Skeleton chain;
    record.FillSkeleton(chain);
    // Needed because the record holds no inverse matrices and filling would leave them at the
    // identity. The last bone lies about 1000 units up, and its skinning translation is near 0
    // only when the inverse cancels that.
    chain.ComputeInverseBindPoses();
    core::Array<core::Transform> pose;
    // The pose is the bind pose itself, so skinning should come out as the identity for each bone.
    for (const Bone& bone : chain.Bones())
        pose.PushBack(bone.bindPose);
    core::Array<Float4x4> skinning;
    skinning.Resize(100000);
    chain.ComputeSkinningMatrices(pose, skinning);
    EXPECT_EQ(chain.HierarchicalOrder()[99999], 99999);
    EXPECT_NEAR(skinning[99999].m[3][1], 0.0f, 1e-2f);
    });
}
