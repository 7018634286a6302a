// The animator components: defaults, file records (both encodings, data versions 1 and 2, claimed
// counts), reference bindings across reads, reflection records and the move and destroy rules.
#include "Engine/Animation/AnimationComponents.h"
#include "Engine/Animation/AnimationDomain.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include "Engine/Render/RenderRecordSupport.h"
#include "Foundation/Core/ContainersTestSupport.h"
#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace fs = foundation::scene;
using engine::animation::AnimationGraphComponent;
using engine::animation::RootMotionMode;
using engine::animation::SkeletalAnimationComponent;
using foundation::resource::Ref;
using render_test::ReadWith;
using render_test::WriteWith;

namespace {

using SkeletalManager = fs::SerializableComponentManager<SkeletalAnimationComponent>;
using GraphManager = fs::SerializableComponentManager<AnimationGraphComponent>;

// The ids are fixed because kSkeletonId, kClipId and kMeshA are also stored in the checked-in
// version 1 files, which are compared against these constants. Changing one of the three without
// rewriting those files breaks the version 1 test.
const core::Guid kSkeletonId(0x5a5a, 1);
const core::Guid kClipId(0x5a5a, 2);
const core::Guid kMeshA(0x6b6b, 1);
const core::Guid kMeshB(0x6b6b, 2);
const core::Guid kTarget(0x7c7c, 3);

// ENGINE_TEST_DATA_DIR has to be defined by the build as the root of the test data; only the part
// below it is fixed here.
std::string FixturePath(const std::string& name)
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Animation/Fixtures/" + name;
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps line endings and control bytes as they are on disk, which the .bin records
    // depend on.
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened is reported with its path but does not stop the helper: it
    // returns an empty string, and the caller's read then works on no bytes.
    EXPECT_TRUE(in.good()) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The record as a component manager frames it: the version header, then the fields.
template <typename C>
void VisitPayload(core::ISerializer& s, C& component)
{
    // One function serves both directions, since the serializer decides whether fields are written
    // or read. The version scope must be open before the fields are visited, because they depend
    // on the version found in the header, and it is popped after them so that whatever follows is
    // not read under it.
    core::BeginVersionedPayload(s, core::TypeOf<C>());
    Serialize(s, component);
    s.PopVersionScope();
}

// Expects the state of a component that has never been driven: no motion, and a character handle
// with the null index and generation 0. After a read it shows that no run-time value came in
// through the record.
void ExpectEmptyRuntime(const engine::animation::RootMotionRuntime& runtime)
{
    EXPECT_EQ(runtime.translation, core::Float3(0, 0, 0));
    EXPECT_EQ(runtime.yaw, 0.0f);
    EXPECT_FALSE(runtime.characterDriven);
    EXPECT_EQ(runtime.character.index, fs::EntityHandle::kNullIndex);
    EXPECT_EQ(runtime.character.generation, 0u);
}

fa::Skeleton& OneBone()
{
    // A function-local static lives until the program ends, so players built on this skeleton by
    // reference cannot outlast it, whichever test creates them.
    static fa::Skeleton s_skeleton(1);
    return s_skeleton;
}

// Searches by exact name and returns a pointer into the type's own table, not a copy. An unknown
// name gives null, so callers assert on the result before using it.
const core::PropertyInfo* FindProperty(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return &type.properties[i];
    return nullptr;
}

// name=value pairs of a property's attributes, in order (texts only).
std::vector<std::string> Attributes(const core::Attribute* attributes, uint32_t count)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i)
    {
        // A value that is not a text stays "?", so the attribute still takes its place in the list
        // and makes a comparison with the expected text fail instead of vanishing.
        std::string value = "?";
        if (attributes[i].value.Is<core::String>())
        {
            const core::String& text = *static_cast<const core::String*>(attributes[i].value.Data());
            // The length is passed explicitly, so the copy does not rely on a terminator. The cast
            // only changes the character type; the bytes stay the same.
            value.assign(reinterpret_cast<const char*>(text.Data()), text.Size());
        }
        out.push_back(std::string(attributes[i].name) + "=" + value);
    }
    return out;
}

// One row of an expected property table. Rows are matched by position, so their order is part of
// the expectation, and an empty attribute list means the property must carry no attributes at all.
struct ExpectedProperty
{
    const char* name;
    const core::TypeInfo* type;
    std::vector<std::string> attributes;
};

// Compares a component's whole reflection record with the expected one: names, version range,
// attributes, properties in order, and its single static method. A property added, dropped or
// reordered in the component therefore has to be repeated in the expected table.
void ExpectRecord(const core::TypeInfo& type, const char* name, const char* displayName,
                  const std::vector<ExpectedProperty>& properties)
{
    SCOPED_TRACE(name);
    EXPECT_STREQ(type.name, name);
    EXPECT_STREQ(type.ns, "rtti::engine::animation");
    // Version 2 is what gets written and 1 is the oldest still read; the version tests below use
    // the same range, with 0 and 3 as its outer neighbours.
    EXPECT_EQ(type.dataVersion, 2u);
    EXPECT_EQ(type.minDataVersion, 1u);
    EXPECT_EQ(Attributes(type.attributes, type.attributeCount),
              (std::vector<std::string>{std::string("displayName=") + displayName, "category=Animation"}));
    // This has to be fatal: the loop runs to the type's own count and indexes the expected list
    // with it, so a longer record would read past the end. It leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(type.propertyCount, properties.size());
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        const core::PropertyInfo& p = type.properties[i];
        EXPECT_STREQ(p.name, properties[i].name);
        // Types are compared by address, which works because TypeOf returns a reference to the one
        // record of a type.
        EXPECT_EQ(p.type, properties[i].type) << p.name;
        EXPECT_EQ(p.flags, core::PropertyFlags::None) << p.name;
        EXPECT_EQ(Attributes(p.attributes, p.attributeCount), properties[i].attributes) << p.name;
    }
    ASSERT_EQ(type.methodCount, 1u);
    EXPECT_STREQ(type.methods[0].name, "of");
    EXPECT_TRUE(type.methods[0].isStatic);
    ASSERT_EQ(type.methods[0].paramCount, 1u);
    EXPECT_EQ(type.methods[0].params[0].type(), &core::TypeOf<foundation::script::Entity>());
}

// Reads a checked-in version 1 record; in binary, the byte after it must still be the stored
// root-motion mode (2) a version 2 reader would have taken.
template <typename C>
void ReadVersionOneFixture(const std::string& name, bool binary, C& c)
{
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(FixturePath(name));
    // Starts at 0, a value the check below does not accept, so a read that never reaches the extra
    // byte cannot pass by accident.
    uint8_t next = 0;
    // The extra byte is read in the same callback, right after the payload, because the reader's
    // position is only available there. If the version 1 read had taken one byte too many or too
    // few, this scalar would not be the 2 stored behind the record.
    EXPECT_EQ(ReadWith(bytes, binary,
                       [&](core::ISerializer& r) {
                           VisitPayload(r, c);
                           if (binary)
                               r.Scalar(&next, core::ScalarKind::U8);
                       }),
              core::ErrorCode::Ok);
    EXPECT_EQ(c.skeleton.AssetGuid(), kSkeletonId);
    ASSERT_EQ(c.meshEntities.Size(), 1u);
    EXPECT_EQ(c.meshEntities[0].Id(), kMeshA);
    // The file holds mode 2 (Character) behind the record, so Ignore here shows that the default
    // survived and the stored mode was not picked up.
    EXPECT_EQ(c.rootMotion, RootMotionMode::Ignore);
    EXPECT_TRUE(c.rootMotionTarget.IsNil());
    if (binary)
    {
        EXPECT_EQ(next, 2) << "the byte after the record is still there to read";
    }
}

// Written in the name=value form that Attributes produces, and shared because both components
// describe their target property with the same words.
const char kTargetText[] =
    "description=What Entity mode moves: a gameplay root holding the model (empty: this entity).";

} // namespace

TEST(AnimationComponents, DefaultsOfBothComponents)
{
    // Each test registers first, so it can run alone or in any order. In a full run the call is
    // repeated within one process and has to tolerate that.
    engine::animation::RegisterAnimationComponentReflection();
    const SkeletalAnimationComponent skeletal;
    EXPECT_TRUE(skeletal.skeleton.AssetGuid().IsNil());
    EXPECT_TRUE(skeletal.clip.AssetGuid().IsNil());
    EXPECT_FALSE(skeletal.player);
    EXPECT_FALSE(skeletal.playerSkeleton);
    EXPECT_FALSE(skeletal.playerClip);
    EXPECT_TRUE(skeletal.meshEntities.IsEmpty());
    EXPECT_EQ(skeletal.speed, 1.0f);
    EXPECT_EQ(skeletal.startTime, 0.0f);
    EXPECT_TRUE(skeletal.autoPlay);
    EXPECT_EQ(skeletal.rootMotion, RootMotionMode::Ignore);
    EXPECT_TRUE(skeletal.rootMotionTarget.IsNil());
    ExpectEmptyRuntime(skeletal.rootMotionRuntime);

    const AnimationGraphComponent graph;
    EXPECT_TRUE(graph.skeleton.AssetGuid().IsNil());
    EXPECT_TRUE(graph.graph.AssetGuid().IsNil());
    EXPECT_FALSE(graph.player);
    EXPECT_FALSE(graph.playerSkeleton);
    EXPECT_FALSE(graph.playerGraph);
    EXPECT_TRUE(graph.meshEntities.IsEmpty());
    EXPECT_TRUE(graph.active);
    EXPECT_EQ(graph.rootMotion, RootMotionMode::Ignore);
    EXPECT_TRUE(graph.rootMotionTarget.IsNil());
    ExpectEmptyRuntime(graph.rootMotionRuntime);
}

// Written through one scene's manager, read into a new entity of another: every stored field comes
// back, the run-time members stay empty.
TEST(AnimationComponents, RecordsRoundTripIntoANewEntityInBothEncodings)
{
    engine::animation::RegisterAnimationComponentReflection();
    // Both encodings run the same steps: the keyed XML form finds values by name, while the binary
    // form depends on their order, so a mistake in one need not show in the other.
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        fs::Scene source(core::DefaultAllocator(), u8"source");
        auto* skeletalOut = source.AddSystem<SkeletalManager>(u8"skeletal_animation");
        auto* graphOut = source.AddSystem<GraphManager>(u8"animation_graph");
        const fs::EntityHandle e = source.CreateEntity(u8"animator");
        SkeletalAnimationComponent& s = *skeletalOut->Add(e);
        s.skeleton = Ref<fa::Skeleton>(kSkeletonId);
        s.clip = Ref<fa::AnimationClip>(kClipId);
        s.meshEntities.PushBack(fs::EntityRef(kMeshA));
        s.meshEntities.PushBack(fs::EntityRef(kMeshB));
        // The stored values differ from the defaults (1, 0 and true), so a field that is skipped
        // shows up. -0.5 and 1.25 are exact in binary floating point, which allows comparing with
        // plain equality even after a trip through text.
        s.speed = -0.5f;
        s.startTime = 1.25f;
        s.autoPlay = false;
        s.rootMotion = static_cast<RootMotionMode>(7); // stays as read, not validated
        s.rootMotionTarget = fs::EntityRef(kTarget);
        // The run-time members get visible values on purpose: if the record carried any of them,
        // the empty-runtime check on the read component would fail.
        s.rootMotionRuntime.yaw = 3.0f;
        s.rootMotionRuntime.characterDriven = true;
        // The pointer is handed the same allocator that created the player, because that allocator
        // must also free it.
        s.player = core::UniquePtr<fa::AnimationPlayer>(core::DefaultAllocator().New<fa::AnimationPlayer>(OneBone()),
                                                        &core::DefaultAllocator());
        AnimationGraphComponent& g = *graphOut->Add(e);
        g.skeleton = Ref<fa::Skeleton>(kSkeletonId);
        // The clip's id serves as the graph's id here; nothing is loaded, so only the Guid itself
        // has to come back.
        g.graph = Ref<fa::AnimationGraph>(kClipId);
        g.meshEntities.PushBack(fs::EntityRef(kMeshB));
        g.active = false;
        g.rootMotion = RootMotionMode::Character;
        g.rootMotionTarget = fs::EntityRef(kTarget);

        const std::string skeletalBytes =
            WriteWith(binary, [&](core::ISerializer& w) { skeletalOut->WriteComponent(w, e); });
        const std::string graphBytes = WriteWith(binary, [&](core::ISerializer& w) { graphOut->WriteComponent(w, e); });

        // The second scene has its own managers and a new entity, so nothing can be found in the
        // target unless it came through the bytes.
        fs::Scene target(core::DefaultAllocator(), u8"target");
        auto* skeletalIn = target.AddSystem<SkeletalManager>(u8"skeletal_animation");
        auto* graphIn = target.AddSystem<GraphManager>(u8"animation_graph");
        const fs::EntityHandle fresh = target.CreateEntity(u8"fresh");
        // The component was never added to the new entity: ReadComponent is expected to create it,
        // which the non-null Get below confirms.
        EXPECT_EQ(ReadWith(skeletalBytes, binary, [&](core::ISerializer& r) { skeletalIn->ReadComponent(r, fresh); }),
                  core::ErrorCode::Ok);
        EXPECT_EQ(ReadWith(graphBytes, binary, [&](core::ISerializer& r) { graphIn->ReadComponent(r, fresh); }),
                  core::ErrorCode::Ok);

        const SkeletalAnimationComponent* rs = skeletalIn->Get(fresh);
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(rs->skeleton.AssetGuid(), kSkeletonId);
        EXPECT_EQ(rs->clip.AssetGuid(), kClipId);
        ASSERT_EQ(rs->meshEntities.Size(), 2u);
        EXPECT_EQ(rs->meshEntities[0].Id(), kMeshA);
        EXPECT_EQ(rs->meshEntities[1].Id(), kMeshB);
        EXPECT_EQ(rs->speed, -0.5f);
        EXPECT_EQ(rs->startTime, 1.25f);
        EXPECT_FALSE(rs->autoPlay);
        // Compared as a number because 7 has no enumerator; the defined modes run from 0 to 3.
        EXPECT_EQ(uint8_t(rs->rootMotion), 7);
        EXPECT_EQ(rs->rootMotionTarget.Id(), kTarget);
        EXPECT_FALSE(rs->player);
        EXPECT_FALSE(rs->playerSkeleton);
        EXPECT_FALSE(rs->playerClip);
        ExpectEmptyRuntime(rs->rootMotionRuntime);

        const AnimationGraphComponent* rg = graphIn->Get(fresh);
        ASSERT_NE(rg, nullptr);
        EXPECT_EQ(rg->skeleton.AssetGuid(), kSkeletonId);
        EXPECT_EQ(rg->graph.AssetGuid(), kClipId);
        ASSERT_EQ(rg->meshEntities.Size(), 1u);
        EXPECT_EQ(rg->meshEntities[0].Id(), kMeshB);
        EXPECT_FALSE(rg->active);
        EXPECT_EQ(rg->rootMotion, RootMotionMode::Character);
        EXPECT_EQ(rg->rootMotionTarget.Id(), kTarget);
        EXPECT_FALSE(rg->player);
        ExpectEmptyRuntime(rg->rootMotionRuntime);

        // The same values write the same bytes.
        EXPECT_EQ(WriteWith(binary, [&](core::ISerializer& w) { skeletalIn->WriteComponent(w, fresh); }),
                  skeletalBytes);
        EXPECT_EQ(WriteWith(binary, [&](core::ISerializer& w) { graphIn->WriteComponent(w, fresh); }), graphBytes);
    }
}

// The checked-in version 1 records carry the root-motion values a version 2 reader would take
// after them (binary: the bytes that follow; XML: the keys, present but not of that version). A
// version 1 read takes neither and keeps the defaults.
TEST(AnimationComponents, VersionOneRecordsLeaveRootMotionAndConsumeNoRootKey)
{
    engine::animation::RegisterAnimationComponentReflection();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const char* ext = binary ? ".bin" : ".xml";
        SkeletalAnimationComponent skeletal;
        ReadVersionOneFixture(std::string("skeletal-v1") + ext, binary, skeletal);
        EXPECT_EQ(skeletal.clip.AssetGuid(), kClipId);
        // Speed 2, start time 0.5 and autoPlay false all differ from the defaults, so these checks
        // fail if the version 1 fields were skipped along with the root motion.
        EXPECT_EQ(skeletal.speed, 2.0f);
        EXPECT_EQ(skeletal.startTime, 0.5f);
        EXPECT_FALSE(skeletal.autoPlay);
        AnimationGraphComponent graph;
        ReadVersionOneFixture(std::string("graph-v1") + ext, binary, graph);
        EXPECT_EQ(graph.graph.AssetGuid(), kClipId);
        EXPECT_FALSE(graph.active);
    }
}

// Versions outside 1..2 fail the payload with NotSupported.
TEST(AnimationComponents, RecordsOfOtherVersionsAreRefused)
{
    engine::animation::RegisterAnimationComponentReflection();
    // 0 and 3 are the nearest values on either side of the accepted range, so an error by one at
    // either bound would show.
    for (uint32_t version : {0u, 3u})
        for (bool binary : {false, true})
        {
            const std::string bytes = WriteWith(binary, [&](core::ISerializer& w) {
                // The header is built by hand because VisitPayload would write the component's
                // current version. The fields behind it are ordinary defaults, which leaves the
                // version as the reason for the refusal.
                const core::SerializedDataVersion entry{core::TypeOf<SkeletalAnimationComponent>().id, version};
                core::VersionHeader(w, &entry, 1, 0);
                SkeletalAnimationComponent c;
                Serialize(w, c);
                w.PopVersionScope();
            });
            SkeletalAnimationComponent c;
            EXPECT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& r) { VisitPayload(r, c); }),
                      core::ErrorCode::NotSupported)
                << version << (binary ? " binary" : " xml");
        }
}

// A read that brings the held Guid keeps the reference's binding; another Guid drops it.
TEST(AnimationComponents, AnEqualGuidKeepsTheBindingAndAnotherDropsIt)
{
    engine::animation::RegisterAnimationComponentReflection();
    // The Guid found in the record, and whether the clip bound before the read must still be bound
    // after it.
    struct Case
    {
        core::Guid stored;
        bool kept;
    };
    // The second Guid differs from kClipId in its second number only (99 instead of 2), so
    // comparing just the first half would wrongly keep the binding.
    for (const Case& test : {Case{kClipId, true}, Case{core::Guid(0x5a5a, 99), false}})
    {
        SkeletalAnimationComponent written;
        written.skeleton = Ref<fa::Skeleton>(kSkeletonId);
        written.clip = Ref<fa::AnimationClip>(test.stored);
        const std::string bytes = WriteWith(true, [&](core::ISerializer& w) { VisitPayload(w, written); });

        SkeletalAnimationComponent held;
        held.skeleton = Ref<fa::Skeleton>(kSkeletonId);
        // The product is bound after the Guid has been set, since assigning a new Ref afterwards
        // would replace the binding.
        held.skeleton.SetDirect(core::MakeRef<fa::Skeleton>(core::DefaultAllocator(), 1));
        held.clip = Ref<fa::AnimationClip>(kClipId);
        // This extra reference keeps the clip alive even when the read drops the component's
        // binding. Without it the address compared below could belong to a destroyed object.
        core::RefPtr<fa::AnimationClip> product = core::MakeRef<fa::AnimationClip>(core::DefaultAllocator());
        held.clip.SetDirect(product);
        EXPECT_EQ(ReadWith(bytes, true, [&](core::ISerializer& r) { VisitPayload(r, held); }), core::ErrorCode::Ok);
        EXPECT_EQ(held.clip.AssetGuid(), test.stored);
        // One comparison covers both cases: with the same Guid the pointers must be equal, with
        // the other Guid they must differ.
        EXPECT_EQ(held.clip.Get() == product.Get(), test.kept);
        EXPECT_NE(held.skeleton.Get(), nullptr) << "the unchanged skeleton keeps its binding";
    }
}

// A claimed count the bytes left cannot hold fails the payload before anything is reserved for it.
TEST(AnimationComponents, AClaimedHugeMeshEntityCountFailsWithoutALargeAllocation)
{
    engine::animation::RegisterAnimationComponentReflection();
    for (bool skeletal : {true, false})
    {
        // Writes the payload by hand in the order the reader takes it: two Guids, two floats for
        // the skeletal component only, a Bool, then the array. This order must follow the
        // components' Serialize functions, or the read fails for a reason other than the count.
        const std::string bytes = WriteWith(true, [&](core::ISerializer& w) {
            const core::SerializedDataVersion entry{skeletal ? core::TypeOf<SkeletalAnimationComponent>().id
                                                             : core::TypeOf<AnimationGraphComponent>().id,
                                                    2};
            core::VersionHeader(w, &entry, 1, 0);
            core::Guid nil;
            w.GuidValue(nil);
            w.GuidValue(nil);
            if (skeletal)
            {
                float f = 1.0f;
                w.Scalar(&f, core::ScalarKind::F32);
                w.Scalar(&f, core::ScalarKind::F32);
            }
            bool b = true;
            w.Scalar(&b, core::ScalarKind::Bool);
            // The array claims 4294967295 elements but only one Guid follows it, so the claim can
            // be refused by comparing it with the bytes left.
            uint32_t count = 0xFFFFFFFFu;
            w.BeginArray(count);
            w.GuidValue(nil);
            w.EndArray();
            w.PopVersionScope();
        });
        // Reset after the bytes are built and just before the read, so that the peak measured
        // below belongs to the read alone.
        test::ResetLargestThreadAllocation();
        core::ErrorCode status;
        if (skeletal)
        {
            SkeletalAnimationComponent c;
            status = ReadWith(bytes, true, [&](core::ISerializer& r) { VisitPayload(r, c); });
            // The failed read must also leave the list empty, not partly filled with the one
            // element that was present.
            EXPECT_TRUE(c.meshEntities.IsEmpty());
        }
        else
        {
            AnimationGraphComponent c;
            status = ReadWith(bytes, true, [&](core::ISerializer& r) { VisitPayload(r, c); });
            EXPECT_TRUE(c.meshEntities.IsEmpty());
        }
        EXPECT_NE(status, core::ErrorCode::Ok);
#if ENGINE_TEST_COUNTS_ALLOCATIONS
        // The limit is 65536 bytes, far below what billions of references would need. It is
        // checked only in builds that count allocations; elsewhere the status and the empty list
        // are the whole test.
        EXPECT_LT(test::LargestThreadAllocation(), uint64_t(1) << 16);
#endif
    }

    // The keyed form cannot tell its bytes left: it reserves a bounded number and fails where the
    // elements run out.
    SkeletalAnimationComponent one;
    // One real element makes the writer produce a genuine array with count 1, whose count can then
    // be changed in the text.
    one.meshEntities.PushBack(fs::EntityRef(kMeshA));
    std::string text = WriteWith(false, [&](core::ISerializer& w) { VisitPayload(w, one); });
    const std::string claim = "name=\"meshEntities\" count=\"1\"";
    // Depends on the exact attribute text of the XML writer. If that format changes, the test
    // stops here; replacing at npos would throw instead.
    ASSERT_NE(text.find(claim), std::string::npos);
    text.replace(text.find(claim), claim.size(), "name=\"meshEntities\" count=\"4294967295\"");
    test::ResetLargestThreadAllocation();
    SkeletalAnimationComponent c;
    EXPECT_NE(ReadWith(text, false, [&](core::ISerializer& r) { VisitPayload(r, c); }), core::ErrorCode::Ok);
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    // Allows one reservation of kReserveCap references plus 4096 bytes for other allocations. The
    // claimed count does not appear in the bound, so a reservation that grew with it would exceed
    // the limit.
    EXPECT_LE(test::LargestThreadAllocation(), core::detail::kReserveCap * sizeof(fs::EntityRef) + 4096);
#endif
}

TEST(AnimationComponents, ReflectedRecordsAreExactlyTheComponentsFields)
{
    engine::animation::RegisterAnimationComponentReflection();
    const core::TypeInfo* meshList = &core::TypeOf<core::Array<fs::EntityRef>>();
    const core::TypeInfo* entityRef = &core::TypeOf<fs::EntityRef>();
    const core::TypeInfo* mode = &core::TypeOf<RootMotionMode>();
    // The rows follow the order of the reflected record, in which rootMotionTarget comes before
    // rootMotion.
    ExpectRecord(core::TypeOf<SkeletalAnimationComponent>(), "SkeletalAnimationComponent", "Skeletal Animation",
                 {{"skeleton", &core::TypeOf<Ref<fa::Skeleton>>(), {}},
                  {"clip", &core::TypeOf<Ref<fa::AnimationClip>>(), {}},
                  {"meshEntities", meshList, {"displayName=Mesh Entities"}},
                  {"speed", &core::TypeOf<float>(), {}},
                  {"startTime", &core::TypeOf<float>(), {}},
                  {"autoPlay", &core::TypeOf<bool>(), {}},
                  {"rootMotionTarget", entityRef, {kTargetText}},
                  {"rootMotion",
                   mode,
                   {"description=What the clip's root motion moves: nothing, this entity, the character at or above "
                    "it, or a script's reading."}}});
    ExpectRecord(core::TypeOf<AnimationGraphComponent>(), "AnimationGraphComponent", "Animation Graph",
                 {{"skeleton", &core::TypeOf<Ref<fa::Skeleton>>(), {}},
                  {"graph", &core::TypeOf<Ref<fa::AnimationGraph>>(), {}},
                  {"meshEntities", meshList, {"displayName=Mesh Entities"}},
                  {"active", &core::TypeOf<bool>(), {}},
                  {"rootMotionTarget", entityRef, {kTargetText}},
                  {"rootMotion",
                   mode,
                   {"description=What the graph's root motion moves: nothing, this entity, the character at or above "
                    "it, or a script's reading."}}});

    const core::TypeInfo& modeType = *mode;
    EXPECT_STREQ(modeType.name, "RootMotionMode");
    EXPECT_STREQ(modeType.ns, "rtti::engine::animation");
    // One byte is also what the version 1 test reads for the mode that follows the binary record,
    // so a wider enum would change the stored layout.
    EXPECT_EQ(modeType.size, 1u);
    ASSERT_EQ(modeType.enumeratorCount, 4u);
    // The position in this list is the stored number, for example 2 for Character. Reordering the
    // enumerators would change the meaning of records already written.
    const char* names[] = {"Ignore", "Entity", "Character", "Script"};
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(modeType.enumerators[i].name, names[i]);
        EXPECT_EQ(modeType.enumerators[i].value, int64_t(i));
    }
    // The reference types name their products.
    ASSERT_NE(core::TypeOf<Ref<fa::AnimationGraph>>().referenceOps, nullptr);
    // productType is a function, called here; the address it returns must be the graph's own
    // static type record.
    EXPECT_EQ(core::TypeOf<Ref<fa::AnimationGraph>>().referenceOps->productType(), &fa::AnimationGraph::StaticType());
}

// "of" gives the entity's component as a reference, empty without a scene; other arguments fail.
TEST(AnimationComponents, StaticOfFindsTheEntitysComponent)
{
    engine::animation::RegisterAnimationComponentReflection();
    fs::Scene scene(core::DefaultAllocator(), u8"of");
    auto* manager = scene.AddSystem<SkeletalManager>(u8"skeletal_animation");
    const fs::EntityHandle e = scene.CreateEntity(u8"animator");
    // The component must exist before the lookup, because "of" is expected to find it through the
    // scene and the handle held by the Entity argument.
    manager->Add(e)->speed = 3.0f;
    // Index 0 is enough because the record test above requires exactly one method, named "of".
    const core::MethodInfo& of = core::TypeOf<SkeletalAnimationComponent>().methods[0];

    const core::Variant args[] = {core::Variant::From(foundation::script::Entity(&scene, e))};
    core::Result<core::Variant> found = of.invoke(core::Instance(), core::Span<const core::Variant>(args, 1));
    ASSERT_TRUE(found.HasValue());
    EXPECT_EQ(found.Value().Type(), &core::TypeOf<SkeletalAnimationComponent>());

    // A default Entity has no scene. The call still succeeds and returns an empty value, so
    // callers have to test the value as well as the result.
    const core::Variant none[] = {core::Variant::From(foundation::script::Entity())};
    core::Result<core::Variant> empty = of.invoke(core::Instance(), core::Span<const core::Variant>(none, 1));
    ASSERT_TRUE(empty.HasValue());
    EXPECT_TRUE(empty.Value().IsEmpty());

    // An argument of the wrong type and a missing argument both give InvalidArgument, which keeps
    // misuse apart from the empty value of an entity without a scene.
    const core::Variant wrong[] = {core::Variant::From(int64_t(1))};
    EXPECT_EQ(of.invoke(core::Instance(), core::Span<const core::Variant>(wrong, 1)).Error(),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(of.invoke(core::Instance(), core::Span<const core::Variant>()).Error(), core::ErrorCode::InvalidArgument);
}

TEST(AnimationComponents, RootMotionSetterTakesNumbersAndRefusesText)
{
    engine::animation::RegisterAnimationComponentReflection();
    for (const core::TypeInfo* type :
         {&core::TypeOf<SkeletalAnimationComponent>(), &core::TypeOf<AnimationGraphComponent>()})
    {
        SCOPED_TRACE(type->name);
        const core::PropertyInfo* p = FindProperty(*type, "rootMotion");
        ASSERT_NE(p, nullptr);
        SkeletalAnimationComponent skeletal;
        AnimationGraphComponent graph;
        // The instance carries an untyped pointer, so the object chosen must match the type. With
        // the wrong pairing the setter would write at another component's offset.
        const bool isSkeletal = type == &core::TypeOf<SkeletalAnimationComponent>();
        const core::Instance instance(isSkeletal ? static_cast<void*>(&skeletal) : static_cast<void*>(&graph), type);
        // Captures by reference and reads the field at each call, so it shows the value after the
        // latest set.
        auto stored = [&] { return isSkeletal ? skeletal.rootMotion : graph.rootMotion; };

        EXPECT_TRUE(p->set(instance, core::Variant::From(int64_t(2))).IsOk());
        EXPECT_EQ(stored(), RootMotionMode::Character);
        // Moves the mode away from Character first; otherwise the next set could do nothing and
        // its check would still pass.
        EXPECT_TRUE(p->set(instance, core::Variant::From(RootMotionMode::Script)).IsOk());
        // The fraction is cut off: 2.7 becomes 2, Character. Rounding would give 3, Script, and
        // fail the check below.
        EXPECT_TRUE(p->set(instance, core::Variant::From(2.7)).IsOk());
        EXPECT_EQ(stored(), RootMotionMode::Character);
        // "Entity" is a real enumerator name, yet a text is refused and the stored mode stays as
        // it was, so names are not looked up here.
        EXPECT_EQ(p->set(instance, core::Variant::From(core::String(u8"Entity"))).Code(),
                  core::ErrorCode::InvalidArgument);
        EXPECT_EQ(stored(), RootMotionMode::Character);
        // Other setters convert nothing.
        const core::PropertyInfo* target = FindProperty(*type, "rootMotionTarget");
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->set(instance, core::Variant::From(int64_t(2))).Code(), core::ErrorCode::InvalidArgument);
    }
}

TEST(AnimationComponents, MeshEntityContainerInsertsUpToItsSizeAndRemovesBelowIt)
{
    engine::animation::RegisterAnimationComponentReflection();
    const core::PropertyInfo* p = FindProperty(core::TypeOf<SkeletalAnimationComponent>(), "meshEntities");
    ASSERT_NE(p, nullptr);
    // The list is edited through type-erased operations, reached from the property's type and not
    // from the component.
    const core::ContainerInfo* list = p->type->container;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->elementType, &core::TypeOf<fs::EntityRef>());

    SkeletalAnimationComponent c;
    c.meshEntities.PushBack(fs::EntityRef(kMeshA));
    // The instance points at the component's own array, so each operation can be checked directly
    // on c.meshEntities.
    const core::Instance array(&c.meshEntities, p->type);
    EXPECT_TRUE(list->emplaceDefault(array, 1).Pointer() != nullptr) << "an insert at the size appends";
    ASSERT_EQ(list->size(array), 2u);
    EXPECT_TRUE(c.meshEntities[1].IsNil());
    // The size is 2 now, so index 2 would still append, while 3 would leave a gap and gives a null
    // instance without changing the list.
    EXPECT_TRUE(list->emplaceDefault(array, 3).Pointer() == nullptr) << "nothing beyond the size";
    EXPECT_EQ(list->size(array), 2u);
    // Index 2 equals the size: valid as a place to insert, but there is no element to remove or to
    // move onto.
    EXPECT_EQ(list->removeAt(array, 2).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(list->move(array, 0, 2).Code(), core::ErrorCode::InvalidArgument);
    // Traced from here: [A, nil] becomes [A, B] with setAt, [B, A] after moving 1 to 0, and [B]
    // once index 1 is removed.
    EXPECT_TRUE(list->setAt(array, 1, core::Variant::From(fs::EntityRef(kMeshB))).IsOk());
    EXPECT_TRUE(list->move(array, 1, 0).IsOk());
    EXPECT_EQ(c.meshEntities[0].Id(), kMeshB);
    EXPECT_TRUE(list->removeAt(array, 1).IsOk());
    EXPECT_EQ(c.meshEntities.Size(), 1u);
}

// A move over a slot holding a player destroys that player once, through its allocator, and the
// source ends without one; destruction frees the player the same way; a self-move changes nothing.
TEST(AnimationComponents, MovesAndDestructionFreeEachPlayerOnceThroughItsAllocator)
{
    engine::animation::RegisterAnimationComponentReflection();
    // Declared outside the blocks because the components in them hold its address and free through
    // it when they are destroyed. The graph asset stands here for the same reason: the graph
    // players are built on it.
    test::CountingAllocator counting;
    fa::AnimationGraph graphAsset;
    {
        SkeletalAnimationComponent slot;
        slot.player = core::UniquePtr<fa::AnimationPlayer>(counting.New<fa::AnimationPlayer>(OneBone()), &counting);
        slot.meshEntities.PushBack(fs::EntityRef(kMeshA));
        SkeletalAnimationComponent source;
        source.player = core::UniquePtr<fa::AnimationPlayer>(counting.New<fa::AnimationPlayer>(OneBone()), &counting);
        // The raw address is kept to show that the move hands over the same player instead of
        // building another.
        fa::AnimationPlayer* moved = source.player.Get();
        source.clip = Ref<fa::AnimationClip>(kClipId);
        source.clip.SetDirect(core::MakeRef<fa::AnimationClip>(core::DefaultAllocator()));
        // A second reference to the product already bound to the clip. After the move both must
        // still point to one object, which is checked on the slot below.
        source.playerClip = source.clip.Direct();
        source.meshEntities.PushBack(fs::EntityRef(kMeshB));
        source.speed = 4.0f;
        source.rootMotionRuntime.yaw = 1.5f;
        // Later checks count frees from this point, so anything freed during the setup does not
        // matter.
        const int before = counting.frees;

        slot = std::move(source);
        EXPECT_EQ(counting.frees - before, 1) << "the slot's old player";
        EXPECT_EQ(slot.player.Get(), moved);
        // Reading the source after the move is intended: it must end empty, so that its destructor
        // has no player left to free and holds on to no product.
        EXPECT_FALSE(source.player);
        EXPECT_EQ(source.clip.Get(), nullptr);
        EXPECT_FALSE(source.playerClip);
        EXPECT_TRUE(source.meshEntities.IsEmpty());
        ASSERT_EQ(slot.meshEntities.Size(), 1u);
        EXPECT_EQ(slot.meshEntities[0].Id(), kMeshB);
        EXPECT_EQ(slot.clip.AssetGuid(), kClipId);
        EXPECT_NE(slot.clip.Get(), nullptr);
        EXPECT_EQ(slot.playerClip.Get(), slot.clip.Get());
        EXPECT_EQ(slot.speed, 4.0f);
        EXPECT_EQ(slot.rootMotionRuntime.yaw, 1.5f);

        // The alias makes source and target the same object. A move that released the target first
        // would destroy the very player it was about to take, and the free count would rise to 2.
        SkeletalAnimationComponent& alias = slot;
        slot = std::move(alias);
        EXPECT_EQ(slot.player.Get(), moved);
        EXPECT_EQ(slot.meshEntities.Size(), 1u);
        EXPECT_EQ(counting.frees - before, 1);
    }
    {
        AnimationGraphComponent slot;
        slot.player = core::UniquePtr<fa::AnimationGraphPlayer>(
            counting.New<fa::AnimationGraphPlayer>(graphAsset, OneBone()), &counting);
        AnimationGraphComponent source;
        source.player = core::UniquePtr<fa::AnimationGraphPlayer>(
            counting.New<fa::AnimationGraphPlayer>(graphAsset, OneBone()), &counting);
        source.active = false;
        const int before = counting.frees;
        slot = std::move(source);
        EXPECT_EQ(counting.frees - before, 1);
        EXPECT_FALSE(source.player);
        EXPECT_FALSE(slot.active);
        // Covers construction by move, where no old player has to be freed: ownership passes to
        // the new component and slot is left without one.
        AnimationGraphComponent built(std::move(slot));
        EXPECT_FALSE(slot.player);
        EXPECT_TRUE(built.player);
    }
    // Both blocks have ended, so every destructor has run. A leaked player would leave frees below
    // allocations, and one freed twice would push it above.
    EXPECT_EQ(counting.frees, counting.allocations) << "every player was freed, each once";
}

// The manager's removal fills the hole by a move: the removed component's player goes once, the
// moved one survives under its owner.
TEST(AnimationComponents, RemovalThroughTheManagerKeepsTheMovedPlayer)
{
    engine::animation::RegisterAnimationComponentReflection();
    // Outlives the scene below, whose remaining component still frees its player through this
    // allocator when the scene is destroyed.
    test::CountingAllocator counting;
    {
        fs::Scene scene(core::DefaultAllocator(), u8"remove");
        auto* manager = scene.AddSystem<SkeletalManager>(u8"skeletal_animation");
        const fs::EntityHandle a = scene.CreateEntity(u8"a");
        const fs::EntityHandle b = scene.CreateEntity(u8"b");
        // The component of a is added first, so removing it leaves the hole in front of b's
        // component, which then has to move.
        manager->Add(a)->player =
            core::UniquePtr<fa::AnimationPlayer>(counting.New<fa::AnimationPlayer>(OneBone()), &counting);
        manager->Add(b)->player =
            core::UniquePtr<fa::AnimationPlayer>(counting.New<fa::AnimationPlayer>(OneBone()), &counting);
        fa::AnimationPlayer* kept = manager->Get(b)->player.Get();
        manager->RemoveComponent(a);
        EXPECT_EQ(counting.frees, 1);
        // Looked up again by handle after the removal, because b's component may now be at another
        // address; only its player must be the same object.
        ASSERT_NE(manager->Get(b), nullptr);
        EXPECT_EQ(manager->Get(b)->player.Get(), kept);
    }
    // The end of the scene frees the surviving player: one from the removal and one from the
    // destruction make 2.
    EXPECT_EQ(counting.frees, 2);
}
