/*
 * Checks the character component's defaults, reflection, serialized record and stepped behaviour
 * against a real physics world. The behaviour tests build a world holding a floor and one
 * controller, then set requests on the component with calls such as move, jump or setPosition. A
 * request changes velocity and position only when StepCharacter runs, so each test issues
 * requests, advances fixed steps and then reads the component back. The record test instead uses a
 * scene's component manager and never steps.
 */
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Render/RenderRecordSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fp = foundation::physics;
namespace fs = foundation::scene;
using engine::physics::CharacterComponent;
using engine::physics::CharacterComponentManager;
using engine::physics::StepCharacter;
using render_test::ReadWith;
using render_test::WriteWith;

namespace {

constexpr float kStep = 1.0f / 60.0f;
// The default halfHeight 0.55 and radius 0.35 add up to 0.9, so this is the height of the
// capsule's centre with its bottom 0.02 above the floor.
constexpr float kStand = 0.9f + 0.02f;

// A world with a floor at y = 0 and the component's controller standing on it (as the scene
// system creates it).
struct CharacterWorld
{
    fp::PhysicsWorld world{core::DefaultAllocator(), fp::PhysicsWorldSettings{}};
    CharacterComponent character;

    explicit CharacterWorld(core::Float3 start = {0, kStand, 0})
    {
        fp::BodyDesc floor;
        floor.shapes.EmplaceBack().halfExtents = {50, 0.5f, 50};
        // The box is 0.5 thick on either side of its centre, so a centre at -0.5 puts the top face
        // at -0.5 + 0.5 = 0.
        floor.position = {0, -0.5f, 0};
        world.CreateBody(floor);
        fp::CharacterDesc desc;
        // Only the position is set: the controller's shape and limits come from the CharacterDesc
        // defaults, not from the component's fields, so changing those fields here would not
        // reshape it.
        desc.position = start;
        character.character = world.CreateCharacter(desc);
        // The component's copies must match the controller's start, or the two would disagree
        // before the first step.
        character.position = character.previousPosition = start;
    }
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            StepCharacter(world, character, kStep);
    }
};

std::vector<std::string> PropertyNames(const core::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        names.push_back(type.properties[i].name);
    return names;
}

} // namespace

TEST(CharacterComponent, DefaultsReflectionAndRecord)
{
    const CharacterComponent c;
    EXPECT_EQ(c.radius, 0.35f);
    EXPECT_EQ(c.halfHeight, 0.55f);
    EXPECT_EQ(c.maxSlopeDegrees, 50.0f);
    EXPECT_EQ(c.mass, 70.0f);
    EXPECT_EQ(c.maxStrength, 500.0f);
    EXPECT_EQ(c.stepUp, 0.4f);
    EXPECT_EQ(c.stepDown, 0.5f);
    EXPECT_FALSE(c.character.IsValid());
    // 3 is also the state the jump test sees in mid-air, so a component that has never been
    // stepped does not count as grounded.
    EXPECT_EQ(c.groundState, 3);
    EXPECT_EQ(c.groundNormal, core::Float3(0, 1, 0));

    engine::physics::RegisterPhysicsComponentReflection();
    const core::TypeInfo& type = core::TypeOf<CharacterComponent>();
    EXPECT_STREQ(type.name, "CharacterComponent");
    EXPECT_STREQ(type.ns, "rtti::engine::physics");
    EXPECT_EQ(type.dataVersion, 1u);
    EXPECT_EQ(PropertyNames(type), (std::vector<std::string>{"radius", "halfHeight", "maxSlopeDegrees", "mass",
                                                               "maxStrength", "stepUp", "stepDown", "velocity",
                                                               "groundNormal"}));
    // Index 7 is velocity, the first property after the seven stored ones; a property inserted
    // before it shifts this index.
    EXPECT_EQ(type.properties[7].flags, core::PropertyFlags::ReadOnly);
    std::vector<std::string> methods;
    for (uint32_t i = 0; i < type.methodCount; ++i)
        methods.push_back(std::string(type.methods[i].name) + "/" + std::to_string(type.methods[i].paramCount));
    // The parameter count tells overloads apart, as with drive/3 and drive/1, and the comparison
    // also fixes the order of registration.
    EXPECT_EQ(methods, (std::vector<std::string>{"of/1", "move/2", "drive/3", "drive/1", "jump/1", "launch/1",
                                                 "setPosition/3", "setPosition/1", "grounded/0", "positionX/0",
                                                 "positionY/0", "positionZ/0"}));
    std::vector<std::string> attributes;
    for (uint32_t i = 0; i < type.attributeCount; ++i)
        attributes.push_back(type.attributes[i].name);
    EXPECT_EQ(attributes, (std::vector<std::string>{"displayName", "category"}));

    // The record: the seven stored fields in key order, inside a payload of version 1.
    fs::Scene scene{core::DefaultAllocator(), u8"characters"};
    engine::physics::AddPhysicsSceneManagers(scene);
    CharacterComponentManager& manager = *scene.GetSystem<CharacterComponentManager>();
    EXPECT_EQ(core::StringView(manager.SerializationTypeId()), core::StringView(u8"physics.Character"));
    const fs::EntityHandle entity = scene.CreateEntity(u8"walker");
    CharacterComponent& stored = *manager.Add(entity);
    stored.radius = 0.5f;
    stored.stepDown = 0.25f;
    // From here on the values are runtime state, set away from their defaults so that the reads
    // below would show it if any of them reached the record.
    stored.moveVelocity = {1, 0, 2};
    stored.groundState = 0;
    stored.position = {3, 4, 5};
    stored.character = fp::CharacterId{4};
    const std::string xml = WriteWith(false, [&](core::ISerializer& s) { manager.WriteComponent(s, entity); });
    size_t at = 0;
    for (const char* key : {"radius", "halfHeight", "maxSlopeDegrees", "mass", "maxStrength", "stepUp", "stepDown"})
    {
        // Each search starts where the previous key was found, so a key written too early is not
        // found there.
        const size_t found = xml.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << "\n" << xml;
        at = found;
    }
    for (const bool binary : {true, false})
    {
        const std::string written = WriteWith(binary, [&](core::ISerializer& s) { manager.WriteComponent(s, entity); });
        // A fresh entity for each format, without a component of its own: ReadComponent has to
        // create it, and nothing is left over from the other pass.
        const fs::EntityHandle reader = scene.CreateEntity(u8"reader");
        ASSERT_EQ(ReadWith(written, binary, [&](core::ISerializer& s) { manager.ReadComponent(s, reader); }),
                  core::ErrorCode::Ok);
        const CharacterComponent* read = manager.Get(reader);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->radius, 0.5f);
        EXPECT_EQ(read->stepDown, 0.25f);
        EXPECT_EQ(read->moveVelocity, core::Float3{});
        EXPECT_EQ(read->groundState, 3);
        EXPECT_EQ(read->position, core::Float3{});
        EXPECT_FALSE(read->character.IsValid());
    }
}

TEST(CharacterComponent, JumpWaitsForTheGroundLaunchDoesNot)
{
    CharacterWorld w({0, 3, 0});
    w.Steps(1);
    ASSERT_EQ(w.character.groundState, 3);
    w.character.jump(5);
    w.Steps(1);
    EXPECT_LT(w.character.velocity.y, 0.0f); // still falling: the jump waits
    EXPECT_EQ(w.character.jumpSpeed, 5.0f);
    // The height limit ends the loop if the character drops through the floor: standing, its
    // centre is near 0.92, so below 0.5 it has missed the ground and the assertion after the loop
    // fails.
    while (!w.character.grounded() && w.character.position.y > 0.5f)
        w.Steps(1);
    ASSERT_TRUE(w.character.grounded());
    // The landing step only reports the ground; the waiting jump is used up by the step after it.
    w.Steps(1);
    EXPECT_NEAR(w.character.velocity.y, 5.0f, 0.01f);
    EXPECT_EQ(w.character.jumpSpeed, 0.0f);

    w.Steps(5);
    ASSERT_FALSE(w.character.grounded());
    w.character.launch(5);
    w.Steps(1);
    EXPECT_NEAR(w.character.velocity.y, 5.0f, 0.01f);
    EXPECT_FALSE(w.character.launchPending);
}

TEST(CharacterComponent, DriveIgnoresGravityAndMoveWalksAgain)
{
    CharacterWorld w;
    w.Steps(2);
    ASSERT_TRUE(w.character.grounded());
    // Drive sets the whole velocity, including the vertical part, so 30 steps of 1/60 s at 3 rise
    // by 1.5. The jump requested alongside is dropped, not kept for the next landing.
    w.character.drive(0, 3, 0);
    w.character.jump(7);
    w.Steps(30);
    EXPECT_NEAR(w.character.velocity.y, 3.0f, 1e-3f);
    EXPECT_NEAR(w.character.position.y, kStand + 1.5f, 0.05f);
    EXPECT_EQ(w.character.jumpSpeed, 0.0f);
    w.character.move(1, 0);
    EXPECT_FALSE(w.character.driveMode);
    // Sixty steps are one second, time enough to fall back the 1.5 and walk on the floor at the
    // requested speed.
    w.Steps(60);
    EXPECT_TRUE(w.character.grounded());
    EXPECT_NEAR(w.character.velocity.x, 1.0f, 1e-3f);
}

TEST(CharacterComponent, TeleportStopsTheCharacterUntilTheNextMove)
{
    CharacterWorld w;
    w.character.move(2, 0);
    w.Steps(10);
    ASSERT_TRUE(w.character.grounded());
    w.character.setPosition(10, kStand, 10);
    w.character.move(2, 0); // in the same frame: the teleport step clears it
    w.Steps(1);
    // Exact equality holds because the teleport step neither moves the character nor lets it fall.
    // It also reports no ground, although the new spot is at standing height.
    EXPECT_EQ(w.character.position, core::Float3(10, kStand, 10));
    EXPECT_EQ(w.world.CharacterPosition(w.character.character), core::Float3(10, kStand, 10));
    EXPECT_FALSE(w.character.grounded());
    EXPECT_EQ(w.character.groundNormal, core::Float3(0, 1, 0));
    EXPECT_EQ(w.character.moveVelocity, core::Float3{});
    // Later steps find the floor again. Had the move request survived, ten steps at speed 2 would
    // have shifted x by about 0.33.
    w.Steps(10);
    EXPECT_TRUE(w.character.grounded());
    EXPECT_NEAR(w.character.position.x, 10.0f, 1e-4f);
    EXPECT_NEAR(w.character.position.z, 10.0f, 1e-4f);
}
