// Root motion application: turns the root motion an animator's player extracted this frame (a
// translation and a yaw in the model's own space) into movement in the scene, as the animator's
// RootMotionMode says. Ignore and Script move nothing; Entity edits the local transform of the
// target entity (the animator's own when the target is nil); Character sets the walk velocity of
// the character controller found on the animator entity or its nearest ancestor that has one
// (through the scene's ISceneCharacterMotion facet) and turns that entity. In every mode the
// frame's reading, in world space, is left in the animator's RootMotionRuntime for scripts.
//
// The model entity, whose world matrix defines the model's space, is the first of the animator's
// mesh entities that names a live entity, else the animator's own entity. Entity references are
// resolved at each call, never cached. No allocation.
//
// Threads: main thread, inside the scene update (the animator managers call it).
#pragma once

#include "Engine/Animation/AnimationComponents.h"
#include "Foundation/Animation/RootMotion.h"
#include "Foundation/Core/Containers/Span.h"

namespace foundation::scene {
class Scene;
}

namespace engine::animation::root_motion_apply {

// How many ancestors of the animator entity the character search tests at most (besides the
// entity itself).
inline constexpr uint32_t kMaxCharacterSearchAncestors = 1024;

// One frame of root motion for the animator on `entity`, whose player advanced by `dt` seconds.
// Character mode with no character motion facet in the scene or no character within reach
// releases the driven character instead; a switch to another character releases the old one first;
// any other mode releases the character before doing its own work.
void Apply(scene::Scene& scene, scene::EntityHandle entity, core::Span<const scene::EntityRef> meshEntities,
           const scene::EntityRef& rootMotionTarget, RootMotionMode mode, RootMotionRuntime& runtime,
           const fa::RootMotionDelta& delta, float dt);

// Stops the character the animator drives: a zero walk velocity when the character entity is still
// live and the scene offers character motion; the link is cleared in every case. The reading stays.
void Release(scene::Scene& scene, RootMotionRuntime& runtime);

} // namespace engine::animation::root_motion_apply
