// DrawIk: what one inverse kinematics component did in its last solve, as debug geometry. The
// solved chain (lines between the recorded joints, a small sphere at each), for two-bone and aim
// the target in green when reached and orange when missed and a line from the mid joint to the
// pole or up point, and for foot IK per leg a green probe line and sphere at the ground found or
// an orange sphere at a foot that found none. Everything is drawn as overlay, over the scene.
//
// It only reads the runtime and its modifier; nothing is drawn unless the runtime has a modifier
// that holds a result and its status is Active (a faded component keeps drawing its last solve).
//
// Threads: main thread.
#pragma once

#include "Engine/Animation/IkRuntime.h"

namespace foundation::render::debug {
class DebugDraw;
}

namespace engine::animation {

void DrawIk(foundation::render::debug::DebugDraw& draw, const IkRuntime& runtime);

} // namespace engine::animation
