// The animator systems on scenes without a device: building players when assets resolve, clip
// changes, autoPlay, inactive graphs and entities, the mesh hand-off and its targets, the order of
// the two systems, and that no mesh keeps pointers into a player that is gone (the extraction of
// the next frame reads the mesh's matrices, which ASan checks) or draws with a palette shorter than
// its joints.
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Render/RenderRecordSupport.h"
#include "Support/AllocationCount.h"
#include "Support/AnimationAssets.h"
#include "Engine/Animation/AnimationTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace fs = foundation::scene;
using core::RefPtr;
using engine::animation::AnimationGraphComponent;
using engine::animation::AnimationGraphComponentManager;
using engine::animation::RootMotionMode;
using engine::animation::SkeletalAnimationComponent;
using engine::animation::SkeletalAnimationComponentManager;
using engine::render::MeshComponent;
using engine::render::MeshComponentManager;
using fs::EntityHandle;
using foundation::resource::Ref;

namespace {

constexpr float kDt = 0.125f;

using animation_test::Chain;

// Two seconds sliding the root along x; with `forward`, a root curve walking that far along z.
RefPtr<fa::AnimationClip> Slide(float forward = 0.0f)
{
    return animation_test::RootClip(u8"slide", {0, 0, 0}, {2, 0, 0}, forward);
}

using animation_test::OneState;

// A skinned mesh of one vertex naming `joint`.
RefPtr<foundation::geometry::StaticMesh> SkinnedNaming(uint16_t joint)
{
    RefPtr<foundation::geometry::SkinnedMesh> mesh = core::MakeRef<foundation::geometry::SkinnedMesh>(core::DefaultAllocator());
    foundation::geometry::VertexSkinning v;
    v.joints[1] = joint;
    mesh->skinning.PushBack(v);
    mesh->RecordHighestJoint();
    return RefPtr<foundation::geometry::StaticMesh>(mesh.Get());
}

using animation_test::WarningCount;

struct AnimatedScene
{
    explicit AnimatedScene(bool withMeshes = true)
    {
        if (withMeshes)
            meshes = scene.AddSystem<MeshComponentManager>();
        characters = scene.AddSystem<engine::physics::CharacterComponentManager>();
        engine::animation::AddAnimationSceneManagers(scene);
        graphs = scene.GetSystem<AnimationGraphComponentManager>();
        skeletal = scene.GetSystem<SkeletalAnimationComponentManager>();
    }

    EntityHandle Entity(const char8_t* name, bool mesh = true)
    {
        const EntityHandle e = scene.CreateEntity(name);
        if (mesh && meshes)
            meshes->Add(e);
        return e;
    }
    SkeletalAnimationComponent& Skeletal(EntityHandle e, fa::Skeleton* skeleton, fa::AnimationClip* clip)
    {
        SkeletalAnimationComponent& c = *skeletal->Add(e);
        c.skeleton.SetDirect(RefPtr<fa::Skeleton>(skeleton));
        c.clip.SetDirect(RefPtr<fa::AnimationClip>(clip));
        return c;
    }
    AnimationGraphComponent& Graph(EntityHandle e, fa::Skeleton* skeleton, fa::AnimationGraph* graph)
    {
        AnimationGraphComponent& c = *graphs->Add(e);
        c.skeleton.SetDirect(RefPtr<fa::Skeleton>(skeleton));
        c.graph.SetDirect(RefPtr<fa::AnimationGraph>(graph));
        return c;
    }
    MeshComponent& Mesh(EntityHandle e) { return *meshes->Get(e); }
    fs::EntityRef RefOf(EntityHandle e) { return fs::EntityRef(scene.GetEntityId(e)); }
    void Frame(float dt = kDt) { scene.Update(dt); }

    fs::Scene scene{core::DefaultAllocator(), u8"animated"};
    MeshComponentManager* meshes = nullptr;
    engine::physics::CharacterComponentManager* characters = nullptr;
    AnimationGraphComponentManager* graphs = nullptr;
    SkeletalAnimationComponentManager* skeletal = nullptr;
};

template <typename Player>
void ExpectFedBy(MeshComponent& mesh, Player& player, const char* what)
{
    EXPECT_EQ(mesh.bones, player.GetSkinningMatrices().Data()) << what;
    EXPECT_EQ(mesh.prevBones, player.GetPrevSkinningMatrices().Data()) << what;
    EXPECT_EQ(mesh.boneCount, uint32_t(player.GetSkinningMatrices().Size())) << what;
}

void ExpectUnfed(const MeshComponent& mesh, const char* what)
{
    EXPECT_EQ(mesh.bones, nullptr) << what;
    EXPECT_EQ(mesh.prevBones, nullptr) << what;
    EXPECT_EQ(mesh.boneCount, 0u) << what;
}

// What extraction hands the renderer for the mesh; every matrix it points at is read, so a
// pointer into a freed player fails under ASan.
bool ExtractsSkinned(AnimatedScene& s, EntityHandle e)
{
    foundation::render::MeshRenderData data;
    engine::render::FillMeshRenderData(s.scene, s.Mesh(e), e, data);
    float sum = 0.0f;
    for (uint32_t i = 0; data.bones && i < data.boneCount; ++i)
        sum += data.bones[i].m[3][3] + (data.prevBones ? data.prevBones[i].m[3][3] : 0.0f);
    EXPECT_TRUE(sum == sum);
    return data.bones != nullptr && data.boneCount != 0;
}

// Runs `edit` on the entity's animator, whichever of the two it has.
template <typename Edit>
void EditAnimator(AnimatedScene& s, EntityHandle e, Edit edit)
{
    if (SkeletalAnimationComponent* c = s.skeletal->Get(e))
        edit(*c);
    else
        edit(*s.graphs->Get(e));
}

} // namespace

TEST(AnimationManagers, SystemIdsOrdersAndInstallOrder)
{
    AnimatedScene s;
    EXPECT_EQ(s.skeletal->SerializationTypeId(), core::StringView(u8"skeletal_animation"));
    EXPECT_EQ(s.graphs->SerializationTypeId(), core::StringView(u8"animation_graph"));
    EXPECT_EQ(s.skeletal->UpdateOrder(), 0);
    EXPECT_EQ(s.graphs->UpdateOrder(), -1);
    EXPECT_TRUE(s.skeletal->IsSimulationOnly());
    EXPECT_TRUE(s.graphs->IsSimulationOnly());
    const auto systems = s.scene.Systems();
    int graphAt = -1;
    int skeletalAt = -1;
    for (uint64_t i = 0; i < systems.Size(); ++i)
    {
        if (systems[i] == s.graphs)
            graphAt = int(i);
        if (systems[i] == s.skeletal)
            skeletalAt = int(i);
    }
    ASSERT_GE(graphAt, 0);
    EXPECT_LT(graphAt, skeletalAt);
    EXPECT_EQ(core::TypeOf<SkeletalAnimationComponent>().dataVersion, 2u) << "the reflection is registered";
}

// An asset not there yet leaves the component idle and its meshes untouched; the first frame after
// it arrives builds the player, starts the clip and feeds the mesh. Both systems.
TEST(AnimationManagers, AnAssetThatArrivesLateFeedsNothingUntilReady)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide();
    RefPtr<fa::AnimationGraph> graph = OneState(clip.Get());
    AnimatedScene s;
    const EntityHandle a = s.Entity(u8"skeletal");
    const EntityHandle b = s.Entity(u8"graph");
    SkeletalAnimationComponent& sc = s.Skeletal(a, nullptr, clip.Get());
    AnimationGraphComponent& gc = s.Graph(b, skeleton.Get(), nullptr);
    for (int i = 0; i < 3; ++i)
        s.Frame();
    EXPECT_FALSE(sc.player);
    EXPECT_FALSE(gc.player);
    ExpectUnfed(s.Mesh(a), "skeletal, no skeleton");
    ExpectUnfed(s.Mesh(b), "graph, no graph");

    sc.skeleton.SetDirect(skeleton);
    gc.graph.SetDirect(graph);
    s.Frame();
    ASSERT_TRUE(sc.player);
    ASSERT_TRUE(gc.player);
    EXPECT_EQ(sc.player->CurrentClip(), clip.Get());
    EXPECT_EQ(sc.player->State(), fa::PlaybackState::Playing);
    EXPECT_FLOAT_EQ(sc.player->CurrentTime(), kDt);
    EXPECT_EQ(sc.playerSkeleton.Get(), skeleton.Get());
    EXPECT_EQ(gc.playerGraph.Get(), graph.Get());
    ExpectFedBy(s.Mesh(a), *sc.player, "skeletal");
    ExpectFedBy(s.Mesh(b), *gc.player, "graph");
    EXPECT_EQ(s.Mesh(a).boneCount, 3u);
}

// A clip change restarts at 0 (then startTime); nil starts nothing; a clip again restarts.
TEST(AnimationManagers, ClipChangesRestartPlayback)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> first = Slide();
    RefPtr<fa::AnimationClip> second = Slide();
    for (float startTime : {0.0f, 0.5f})
    {
        SCOPED_TRACE(startTime);
        AnimatedScene s;
        const EntityHandle e = s.Entity(u8"e");
        SkeletalAnimationComponent& c = s.Skeletal(e, skeleton.Get(), first.Get());
        c.startTime = startTime;
        s.Frame();
        s.Frame();
        EXPECT_FLOAT_EQ(c.player->CurrentTime(), startTime + 2 * kDt);

        struct Step
        {
            fa::AnimationClip* clip;
            fa::AnimationClip* playing;
            float time;
        };
        const Step steps[] = {
            {second.Get(), second.Get(), startTime + kDt},
            {nullptr, second.Get(), startTime + 2 * kDt},
            {first.Get(), first.Get(), startTime + kDt},
        };
        for (const Step& step : steps)
        {
            c.clip.SetDirect(RefPtr<fa::AnimationClip>(step.clip));
            s.Frame();
            EXPECT_EQ(c.playerClip.Get(), step.clip);
            EXPECT_EQ(c.player->CurrentClip(), step.playing);
            EXPECT_FLOAT_EQ(c.player->CurrentTime(), step.time);
        }
    }
}

// autoPlay off: the clip is only remembered, yet the player is built, updated and feeds the mesh.
TEST(AnimationManagers, AutoPlayOffStillBuildsAndFeedsThePlayer)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide();
    AnimatedScene s;
    const EntityHandle e = s.Entity(u8"e");
    SkeletalAnimationComponent& c = s.Skeletal(e, skeleton.Get(), clip.Get());
    c.autoPlay = false;
    s.Frame();
    ASSERT_TRUE(c.player);
    EXPECT_EQ(c.playerClip.Get(), clip.Get());
    EXPECT_EQ(c.player->CurrentClip(), nullptr);
    EXPECT_EQ(c.player->State(), fa::PlaybackState::Stopped);
    ExpectFedBy(s.Mesh(e), *c.player, "autoPlay off");

    c.player->Play(clip.Get(), true); // what a script does
    s.Frame();
    EXPECT_FLOAT_EQ(c.player->CurrentTime(), kDt);
}

// An inactive graph gets its player but feeds nothing until activated.
TEST(AnimationManagers, AnInactiveGraphBuildsButFeedsNothing)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide();
    RefPtr<fa::AnimationGraph> graph = OneState(clip.Get());
    AnimatedScene s;
    const EntityHandle e = s.Entity(u8"e");
    AnimationGraphComponent& c = s.Graph(e, skeleton.Get(), graph.Get());
    c.active = false;
    s.Frame();
    s.Frame();
    ASSERT_TRUE(c.player);
    fa::AnimationGraphPlayer* built = c.player.Get();
    ExpectUnfed(s.Mesh(e), "inactive");
    c.active = true;
    s.Frame();
    EXPECT_EQ(c.player.Get(), built) << "activation does not rebuild";
    ExpectFedBy(s.Mesh(e), *c.player, "active");
}

// Deactivating the animator (or an ancestor) zeroes the driven character's walk velocity once.
TEST(AnimationManagers, DeactivatingTheAnimatorStopsItsCharacterOnce)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide(4.0f);
    RefPtr<fa::AnimationGraph> graph = OneState(clip.Get());
    for (bool deactivateParent : {false, true})
    {
        for (bool useGraph : {false, true})
        {
            SCOPED_TRACE(std::string(useGraph ? "graph" : "skeletal") + (deactivateParent ? ", parent" : ", self"));
            AnimatedScene s;
            const EntityHandle root = s.Entity(u8"root", false);
            const EntityHandle e = s.Entity(u8"walker");
            s.scene.SetParent(e, root);
            engine::physics::CharacterComponent& character = *s.characters->Add(e);
            engine::animation::RootMotionRuntime* runtime = nullptr;
            if (useGraph)
            {
                AnimationGraphComponent& c = s.Graph(e, skeleton.Get(), graph.Get());
                c.rootMotion = RootMotionMode::Character;
                runtime = &c.rootMotionRuntime;
            }
            else
            {
                SkeletalAnimationComponent& c = s.Skeletal(e, skeleton.Get(), clip.Get());
                c.rootMotion = RootMotionMode::Character;
                runtime = &c.rootMotionRuntime;
            }
            s.Frame();
            s.Frame();
            EXPECT_NEAR(character.moveVelocity.z, 2.0f, 1e-4f) << "4 units over 2 s";
            EXPECT_TRUE(runtime->characterDriven);

            s.scene.SetActive(deactivateParent ? root : e, false);
            s.Frame();
            EXPECT_EQ(character.moveVelocity.z, 0.0f);
            EXPECT_FALSE(runtime->characterDriven);
            character.moveVelocity.z = 7.0f; // someone else walks it now
            s.Frame();
            EXPECT_EQ(character.moveVelocity.z, 7.0f) << "released once only";
        }
    }
}

// The targets of the hand-off: the own mesh for an empty list; with a list only the listed
// meshes (equal pointers), skipping references to nobody and entities without a mesh.
TEST(AnimationManagers, TheMeshListChoosesTheSkinnedMeshes)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide();
    AnimatedScene s;
    const EntityHandle own = s.Entity(u8"animator");
    const EntityHandle a = s.Entity(u8"a");
    const EntityHandle b = s.Entity(u8"b");
    const EntityHandle bare = s.Entity(u8"no mesh", false);
    SkeletalAnimationComponent& c = s.Skeletal(own, skeleton.Get(), clip.Get());
    s.Frame();
    ExpectFedBy(s.Mesh(own), *c.player, "empty list: own mesh");
    ExpectUnfed(s.Mesh(a), "empty list: a");

    c.meshEntities.PushBack(fs::EntityRef(core::Guid(0xdead, 7)));
    c.meshEntities.PushBack(s.RefOf(a));
    c.meshEntities.PushBack(s.RefOf(bare));
    c.meshEntities.PushBack(s.RefOf(b));
    s.Frame();
    ExpectUnfed(s.Mesh(own), "a list: the own mesh is cleared and left alone");
    ExpectFedBy(s.Mesh(a), *c.player, "a");
    ExpectFedBy(s.Mesh(b), *c.player, "b");
    EXPECT_EQ(s.Mesh(a).bones, s.Mesh(b).bones);
    EXPECT_EQ(s.Mesh(a).prevBones, s.Mesh(b).prevBones);
    EXPECT_EQ(s.Mesh(a).boneCount, s.Mesh(b).boneCount);
}

// Both components on one entity: the graph system runs first, each skins its own list; with both
// lists empty the skeletal system, running second, wins the own mesh.
TEST(AnimationManagers, AnEntityWithBothComponentsRunsTheGraphFirst)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide();
    RefPtr<fa::AnimationGraph> graph = OneState(clip.Get());
    AnimatedScene s;
    const EntityHandle e = s.Entity(u8"both");
    const EntityHandle forGraph = s.Entity(u8"graph mesh");
    const EntityHandle forClip = s.Entity(u8"clip mesh");
    AnimationGraphComponent& g = s.Graph(e, skeleton.Get(), graph.Get());
    SkeletalAnimationComponent& k = s.Skeletal(e, skeleton.Get(), clip.Get());
    s.Frame();
    ExpectFedBy(s.Mesh(e), *k.player, "both lists empty");

    g.meshEntities.PushBack(s.RefOf(forGraph));
    k.meshEntities.PushBack(s.RefOf(forClip));
    s.Frame();
    ExpectFedBy(s.Mesh(forGraph), *g.player, "graph list");
    ExpectFedBy(s.Mesh(forClip), *k.player, "clip list");
    ExpectUnfed(s.Mesh(e), "own mesh");
}

// Without a mesh manager nothing animates, not even root motion.
TEST(AnimationManagers, ASceneWithoutMeshesAnimatesNothing)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide(4.0f);
    RefPtr<fa::AnimationGraph> graph = OneState(clip.Get());
    AnimatedScene s(false);
    const EntityHandle a = s.Entity(u8"a");
    const EntityHandle b = s.Entity(u8"b");
    SkeletalAnimationComponent& k = s.Skeletal(a, skeleton.Get(), clip.Get());
    AnimationGraphComponent& g = s.Graph(b, skeleton.Get(), graph.Get());
    k.rootMotion = RootMotionMode::Entity;
    g.rootMotion = RootMotionMode::Entity;
    s.Frame();
    EXPECT_FALSE(k.player);
    EXPECT_FALSE(g.player);
    EXPECT_EQ(s.scene.GetLocalTransform(a).position, core::Float3(0, 0, 0));
    EXPECT_EQ(s.scene.GetLocalTransform(b).position, core::Float3(0, 0, 0));
}

// Each way a player can go, or a mesh can stop being its target: the next frame's extraction
// reads no freed matrices and the mesh draws unskinned.
TEST(AnimationManagers, NoMeshKeepsPointersIntoAGonePlayer)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide();
    RefPtr<fa::AnimationGraph> graph = OneState(clip.Get());
    struct Case
    {
        const char* name;
        // The change; returns the mesh entity to check. The own entity's mesh is the target first.
        EntityHandle (*change)(AnimatedScene&, EntityHandle animator, EntityHandle listed);
        bool frameAfter; // the check follows a frame
    };
    const Case cases[] = {
        {"skeleton replaced, mesh no longer listed",
         [](AnimatedScene& s, EntityHandle e, EntityHandle listed) {
             EditAnimator(s, e, [&](auto& c) {
                 c.skeleton.SetDirect(Chain(4));
                 c.meshEntities.PushBack(s.RefOf(listed));
             });
             return e;
         },
         true},
        {"component removed",
         [](AnimatedScene& s, EntityHandle e, EntityHandle) {
             s.skeletal->RemoveComponent(e);
             s.graphs->RemoveComponent(e);
             return e;
         },
         false},
        {"animator entity destroyed, mesh elsewhere",
         [](AnimatedScene& s, EntityHandle e, EntityHandle listed) {
             EditAnimator(s, e, [&](auto& c) { c.meshEntities.PushBack(s.RefOf(listed)); });
             s.Frame();
             s.scene.DestroyEntity(e);
             return listed;
         },
         false},
        {"a record read over the component",
         [](AnimatedScene& s, EntityHandle e, EntityHandle) {
             fs::ComponentManagerBase* manager = s.skeletal->Get(e) ? static_cast<fs::ComponentManagerBase*>(s.skeletal)
                                                                    : static_cast<fs::ComponentManagerBase*>(s.graphs);
             const std::string bytes =
                 render_test::WriteWith(true, [&](core::ISerializer& w) { manager->WriteComponent(w, e); });
             EXPECT_EQ(render_test::ReadWith(bytes, true,
                                             [&](core::ISerializer& r) { EXPECT_TRUE(manager->ReadComponent(r, e)); }),
                       core::ErrorCode::Ok);
             return e;
         },
         false},
        {"mesh left the list",
         [](AnimatedScene& s, EntityHandle e, EntityHandle listed) {
             EditAnimator(s, e, [&](auto& c) { c.meshEntities.PushBack(s.RefOf(listed)); });
             return e;
         },
         true},
    };
    for (const Case& test : cases)
    {
        for (bool useGraph : {false, true})
        {
            SCOPED_TRACE(std::string(test.name) + (useGraph ? " (graph)" : " (skeletal)"));
            AnimatedScene s;
            const EntityHandle e = s.Entity(u8"animator");
            const EntityHandle listed = s.Entity(u8"listed");
            if (useGraph)
                s.Graph(e, skeleton.Get(), graph.Get());
            else
                s.Skeletal(e, skeleton.Get(), clip.Get());
            s.Frame();
            ASSERT_TRUE(ExtractsSkinned(s, e));
            const EntityHandle checked = test.change(s, e, listed);
            if (test.frameAfter)
                s.Frame();
            if (!s.scene.IsValid(checked))
                continue;
            EXPECT_FALSE(ExtractsSkinned(s, checked));
        }
    }
}

// A reload replaces the products behind the bound handles while the players run: the next frame
// rebuilds the players on the new products and no mesh, player or component touches the released
// ones (ASan). A product of another type behind the handle counts as missing and holds the player.
TEST(AnimationManagers, AReloadThatReplacesTheProductsRebuildsThePlayers)
{
    using foundation::resource::Proxy;
    using foundation::resource::ResourceHandle;
    RefPtr<ResourceHandle> skeletonHandle = core::MakeRef<ResourceHandle>(core::DefaultAllocator());
    RefPtr<ResourceHandle> clipHandle = core::MakeRef<ResourceHandle>(core::DefaultAllocator());
    RefPtr<ResourceHandle> graphHandle = core::MakeRef<ResourceHandle>(core::DefaultAllocator());
    skeletonHandle->Replace(RefPtr<core::Object>(Chain(3).Get()));
    clipHandle->Replace(RefPtr<core::Object>(Slide().Get()));
    graphHandle->Replace(RefPtr<core::Object>(OneState(static_cast<fa::AnimationClip*>(clipHandle->Get())).Get()));

    AnimatedScene s;
    const EntityHandle a = s.Entity(u8"skeletal");
    const EntityHandle b = s.Entity(u8"graph");
    SkeletalAnimationComponent& k = *s.skeletal->Add(a);
    k.skeleton.Assign(Proxy<fa::Skeleton>(skeletonHandle));
    k.clip.Assign(Proxy<fa::AnimationClip>(clipHandle));
    AnimationGraphComponent& g = *s.graphs->Add(b);
    g.skeleton.Assign(Proxy<fa::Skeleton>(skeletonHandle));
    g.graph.Assign(Proxy<fa::AnimationGraph>(graphHandle));
    s.Frame();
    ASSERT_TRUE(k.player && g.player);
    EXPECT_EQ(k.player->CurrentClip(), clipHandle->Get());

    // The new graph plays the new clip; the old graph and clip go with the old players.
    RefPtr<fa::AnimationClip> newClip = Slide();
    skeletonHandle->Replace(RefPtr<core::Object>(Chain(4).Get()));
    clipHandle->Replace(RefPtr<core::Object>(newClip.Get()));
    graphHandle->Replace(RefPtr<core::Object>(OneState(newClip.Get()).Get()));
    newClip = nullptr;
    s.Frame();
    ASSERT_TRUE(k.player && g.player);
    EXPECT_EQ(k.playerSkeleton.Get(), skeletonHandle->Get());
    EXPECT_EQ(g.playerGraph.Get(), graphHandle->Get());
    EXPECT_EQ(k.player->CurrentClip(), clipHandle->Get());
    EXPECT_FLOAT_EQ(k.player->CurrentTime(), kDt) << "the new clip starts over";
    EXPECT_EQ(s.Mesh(a).boneCount, 4u);
    EXPECT_TRUE(ExtractsSkinned(s, a));
    EXPECT_TRUE(ExtractsSkinned(s, b));

    fa::AnimationPlayer* held = k.player.Get();
    skeletonHandle->Replace(RefPtr<core::Object>(Slide().Get())); // a clip where a skeleton belongs
    s.Frame();
    EXPECT_EQ(k.player.Get(), held) << "held, not rebuilt";
    EXPECT_TRUE(ExtractsSkinned(s, a)) << "the held player's matrices stay valid";
}

// A record read over a component keeps the bindings of the references whose Guid it keeps.
TEST(AnimationManagers, ARecordReadOverAComponentKeepsEqualBindings)
{
    RefPtr<fa::Skeleton> skeleton = Chain(3);
    RefPtr<fa::AnimationClip> clip = Slide();
    AnimatedScene s;
    const EntityHandle e = s.Entity(u8"e");
    SkeletalAnimationComponent& c = s.Skeletal(e, skeleton.Get(), clip.Get());
    c.skeleton.SetAssetGuid(core::Guid(0x11, 1));
    c.clip.SetAssetGuid(core::Guid(0x11, 2));
    SkeletalAnimationComponent written;
    written.skeleton = Ref<fa::Skeleton>(core::Guid(0x11, 1));
    written.clip = Ref<fa::AnimationClip>(core::Guid(0x11, 3));
    written.speed = 2.0f;
    const std::string bytes = render_test::WriteWith(true, [&](core::ISerializer& w) {
        core::BeginVersionedPayload(w, core::TypeOf<SkeletalAnimationComponent>());
        Serialize(w, written);
        w.PopVersionScope();
    });
    EXPECT_EQ(render_test::ReadWith(bytes, true, [&](core::ISerializer& r) { EXPECT_TRUE(s.skeletal->ReadComponent(r, e)); }),
              core::ErrorCode::Ok);
    SkeletalAnimationComponent& read = *s.skeletal->Get(e);
    EXPECT_EQ(read.skeleton.Get(), skeleton.Get()) << "same Guid";
    EXPECT_EQ(read.clip.Get(), nullptr) << "another Guid";
    EXPECT_EQ(read.speed, 2.0f);
}

// A mesh naming a joint past the palette stays unskinned with one Warning; one within it is skinned.
TEST(AnimationManagers, AMeshWhoseJointsPassThePaletteStaysUnskinned)
{
    RefPtr<fa::Skeleton> skeleton = Chain(15);
    RefPtr<fa::AnimationClip> clip = Slide();
    AnimatedScene s;
    const EntityHandle animator = s.Entity(u8"animator", false);
    const EntityHandle wide = s.Entity(u8"wide");
    const EntityHandle fits = s.Entity(u8"fits");
    s.Mesh(wide).mesh.SetDirect(SkinnedNaming(20));
    s.Mesh(fits).mesh.SetDirect(SkinnedNaming(14));
    SkeletalAnimationComponent& c = s.Skeletal(animator, skeleton.Get(), clip.Get());
    c.meshEntities.PushBack(s.RefOf(wide));
    c.meshEntities.PushBack(s.RefOf(fits));
    WarningCount warnings;
    for (int i = 0; i < 3; ++i)
        s.Frame();
    EXPECT_FALSE(ExtractsSkinned(s, wide));
    EXPECT_TRUE(ExtractsSkinned(s, fits));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_NE(warnings.lines[0].find("'wide'"), std::string::npos) << warnings.lines[0];
    EXPECT_NE(warnings.lines[0].find("20"), std::string::npos) << warnings.lines[0];
    EXPECT_NE(warnings.lines[0].find("15"), std::string::npos) << warnings.lines[0];
}

// A clip change the player does not follow (autoPlay off, or the new clip not resolved) leaves the
// player on the old clip while the component lets it go: once the resource manager has dropped its
// product too, the player's own reference is the only one, and ten more frames sample the old
// clip's pose (ASan sees any read of a released clip).
TEST(AnimationManagers, ThePlayerHoldsTheClipItSamplesAfterTheComponentLetsGo)
{
    const struct
    {
        const char* what;
        bool autoPlay;
        bool newClipResolves;
    } cases[] = {
        {"autoPlay off", false, true},
        {"the new clip not resolved", true, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        test::AnimationAssets assets{false};
        fa::SkeletonFactory skeletons{core::DefaultAllocator()};
        fa::AnimationClipFactory clips{core::DefaultAllocator()};
        foundation::resource::ResourceManager resources{core::DefaultAllocator(), *assets.db, nullptr};
        resources.AddFactory(&skeletons);
        resources.AddFactory(&clips);
        const core::Guid oldId = assets.AddClip("old", *Slide())->Id();
        const core::Guid newId =
            k.newClipResolves
                ? assets.AddClip("new", *animation_test::RootClip(u8"new", {0, 5, 0}, {0, 5, 0}, 0.0f))->Id()
                : core::Guid(0x5eed, 0xab5e);
        RefPtr<fa::Skeleton> skeleton = Chain(3);

        AnimatedScene s;
        const EntityHandle e = s.Entity(u8"e");
        SkeletalAnimationComponent& c = *s.skeletal->Add(e);
        c.skeleton.SetDirect(skeleton);
        c.clip.SetAssetGuid(oldId);
        c.clip.Bind(resources);
        s.Frame();
        ASSERT_TRUE(c.player);
        const fa::AnimationClip* old = c.player->CurrentClip();
        ASSERT_NE(old, nullptr);

        c.autoPlay = k.autoPlay;
        c.clip.SetAssetGuid(newId);
        c.clip.Bind(resources);
        s.Frame();
        ASSERT_EQ(c.clip.Get() != nullptr, k.newClipResolves);
        ASSERT_NE(c.playerClip.Get(), old);
        ASSERT_EQ(c.player->CurrentClip(), old) << "nothing played the new clip";
        ASSERT_TRUE(resources.Flush(oldId));
        for (int i = 0; i < 8; ++i)
            resources.CollectGarbage();
        EXPECT_EQ(old->RefCount(), 1) << "only the player holds the old clip";

        for (int frame = 0; frame < 10; ++frame)
        {
            s.Frame();
            ASSERT_EQ(c.player->CurrentClip(), old);
            c.player->Evaluate();
            const core::Float3 root = c.player->GetLocalPoses()[0].position;
            EXPECT_NEAR(root.x, c.player->CurrentTime(), 1e-4f) << "frame " << frame;
            EXPECT_EQ(root.y, 0.0f) << "frame " << frame;
            EXPECT_TRUE(ExtractsSkinned(s, e));
        }
        c.player->Stop();
        EXPECT_EQ(c.player->CurrentClip(), nullptr);
    }
}

// Steady frames allocate nothing: players exist, lists keep their capacity.
TEST(AnimationManagers, SteadyFramesAllocateNothing)
{
    RefPtr<fa::Skeleton> skeleton = Chain(15);
    RefPtr<fa::AnimationClip> clip = Slide();
    RefPtr<fa::AnimationGraph> graph = OneState(clip.Get());
    AnimatedScene s;
    const EntityHandle a = s.Entity(u8"a");
    const EntityHandle b = s.Entity(u8"b");
    const EntityHandle m = s.Entity(u8"m");
    s.Skeletal(a, skeleton.Get(), clip.Get()).meshEntities.PushBack(s.RefOf(m));
    s.Graph(b, skeleton.Get(), graph.Get());
    s.Frame();
    s.Frame();
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    const uint64_t before = test::ThreadAllocations();
    s.skeletal->OnUpdate(fs::ScenePhase::Animation, kDt);
    s.graphs->OnUpdate(fs::ScenePhase::Animation, kDt);
    EXPECT_EQ(test::ThreadAllocations(), before);
#endif
    EXPECT_NE(s.Mesh(m).bones, nullptr);
}
