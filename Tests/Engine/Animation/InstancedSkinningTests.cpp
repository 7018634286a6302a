// Instanced skinning on scenes without a device: when each pose samples the clip, how time wraps
// (backwards, zero-length clips, steps too large or not finite to subtract), the previous-pose
// array on the first bake and after a size change, what is skipped and what the meshes keep, who
// receives the poses, the bound on poseCount, that no mesh is left reading arrays that are gone
// (the extraction of the next frame reads every matrix it is given, which ASan checks), the
// reflection, and that a steady frame allocates nothing.
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/PropertyAnimator.h"
#include "Engine/Animation/InstancedSkinning.h"
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Animation/AnimationTestSupport.h"
#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace fs = foundation::scene;
using core::RefPtr;
using engine::animation::InstancedSkinningComponent;
using engine::animation::InstancedSkinningComponentManager;
using engine::render::InstancedMeshComponent;
using engine::render::InstancedMeshComponentManager;
using fs::EntityHandle;

namespace {

// The root's bind pose is the origin, so a pose's first matrix carries the root's sampled position.
using animation_test::Chain;

// Two looping seconds of the root at x = t.
RefPtr<fa::AnimationClip> Ramp()
{
    return animation_test::RootClip(u8"ramp", {0, 0, 0}, {2, 0, 0}, 0.0f);
}

struct CrowdScene
{
    CrowdScene()
    {
        meshes = scene.AddSystem<InstancedMeshComponentManager>();
        engine::animation::AddAnimationSceneManagers(scene);
        crowds = scene.GetSystem<InstancedSkinningComponentManager>();
        mesh = core::MakeRef<foundation::geometry::StaticMesh>(core::DefaultAllocator());
        mesh->vertices.PushBack(foundation::geometry::StaticMeshVertex{});
    }

    // An entity with an instanced mesh of two instances.
    EntityHandle Crowd(const char8_t* name)
    {
        const EntityHandle e = scene.CreateEntity(name);
        InstancedMeshComponent& c = *meshes->Add(e);
        c.mesh.SetDirect(mesh);
        c.Add(core::Float4x4::Identity());
        c.Add(core::Float4x4::Identity());
        return e;
    }
    InstancedSkinningComponent& Skinning(EntityHandle e, const fa::Skeleton* skeleton, const fa::AnimationClip* clip,
                                         uint32_t poseCount)
    {
        InstancedSkinningComponent& c = *crowds->Add(e);
        c.skeleton = skeleton;
        c.clip = clip;
        c.poseCount = poseCount;
        return c;
    }
    InstancedMeshComponent& Mesh(EntityHandle e) { return *meshes->Get(e); }
    void Frame(float dt) { scene.Update(dt); }

    fs::Scene scene{core::DefaultAllocator(), u8"crowd"};
    InstancedMeshComponentManager* meshes = nullptr;
    InstancedSkinningComponentManager* crowds = nullptr;
    RefPtr<foundation::geometry::StaticMesh> mesh;
};

// The root's x in each baked pose: the time that pose sampled on the ramp.
std::vector<float> SampledTimes(const InstancedSkinningComponent& c)
{
    std::vector<float> times;
    for (uint32_t j = 0; j < c.poseCount && uint64_t(j) * c.boneCount < c.bakedPoses.Size(); ++j)
        times.push_back(c.bakedPoses[uint64_t(j) * c.boneCount].m[3][0]);
    return times;
}

void ExpectFedBy(const InstancedMeshComponent& mesh, const InstancedSkinningComponent& c, const char* what)
{
    EXPECT_EQ(mesh.bones, c.bakedPoses.Data()) << what;
    EXPECT_EQ(mesh.prevBones, c.previousBakedPoses.Data()) << what;
    EXPECT_EQ(mesh.poseCount, c.poseCount) << what;
    EXPECT_EQ(mesh.boneCount, c.boneCount) << what;
}

void ExpectUnfed(const InstancedMeshComponent& mesh, const char* what)
{
    EXPECT_EQ(mesh.bones, nullptr) << what;
    EXPECT_EQ(mesh.prevBones, nullptr) << what;
    EXPECT_EQ(mesh.poseCount, 0u) << what;
    EXPECT_EQ(mesh.boneCount, 0u) << what;
}

bool SameMatrices(const core::Array<core::Float4x4>& a, const core::Array<core::Float4x4>& b)
{
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                if (a[i].m[r][k] != b[i].m[r][k])
                    return false;
    return true;
}

// Extracts the scene and reads every pose matrix each record names: a view into freed arrays
// fails under ASan. Returns how many records carried poses.
int ExtractAndReadPoses(fs::Scene& scene)
{
    foundation::render::ExtractedScene extracted(core::DefaultAllocator());
    engine::render::ExtractInstancedMeshesInto(scene, extracted);
    int posed = 0;
    float sum = 0.0f;
    for (foundation::render::RenderData* item : extracted.Items())
    {
        const auto& data = static_cast<const foundation::render::MultiMeshRenderData&>(*item);
        const uint64_t count = uint64_t(data.poseCount) * data.bonesPerPose;
        for (uint64_t i = 0; data.poseBones && i < count; ++i)
            sum += data.poseBones[i].m[3][3] + (data.prevPoseBones ? data.prevPoseBones[i].m[3][3] : 0.0f);
        posed += data.poseBones != nullptr && count != 0 ? 1 : 0;
    }
    EXPECT_TRUE(sum == sum);
    return posed;
}

} // namespace

TEST(InstancedSkinning, TheManagerIsAPlainSimulationStoreThirdAmongTheAnimators)
{
    CrowdScene s;
    ASSERT_NE(s.crowds, nullptr);
    EXPECT_FALSE(s.crowds->IsSerializable());
    EXPECT_EQ(s.crowds->UpdateOrder(), 0);
    EXPECT_TRUE(s.crowds->IsSimulationOnly());
    // Installed after the skeletal animator and before the property animator, all of order 0.
    std::vector<const fs::SceneSystem*> order;
    for (const fs::SceneSystem* system : s.scene.Systems())
        if (system == s.crowds || system == s.scene.GetSystem<engine::animation::SkeletalAnimationComponentManager>() ||
            system == s.scene.GetSystem<engine::animation::PropertyAnimatorComponentManager>())
            order.push_back(system);
    EXPECT_EQ(order, (std::vector<const fs::SceneSystem*>{
                         s.scene.GetSystem<engine::animation::SkeletalAnimationComponentManager>(), s.crowds,
                         s.scene.GetSystem<engine::animation::PropertyAnimatorComponentManager>()}));
    const InstancedSkinningComponent fresh;
    EXPECT_EQ(fresh.poseCount, 32u);
    EXPECT_EQ(fresh.speed, 1.0f);
    EXPECT_EQ(fresh.skeleton, nullptr);
    EXPECT_EQ(fresh.clip, nullptr);
}

// When each pose samples the clip and where the base time lands, frame by frame.
TEST(InstancedSkinning, PosesSpreadOverThePeriodAndTheTimeWraps)
{
    RefPtr<fa::Skeleton> skeleton = Chain(2);
    RefPtr<fa::AnimationClip> ramp = Ramp();
    struct Case
    {
        const char* name;
        uint32_t poseCount;
        float speed;
        float start;
        std::vector<float> steps;
        float time;                 // after the steps
        std::vector<float> samples; // of the last bake
    };
    const Case cases[] = {
        {"four poses, first bake", 4, 1.0f, 0.0f, {0.0f}, 0.0f, {0.0f, 0.5f, 1.0f, 1.5f}},
        {"four poses, a quarter second on", 4, 1.0f, 0.0f, {0.0f, 0.25f}, 0.25f, {0.25f, 0.75f, 1.25f, 1.75f}},
        {"backwards through zero", 1, -1.0f, 0.1f, {0.25f}, 1.85f, {1.85f}},
        {"past the end wraps", 2, 1.0f, 1.5f, {1.0f}, 0.5f, {0.5f, 1.5f}},
        {"many periods at once", 1, 5.0f, 0.0f, {1.5f}, 1.5f, {1.5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CrowdScene s;
        InstancedSkinningComponent& k = s.Skinning(s.Crowd(u8"crowd"), skeleton.Get(), ramp.Get(), c.poseCount);
        k.speed = c.speed;
        k.time = c.start;
        for (const float dt : c.steps)
            s.Frame(dt);
        EXPECT_NEAR(k.time, c.time, 1e-5f);
        const std::vector<float> sampled = SampledTimes(k);
        ASSERT_EQ(sampled.size(), c.samples.size());
        for (size_t j = 0; j < sampled.size(); ++j)
            EXPECT_NEAR(sampled[j], c.samples[j], 1e-5f) << "pose " << j;
    }
}

// A clip without length plays over one second: the base time wraps at 1 and the second of two
// poses samples half a second ahead (seen through the sample time, as such a clip samples alike
// everywhere).
TEST(InstancedSkinning, AClipWithoutLengthUsesAOneSecondPeriod)
{
    RefPtr<fa::Skeleton> skeleton = Chain(2);
    RefPtr<fa::AnimationClip> still = core::MakeRef<fa::AnimationClip>(core::DefaultAllocator(), u8"still", 0.0f, true);
    CrowdScene s;
    InstancedSkinningComponent& k = s.Skinning(s.Crowd(u8"crowd"), skeleton.Get(), still.Get(), 2);
    for (int i = 0; i < 3; ++i)
        s.Frame(0.375f);
    EXPECT_NEAR(k.time, 0.125f, 1e-6f) << "1.125 s into a 1 s period";
    EXPECT_EQ(k.bakedPoses.Size(), 4u);
    EXPECT_NEAR(InstancedSkinningComponentManager::PoseTime(0, 2, 1.0f, k.time), 0.125f, 1e-6f);
    EXPECT_NEAR(InstancedSkinningComponentManager::PoseTime(1, 2, 1.0f, k.time), 0.625f, 1e-6f);
}

// Steps that repeated subtraction never finishes: the time stays in range, a step that is not
// finite leaves it as it was.
TEST(InstancedSkinning, HugeAndNonFiniteStepsKeepTheTimeInRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float speed;
        float dt;
        bool unchanged;
    };
    const Case cases[] = {{1e30f, 0.25f, false},  {-1e30f, 0.25f, false}, {3.0e38f, 1.0f, false},
                          {inf, 0.25f, true},     {-inf, 0.25f, true},    {std::nanf(""), 0.25f, true},
                          {1.0f, inf, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.speed) + " x " + std::to_string(c.dt));
        InstancedSkinningComponent k;
        k.time = 0.75f;
        k.speed = c.speed;
        const float time = InstancedSkinningComponentManager::Advance(k, 2.0f, c.dt);
        EXPECT_EQ(time, k.time);
        EXPECT_GE(k.time, 0.0f);
        EXPECT_LT(k.time, 2.0f);
        if (c.unchanged)
        {
            EXPECT_EQ(k.time, 0.75f);
        }
    }
    // Through the manager too, on a real bake.
    RefPtr<fa::Skeleton> skeleton = Chain(2);
    RefPtr<fa::AnimationClip> ramp = Ramp();
    CrowdScene s;
    InstancedSkinningComponent& k = s.Skinning(s.Crowd(u8"crowd"), skeleton.Get(), ramp.Get(), 2);
    for (const float speed : {1e30f, inf})
    {
        k.speed = speed;
        s.Frame(0.25f);
        EXPECT_GE(k.time, 0.0f);
        EXPECT_LT(k.time, 2.0f);
    }
}

// The first bake, and the first after the array size changed, show no motion: the previous poses
// are the current ones. Otherwise the previous array holds the last bake.
TEST(InstancedSkinning, ThePreviousPosesEqualTheCurrentAfterASizeChange)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> ramp = Ramp();
    CrowdScene s;
    InstancedSkinningComponent& k = s.Skinning(s.Crowd(u8"crowd"), skeleton.Get(), ramp.Get(), 32);
    s.Frame(0.125f);
    EXPECT_EQ(k.bakedPoses.Size(), 96u);
    EXPECT_TRUE(SameMatrices(k.bakedPoses, k.previousBakedPoses)) << "first bake";
    const core::Array<core::Float4x4> first = k.bakedPoses;
    s.Frame(0.125f);
    EXPECT_FALSE(SameMatrices(k.bakedPoses, k.previousBakedPoses));
    EXPECT_TRUE(SameMatrices(k.previousBakedPoses, first)) << "the last bake";
    k.poseCount = 16;
    s.Frame(0.125f);
    EXPECT_EQ(k.bakedPoses.Size(), 48u);
    EXPECT_TRUE(SameMatrices(k.bakedPoses, k.previousBakedPoses)) << "after 32 -> 16";
}

// What is skipped bakes nothing, keeps its arrays and time, and leaves the meshes what they had.
TEST(InstancedSkinning, SkippedComponentsBakeNothingAndMeshesKeepTheirPoses)
{
    RefPtr<fa::Skeleton> skeleton = Chain(2);
    RefPtr<fa::Skeleton> boneless = Chain(0);
    RefPtr<fa::AnimationClip> ramp = Ramp();
    struct Case
    {
        const char* name;
        void (*spoil)(CrowdScene&, EntityHandle, InstancedSkinningComponent&, const fa::Skeleton*);
    };
    const Case cases[] = {
        {"no poses", [](CrowdScene&, EntityHandle, InstancedSkinningComponent& k, const fa::Skeleton*) { k.poseCount = 0; }},
        {"no clip", [](CrowdScene&, EntityHandle, InstancedSkinningComponent& k, const fa::Skeleton*) { k.clip = nullptr; }},
        {"no skeleton",
         [](CrowdScene&, EntityHandle, InstancedSkinningComponent& k, const fa::Skeleton*) { k.skeleton = nullptr; }},
        {"boneless skeleton",
         [](CrowdScene&, EntityHandle, InstancedSkinningComponent& k, const fa::Skeleton* none) { k.skeleton = none; }},
        {"inactive owner",
         [](CrowdScene& s, EntityHandle e, InstancedSkinningComponent&, const fa::Skeleton*) { s.scene.SetActive(e, false); }},
        {"simulation off",
         [](CrowdScene& s, EntityHandle, InstancedSkinningComponent&, const fa::Skeleton*) {
             s.scene.SetSimulationEnabled(false);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CrowdScene s;
        const EntityHandle owner = s.Crowd(u8"crowd");
        const EntityHandle other = s.Crowd(u8"other");
        InstancedSkinningComponent& k = s.Skinning(owner, skeleton.Get(), ramp.Get(), 4);
        k.targets.PushBack(owner);
        k.targets.PushBack(other);
        s.Frame(0.25f);
        ExpectFedBy(s.Mesh(other), k, "before");
        const core::Array<core::Float4x4> baked = k.bakedPoses;
        const core::Float4x4* const bones = k.bakedPoses.Data();
        const float time = k.time;
        c.spoil(s, owner, k, boneless.Get());
        s.Frame(0.25f);
        s.Frame(0.25f);
        EXPECT_EQ(k.time, time);
        EXPECT_EQ(k.bakedPoses.Data(), bones);
        EXPECT_TRUE(SameMatrices(k.bakedPoses, baked));
        for (const EntityHandle e : {owner, other})
        {
            EXPECT_EQ(s.Mesh(e).bones, bones);
            EXPECT_EQ(s.Mesh(e).poseCount, 4u);
            EXPECT_EQ(s.Mesh(e).boneCount, 2u);
        }
    }
    // A scene whose simulation never ran bakes nothing at all.
    CrowdScene s;
    s.scene.SetSimulationEnabled(false);
    const EntityHandle e = s.Crowd(u8"crowd");
    InstancedSkinningComponent& k = s.Skinning(e, skeleton.Get(), ramp.Get(), 4);
    s.Frame(0.25f);
    EXPECT_TRUE(k.bakedPoses.IsEmpty());
    EXPECT_EQ(k.time, 0.0f);
    ExpectUnfed(s.Mesh(e), "unstarted");
}

// Who receives the poses: the owner's mesh for an empty list, else the listed meshes that exist.
TEST(InstancedSkinning, TheTargetsChooseTheMeshes)
{
    RefPtr<fa::Skeleton> skeleton = Chain(2);
    RefPtr<fa::AnimationClip> ramp = Ramp();
    {
        CrowdScene s;
        const EntityHandle own = s.Crowd(u8"own");
        InstancedSkinningComponent& k = s.Skinning(own, skeleton.Get(), ramp.Get(), 4);
        s.Frame(0.25f);
        ExpectFedBy(s.Mesh(own), k, "empty list: own mesh");
    }
    {
        CrowdScene s;
        const EntityHandle bare = s.scene.CreateEntity(u8"no mesh");
        const EntityHandle bystander = s.Crowd(u8"bystander");
        InstancedSkinningComponent& k = s.Skinning(bare, skeleton.Get(), ramp.Get(), 4);
        s.Frame(0.25f);
        EXPECT_EQ(k.bakedPoses.Size(), 8u) << "baked for nobody";
        ExpectUnfed(s.Mesh(bystander), "not listed");
    }
    {
        CrowdScene s;
        const EntityHandle own = s.Crowd(u8"own");
        const EntityHandle a = s.Crowd(u8"a");
        const EntityHandle gone = s.Crowd(u8"gone");
        const EntityHandle b = s.Crowd(u8"b");
        const EntityHandle bare = s.scene.CreateEntity(u8"no mesh");
        InstancedSkinningComponent& k = s.Skinning(own, skeleton.Get(), ramp.Get(), 4);
        for (const EntityHandle e : {a, gone, bare, b})
            k.targets.PushBack(e);
        s.scene.DestroyEntity(gone);
        s.Frame(0.25f);
        ExpectFedBy(s.Mesh(a), k, "a");
        ExpectFedBy(s.Mesh(b), k, "b");
        ExpectUnfed(s.Mesh(own), "a list leaves the owner out");
        EXPECT_EQ(k.fedMeshes.Size(), 2u);
    }
}

// poseCount is a script's to set: a product past 32 bits, or more poses or matrices than any crowd
// may bake, skips the component with one Warning per value, and the meshes keep their poses.
TEST(InstancedSkinning, OversizedPoseCountsAreRefusedWithOneWarningEach)
{
    RefPtr<fa::Skeleton> two = Chain(2);
    RefPtr<fa::Skeleton> wide = core::MakeRef<fa::Skeleton>(core::DefaultAllocator(), 1025);
    wide->FindRootBones();
    wide->BuildChildIndices();
    RefPtr<fa::AnimationClip> ramp = Ramp();
    struct Case
    {
        const char* name;
        uint32_t poseCount;
        const fa::Skeleton* skeleton;
    };
    const Case cases[] = {
        {"product past 32 bits", 0x80000000u, two.Get()},
        {"more poses than a crowd needs", 1025, two.Get()},
        {"more matrices than the bone pool", 1024, wide.Get()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CrowdScene s;
        const EntityHandle e = s.Crowd(u8"crowd");
        InstancedSkinningComponent& k = s.Skinning(e, c.skeleton, ramp.Get(), 2);
        s.Frame(0.25f);
        ExpectFedBy(s.Mesh(e), k, "fed");
        const uint64_t size = k.bakedPoses.Size();
        const core::Float4x4* const bones = k.bakedPoses.Data();
        animation_test::WarningCount warnings;
        k.poseCount = c.poseCount;
        s.Frame(0.25f);
        s.Frame(0.25f);
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_NE(warnings.lines[0].find(std::to_string(c.poseCount)), std::string::npos) << warnings.lines[0];
        EXPECT_EQ(k.bakedPoses.Size(), size);
        EXPECT_EQ(s.Mesh(e).bones, bones);
        EXPECT_EQ(s.Mesh(e).poseCount, 2u);
        k.poseCount = 0x90000000u;
        s.Frame(0.25f);
        EXPECT_EQ(warnings.lines.size(), 2u) << "a new value warns again";
    }
    RefPtr<fa::Skeleton> fits = Chain(2);
    CrowdScene s;
    InstancedSkinningComponent& k = s.Skinning(s.Crowd(u8"crowd"), fits.Get(), ramp.Get(),
                                               InstancedSkinningComponentManager::kMaxPoseCount);
    s.Frame(0.25f);
    EXPECT_EQ(k.bakedPoses.Size(), 2048u) << "the bound itself bakes";
}

// No mesh keeps views of a component that went or stopped feeding it; a mesh fed since by another
// keeps that. Extraction of the next frame reads every matrix it is handed.
TEST(InstancedSkinning, MeshesForgetPosesOfComponentsThatGoOrDropThem)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> ramp = Ramp();
    enum class How
    {
        Remove,
        DestroyOwner,
        EmptyTargets,
    };
    for (const How how : {How::Remove, How::DestroyOwner, How::EmptyTargets})
    {
        SCOPED_TRACE(int(how));
        CrowdScene s;
        const EntityHandle owner = s.scene.CreateEntity(u8"crowd");
        const EntityHandle a = s.Crowd(u8"a");
        const EntityHandle b = s.Crowd(u8"b");
        const EntityHandle other = s.scene.CreateEntity(u8"other crowd");
        InstancedSkinningComponent& k = s.Skinning(owner, skeleton.Get(), ramp.Get(), 8);
        k.targets.PushBack(a);
        k.targets.PushBack(b);
        s.Frame(0.25f);
        EXPECT_EQ(ExtractAndReadPoses(s.scene), 2);
        // A second crowd takes b over.
        InstancedSkinningComponent& second = s.Skinning(other, skeleton.Get(), ramp.Get(), 4);
        second.targets.PushBack(b);
        s.Frame(0.25f);
        ExpectFedBy(s.Mesh(b), *s.crowds->Get(other), "taken over");
        switch (how)
        {
            case How::Remove: s.crowds->RemoveComponent(owner); break;
            case How::DestroyOwner: s.scene.DestroyEntity(owner); break;
            case How::EmptyTargets:
                s.crowds->Get(owner)->targets.Clear();
                s.Frame(0.25f);
                break;
        }
        ExpectUnfed(s.Mesh(a), "dropped");
        ExpectFedBy(s.Mesh(b), *s.crowds->Get(other), "the other crowd's");
        EXPECT_EQ(ExtractAndReadPoses(s.scene), 1);
        s.Frame(0.25f);
        EXPECT_EQ(ExtractAndReadPoses(s.scene), 1);
    }
}

// Only the two numbers are reflected, set unclamped from values of exactly their type.
TEST(InstancedSkinning, TheReflectionHasPoseCountSpeedAndOf)
{
    engine::animation::RegisterAnimationComponentReflection();
    const core::TypeInfo& type = core::TypeOf<InstancedSkinningComponent>();
    EXPECT_STREQ(type.name, "InstancedSkinningComponent");
    EXPECT_STREQ(type.ns, "rtti::engine::animation");
    EXPECT_EQ(type.dataVersion, 0u);
    ASSERT_EQ(type.attributeCount, 2u);
    EXPECT_STREQ(type.attributes[0].name, "displayName");
    EXPECT_EQ(*static_cast<const core::String*>(type.attributes[0].value.Data()), core::String(u8"Instanced Skinning"));
    EXPECT_STREQ(type.attributes[1].name, "category");
    EXPECT_EQ(*static_cast<const core::String*>(type.attributes[1].value.Data()), core::String(u8"Animation"));
    ASSERT_EQ(type.methodCount, 1u);
    EXPECT_STREQ(type.methods[0].name, "of");
    EXPECT_TRUE(type.methods[0].isStatic);
    ASSERT_EQ(type.propertyCount, 2u);
    EXPECT_STREQ(type.properties[0].name, "poseCount");
    EXPECT_EQ(type.properties[0].type, &core::TypeOf<uint32_t>());
    EXPECT_STREQ(type.properties[1].name, "speed");
    EXPECT_EQ(type.properties[1].type, &core::TypeOf<float>());
    InstancedSkinningComponent c;
    const core::Instance instance(&c, &type);
    EXPECT_TRUE(type.properties[0].set(instance, core::Variant::From(uint32_t(0x80000000u))).IsOk());
    EXPECT_EQ(c.poseCount, 0x80000000u) << "no clamp";
    EXPECT_EQ(type.properties[0].set(instance, core::Variant::From(int32_t(4))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(type.properties[1].set(instance, core::Variant::From(2.5)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(c.speed, 1.0f);
}

// Once baked at its size, a frame allocates nothing: the arrays swap, the lists keep capacity.
TEST(InstancedSkinning, SteadyFramesAllocateNothing)
{
    RefPtr<fa::Skeleton> skeleton = Chain(15);
    RefPtr<fa::AnimationClip> ramp = Ramp();
    CrowdScene s;
    const EntityHandle a = s.Crowd(u8"a");
    const EntityHandle b = s.Crowd(u8"b");
    InstancedSkinningComponent& k = s.Skinning(a, skeleton.Get(), ramp.Get(), 32);
    k.targets.PushBack(a);
    k.targets.PushBack(b);
    s.Frame(0.125f);
    s.Frame(0.125f);
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    const uint64_t before = test::ThreadAllocations();
    s.crowds->OnUpdate(fs::ScenePhase::Animation, 0.125f);
    s.crowds->OnUpdate(fs::ScenePhase::Animation, 0.125f);
    EXPECT_EQ(test::ThreadAllocations(), before);
#endif
    ExpectFedBy(s.Mesh(b), k, "steady");
}
