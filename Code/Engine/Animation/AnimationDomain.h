// The "animation" domain: what skeletal and property animation contribute to the engine's composition.
//
// AnimationDomain() returns the same record on every call (built on its first call). Its scene installer and
// reflection registration make it a scene module. Its reflection covers the animation and IK
// components, its installer adds their scene systems. Resource modules: "animation", "propertyanimation".
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::animation {

const engine::domain::DomainModule& AnimationDomain();

// Adds the animation systems to `scene`: the graph, the skeletal one (AnimationManagers.h), instanced
// skinning (InstancedSkinning.h), the property animator, then two-bone, aim and foot IK.
void AddAnimationSceneManagers(foundation::scene::Scene& scene);
// Registers the reflection of the animator components (the array type of EntityRef first), once.
void RegisterAnimationComponentReflection();
// Publishes the animation and IK component types (each with its static "of" and its properties)
// and the SceneAnimation facade to the script backends, after the component reflection. A repeat
// changes nothing.
void RegisterAnimationScriptFacade();

} // namespace engine::animation
