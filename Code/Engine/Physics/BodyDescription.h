// The body description: the one place where a rigid body, the colliders of its entity and of the
// entities below it, and the resources they reference become the physics world's creation record
// (a BodyDesc with its ShapeDescs).
//
// The body's own shape comes first, at the body's origin; each collider's shape follows, placed
// relative to the body. Entity scale reaches a body only through cooked shapes. Heightfield shapes
// take their heights, in world units, from a height-sample store the caller owns: the shapes point
// into it, so it must outlive every use of the description.
//
// Scene files are outside input and no value is range-tested on the way in, so the description
// makes what it hands to the world safe to build: negative sizes count as their absolute value, and
// a shape whose size, scale, placement or heights are not finite is left out like an unusable one
// (a collider without a word; the body's own shape skips the body with a Warning).
//
// Messages use the category "Physics" and name the entity (escaped, as outside text).
//
// Threads: main thread.
#pragma once

#include "Engine/Physics/PhysicsComponents.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Physics/PhysicsWorld.h"

namespace foundation::scene {
class Scene;
}

namespace engine::physics {

// One float array per heightfield shape described.
using HeightSampleStore = core::Array<core::Array<float>>;

// A BodyDesc at the defaults descriptions start from: dynamic on the Dynamic layer, density 1000,
// friction 0.5, no restitution, damping 0.05, mass 0, group 0, no shapes, at the origin.
fp::BodyDesc DefaultBodyDesc();

// Fills `desc` (at DefaultBodyDesc, with no shapes) for the body of `entity`. False when the body
// must be skipped: a Warning has been logged, except for a world matrix that does not decompose.
bool DescribeBody(fs::Scene& scene, RigidBodyComponent& body, fs::EntityHandle entity, fp::BodyDesc& desc,
                  HeightSampleStore& store);

// The heightfield part of a shape: one new array of the store holds the world heights (a hole is
// the largest float), and `shape` points at it. False, with nothing appended, when the reference
// yields no heightfield, or an empty one, or one whose heights or extents are not finite.
bool DescribeHeightfield(const Ref<fh::Heightfield>& heightfield, fp::ShapeDesc& shape,
                         HeightSampleStore& store);

} // namespace engine::physics
