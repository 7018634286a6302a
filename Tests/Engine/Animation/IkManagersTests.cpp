// The inverse kinematics systems on scenes without a device, with real animators on generated
// rigs: where a component finds its animator, resolving bone names (every reason text byte for
// byte), filling targets in model space, fading, the modifier's place in the animator's stack,
// planting feet on analytic ground, and that no stack keeps a modifier that is gone (ASan).
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/IkManagers.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/Animation/IkMath.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Animation/AnimationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ik_manager_tests {

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace fs = foundation::scene;
using core::RefPtr;
using engine::animation::AimIkComponent;
using engine::animation::AimIkComponentManager;
using engine::animation::AnimationGraphComponent;
using engine::animation::AnimationGraphComponentManager;
using engine::animation::FootIkComponent;
using engine::animation::FootIkComponentManager;
using engine::animation::IkModifier;
using engine::animation::IkStatus;
using engine::animation::SkeletalAnimationComponent;
using engine::animation::SkeletalAnimationComponentManager;
using engine::animation::TwoBoneIkComponent;
using engine::animation::TwoBoneIkComponentManager;
using fa::ik::Position;
using fa::ik::TransformPoint;
using fs::EntityHandle;

namespace {

// At this step a fade of 0.2 seconds moves a weight by 0.05 / 0.2 = 0.25 per frame, which is where
// the quarter steps in WeightsFade come from.
constexpr float kDt = 0.05f;

// One bone of a test rig. The parent is an index into the same list, with -1 for a root, and the
// position is relative to that parent, so Hand at (1, 0, 0) under Fore and Upper ends up at (2, 1,
// 0) in model space.
struct BoneSpec
{
    const char8_t* name;
    int parent;
    core::Float3 position;
};

// Builds a skeleton whose bone indices are the positions in the list, so tests can address a bone
// by a plain number. Rotation and scale of the bind poses stay at their defaults.
RefPtr<fa::Skeleton> Rig(std::initializer_list<BoneSpec> bones)
{
    RefPtr<fa::Skeleton> s = core::MakeRef<fa::Skeleton>(core::DefaultAllocator(), int(bones.size()));
    uint64_t i = 0;
    for (const BoneSpec& b : bones)
    {
        fa::Bone& bone = s->Bones()[i++];
        bone.name = b.name;
        bone.parent = b.parent;
        bone.bindPose.position = b.position;
    }
    // The name map, roots, child indices and inverse bind poses are derived from the bones, so
    // they have to be built after the loop has filled in the names, parents and bind poses.
    s->BuildNameMap();
    s->FindRootBones();
    s->BuildChildIndices();
    s->ComputeInverseBindPoses();
    return s;
}

// An arm of reach 2 from the shoulder at (0, 1, 0), a branch beside it (Side) and one below the
// upper arm beside the forearm (Elbow2).
RefPtr<fa::Skeleton> ArmRig()
{
    // At rest the shoulder is at (0, 1, 0), the elbow at (1, 1, 0) and the hand at (2, 1, 0). Side
    // and Elbow2 exist for ResolveRows: Side shares no bone of the arm above it except Root, while
    // Elbow2 hangs from Upper but not from Fore.
    return Rig({{u8"Root", -1, {0, 0, 0}},
                {u8"Upper", 0, {0, 1, 0}},
                {u8"Fore", 1, {1, 0, 0}},
                {u8"Hand", 2, {1, 0, 0}},
                {u8"Side", 0, {0, 0.5f, 0}},
                {u8"Elbow2", 1, {0, 0.3f, 0}}});
}
// Index of Hand in the list ArmRig passes to Rig. Reordering or inserting bones there must change
// this number too.
constexpr int kHand = 3;

// Hips one unit up, two legs of knees bent a little forward, feet on the animation's ground.
RefPtr<fa::Skeleton> Legs()
{
    // The feet rest at y = 1 - 0.5 - 0.5 = 0. With the 0.08 bend each segment is about 0.506 long,
    // so a leg can stretch to about 1.013 against a rest distance of 1. That leaves hardly any
    // slack, and ground 0.2 lower can be reached only by dropping the hips.
    return Rig({{u8"Hips", -1, {0, 1, 0}},
                {u8"ThighL", 0, {-0.2f, 0, 0}},
                {u8"ShinL", 1, {0, -0.5f, 0.08f}},
                {u8"FootL", 2, {0, -0.5f, -0.08f}},
                {u8"ThighR", 0, {0.2f, 0, 0}},
                {u8"ShinR", 4, {0, -0.5f, 0.08f}},
                {u8"FootR", 5, {0, -0.5f, -0.08f}}});
}

// Two seconds of the root at `root`; with `forward`, root motion walking that far along z.
RefPtr<fa::AnimationClip> Still(float forward = 0.0f, core::Float3 root = {})
{
    // The same position is passed twice, so the root pose does not change over the clip and any
    // movement comes from root motion alone.
    return animation_test::RootClip(u8"still", root, root, forward);
}

using animation_test::OneState;

using Warnings = animation_test::WarningCount;

// Ground below vertical probes: a height and a normal for each (x, z).
class Ground final : public fs::SceneSystem, public fs::ISceneRayQuery
{
public:
    // Flat is height 0 everywhere, StepDownRight drops to -0.2 where x is above 0, and Slope45 is
    // the plane y = -x, falling toward the right foot.
    enum class Shape { Flat, StepDownRight, Slope45 };
    explicit Ground(Shape shape) : m_shape(shape) {}
    // This is how the scene's ray query is found. FeetPlantOnTheGround checks that the modifier
    // holds this very object, and FillRows checks that it holds null in a scene without such a
    // system.
    fs::ISceneRayQuery* AsRayQuery() override { return this; }
    bool CastRay(core::Float3 origin, core::Float3 direction, float maxDistance, uint32_t, fs::SceneRayHit& hit) override
    {
        // Counted before the hit is decided, so misses count as probes too.
        ++casts;
        // The distance below is a plain difference of heights, which is right only for a ray
        // pointing straight down.
        EXPECT_NEAR(direction.y, -1.0f, 1e-5f);
        float h = 0.0f;
        core::Float3 n{0, 1, 0};
        if (m_shape == Shape::StepDownRight && origin.x > 0.0f)
            h = -0.2f;
        if (m_shape == Shape::Slope45)
        {
            // The left foot at x = -0.2 gets ground at 0.2 and the right foot at x = 0.2 gets
            // ground at -0.2.
            h = -origin.x;
            n = core::Normalized(core::Float3{1, 1, 0});
        }
        const float distance = origin.y - h;
        // An origin under the surface gives a negative distance and counts as a miss, as does
        // ground beyond the ray's length. A miss leaves the caller's hit untouched.
        if (distance < 0.0f || distance > maxDistance)
            return false;
        hit.distance = distance;
        hit.point = {origin.x, h, origin.z};
        hit.normal = n;
        return true;
    }
    // Read by FeetPlantOnTheGround to prove how many probes a run made.
    int casts = 0;

private:
    Shape m_shape;
};

// A scene with the animation and IK systems installed, plus helpers to place entities and
// components. The manager pointers are borrowed from the scene. Helpers that add a component
// return a reference into a manager, so tests fetch it again through Arm or Get once frames have
// run or components were removed.
struct IkScene
{
    IkScene()
    {
        scene.AddSystem<engine::render::MeshComponentManager>();
        engine::animation::AddAnimationSceneManagers(scene);
        graphs = scene.GetSystem<AnimationGraphComponentManager>();
        skeletal = scene.GetSystem<SkeletalAnimationComponentManager>();
        twoBone = scene.GetSystem<TwoBoneIkComponentManager>();
        aim = scene.GetSystem<AimIkComponentManager>();
        foot = scene.GetSystem<FootIkComponentManager>();
    }

    // A null parent leaves the entity at the top of the scene. The position is set after the
    // parent, so it is the final local position under that parent.
    EntityHandle Entity(const char8_t* name, EntityHandle parent = {}, core::Float3 at = {})
    {
        const EntityHandle e = scene.CreateEntity(name);
        if (!parent.IsNull())
            scene.SetParent(e, parent);
        scene.SetLocalPosition(e, at);
        return e;
    }
    // The raw pointers are wrapped in new RefPtrs, so the component holds its own reference and
    // one skeleton or clip can serve several animators and scenes.
    SkeletalAnimationComponent& Animator(EntityHandle e, fa::Skeleton* skeleton, fa::AnimationClip* clip)
    {
        SkeletalAnimationComponent& c = *skeletal->Add(e);
        c.skeleton.SetDirect(RefPtr<fa::Skeleton>(skeleton));
        c.clip.SetDirect(RefPtr<fa::AnimationClip>(clip));
        return c;
    }
    // Sets up the rig's arm with no fade, so the weight is at its goal in the first frame the
    // component resolves. Without a target the reference stays empty and the solve reaches for the
    // component's own entity.
    TwoBoneIkComponent& ArmIk(EntityHandle e, fs::EntityHandle target = {})
    {
        TwoBoneIkComponent& c = *twoBone->Add(e);
        c.startBone = u8"Upper";
        c.midBone = u8"Fore";
        c.endBone = u8"Hand";
        c.fadeSeconds = 0.0f;
        if (!target.IsNull())
            c.target = RefOf(target);
        return c;
    }
    // An entity animated by the arm rig standing still.
    EntityHandle Animated(const char8_t* name, core::Float3 at = {})
    {
        const EntityHandle e = Entity(name, {}, at);
        Animator(e, arm.Get(), clip.Get());
        return e;
    }
    // The reference is made from the entity's id, so a component can keep it after the entity is
    // destroyed. It needs a live entity at the time of the call.
    fs::EntityRef RefOf(EntityHandle e) { return fs::EntityRef(scene.GetEntityId(e)); }
    // Animators build their players after the IK systems ran, so a component added with its
    // animator is Pending for one frame.
    void Frame(float dt = kDt) { scene.Update(dt); }
    // The two-bone component of `e` (which moves when others are removed).
    TwoBoneIkComponent& Arm(EntityHandle e) { return *twoBone->Get(e); }
    // Dereferences the player, so the animator must have gone through a frame first. Call it after
    // at least one Frame.
    fa::PoseModifierStack& Stack(EntityHandle animator) { return skeletal->Get(animator)->player->Modifiers(); }
    // Where the pose as last evaluated puts `bone`, in world space.
    core::Float3 World(EntityHandle animator, int bone)
    {
        // The stack's pose is in model space. The animator's current world matrix takes it to
        // world space, so the result includes any root motion applied to the entity in the same
        // frame.
        return TransformPoint(Position(Stack(animator).Model().At(bone)), scene.ComposeWorldMatrix(animator));
    }

    // The rig and clip are declared before the scene, so they are destroyed after it and outlive
    // the components that use them.
    RefPtr<fa::Skeleton> arm = ArmRig();
    RefPtr<fa::AnimationClip> clip = Still();
    fs::Scene scene{core::DefaultAllocator(), u8"ik"};
    AnimationGraphComponentManager* graphs = nullptr;
    SkeletalAnimationComponentManager* skeletal = nullptr;
    TwoBoneIkComponentManager* twoBone = nullptr;
    AimIkComponentManager* aim = nullptr;
    FootIkComponentManager* foot = nullptr;
};

bool Near(core::Float3 a, core::Float3 b, float tolerance) { return core::Distance(a, b) <= tolerance; }

} // namespace

TEST(IkManagers, SystemIdsOrdersAndInstallOrder)
{
    IkScene s;
    EXPECT_EQ(s.twoBone->SerializationTypeId(), core::StringView(u8"two_bone_ik"));
    EXPECT_EQ(s.aim->SerializationTypeId(), core::StringView(u8"aim_ik"));
    EXPECT_EQ(s.foot->SerializationTypeId(), core::StringView(u8"foot_ik"));
    // The IK systems come before both kinds of animator, and this list is compared with the
    // scene's order after other systems are filtered out, so unrelated systems may sit in between.
    const fs::SceneSystem* expected[] = {s.twoBone, s.aim, s.foot, s.graphs, s.skeletal};
    std::vector<const fs::SceneSystem*> order;
    for (fs::SceneSystem* system : s.scene.Systems())
        for (const fs::SceneSystem* e : expected)
            if (system == e)
                order.push_back(system);
    EXPECT_EQ(order, std::vector<const fs::SceneSystem*>(std::begin(expected), std::end(expected)));
    // The casts give the three managers one common type for the list. An IK system has to update
    // ahead of the animators, since its modifier must be in the stack with fresh targets when the
    // pose is evaluated.
    for (fs::ComponentManagerBase* m : {static_cast<fs::ComponentManagerBase*>(s.twoBone),
                                        static_cast<fs::ComponentManagerBase*>(s.aim),
                                        static_cast<fs::ComponentManagerBase*>(s.foot)})
    {
        EXPECT_EQ(m->UpdateOrder(), -2);
        EXPECT_TRUE(m->IsSimulationOnly());
        EXPECT_TRUE(m->IsSerializable());
    }
}

// Where a component finds its animator: on its entity, above it, the one below it; several below
// is an error logged once, and an ancestor wins over any below.
TEST(IkManagers, TheAnimatorSearch)
{
    RefPtr<fa::Skeleton> arm = ArmRig();
    RefPtr<fa::AnimationClip> clip = Still();
    // Where the IK entity sits relative to the animators A and B.
    enum Place { OnAnimator, BelowAnimator, AboveOne, AboveTwo, BelowOneAboveAnother, Nowhere };
    struct Row
    {
        Place place;
        const char* expectAnimator; // null: NoAnimator
        const char* warning;
    } rows[] = {
        {OnAnimator, "A", nullptr},
        {BelowAnimator, "A", nullptr},
        {AboveOne, "A", nullptr},
        {AboveTwo, nullptr,
         "inverse kinematics on 'IK' is off: nothing animated at or above it and several below: put it on or under one model"},
        {BelowOneAboveAnother, "A", nullptr},
        {Nowhere, nullptr, "inverse kinematics on 'IK' is off: no animation graph or skeletal animation at, above or below it"},
    };
    for (const Row& row : rows)
    {
        // A fresh scene and warning counter per row, so that one row's logged failure cannot hide
        // or add to another's.
        IkScene s;
        Warnings warnings;
        EntityHandle a = s.Entity(u8"A");
        EntityHandle ik;
        switch (row.place)
        {
        // IK and animator share one entity here, so it is renamed to match the name that warnings
        // would use.
        case OnAnimator: ik = a; s.scene.SetEntityName(a, u8"IK"); break;
        case BelowAnimator: ik = s.Entity(u8"IK", a); break;
        // The animator is a grandchild through mid, so a search of direct children alone would not
        // find it.
        case AboveOne: ik = s.Entity(u8"IK"); s.scene.SetParent(a, s.Entity(u8"mid", ik)); break;
        // A is a direct child and B a grandchild. The nearer one does not win: two candidates
        // below are ambiguous at whatever depth they lie.
        case AboveTwo:
            ik = s.Entity(u8"IK");
            s.scene.SetParent(a, ik);
            s.Animator(s.Entity(u8"B", s.Entity(u8"deeper", ik)), arm.Get(), clip.Get());
            break;
        // B lies below the IK entity and A above it. A must be chosen without a warning, as the
        // count below matters only when nothing is found at or above.
        case BelowOneAboveAnother:
            ik = s.Entity(u8"IK", a);
            s.Animator(s.Entity(u8"B", ik), arm.Get(), clip.Get());
            break;
        case Nowhere: ik = s.Entity(u8"IK"); break;
        }
        // In the Nowhere row A still exists but carries no animator and is unrelated to the IK
        // entity.
        if (row.place != Nowhere)
            s.Animator(a, arm.Get(), clip.Get());
        s.ArmIk(ik);
        // One frame for the animators to build their players, one to resolve, and one more to show
        // that a failure is not logged again.
        for (int i = 0; i < 3; ++i)
            s.Frame();
        const TwoBoneIkComponent& c = s.Arm(ik);
        if (row.expectAnimator)
        {
            EXPECT_EQ(c.runtime.status, IkStatus::Active) << row.place;
            EXPECT_EQ(c.runtime.animator, a) << row.place;
            EXPECT_TRUE(c.runtime.attached) << row.place;
            EXPECT_TRUE(s.Stack(a).Contains(c.runtime.modifier.Get())) << row.place;
            EXPECT_TRUE(warnings.lines.empty()) << row.place;
        }
        else
        {
            EXPECT_EQ(c.runtime.status, IkStatus::NoAnimator) << row.place;
            EXPECT_FALSE(c.runtime.attached) << row.place;
            // The whole list is compared, so a repeated warning fails as surely as a wrong text.
            EXPECT_EQ(warnings.lines, std::vector<std::string>{row.warning}) << row.place;
        }
    }
}

// The graph's player takes the modifier on an entity with both animators; model space is the
// first live mesh entity, else the animator's own entity.
TEST(IkManagers, TheGraphWinsAndModelSpaceFollowsTheMeshList)
{
    RefPtr<fa::Skeleton> arm = ArmRig();
    RefPtr<fa::AnimationClip> clip = Still();
    RefPtr<fa::AnimationGraph> graph = OneState(clip.Get());
    IkScene s;
    EntityHandle a = s.Entity(u8"A", {}, {3, 0, 0});
    EntityHandle mesh = s.Entity(u8"mesh", a, {0, 0, 2});
    SkeletalAnimationComponent& skeletal = s.Animator(a, arm.Get(), clip.Get());
    AnimationGraphComponent& g = *s.graphs->Add(a);
    g.skeleton.SetDirect(RefPtr<fa::Skeleton>(arm.Get()));
    g.graph.SetDirect(RefPtr<fa::AnimationGraph>(graph.Get()));
    // The reference is taken while the entity lives and the entity is destroyed afterwards, which
    // leaves a stale entry at the front of the mesh list.
    EntityHandle gone = s.Entity(u8"gone");
    g.meshEntities.PushBack(s.RefOf(gone));
    s.scene.DestroyEntity(gone);
    s.ArmIk(s.Entity(u8"IK", a));
    s.Frame();
    EXPECT_EQ(s.twoBone->Components()[0].runtime.status, IkStatus::Pending) << "no player yet";
    s.Frame();
    // The modifier is held through a raw pointer from here on. The component keeps the same
    // modifier over the following frames, so its matrices can be read again after each Frame.
    IkModifier* m = s.twoBone->Components()[0].runtime.modifier.Get();
    EXPECT_TRUE(g.player->Modifiers().Contains(m));
    EXPECT_FALSE(skeletal.player->Modifiers().Contains(m));
    // The only listed mesh is gone, so model space falls back to the animator's own entity at (3,
    // 0, 0).
    EXPECT_TRUE(m->modelToWorld == s.scene.ComposeWorldMatrix(a)) << "only stale mesh entities";

    // The live mesh entity goes in behind the stale one. The fill must skip the first entry and
    // use this one, whose world position is (3, 0, 2).
    g.meshEntities.PushBack(s.RefOf(mesh));
    s.Frame();
    EXPECT_TRUE(m->modelToWorld == s.scene.ComposeWorldMatrix(mesh));
    EXPECT_TRUE(m->worldToModel == core::Inverse(s.scene.ComposeWorldMatrix(mesh)));
}

// The weight fades toward its clamped goal at dt / fadeSeconds per frame, and the modifier is in
// the stack exactly while the weight is above 0.
TEST(IkManagers, WeightsFade)
{
    RefPtr<fa::Skeleton> arm = ArmRig();
    RefPtr<fa::AnimationClip> clip = Still();
    // The expected weight after each successive frame. A weight of 1.7 is clamped to 1 and fades
    // like 1, 0.5 arrives on the second frame and stays, and -0.3 is clamped to 0 and so does not
    // attach at all. A fade time of 0 jumps straight to the goal instead of dividing by it.
    struct Row
    {
        float weight, fadeSeconds;
        std::vector<float> in;
    } rows[] = {
        {1.0f, 0.2f, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}},
        {1.0f, 0.0f, {1.0f, 1.0f}},
        {1.7f, 0.2f, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}},
        {0.5f, 0.2f, {0.25f, 0.5f, 0.5f}},
        {-0.3f, 0.2f, {0.0f, 0.0f, 0.0f}},
    };
    for (const Row& row : rows)
    {
        IkScene s;
        EntityHandle a = s.Entity(u8"A");
        s.Animator(a, arm.Get(), clip.Get());
        s.Frame(); // the animator builds its player after the IK systems ran: a first frame is Pending
        EntityHandle ik = s.Entity(u8"IK", a);
        TwoBoneIkComponent& c = s.ArmIk(ik);
        c.weight = row.weight;
        c.fadeSeconds = row.fadeSeconds;
        for (float expected : row.in)
        {
            s.Frame();
            // Fetched again for each frame, because a reference into the manager is not meant to
            // be kept.
            const TwoBoneIkComponent& now = s.Arm(ik);
            EXPECT_NEAR(now.runtime.weight, expected, 1e-6f) << row.weight << " " << row.fadeSeconds;
            EXPECT_EQ(bool(now.runtime.attached), expected > 0.0f);
            EXPECT_EQ(s.Stack(a).Contains(now.runtime.modifier.Get()), expected > 0.0f);
            if (expected > 0.0f)
            {
                // The solver must get the faded weight and not the one set on the component.
                EXPECT_FLOAT_EQ(now.runtime.modifier->twoBone.weight, expected);
            }
        }
        // Fading out is checked just for the rows that reached 1 gradually. The others would need
        // a different series of expected values.
        if (row.weight < 1.0f || row.fadeSeconds == 0.0f)
            continue;
        // Switching the component off changes the goal to 0 and leaves the modifier attached until
        // the weight gets there, so the arm eases back instead of snapping.
        s.Arm(ik).active = false;
        for (float expected : {0.75f, 0.5f, 0.25f, 0.0f})
        {
            s.Frame();
            EXPECT_NEAR(s.Arm(ik).runtime.weight, expected, 1e-6f);
            EXPECT_EQ(s.Stack(a).Contains(s.Arm(ik).runtime.modifier.Get()), expected > 0.0f);
            // The status tells whether the component resolved, not whether it has an effect, so it
            // stays Active even at weight 0.
            EXPECT_EQ(s.Arm(ik).runtime.status, IkStatus::Active);
        }
    }
}

// A resolved component keeps its bones until the skeleton changes; a failing name fails silently
// after its one warning and works the frame it is fixed; a failure that comes back after the
// component worked is logged again.
TEST(IkManagers, ResolvesAgainOnlyForANewSkeletonOrAfterAFailure)
{
    RefPtr<fa::Skeleton> arm = ArmRig();
    RefPtr<fa::AnimationClip> clip = Still();
    IkScene s;
    Warnings warnings;
    EntityHandle a = s.Entity(u8"A");
    SkeletalAnimationComponent& animator = s.Animator(a, arm.Get(), clip.Get());
    EntityHandle ik = s.Entity(u8"IK", a);
    s.ArmIk(ik);
    s.Frame();
    s.Frame();
    ASSERT_EQ(s.Arm(ik).runtime.status, IkStatus::Active);
    // A name the rig does not have. The bones were resolved already, so the component goes on
    // using the stored indices.
    s.Arm(ik).endBone = u8"Hnad";
    s.Frame();
    EXPECT_EQ(s.Arm(ik).runtime.status, IkStatus::Active) << "a rename alone resolves nothing";
    EXPECT_EQ(s.Arm(ik).runtime.modifier->chain.end, kHand);

    // A second skeleton with the same bones. It is a new object, and that is enough to make the
    // component resolve again and meet the bad name.
    RefPtr<fa::Skeleton> other = ArmRig();
    animator.skeleton.SetDirect(RefPtr<fa::Skeleton>(other.Get()));
    // The first frame still sees the old player, the later ones fail to resolve. Several failing
    // frames must leave a single warning.
    for (int i = 0; i < 3; ++i)
        s.Frame();
    EXPECT_EQ(s.Arm(ik).runtime.status, IkStatus::MissingBone);
    EXPECT_FALSE(s.Arm(ik).runtime.attached);
    const std::string missing = "inverse kinematics on 'IK' is off: no bone named 'Hnad' in its animator's skeleton";
    EXPECT_EQ(warnings.lines, std::vector<std::string>{missing});

    // A failed component tries again each frame, so correcting the name works in the next one
    // without touching the skeleton.
    s.Arm(ik).endBone = u8"Hand";
    s.Frame();
    EXPECT_EQ(s.Arm(ik).runtime.status, IkStatus::Active);
    EXPECT_TRUE(s.Stack(a).Contains(s.Arm(ik).runtime.modifier.Get()));

    // Worked, failed, worked, failed: two warnings of the same reason.
    s.Arm(ik).endBone = u8"Hnad";
    // A second skeleton change is needed to make the working component look at its names again.
    animator.skeleton.SetDirect(RefPtr<fa::Skeleton>(arm.Get()));
    s.Frame();
    s.Frame(); // the player is rebuilt after the IK systems ran
    // The success in between cleared the memory of the first warning, so the same text is logged a
    // second time.
    EXPECT_EQ(warnings.lines, (std::vector<std::string>{missing, missing}));
}

// A bone name from content cannot forge a log line.
TEST(IkManagers, WarningsEscapeContentNames)
{
    IkScene s;
    Warnings warnings;
    EntityHandle a = s.Animated(u8"A");
    s.ArmIk(s.Entity(u8"I\nK", a)).midBone = u8"Fo\nre";
    s.Frame();
    s.Frame();
    // The literal's double backslash stands for a backslash and the letter n in the log, so a line
    // break inside an entity or bone name cannot split the message into two lines.
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{"inverse kinematics on 'I\\nK' is off: no bone named 'Fo\\nre' in its animator's skeleton"});
}

// Records where the hand is when its turn comes.
class HandProbe final : public fa::IPoseModifier
{
public:
    // Reads the model pose without changing it. What it sees depends on its order in the stack:
    // modifiers that ran before it are included, later ones are not.
    void Apply(const fa::Skeleton&, core::Span<core::Transform>, fa::ModelPoseCache& model) override
    {
        seen = Position(model.At(kHand));
    }
    core::Float3 seen;
};

// Changing the order re-inserts the modifier in the same frame; moving the entity under another
// animator moves the modifier there in the same frame.
TEST(IkManagers, OrderChangesAndNewAnimatorsTakeEffectInTheSameFrame)
{
    IkScene s;
    EntityHandle a = s.Animated(u8"A");
    EntityHandle b = s.Animated(u8"B", {10, 0, 0});
    // From the shoulder at (0, 1, 0) this is (1.2, 1, 0.5) away, about 1.64, which is inside the
    // arm's reach of 2.
    EntityHandle target = s.Entity(u8"target", {}, {1.2f, 2.0f, 0.5f});
    EntityHandle ik = s.Entity(u8"IK", a);
    s.ArmIk(ik, target);
    s.Frame();
    s.Frame();
    HandProbe probe;
    // The arm's order was left at its default, which sorts before 1, so the probe runs after the
    // solve.
    s.Stack(a).Add(&probe, 1);
    s.Frame();
    EXPECT_TRUE(Near(probe.seen, {1.2f, 2.0f, 0.5f}, 0.002f)) << "the solve ran first";
    s.Arm(ik).order = 2;
    s.Frame();
    EXPECT_TRUE(Near(probe.seen, {2, 1, 0}, 1e-5f)) << "the probe now sees the animated hand";
    // The probe missed the solve, but the finished pose still has it. The solve moved within the
    // stack and did not drop out.
    EXPECT_TRUE(Near(s.World(a, kHand), {1.2f, 2.0f, 0.5f}, 0.002f));
    // The stack keeps a plain pointer to the probe, and the probe is a local destroyed before the
    // scene, so it has to be taken out by hand.
    s.Stack(a).Remove(&probe);

    s.scene.SetParent(ik, b);
    s.Frame();
    const TwoBoneIkComponent& c = s.Arm(ik);
    EXPECT_EQ(c.runtime.animator, b);
    EXPECT_FALSE(s.Stack(a).Contains(c.runtime.modifier.Get()));
    EXPECT_TRUE(s.Stack(b).Contains(c.runtime.modifier.Get()));
    // B stands unrotated at x = 10, so the world target becomes x = 1.2 - 10 = -8.8 in its space.
    // That is far out of reach, so the test checks the target handed over and not the hand.
    EXPECT_TRUE(Near(c.runtime.modifier->twoBone.target, {1.2f - 10.0f, 2.0f, 0.5f}, 1e-5f)) << "in B's model space";
}

// A gone target detaches the modifier without a status change; attached says IK does nothing.
TEST(IkManagers, AGoneTargetDetaches)
{
    IkScene s;
    Warnings warnings;
    EntityHandle a = s.Animated(u8"A");
    EntityHandle target = s.Entity(u8"target", {}, {1, 1.5f, 0});
    EntityHandle ik = s.Entity(u8"IK", a);
    s.ArmIk(ik, target);
    s.Frame();
    s.Frame();
    ASSERT_TRUE(s.Arm(ik).runtime.attached);
    // A reference to a destroyed entity differs from an empty one. An empty reference falls back
    // to the component's own entity, while this one turns IK off, so the arm does not jump to an
    // unrelated point.
    s.scene.DestroyEntity(target);
    s.Frame();
    EXPECT_FALSE(s.Arm(ik).runtime.attached);
    EXPECT_EQ(s.Arm(ik).runtime.status, IkStatus::Active);
    EXPECT_FALSE(s.Stack(a).Contains(s.Arm(ik).runtime.modifier.Get()));
    EXPECT_TRUE(warnings.lines.empty());
}

// A model that root motion walks forward in the same frame still holds the world point exactly.
TEST(IkManagers, AWalkingModelHoldsAFixedWorldPoint)
{
    RefPtr<fa::Skeleton> arm = ArmRig();
    RefPtr<fa::AnimationClip> clip = Still(1.0f);
    IkScene s;
    EntityHandle a = s.Entity(u8"A");
    SkeletalAnimationComponent& animator = s.Animator(a, arm.Get(), clip.Get());
    // Root motion moves the entity itself, so the model's world matrix changes in the same update
    // that solves the arm.
    animator.rootMotion = engine::animation::RootMotionMode::Entity;
    const core::Float3 point{1.0f, 1.5f, 0.25f};
    s.ArmIk(s.Entity(u8"IK", a), s.Entity(u8"target", {}, point));
    s.Frame(0.0625f);
    core::Float3 start = Position(s.scene.ComposeWorldMatrix(a));
    // Sixteen steps of 0.0625 are one second, half of the two-second clip, which walks the model
    // about 0.5 along z. The point stays within reach the whole way.
    for (int frame = 0; frame < 16; ++frame)
    {
        s.Frame(0.0625f);
        // The tolerance is a thousandth of the arm's reach of 2. A target converted with the
        // previous frame's matrix would miss by the distance walked per frame, 0.5 * 0.0625 =
        // 0.031, and fail here.
        EXPECT_TRUE(Near(s.World(a, kHand), point, 0.001f * 2.0f)) << "frame " << frame;
    }
    EXPECT_GT(Position(s.scene.ComposeWorldMatrix(a)).z - start.z, 0.4f) << "the model walked";
}

// Destroying an attached IK entity takes its modifier out of the stack before it is freed, and
// a scene destroyed with attached IK reads nothing freed (both under ASan).
TEST(IkManagers, DestroyedComponentsLeaveNoModifierBehind)
{
    {
        IkScene s;
        EntityHandle a = s.Animated(u8"A");
        EntityHandle first = s.Entity(u8"first", a);
        EntityHandle second = s.Entity(u8"second", a);
        s.ArmIk(first);
        s.ArmIk(second);
        s.Frame();
        s.Frame();
        ASSERT_EQ(s.Stack(a).Count(), 2u);
        // The modifier is owned through a pointer, so it stays where it is when the component
        // holding it moves in the manager's storage. The stack relies on that address.
        IkModifier* kept = s.Arm(second).runtime.modifier.Get();
        // The count is checked straight after the call, with no frame in between. The modifier
        // must leave the stack as part of the destruction, before the animator could run it again.
        s.scene.DestroyEntity(first);
        EXPECT_EQ(s.Stack(a).Count(), 1u);
        EXPECT_TRUE(s.Stack(a).Contains(kept)) << "the moved component keeps its modifier";
        s.Frame();
        EXPECT_EQ(s.Arm(second).runtime.modifier.Get(), kept);
    }
    {
        // Nothing is asserted in this block. The point is its end, where the scene is torn down
        // while the modifier is still in the animator's stack.
        IkScene s;
        s.ArmIk(s.Entity(u8"IK", s.Animated(u8"A")));
        s.Frame();
        s.Frame();
    }
}

// Every resolve failure, and the first one found, with its text byte for byte.
TEST(IkManagers, ResolveRows)
{
    RefPtr<fa::Skeleton> arm = ArmRig();
    RefPtr<fa::Skeleton> legs = Legs();
    IkScene s;
    // Resolve writes the bone indices into the component's modifier. These components are not in a
    // manager and have none, so the rows give them one, freed by the allocator it came from.
    auto withModifier = [](auto& c) {
        c.runtime.modifier = core::UniquePtr<IkModifier>(core::DefaultAllocator().New<IkModifier>(), &core::DefaultAllocator());
    };
    // Root to Fore skips a bone and is still valid, as the mid has to lie somewhere below the
    // start. Side is valid as an end because it is apart from the chain, while Elbow2 is not,
    // since it hangs from the start but not from the mid. With two unknown names the first one is
    // reported.
    struct ChainRow
    {
        const char8_t* start;
        const char8_t* mid;
        const char8_t* end;
        IkStatus status;
        const char* error;
    } chains[] = {
        {u8"Upper", u8"Fore", u8"Hand", IkStatus::Active, ""},
        {u8"Root", u8"Fore", u8"Hand", IkStatus::Active, ""},
        {u8"Upper", u8"Fore", u8"Side", IkStatus::Active, ""},
        {u8"Upper", u8"Fore", u8"Upper", IkStatus::InvalidChain,
         "'Upper', 'Fore', 'Upper' are not a chain (the mid below the start, the end below the mid or apart from the chain)"},
        {u8"Upper", u8"Fore", u8"Fore", IkStatus::InvalidChain,
         "'Upper', 'Fore', 'Fore' are not a chain (the mid below the start, the end below the mid or apart from the chain)"},
        {u8"Upper", u8"Fore", u8"Elbow2", IkStatus::InvalidChain,
         "'Upper', 'Fore', 'Elbow2' are not a chain (the mid below the start, the end below the mid or apart from the chain)"},
        {u8"Upper", u8"Fore", u8"Root", IkStatus::InvalidChain,
         "'Upper', 'Fore', 'Root' are not a chain (the mid below the start, the end below the mid or apart from the chain)"},
        {u8"Fore", u8"Upper", u8"Hand", IkStatus::InvalidChain,
         "'Fore', 'Upper', 'Hand' are not a chain (the mid below the start, the end below the mid or apart from the chain)"},
        {u8"Upper", u8"Elbow", u8"Hand", IkStatus::MissingBone, "no bone named 'Elbow' in its animator's skeleton"},
        {u8"Uper", u8"Elbow", u8"Fore", IkStatus::MissingBone, "no bone named 'Uper' in its animator's skeleton"},
    };
    for (const ChainRow& row : chains)
    {
        // The component stands alone and the skeleton is passed in, so no frame has to run. The
        // scene just supplies the manager.
        TwoBoneIkComponent c;
        withModifier(c);
        c.startBone = row.start;
        c.midBone = row.mid;
        c.endBone = row.end;
        core::String error;
        EXPECT_EQ(s.twoBone->Resolve(c, *arm, error), row.status) << row.error;
        // The string is built from pointer and size, so the comparison covers the exact bytes of
        // the text and does not rely on a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(error.Data()), error.Size()), row.error);
        if (row.status == IkStatus::Active)
        {
            EXPECT_EQ(c.runtime.modifier->chain.end, arm->FindBone(row.end));
        }
    }

    // The bones must run downward, each below the one before, but may skip some, as Upper to Hand
    // does. Sixteen copies of Hand pass the count and fail on the order, and seventeen fail on the
    // count first, which pins both the limit and the sequence of the checks.
    struct AimRow
    {
        std::vector<const char8_t*> bones;
        IkStatus status;
        const char* error;
    } aims[] = {
        {{u8"Upper", u8"Hand"}, IkStatus::Active, ""},
        {{u8"Hand", u8"Fore", u8"Upper"}, IkStatus::InvalidChain, "'Fore' is not below 'Hand'"},
        {{u8"Upper", u8"Wrist"}, IkStatus::MissingBone, "no bone named 'Wrist' in its animator's skeleton"},
        {std::vector<const char8_t*>(16, u8"Hand"), IkStatus::InvalidChain, "'Hand' is not below 'Hand'"},
        {std::vector<const char8_t*>(17, u8"Hand"), IkStatus::InvalidChain, "an aim takes 1 to 16 bones, it lists 17"},
        {{}, IkStatus::InvalidChain, "an aim takes 1 to 16 bones, it lists 0"},
    };
    for (const AimRow& row : aims)
    {
        AimIkComponent c;
        withModifier(c);
        for (const char8_t* name : row.bones)
            c.bones.PushBack(engine::animation::AimIkBone{core::String(name), 0.5f});
        core::String error;
        EXPECT_EQ(s.aim->Resolve(c, *arm, error), row.status) << row.error;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(error.Data()), error.Size()), row.error);
        if (row.status == IkStatus::Active)
        {
            EXPECT_EQ(c.runtime.modifier->aimBones.Size(), row.bones.size());
            // The valid row has two bones, so index 1 exists and shows that the shares are copied
            // beyond the first bone.
            EXPECT_EQ(c.runtime.modifier->aimShares[1], 0.5f);
        }
    }

    using Leg = engine::animation::FootIkLegBones;
    const Leg left{u8"ThighL", u8"ShinL", u8"FootL", {}};
    const Leg right{u8"ThighR", u8"ShinR", u8"FootR", {}};
    // The pelvis index is compared for Active rows only, so the 0 in failing rows has no meaning.
    // In the row with Toe the second leg is wrong as well, and the first leg's missing bone is the
    // one reported.
    struct FootRow
    {
        std::vector<Leg> legs;
        const char8_t* pelvis;
        IkStatus status;
        const char* error;
        int pelvisIndex;
    } feet[] = {
        {{left, right}, u8"Hips", IkStatus::Active, "", 0},
        {{left, right}, u8"", IkStatus::Active, "", -1},
        {{left, right}, u8"Hip", IkStatus::MissingBone, "no bone named 'Hip' in its animator's skeleton", 0},
        {{Leg{u8"ThighL", u8"ShinL", u8"ThighL", {}}}, u8"", IkStatus::InvalidChain,
         "'ThighL', 'ShinL', 'ThighL' are not a leg (the shin below the thigh, the foot below the shin or apart from the leg)", 0},
        {{Leg{u8"ThighL", u8"ShinL", u8"Toe", {}}, Leg{u8"ShinR", u8"ThighR", u8"FootR", {}}}, u8"", IkStatus::MissingBone,
         "no bone named 'Toe' in its animator's skeleton", 0},
        {{left, right, left, right, left}, u8"", IkStatus::InvalidChain, "foot IK takes 1 to 4 legs, it lists 5", 0},
        {{left, right, left, right}, u8"", IkStatus::Active, "", -1},
        {{}, u8"", IkStatus::InvalidChain, "foot IK takes 1 to 4 legs, it lists 0", 0},
    };
    for (const FootRow& row : feet)
    {
        FootIkComponent c;
        withModifier(c);
        for (const Leg& leg : row.legs)
            c.legs.PushBack(Leg{leg.startBone, leg.midBone, leg.endBone, {}});
        c.pelvisBone = row.pelvis;
        // Marked as already running, so that the check for 0 below proves Resolve reset it.
        // Smoothing carried over from other bones would start from offsets that do not belong to
        // them.
        c.runtime.modifier->footState.initialized = 1;
        core::String error;
        EXPECT_EQ(s.foot->Resolve(c, *legs, error), row.status) << row.error;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(error.Data()), error.Size()), row.error);
        if (row.status == IkStatus::Active)
        {
            EXPECT_EQ(c.runtime.modifier->pelvis, row.pelvisIndex);
            EXPECT_EQ(c.runtime.modifier->legs.Size(), row.legs.size());
            EXPECT_EQ(c.runtime.modifier->footState.initialized, 0) << "smoothing starts afresh";
        }
    }
}

// What the fills hand the solvers, in the model space of an animator placed away from the origin
// and turned a quarter about y.
TEST(IkManagers, FillRows)
{
    RefPtr<fa::Skeleton> arm = ArmRig();
    RefPtr<fa::Skeleton> legs = Legs();
    RefPtr<fa::AnimationClip> clip = Still();
    IkScene s;
    EntityHandle a = s.Entity(u8"A");
    // A turn and an offset together catch a fill that converts only the position or applies the
    // inverse in the wrong order.
    const core::Quaternion quarter = core::Quaternion::FromAxisAngle({0, 1, 0}, 1.5707964f);
    s.scene.SetLocalTransform(a, core::Transform{{5, 0, 0}, quarter, {1, 1, 1}});
    s.Animator(a, arm.Get(), clip.Get());
    // The entity is a child of the animator, so its local position is also the expected target in
    // model space.
    EntityHandle ik = s.Entity(u8"IK", a, {0.5f, 1.5f, 0});
    s.ArmIk(ik);
    s.Frame();
    s.Frame();
    // Looks the component up on each call, so it is good across the frames and changes below.
    auto modelTarget = [&] { return s.Arm(ik).runtime.modifier->twoBone.target; };
    EXPECT_TRUE(Near(modelTarget(), {0.5f, 1.5f, 0}, 1e-5f)) << "its own entity";
    // The target for drawing is kept in world space, unlike the one handed to the solver.
    EXPECT_TRUE(Near(s.Arm(ik).runtime.drawnTarget, Position(s.scene.ComposeWorldMatrix(ik)), 1e-6f));

    // The script's point is in world space and is used while the target reference is empty. It
    // ranks below a reference and above the component's own entity.
    s.Arm(ik).runtime.hasScriptTarget = 1;
    s.Arm(ik).runtime.scriptTarget = {5, 1, -1};
    s.Arm(ik).matchRotation = true;
    s.Frame();
    const core::Float3 scriptInModel = TransformPoint({5, 1, -1}, core::Inverse(s.scene.ComposeWorldMatrix(a)));
    EXPECT_TRUE(Near(modelTarget(), scriptInModel, 1e-5f));
    // A script point carries no rotation, so matching it means the world's own axes. Seen from a
    // model turned by a quarter, that is the inverse of the quarter turn.
    const core::Quaternion unrotated = s.Arm(ik).runtime.modifier->twoBone.targetRotation;
    const core::Quaternion back = core::Conjugate(quarter);
    const float dot = unrotated.x * back.x + unrotated.y * back.y + unrotated.z * back.z + unrotated.w * back.w;
    // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1.
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f) << "the world's orientation";

    EntityHandle target = s.Entity(u8"target", {}, {5, 2, 0});
    s.Arm(ik).target = s.RefOf(target);
    s.Frame();
    EXPECT_TRUE(Near(modelTarget(), {0, 2, 0}, 1e-5f)) << "the reference wins";
    // Clearing the reference is enough to return to the script's point, because the reference did
    // not erase it.
    s.Arm(ik).target = fs::EntityRef();
    s.Frame();
    EXPECT_TRUE(Near(modelTarget(), scriptInModel, 1e-5f)) << "the script point is back";

    EntityHandle aimer = s.Entity(u8"aimer", a);
    AimIkComponent& aim = *s.aim->Add(aimer);
    aim.bones.PushBack(engine::animation::AimIkBone{core::String(u8"Fore"), 1.0f});
    aim.maxAngle = 60.0f;
    aim.fadeSeconds = 0.0f;
    EntityHandle walker = s.Entity(u8"walker");
    s.Animator(walker, legs.Get(), clip.Get());
    FootIkComponent& foot = *s.foot->Add(walker);
    foot.legs.PushBack(engine::animation::FootIkLegBones{u8"ThighL", u8"ShinL", u8"FootL", {1, 0, 0}});
    foot.maxTilt = 30.0f;
    // Negative ray lengths are set on purpose. The fill must clamp them to 0, as checked below.
    foot.rayUp = -1.0f;
    foot.rayDown = -2.0f;
    s.Frame();
    s.Frame();
    // Angles are in degrees on the component and in radians for the solver: 60 becomes 1.0471976
    // here and 30 becomes 0.5235988 for the feet.
    EXPECT_FLOAT_EQ(s.aim->Get(aimer)->runtime.modifier->aim.maxAngle, 1.0471976f);
    const IkModifier& feet = *s.foot->Get(walker)->runtime.modifier;
    EXPECT_FLOAT_EQ(feet.foot.maxTilt, 0.5235988f);
    EXPECT_EQ(feet.rayUp, 0.0f);
    EXPECT_EQ(feet.rayDown, 0.0f);
    EXPECT_EQ(feet.rayQuery, nullptr) << "no ray query in the scene";
    EXPECT_EQ(feet.legs[0].hingeAxis.x, 1.0f);
}

// Both feet planted on analytic ground: flat ground leaves the pose, a 0.2 step drops the pelvis
// 0.2, a 45 degree slope tilts the feet by the 30 degree limit.
TEST(IkManagers, FeetPlantOnTheGround)
{
    RefPtr<fa::Skeleton> legs = Legs();
    // The clip places the root, which is Hips in this rig, so it has to repeat the bind height of
    // 1. With the root at 0 the feet would be one unit under the ground.
    RefPtr<fa::AnimationClip> clip = Still(0.0f, {0, 1, 0});
    // On the step the right foot needs ground 0.2 lower, so the pelvis drops by 0.2 and the left
    // knee bends to keep its foot at 0. On the slope the pelvis follows the lower foot to -0.2,
    // and the left foot rises to 0.2.
    struct Row
    {
        Ground::Shape shape;
        float pelvis;
        float leftY, rightY;
        float tiltDegrees;
    } rows[] = {
        {Ground::Shape::Flat, 0.0f, 0.0f, 0.0f, 0.0f},
        {Ground::Shape::StepDownRight, -0.2f, 0.0f, -0.2f, 0.0f},
        {Ground::Shape::Slope45, -0.2f, 0.2f, -0.2f, 30.0f},
    };
    for (const Row& row : rows)
    {
        IkScene s;
        Ground* ground = s.scene.AddSystem<Ground>(row.shape);
        EntityHandle walker = s.Entity(u8"walker");
        s.Animator(walker, legs.Get(), clip.Get());
        FootIkComponent& foot = *s.foot->Add(walker);
        foot.legs.PushBack(engine::animation::FootIkLegBones{u8"ThighL", u8"ShinL", u8"FootL", {}});
        foot.legs.PushBack(engine::animation::FootIkLegBones{u8"ThighR", u8"ShinR", u8"FootR", {}});
        foot.pelvisBone = u8"Hips";
        foot.fadeSeconds = 0.0f;
        // Six seconds in total, enough for the smoothed offsets to settle within the tolerances
        // below.
        for (int i = 0; i < 120; ++i)
            s.Frame();
        const IkModifier& m = *s.foot->Get(walker)->runtime.modifier;
        EXPECT_EQ(m.rayQuery, ground);
        // The first of the 120 frames has no player yet, which leaves 119 frames with two legs
        // each, 119 * 2 = 238.
        EXPECT_EQ(ground->casts, 238) << "one probe per leg and frame, after the Pending one";
        EXPECT_NEAR(m.footSolve.pelvisOffset, row.pelvis, 0.005f) << int(row.shape);
        EXPECT_TRUE(m.result.reached) << int(row.shape) << " error " << m.result.error;
        const fa::ModelPoseCache& pose = s.Stack(walker).Model();
        // Bones 3 and 6 are FootL and FootR. The walker stands at the origin unrotated, so model
        // heights equal world heights.
        EXPECT_NEAR(Position(pose.At(3)).y, row.leftY, 0.005f) << int(row.shape);
        EXPECT_NEAR(Position(pose.At(6)).y, row.rightY, 0.005f) << int(row.shape);
        for (int bone : {3, 6})
        {
            // The second row of the matrix is the foot's y axis in model space. It is vertical on
            // flat ground and leans with the foot.
            const core::Float3 up = core::Normalized(core::Float3{pose.At(bone).m[1][0], pose.At(bone).m[1][1], pose.At(bone).m[1][2]});
            // Rounding can push the cosine slightly above 1, where acos gives no number, so it is
            // capped. The factor turns radians into degrees.
            EXPECT_NEAR(std::acos(std::fmin(1.0f, up.y)) * 57.29578f, row.tiltDegrees, 0.5f) << int(row.shape);
        }
    }
}

} // namespace ik_manager_tests

namespace ik_manager_tests {

// The solves land in the pose the animator draws, and the drawn points are the solved bones in
// world space, for an animator away from the origin.
TEST(IkManagers, SolvesReachThePoseAndTheDrawnPoints)
{
    IkScene s;
    EntityHandle a = s.Animated(u8"A", {5, 0, 0});
    // In A's space this is (1.2, 2, 0.5), about 1.64 from the shoulder and within reach.
    EntityHandle armTarget = s.Entity(u8"target", {}, {6.2f, 2.0f, 0.5f});
    EntityHandle ik = s.Entity(u8"IK", a);
    s.ArmIk(ik, armTarget);
    EntityHandle b = s.Animated(u8"B", {-5, 0, 0});
    AimIkComponent& aim = *s.aim->Add(s.Entity(u8"aimer", b));
    aim.bones.PushBack(engine::animation::AimIkBone{core::String(u8"Upper"), 1.0f});
    aim.aimAxis = {1, 0, 0};
    // The arm rests along x and the target is straight above the shoulder at (-5, 1, 0), so the
    // turn needed is exactly 90 degrees and the limit just allows it.
    aim.maxAngle = 90.0f;
    aim.fadeSeconds = 0.0f;
    aim.target = s.RefOf(s.Entity(u8"above", {}, {-5, 4, 0}));
    s.Frame();
    s.Frame();

    const IkModifier& two = *s.Arm(ik).runtime.modifier;
    EXPECT_TRUE(two.result.reached);
    EXPECT_TRUE(Near(s.World(a, kHand), {6.2f, 2.0f, 0.5f}, 0.002f));
    // The points are the start, mid and end bones, so index 0 is the shoulder and index 2 the
    // hand.
    ASSERT_EQ(two.drawnCount, 3u);
    EXPECT_TRUE(Near(two.drawnPoints[0], {5, 1, 0}, 1e-5f));
    EXPECT_TRUE(Near(two.drawnPoints[2], s.World(a, kHand), 1e-5f));

    const IkModifier& turned = *s.aim->Components()[0].runtime.modifier;
    EXPECT_TRUE(turned.hasResult);
    EXPECT_NEAR(turned.result.error, 0.0f, 1e-4f);
    // The shoulder is at height 1 and the arm is 2 long, so an arm turned straight up ends at 3.
    EXPECT_TRUE(Near(s.World(b, kHand), {-5, 3, 0}, 1e-4f)) << "the arm points up at it";
    ASSERT_EQ(turned.drawnCount, 1u);
    // The one aimed bone is drawn at the shoulder, which the aim turns but does not move.
    EXPECT_TRUE(Near(turned.drawnPoints[0], {-5, 1, 0}, 1e-5f));
}

} // namespace ik_manager_tests
