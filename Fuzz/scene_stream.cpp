// Arbitrary bytes read as a scene stream, the encoding sniffed from the first non-blank byte as a
// loader does. A scene file is outside input, so reading must end in a status, never a crash, a
// hang or a huge allocation from a claimed count. A stream that loads cleanly is written again in
// its own encoding, and what was written must load cleanly into the same entities and components.
// The scenes also carry the game layer's script component, whose "behaviors" and "overrides"
// counts come from the input, its physics components (bodies, colliders, joints, characters), its
// audio components (sources, listeners, reverb zones), the three animator components, two of whose
// "meshEntities" counts do, the three inverse kinematics components, whose bone and leg counts
// do, the spline and path-follow components, whose "points" count does, and the navigation zones,
// agents and scene settings (a running scene steers agents only on zones with a baked mesh, which
// a stream cannot carry, so the run checks the zone and agent bookkeeping).
#include "../Tests/Foundation/SceneResource/SceneStreamFixture.h"
#include "Engine/Animation/AnimationComponents.h"
#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioDomain.h"
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/IkManagers.h"
#include "Engine/Animation/PropertyAnimator.h"
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Script/ScriptComponent.h"
#include "Engine/Script/ScriptDomain.h"
#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineDomain.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/Check.h"
#include "Support/SceneStreamRoundTrip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;
using foundation::scene::Scene;
using foundation::scene::detail::SceneStreamEncoding;

namespace {

bool ReadInto(const uint8_t* data, size_t size, Scene& scene, SceneStreamEncoding& encoding)
{
    return fuzz::ReadSceneStream(data, size, scene, encoding);
}

// Live prefab states (read from "prefabStates") only travel expanded; the rest as a scene asset.
scene::ScenePrefabMode ModeFor(Scene& scene)
{
    return scene::PrefabInstances(scene).Size() != 0 ? scene::ScenePrefabMode::Expanded
                                                     : scene::ScenePrefabMode::Referenced;
}

bool Write(Scene& scene, SceneStreamEncoding encoding, core::Array<uint8_t>& out)
{
    return fuzz::WriteSceneStream(scene, encoding, ModeFor(scene), out);
}

using fuzz::Check;

// The animator records as their own scene systems name them; the systems' frame work plays no part
// in reading and writing.
using SkeletalManager = scene::SerializableComponentManager<engine::animation::SkeletalAnimationComponent>;
using GraphManager = scene::SerializableComponentManager<engine::animation::AnimationGraphComponent>;
using PropertyAnimatorManager = scene::SerializableComponentManager<engine::animation::PropertyAnimatorComponent>;
using TwoBoneIkManager = scene::SerializableComponentManager<engine::animation::TwoBoneIkComponent>;
using AimIkManager = scene::SerializableComponentManager<engine::animation::AimIkComponent>;
using FootIkManager = scene::SerializableComponentManager<engine::animation::FootIkComponent>;

void AddGameLayerManagers(Scene& scene)
{
    engine::script::AddScriptSceneManagers(scene);
    engine::physics::AddPhysicsSceneManagers(scene);
    engine::audio::AddAudioSceneManagers(scene);
    scene.AddSystem<GraphManager>(u8"animation_graph");
    scene.AddSystem<SkeletalManager>(u8"skeletal_animation");
    scene.AddSystem<PropertyAnimatorManager>(u8"property_animator");
    scene.AddSystem<TwoBoneIkManager>(u8"two_bone_ik");
    scene.AddSystem<AimIkManager>(u8"aim_ik");
    scene.AddSystem<FootIkManager>(u8"foot_ik");
    engine::spline::AddSplineSceneManagers(scene);
    engine::navigation::AddNavigationSceneManagers(scene);
}

template <typename Manager>
bool SameCount(Scene& a, Scene& b)
{
    return a.GetSystem<Manager>()->ComponentCount() == b.GetSystem<Manager>()->ComponentCount();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    engine::animation::RegisterAnimationComponentReflection();
    Scene first(core::DefaultAllocator(), u8"fuzz");
    scenefixture::AddSystems(first);
    AddGameLayerManagers(first);
    SceneStreamEncoding encoding = SceneStreamEncoding::Binary;
    if (!ReadInto(data, size, first, encoding))
        return 0;

    core::Array<uint8_t> written;
    if (!Write(first, encoding, written))
        return 0; // a refusal (records of the other encoding, unreadable overrides) is a status
    Scene second(core::DefaultAllocator(), u8"fuzz");
    scenefixture::AddSystems(second);
    AddGameLayerManagers(second);
    SceneStreamEncoding again = encoding;
    Check(ReadInto(written.Data(), written.Size(), second, again));
    Check(again == encoding);
    core::Array<uint8_t> rewritten;
    Check(Write(second, encoding, rewritten));
    Check(rewritten.Size() == written.Size());
    Check(written.IsEmpty() || std::memcmp(written.Data(), rewritten.Data(), written.Size()) == 0);
    Check(first.EntityCount() == second.EntityCount());
    Check(first.GetSystem<scenefixture::GlowManager>()->ComponentCount() ==
          second.GetSystem<scenefixture::GlowManager>()->ComponentCount());
    Check(first.GetSystem<scenefixture::TagManager>()->ComponentCount() ==
          second.GetSystem<scenefixture::TagManager>()->ComponentCount());
    Check(SameCount<engine::script::ScriptComponentManager>(first, second));
    Check(SameCount<engine::physics::RigidBodyComponentManager>(first, second));
    Check(SameCount<engine::physics::ColliderComponentManager>(first, second));
    Check(SameCount<engine::physics::JointComponentManager>(first, second));
    Check(SameCount<engine::physics::CharacterComponentManager>(first, second));
    Check(SameCount<engine::audio::AudioSourceManager>(first, second));
    Check(SameCount<engine::audio::AudioListenerManager>(first, second));
    Check(SameCount<engine::audio::AudioReverbZoneManager>(first, second));
    Check(SameCount<SkeletalManager>(first, second));
    Check(SameCount<GraphManager>(first, second));
    Check(SameCount<PropertyAnimatorManager>(first, second));
    Check(SameCount<TwoBoneIkManager>(first, second));
    Check(SameCount<AimIkManager>(first, second));
    Check(SameCount<FootIkManager>(first, second));
    Check(SameCount<engine::spline::SplineComponentManager>(first, second));
    Check(SameCount<engine::spline::PathFollowComponentManager>(first, second));
    Check(SameCount<engine::navigation::NavMeshZoneComponentManager>(first, second));
    Check(SameCount<engine::navigation::NavAgentComponentManager>(first, second));
    Check(first.UnresolvedComponents().Size() == second.UnresolvedComponents().Size());

    // The read scene also runs: its physics world is built from what the stream held and stepped.
    first.Start();
    for (int step = 0; step < 3; ++step)
        first.FixedUpdate(1.0f / 60.0f);
    if (engine::physics::PhysicsSceneSystem* physics = first.GetSystem<engine::physics::PhysicsSceneSystem>())
        physics->ApplyInterpolation(0.5f);
    if (auto* navigation = first.GetSystem<engine::navigation::NavigationSceneSystem>())
        navigation->OnUpdate(scene::ScenePhase::Gameplay, 1.0f / 60.0f);
    first.Stop();
    for (const engine::navigation::NavAgentComponent& agent :
         first.GetSystem<engine::navigation::NavAgentComponentManager>()->Components())
        Check(agent.agentIndex == -1 && agent.zoneIndex == -1 && !agent.navigating);
    return 0;
}
