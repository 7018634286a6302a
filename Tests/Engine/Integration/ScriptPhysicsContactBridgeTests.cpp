// The contact bridge: one registration whatever the installs, a clean uninstall, and contacts
// reaching the script subsystem's queue of a watched scene.
#include "Engine/Integration/ScriptPhysicsContactBridge.h"
#include "Engine/Physics/PhysicsSubsystem.h"
#include "Engine/Script/ScriptDomain.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Scene/Scene.h"

#include <gtest/gtest.h>

#include <utility>

namespace core = foundation::core;
namespace fp = foundation::physics;
namespace fs = foundation::scene;
namespace ei = engine::integration;
using engine::script::ScriptContactKind;

TEST(ScriptPhysicsContactBridge, InstallsOnceAndUninstallsCleanly)
{
    engine::physics::PhysicsSubsystem physics, otherPhysics;
    engine::script::ScriptSubsystem scripts;
    {
        // The inner scope ends the bridge's life while both physics subsystems still live, so the
        // listener list can be checked after the destructor has run.
        ei::ScriptPhysicsContactBridge bridge;
        bridge.Uninstall(); // never installed
        EXPECT_FALSE(bridge.Installed());
        bridge.Install(physics, scripts);
        // Repeating the same pair must not add a second listener, or each contact would be
        // delivered twice; the count stays 1.
        bridge.Install(physics, scripts);
        EXPECT_TRUE(bridge.Installed());
        EXPECT_EQ(physics.Listeners().Size(), 1u);
        bridge.Install(otherPhysics, scripts); // leaves the first
        EXPECT_EQ(physics.Listeners().Size(), 0u);
        EXPECT_EQ(otherPhysics.Listeners().Size(), 1u);
        bridge.Uninstall();
        EXPECT_FALSE(bridge.Installed());
        EXPECT_EQ(otherPhysics.Listeners().Size(), 0u);
        // Installed once more so that the destructor has a registration to remove at the closing
        // brace.
        bridge.Install(physics, scripts);
    }
    EXPECT_EQ(physics.Listeners().Size(), 0u); // the destructor uninstalls
}

TEST(ScriptPhysicsContactBridge, KindsMapToTheFourScriptKinds)
{
    // Values 0 to 3 have their own script kinds. 7 and 255 lie outside that range and must fall
    // back to ContactBegin.
    const std::pair<uint8_t, ScriptContactKind> cases[] = {
        {0, ScriptContactKind::ContactBegin}, {1, ScriptContactKind::ContactEnd},
        {2, ScriptContactKind::TriggerEnter}, {3, ScriptContactKind::TriggerExit},
        {7, ScriptContactKind::ContactBegin}, {255, ScriptContactKind::ContactBegin}};
    // The kind is printed as int because a stream would show a uint8_t as a character.
    for (const auto& [kind, expected] : cases)
        EXPECT_EQ(ei::ToScriptContactKind(fp::ContactKind(kind)), expected) << int(kind);
}

TEST(ScriptPhysicsContactBridge, ContactsReachTheScriptsOfTheirEntities)
{
    engine::physics::PhysicsSubsystem physics;
    engine::script::ScriptSubsystem scripts;
    fs::Scene scene(core::DefaultAllocator(), u8"contacts");
    engine::script::AddScriptSceneManagers(scene);
    // No context drives the scene here, so the subsystem's scene hooks are called by hand: this
    // one first, OnDestroying at the end.
    scripts.OnSystemsReady(scene);
    auto* behaviours = scene.GetSystem<engine::script::ScriptSceneSystem>();
    ASSERT_NE(behaviours, nullptr);
    const fs::EntityHandle a = scene.CreateEntity(u8"a");
    const fs::EntityHandle b = scene.CreateEntity(u8"b");

    ei::ScriptPhysicsContactBridge bridge;
    engine::physics::EntityContact contact;
    contact.scene = &scene;
    contact.entityA = a;
    contact.entityB = b;
    contact.kind = fp::ContactKind(7);
    // A null listener must not enter the list, or the count of 1 below would fail and index 0
    // would not be the bridge's listener.
    physics.RegisterContactListener(nullptr);
    bridge.Install(physics, scripts);
    ASSERT_EQ(physics.Listeners().Size(), 1u);
    physics.Listeners()[0]->OnContact(contact); // an unknown kind is a contact begin: both sides hear it
    EXPECT_EQ(behaviours->PendingMessageCount(), 2u);
    // The null handle adds no message of its own, so the count goes from 2 to 3, not to 4.
    contact.entityB = fs::EntityHandle(); // a static capsule: only A hears it
    physics.Listeners()[0]->OnContact(contact);
    EXPECT_EQ(behaviours->PendingMessageCount(), 3u);

    ei::ScriptPhysicsContactBridge::Listener detached;
    detached.OnContact(contact); // no script subsystem: nothing
    EXPECT_EQ(behaviours->PendingMessageCount(), 3u);
    bridge.Uninstall();
    scripts.OnDestroying(scene);
}
