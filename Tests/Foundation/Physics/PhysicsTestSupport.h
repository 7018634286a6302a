// Small builders for physics world tests: shapes, bodies and a world with a ground.
#pragma once

#include "Foundation/Physics/PhysicsWorld.h"

#include <vector>

namespace test::physics {

namespace ph = foundation::physics;
using foundation::core::Float3;
using foundation::core::Quaternion;

// One frame at 60 Hz, so a test that runs 120 steps covers two simulated seconds.
inline constexpr float kStep = 1.0f / 60.0f;

// The extents are halves, so {0.5, 0.5, 0.5} is a 1 m cube. The position places the shape within
// its body; the body's own place in the world is given to Body.
inline ph::ShapeDesc Box(Float3 halfExtents, Float3 position = {})
{
    ph::ShapeDesc shape;
    shape.kind = ph::ShapeKind::Box;
    shape.halfExtents = halfExtents;
    shape.position = position;
    return shape;
}

inline ph::ShapeDesc Sphere(float radius, Float3 position = {})
{
    ph::ShapeDesc shape;
    shape.kind = ph::ShapeKind::Sphere;
    shape.radius = radius;
    shape.position = position;
    return shape;
}

// The description only views the blob's bytes, so the blob must live until CreateBody has
// returned.
inline ph::ShapeDesc Cooked(const foundation::core::Array<uint8_t>& blob)
{
    ph::ShapeDesc shape;
    shape.kind = ph::ShapeKind::Cooked;
    shape.cookedBlob = foundation::core::Span<const uint8_t>(blob.Data(), blob.Size());
    return shape;
}

// The defaults give a plane through the body's origin that faces +Y.
inline ph::ShapeDesc Plane(Float3 normal = {0, 1, 0}, float constant = 0.0f, float halfExtent = 50.0f)
{
    ph::ShapeDesc shape;
    shape.kind = ph::ShapeKind::Plane;
    shape.planeNormal = normal;
    shape.planeConstant = constant;
    shape.planeHalfExtent = halfExtent;
    return shape;
}

// n x n samples over worldSize; the heights must outlive the body's creation.
inline ph::ShapeDesc Heightfield(const std::vector<float>& heights, uint32_t n, foundation::core::Float2 worldSize)
{
    ph::ShapeDesc shape;
    shape.kind = ph::ShapeKind::Heightfield;
    shape.sampleCount = n;
    shape.heights = foundation::core::Span<const float>(heights.data(), heights.size());
    shape.worldSize = worldSize;
    return shape;
}

// Fills in what most scenes share. Density, mass, damping, trigger flag and collision group keep
// their own defaults, and tests overwrite them on the returned description.
inline ph::BodyDesc Body(ph::MotionKind motion, std::vector<ph::ShapeDesc> shapes, Float3 position = {},
                         uint64_t userData = 0)
{
    ph::BodyDesc desc;
    desc.motion = motion;
    // The layer follows the motion here, but they are separate fields: a test may pair a dynamic
    // motion with the Static layer afterwards.
    desc.layer = motion == ph::MotionKind::Static    ? ph::PhysicsLayer::Static
                 : motion == ph::MotionKind::Dynamic ? ph::PhysicsLayer::Dynamic
                                                     : ph::PhysicsLayer::Kinematic;
    for (const ph::ShapeDesc& shape : shapes)
        desc.shapes.PushBack(shape);
    desc.position = position;
    desc.friction = 0.5f;
    desc.userData = userData;
    return desc;
}

// A static box whose top face is y = 0.
inline ph::BodyId AddGround(ph::PhysicsWorld& world, uint64_t userData = 100)
{
    // The centre at -0.5 plus the half height of 0.5 puts the top at 0, so a 1 m box rests with
    // its centre at y = 0.5.
    return world.CreateBody(Body(ph::MotionKind::Static, {Box({20, 0.5f, 20})}, {0, -0.5f, 0}, userData));
}

// Takes the events out of the world, so a later call returns only what came after this one.
inline std::vector<ph::ContactEvent> Drain(ph::PhysicsWorld& world)
{
    foundation::core::Array<ph::ContactEvent> events;
    world.DrainContacts(events);
    return std::vector<ph::ContactEvent>(events.begin(), events.end());
}

// Keeps the order and the duplicates, so one comparison checks the sequence and the count
// together.
inline std::vector<ph::ContactKind> Kinds(const std::vector<ph::ContactEvent>& events)
{
    std::vector<ph::ContactKind> kinds;
    for (const ph::ContactEvent& e : events)
        kinds.push_back(e.kind);
    return kinds;
}

} // namespace test::physics
