// A look at how a body's shape was built, for tests of the shape rules that a running game cannot
// see (a one-shape compound, a scaling wrapper, the layer a body is filed under), and a way to
// measure the contact comparison alone. Main thread, like the world.
#pragma once

#include "Foundation/Physics/PhysicsWorld.h"

namespace foundation::physics {

struct BodyShapeInfo
{
    bool found = false;    // the id names a live body
    bool compound = false; // built as a compound (several shapes, or one placed off the origin)
    uint32_t childCount = 0;
    bool scaled = false; // the first shape carries a scale other than (1, 1, 1)
    MotionKind motion = MotionKind::Static; // as simulated
    uint16_t objectLayer = 0;
    bool sensor = false;
    Float3 boundsMin{}; // the shape's bounds in body-origin space
    Float3 boundsMax{};
    Float3 centerOfMass{}; // in body-origin space; zero for bodies that are not dynamic
};

struct PhysicsWorldInspector
{
    static BodyShapeInfo Inspect(const PhysicsWorld& world, BodyId id);
    // Runs the contact comparison of a collision step once more, without stepping (for measuring
    // it alone): every touching pair is seen again, so nothing begins or ends.
    static void CompareContactsAgain(PhysicsWorld& world);
};

} // namespace foundation::physics
