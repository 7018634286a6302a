// Root motion application on real scenes. A test scene system offers the character motion facet
// the way the physics character manager does: it records every call and forwards the velocity to
// a real CharacterComponent's move, so what reaches a character is what the component keeps.
#include "Engine/Animation/RootMotionApply.h"
#include "Engine/Physics/CharacterComponent.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Scene/System.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace fs = foundation::scene;
namespace apply = engine::animation::root_motion_apply;
using core::Float3;
using core::Quaternion;
using engine::animation::RootMotionMode;
using engine::animation::RootMotionRuntime;
using fs::EntityHandle;

namespace {

constexpr float kPi = 3.14159265358979f;

class RecordingCharacters final : public fs::SceneSystem, public fs::ISceneCharacterMotion
{
public:
    struct Call
    {
        EntityHandle entity;
        Float3 velocity;
    };

    fs::ISceneCharacterMotion* AsCharacterMotion() override { return this; }
    bool HasCharacter(EntityHandle entity) const override
    {
        return characters.count(uint64_t(entity.generation) << 32 | entity.index) != 0;
    }
    void MoveCharacter(EntityHandle entity, Float3 velocity) override
    {
        calls.push_back({entity, velocity});
        auto found = characters.find(uint64_t(entity.generation) << 32 | entity.index);
        if (found != characters.end())
            found->second.move(velocity.x, velocity.z);
    }

    void Add(EntityHandle entity) { characters[uint64_t(entity.generation) << 32 | entity.index]; }
    engine::physics::CharacterComponent& Of(EntityHandle entity)
    {
        return characters[uint64_t(entity.generation) << 32 | entity.index];
    }

    std::map<uint64_t, engine::physics::CharacterComponent> characters;
    std::vector<Call> calls;
};

struct RootMotionScene
{
    fs::Scene scene{core::DefaultAllocator(), u8"root motion"};
    RecordingCharacters* characters = scene.AddSystem<RecordingCharacters>();
    RootMotionRuntime runtime;

    EntityHandle Entity(const char8_t* name, EntityHandle parent = EntityHandle{})
    {
        const EntityHandle e = scene.CreateEntity(name);
        if (!parent.IsNull())
            scene.SetParent(e, parent);
        return e;
    }
    void Place(EntityHandle e, Float3 position, Quaternion rotation = Quaternion::Identity, Float3 scale = {1, 1, 1})
    {
        core::Transform t;
        t.position = position;
        t.rotation = rotation;
        t.scale = scale;
        scene.SetLocalTransform(e, t);
    }
    void Apply(EntityHandle animator, RootMotionMode mode, Float3 translation, float yaw, float dt = 0.5f,
               core::Span<const fs::EntityRef> meshes = {}, fs::EntityRef target = {})
    {
        fa::RootMotionDelta delta;
        delta.translation = translation;
        delta.yaw = yaw;
        apply::Apply(scene, animator, meshes, target, mode, runtime, delta, dt);
    }
    fs::EntityRef RefOf(EntityHandle e) { return fs::EntityRef(scene.GetEntityId(e)); }
};

void ExpectNear(Float3 actual, Float3 expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// Same rotation (q and -q alike).
void ExpectSameRotation(Quaternion actual, Quaternion expected)
{
    const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
}

} // namespace

// Ignore and Script (and a byte outside the enumerators) move nothing, yet leave the world reading:
// the model's rotation and scale apply, its translation does not.
TEST(RootMotionApply, NonMovingModesKeepTheWorldReadingOnly)
{
    for (uint8_t mode : {uint8_t(0), uint8_t(3), uint8_t(9)})
    {
        SCOPED_TRACE(int(mode));
        RootMotionScene s;
        const EntityHandle animator = s.Entity(u8"animator");
        s.characters->Add(animator);
        s.Place(animator, {5, 0, 5}, Quaternion::FromAxisAngle({0, 1, 0}, kPi / 2), {2, 2, 2});
        const core::Transform before = s.scene.GetLocalTransform(animator);
        s.Apply(animator, RootMotionMode(mode), {0, 0, 1}, 0.25f);
        ExpectNear(s.runtime.translation, {2, 0, 0}, "reading");
        EXPECT_EQ(s.runtime.yaw, 0.25f);
        const core::Transform after = s.scene.GetLocalTransform(animator);
        EXPECT_EQ(after.position, before.position);
        EXPECT_EQ(after.rotation.y, before.rotation.y);
        EXPECT_TRUE(s.characters->calls.empty());
        EXPECT_FALSE(s.runtime.characterDriven);
    }
}

// The model entity is the first mesh entity that resolves: a scaled model reads double, a turned one
// reads along the turned axis; a mesh entry naming nobody is skipped.
TEST(RootMotionApply, TheModelEntityDefinesTheWorldReading)
{
    struct Case
    {
        const char* name;
        Quaternion rotation;
        Float3 scale;
        Float3 reading;
    };
    const Case cases[] = {
        {"scaled x2", Quaternion::Identity, {2, 2, 2}, {0, 0, 2}},
        {"turned 90 about +Y", Quaternion::FromAxisAngle({0, 1, 0}, kPi / 2), {1, 1, 1}, {1, 0, 0}},
        {"zero scale", Quaternion::Identity, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        RootMotionScene s;
        const EntityHandle animator = s.Entity(u8"animator");
        const EntityHandle model = s.Entity(u8"model", animator);
        s.Place(model, {3, 0, 0}, test.rotation, test.scale);
        const fs::EntityRef meshes[] = {fs::EntityRef(core::Guid(0xdead, 1)), s.RefOf(model)};
        s.Apply(animator, RootMotionMode::Script, {0, 0, 1}, 0.0f, 0.5f, core::Span<const fs::EntityRef>(meshes, 2));
        ExpectNear(s.runtime.translation, test.reading, "reading");
    }
}

// Character mode: the velocity is the reading over dt (zero at dt 0), only x and z reach the
// character, and the character entity turns by the yaw even at dt 0.
TEST(RootMotionApply, CharacterModeSendsAVelocityAndTurnsTheCharacter)
{
    for (float dt : {0.5f, 0.0f})
    {
        SCOPED_TRACE(dt);
        RootMotionScene s;
        const EntityHandle character = s.Entity(u8"character");
        s.characters->Add(character);
        s.Apply(character, RootMotionMode::Character, {1, 3, 2}, kPi / 2, dt);
        ASSERT_EQ(s.characters->calls.size(), 1u);
        EXPECT_EQ(s.characters->calls[0].entity, character);
        const Float3 expected = dt > 0 ? Float3(2, 6, 4) : Float3(0, 0, 0);
        ExpectNear(s.characters->calls[0].velocity, expected, "velocity");
        const engine::physics::CharacterComponent& c = s.characters->Of(character);
        ExpectNear(c.moveVelocity, {expected.x, 0, expected.z}, "the character's walk velocity");
        EXPECT_FALSE(c.driveMode);
        EXPECT_TRUE(s.runtime.characterDriven);
        EXPECT_EQ(s.runtime.character, character);
        ExpectSameRotation(s.scene.GetLocalTransform(character).rotation,
                           Quaternion::FromAxisAngle({0, 1, 0}, kPi / 2));
    }
}

// The character is found on the animator or its nearest ancestor with one; past 1024 ancestors (or
// with none) the previously driven character gets one zero velocity and nothing moves.
TEST(RootMotionApply, TheCharacterSearchClimbsAtMost1024Ancestors)
{
    RootMotionScene s;
    const EntityHandle character = s.Entity(u8"character");
    s.characters->Add(character);
    const EntityHandle model = s.Entity(u8"model", character);
    s.Apply(model, RootMotionMode::Character, {0, 0, 1}, 0.0f);
    ASSERT_EQ(s.characters->calls.size(), 1u);
    EXPECT_EQ(s.characters->calls[0].entity, character);
    EXPECT_EQ(s.runtime.character, character);

    // The entity itself and 1024 ancestors are tested: a character 1024 levels up is found, one
    // 1025 levels up is not.
    EntityHandle chain = s.Entity(u8"far character");
    const EntityHandle far = chain;
    s.characters->Add(far);
    for (int i = 0; i < 1024; ++i)
        chain = s.Entity(u8"link", chain);
    const EntityHandle reaches = chain;
    const EntityHandle beyond = s.Entity(u8"beyond", chain);

    s.Apply(reaches, RootMotionMode::Character, {0, 0, 1}, 0.0f);
    ASSERT_EQ(s.characters->calls.size(), 3u) << "the old character is stopped, the new one driven";
    EXPECT_EQ(s.characters->calls[1].entity, character);
    ExpectNear(s.characters->calls[1].velocity, {0, 0, 0}, "release");
    EXPECT_EQ(s.characters->calls[2].entity, far);
    EXPECT_EQ(s.runtime.character, far);

    const core::Transform before = s.scene.GetLocalTransform(far);
    s.Apply(beyond, RootMotionMode::Character, {0, 0, 1}, 1.0f);
    s.Apply(beyond, RootMotionMode::Character, {0, 0, 1}, 1.0f);
    ASSERT_EQ(s.characters->calls.size(), 4u) << "one zero velocity, once";
    EXPECT_EQ(s.characters->calls[3].entity, far);
    ExpectNear(s.characters->calls[3].velocity, {0, 0, 0}, "release");
    EXPECT_FALSE(s.runtime.characterDriven);
    EXPECT_TRUE(s.runtime.character.IsNull());
    EXPECT_EQ(s.runtime.character.generation, 0u);
    EXPECT_EQ(s.scene.GetLocalTransform(far).rotation.y, before.rotation.y);
    ExpectNear(s.runtime.translation, {0, 0, 1}, "the reading is kept");
}

// A scene without the facet moves nothing in Character mode; Release of a destroyed character
// skips the call but clears the link.
TEST(RootMotionApply, CharacterModeWithoutFacetOrWithAGoneCharacter)
{
    {
        fs::Scene scene(core::DefaultAllocator(), u8"no physics");
        const EntityHandle e = scene.CreateEntity(u8"animator");
        RootMotionRuntime runtime;
        fa::RootMotionDelta delta;
        delta.translation = {0, 0, 1};
        delta.yaw = 1.0f;
        apply::Apply(scene, e, {}, {}, RootMotionMode::Character, runtime, delta, 0.5f);
        EXPECT_FALSE(runtime.characterDriven);
        ExpectNear(runtime.translation, {0, 0, 1}, "reading");
        EXPECT_EQ(scene.GetLocalTransform(e).rotation.w, 1.0f);
    }
    RootMotionScene s;
    const EntityHandle character = s.Entity(u8"character");
    s.characters->Add(character);
    s.Apply(character, RootMotionMode::Character, {0, 0, 1}, 0.0f);
    ASSERT_TRUE(s.runtime.characterDriven);
    s.scene.DestroyEntity(character);
    apply::Release(s.scene, s.runtime);
    EXPECT_EQ(s.characters->calls.size(), 1u);
    EXPECT_FALSE(s.runtime.characterDriven);
    EXPECT_TRUE(s.runtime.character.IsNull());
}

// Switching from Character to Entity zeroes the character's velocity in the first frame of the new
// mode, then moves the entity instead.
TEST(RootMotionApply, SwitchingFromCharacterToEntityStopsTheCharacterFirst)
{
    RootMotionScene s;
    const EntityHandle character = s.Entity(u8"character");
    s.characters->Add(character);
    s.Apply(character, RootMotionMode::Character, {0, 0, 1}, 0.0f);
    s.Apply(character, RootMotionMode::Entity, {0, 0, 1}, 0.0f);
    ASSERT_EQ(s.characters->calls.size(), 2u);
    ExpectNear(s.characters->calls[1].velocity, {0, 0, 0}, "release");
    ExpectNear(s.characters->Of(character).moveVelocity, {0, 0, 0}, "walk velocity");
    EXPECT_FALSE(s.runtime.characterDriven);
    ExpectNear(s.scene.GetLocalTransform(character).position, {0, 0, 1}, "the entity moved");
    s.Apply(character, RootMotionMode::Entity, {0, 0, 1}, 0.0f);
    EXPECT_EQ(s.characters->calls.size(), 2u);
}

// Entity mode: the animator itself with an empty target; a root target takes the reading
// unchanged; a child target takes it in its parent's space; a target naming nobody moves nothing.
TEST(RootMotionApply, EntityModeMovesTheTargetInItsParentsSpace)
{
    RootMotionScene s;
    const EntityHandle root = s.Entity(u8"gameplay root");
    s.Place(root, {10, 0, 0});
    const EntityHandle animator = s.Entity(u8"animator", root);
    s.Place(animator, {0, 0, 0}, Quaternion::FromAxisAngle({0, 1, 0}, kPi / 2), {2, 2, 2});

    // Empty target: the animator moves in its parent's space (the root is unrotated and unscaled).
    s.Apply(animator, RootMotionMode::Entity, {0, 0, 1}, 0.0f);
    ExpectNear(s.runtime.translation, {2, 0, 0}, "reading");
    ExpectNear(s.scene.GetLocalTransform(animator).position, {2, 0, 0}, "animator");
    ExpectNear(s.scene.GetLocalTransform(root).position, {10, 0, 0}, "root untouched");

    // A root target: the reading added unchanged.
    s.Apply(animator, RootMotionMode::Entity, {0, 0, 1}, 0.0f, 0.5f, {}, s.RefOf(root));
    ExpectNear(s.scene.GetLocalTransform(root).position, {12, 0, 0}, "root");
    ExpectNear(s.scene.GetLocalTransform(animator).position, {2, 0, 0}, "animator untouched");

    // A child target under a scaled parent: the reading in the parent's space.
    const EntityHandle scaled = s.Entity(u8"scaled");
    s.Place(scaled, {0, 0, 0}, Quaternion::Identity, {4, 4, 4});
    const EntityHandle child = s.Entity(u8"child", scaled);
    s.Apply(animator, RootMotionMode::Entity, {0, 0, 1}, 0.0f, 0.5f, {}, s.RefOf(child));
    ExpectNear(s.scene.GetLocalTransform(child).position, {0.5f, 0, 0}, "child");

    // A target that names nobody: nothing moves.
    s.Apply(animator, RootMotionMode::Entity, {0, 0, 1}, 1.0f, 0.5f, {}, fs::EntityRef(core::Guid(0xbad, 1)));
    ExpectNear(s.scene.GetLocalTransform(animator).position, {2, 0, 0}, "animator");
    ExpectNear(s.scene.GetLocalTransform(root).position, {12, 0, 0}, "root");
}

// A yaw of exactly 0 writes no rotation (a stored non-unit rotation stays as it is); a non-zero yaw
// turns a tilted entity about the model's up axis, not its own.
TEST(RootMotionApply, YawTurnsAboutTheModelsUpAxis)
{
    RootMotionScene s;
    const EntityHandle animator = s.Entity(u8"animator");
    const Quaternion unnormalised(0, 0, 0, 2);
    s.Place(animator, {0, 0, 0}, unnormalised);
    s.Apply(animator, RootMotionMode::Entity, {0, 0, 0}, 0.0f);
    EXPECT_EQ(s.scene.GetLocalTransform(animator).rotation.w, 2.0f) << "no rotation written";

    // The moved entity (a root target) is tilted 90 degrees about +X; the model (the animator) is
    // upright, so the turn is about world +Y.
    const EntityHandle tilted = s.Entity(u8"tilted");
    const Quaternion tilt = Quaternion::FromAxisAngle({1, 0, 0}, kPi / 2);
    s.Place(tilted, {0, 0, 0}, tilt);
    s.Place(animator, {0, 0, 0});
    s.Apply(animator, RootMotionMode::Entity, {0, 0, 0}, kPi / 2, 0.5f, {}, s.RefOf(tilted));
    const Quaternion turned = s.scene.GetLocalTransform(tilted).rotation;
    // World up turned about itself stays up; the tilted entity's own axes turn about world +Y.
    ExpectSameRotation(turned, Quaternion::FromAxisAngle({0, 1, 0}, kPi / 2) * tilt);
    EXPECT_NEAR(turned.x * turned.x + turned.y * turned.y + turned.z * turned.z + turned.w * turned.w, 1.0f, 1e-5f);

    // A degenerate up (a model of zero scale) falls back to the entity's own +Y.
    RootMotionScene flat;
    const EntityHandle a = flat.Entity(u8"animator");
    const EntityHandle m = flat.Entity(u8"model", a);
    flat.Place(m, {0, 0, 0}, Quaternion::Identity, {0, 0, 0});
    const fs::EntityRef meshes[] = {flat.RefOf(m)};
    flat.Apply(a, RootMotionMode::Entity, {0, 0, 1}, kPi, 0.5f, core::Span<const fs::EntityRef>(meshes, 1));
    ExpectSameRotation(flat.scene.GetLocalTransform(a).rotation, Quaternion::FromAxisAngle({0, 1, 0}, kPi));
    ExpectNear(flat.scene.GetLocalTransform(a).position, {0, 0, 0}, "zero reading");
}
