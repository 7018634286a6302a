/*
 * Turns rigid body and collider components into the records the physics world builds bodies from,
 * and gathers the triangles of a scene's static bodies through the same path. DescribeBody copies
 * the component's settings, reads the entity's world pose, builds the body's own shape, adds the
 * collider shapes and applies the material last. Both component types go through BuildShape, which
 * takes plain sizes first, then cooked data, then the finite test, and heightfield samples at the
 * end. Failures come back as values, so the body path can log a reason while the collider path
 * just moves on.
 */
#include "Engine/Physics/BodyDescription.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Physics/PhysicsCooking.h"
#include "Foundation/Scene/Scene.h"

#include <cfloat>
#include <cmath>

namespace engine::physics {

using core::Float3;
using core::LogLevel;
using core::Quaternion;

namespace {

// The world treats the largest float as a point without collision.
constexpr float kHoleHeight = FLT_MAX;

bool Finite3(Float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool FiniteRotation(Quaternion q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

struct WorldPose
{
    Float3 position;
    Quaternion rotation;
    Float3 scale;
};

bool PoseIsFinite(const WorldPose& pose)
{
    return Finite3(pose.position) && FiniteRotation(pose.rotation) && Finite3(pose.scale);
}

// False when the entity's world matrix does not decompose or gives a pose that is not finite.
bool EntityPose(const fs::Scene& scene, fs::EntityHandle entity, WorldPose& pose)
{
    if (!core::Decompose(scene.GetWorldMatrix(entity), pose.position, pose.rotation, pose.scale))
        return false;
    return PoseIsFinite(pose);
}

// The shape fields both components carry; sizes as their absolute value.
template <typename C>
fp::ShapeDesc PrimitiveShape(const C& c)
{
    // Taking absolute values does not hide bad numbers: NaN stays NaN and minus infinity becomes
    // infinity, so FiniteShape still catches both afterwards.
    fp::ShapeDesc shape;
    shape.kind = c.shape;
    shape.halfExtents = Float3(std::fabs(c.halfExtents.x), std::fabs(c.halfExtents.y), std::fabs(c.halfExtents.z));
    shape.radius = std::fabs(c.radius);
    shape.halfHeight = std::fabs(c.halfHeight);
    shape.planeHalfExtent = std::fabs(c.planeHalfExtent);
    shape.position = Float3{};
    shape.rotation = Quaternion::Identity;
    shape.scale = Float3(1.0f, 1.0f, 1.0f);
    shape.planeNormal = Float3(0.0f, 1.0f, 0.0f);
    shape.planeConstant = 0.0f;
    return shape;
}

// The sizes the shape's kind uses, its scale and its placement are finite.
bool FiniteShape(const fp::ShapeDesc& shape)
{
    // Only the sizes the kind reads are tested: a sphere with a NaN halfHeight passes, a capsule
    // with the same value does not. Heightfield and cooked shapes have no size here; the first is
    // checked in DescribeHeightfield, the second through its scale.
    bool sizes = true;
    switch (shape.kind)
    {
    case ShapeKind::Box: sizes = Finite3(shape.halfExtents); break;
    case ShapeKind::Sphere: sizes = std::isfinite(shape.radius); break;
    case ShapeKind::Capsule: sizes = std::isfinite(shape.radius) && std::isfinite(shape.halfHeight); break;
    case ShapeKind::Plane: sizes = std::isfinite(shape.planeHalfExtent); break;
    default: break;
    }
    return sizes && Finite3(shape.scale) && Finite3(shape.position) && FiniteRotation(shape.rotation);
}

// The failures are kept apart so that DescribeBody can log a fitting message; AppendColliderShapes
// treats all but Built alike.
enum class ShapeBuild
{
    Built,
    NoHeightfield,
    NoCollisionShape,
    NotFinite,
};

// The shape of a body or collider with its resources; `scale` is the entity's world scale, given
// to cooked shapes only. `convex` tells whether a cooked shape's collision shape is convex.
template <typename C>
ShapeBuild BuildShape(const C& c, Float3 scale, fp::ShapeDesc& shape, bool& convex, HeightSampleStore& store)
{
    shape = PrimitiveShape(c);
    // Only a cooked shape can clear this, so for other kinds the flag says nothing about being
    // static only; DescribeBody tests those by kind.
    convex = true;
    if (c.shape == ShapeKind::Cooked)
    {
        const fp::CollisionShape* cooked = c.collisionShape.Get();
        if (!cooked)
            return ShapeBuild::NoCollisionShape;
        shape.cookedBlob = cooked->Blob();
        shape.scale = scale;
        convex = cooked->convex;
    }
    // This test comes before the heightfield step because that step appends to the store: a shape
    // refused here leaves no samples behind.
    if (!FiniteShape(shape))
        return ShapeBuild::NotFinite;
    if (c.shape == ShapeKind::Heightfield && !DescribeHeightfield(c.heightfield, shape, store))
        return ShapeBuild::NoHeightfield;
    return ShapeBuild::Built;
}

// True when `ancestor` is `entity` or on its parent chain; the walk is bounded by the entity count.
bool IsAtOrBelow(const fs::Scene& scene, fs::EntityHandle entity, fs::EntityHandle ancestor)
{
    // The extra step lets the longest valid chain be walked in full, while a parent loop still
    // ends: with 3 entities at most 4 handles are compared.
    uint64_t steps = uint64_t(scene.EntityCount()) + 1;
    for (fs::EntityHandle at = entity; !at.IsNull() && steps > 0; at = scene.GetParent(at), --steps)
        if (at == ancestor)
            return true;
    return false;
}

// Scans the scene's whole collider list for each body described and keeps those at or below the
// body's entity. The owner and component arrays run in parallel, so index i means the same
// collider in both.
void AppendColliderShapes(fs::Scene& scene, fs::EntityHandle bodyEntity, const WorldPose& bodyPose,
                          fp::BodyDesc& desc, HeightSampleStore& store)
{
    ColliderComponentManager* colliders = scene.GetSystem<ColliderComponentManager>();
    if (!colliders)
        return;
    const core::Span<const fs::EntityHandle> owners = colliders->OwnerHandles();
    const core::Span<ColliderComponent> components = colliders->Components();
    const Quaternion toBody = core::Inverse(bodyPose.rotation);
    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        const fs::EntityHandle owner = owners[i];
        if (owner.IsNull() || !IsAtOrBelow(scene, owner, bodyEntity))
            continue;
        WorldPose pose;
        if (!EntityPose(scene, owner, pose))
            continue;
        fp::ShapeDesc shape;
        bool convex = true;
        // Remembers the store's length so that samples added for this collider can be taken out
        // again if its placement turns out unusable.
        const uint64_t stored = store.Size();
        if (BuildShape(components[i], pose.scale, shape, convex, store) != ShapeBuild::Built)
            continue;
        // The world offset is turned into the body's frame: with the body at (10, 0, 0) turned 180
        // degrees about y, a collider at (12, 0, 0) lands at (-2, 0, 0).
        shape.position = core::RotateVector(toBody, pose.position - bodyPose.position);
        shape.rotation = toBody * pose.rotation;
        // Two finite poses can still give an infinite difference when their coordinates are huge,
        // so the result is tested as well as the inputs.
        if (!Finite3(shape.position) || !FiniteRotation(shape.rotation))
        {
            while (store.Size() > stored)
                store.PopBack();
            continue;
        }
        desc.shapes.PushBack(shape);
    }
}

const char8_t* StaticOnlyShapeName(ShapeKind kind)
{
    // DescribeBody calls this only for static-only shapes, so the default case stands for a cooked
    // shape that is not convex.
    switch (kind)
    {
    case ShapeKind::Plane: return u8"plane";
    case ShapeKind::Heightfield: return u8"heightfield";
    default: return u8"triangle-mesh";
    }
}

} // namespace

fp::BodyDesc DefaultBodyDesc()
{
    fp::BodyDesc desc;
    desc.motion = MotionKind::Dynamic;
    desc.layer = PhysicsLayer::Dynamic;
    desc.position = Float3{};
    desc.rotation = Quaternion::Identity;
    // DescribeBody takes no density from the component, so this value stays in force unless the
    // body has a material.
    desc.density = 1000.0f;
    desc.friction = 0.5f;
    desc.restitution = 0.0f;
    desc.linearDamping = 0.05f;
    desc.angularDamping = 0.05f;
    desc.isTrigger = false;
    desc.continuousCollision = false;
    desc.mass = 0.0f;
    desc.collisionGroup = 0;
    desc.userData = 0;
    return desc;
}

bool DescribeHeightfield(const Ref<fh::Heightfield>& reference, fp::ShapeDesc& shape, HeightSampleStore& store)
{
    const fh::Heightfield* heightfield = reference.Get();
    if (!heightfield || heightfield->IsEmpty())
        return false;
    // Widened to 64 bits before squaring: 65536 samples a side make 4294967296, which would wrap
    // to 0 in 32 bits.
    const uint64_t size = uint64_t(heightfield->Size());
    const core::Span<const uint16_t> samples = heightfield->Samples();
    const core::Span<const uint8_t> holes = heightfield->Holes();
    const core::Float2 extent = heightfield->WorldSize();
    // Every refusal must come before the store grows, and the sample count check keeps the loop
    // below within the span.
    if (samples.Size() < size * size || !std::isfinite(heightfield->MinY()) || !std::isfinite(heightfield->MaxY()) ||
        !std::isfinite(extent.x) || !std::isfinite(extent.y))
        return false;
    core::Array<float>& heights = store.EmplaceBack();
    heights.Resize(size * size);
    // The hole list may be shorter than the samples; positions past its end count as solid. With 9
    // samples and 4 hole entries, samples 4 to 8 always get a real height.
    for (uint64_t i = 0; i < size * size; ++i)
        heights[i] = i < holes.Size() && holes[i] != 0 ? kHoleHeight : heightfield->SampleToWorldY(samples[i]);
    shape.heights = core::Span<const float>(heights.Data(), heights.Size());
    shape.sampleCount = uint32_t(size);
    shape.worldSize = extent;
    return true;
}

bool DescribeBody(fs::Scene& scene, RigidBodyComponent& body, fs::EntityHandle entity, fp::BodyDesc& desc,
                  HeightSampleStore& store)
{
    desc.motion = body.motion;
    desc.layer = body.layer;
    desc.friction = body.friction;
    desc.restitution = body.restitution;
    desc.linearDamping = body.linearDamping;
    desc.angularDamping = body.angularDamping;
    desc.isTrigger = body.isTrigger;
    desc.continuousCollision = body.continuousCollision;
    desc.mass = body.mass;
    desc.collisionGroup = body.collisionGroup;
    // The index goes in the upper half and the generation in the lower: index 5, generation 2
    // gives 0x0000000500000002. The cast must come before the shift, or the index bits would be
    // lost.
    desc.userData = (uint64_t(entity.index) << 32) | uint64_t(entity.generation);

    WorldPose pose;
    // Decompose is called directly instead of through EntityPose, because a matrix that does not
    // decompose is skipped silently while a pose that is not finite gets a Warning below.
    if (!core::Decompose(scene.GetWorldMatrix(entity), pose.position, pose.rotation, pose.scale))
        return false;
    const core::String name = core::EscapeForLog(scene.GetEntityName(entity));
    // The view points into the string above, so that string has to live until the last message is
    // logged.
    const core::StringView entityName(name);
    fp::ShapeDesc own;
    bool convex = true;
    // With a pose that is not finite BuildShape is not run at all, so the store stays untouched.
    const ShapeBuild built = PoseIsFinite(pose) ? BuildShape(body, pose.scale, own, convex, store)
                                                      : ShapeBuild::NotFinite;
    switch (built)
    {
    case ShapeBuild::Built: break;
    case ShapeBuild::NoHeightfield:
        if (body.heightfield.Get() == nullptr)
            core::Logf(LogLevel::Warning, u8"Physics",
                       u8"'{}': heightfield shape has no heightfield resource - body skipped", entityName);
        else
            core::Logf(LogLevel::Warning, u8"Physics",
                       u8"'{}': its heightfield is empty or its sizes are not finite (its asset's Warning says why) - "
                       u8"body skipped",
                       entityName);
        return false;
    case ShapeBuild::NoCollisionShape:
        core::Logf(LogLevel::Warning, u8"Physics",
                   u8"'{}': cooked shape has no collision-shape resource - body skipped", entityName);
        return false;
    case ShapeBuild::NotFinite:
        core::Logf(LogLevel::Warning, u8"Physics",
                   u8"'{}': shape size, scale or placement is not a finite number - body skipped", entityName);
        return false;
    }

    const bool staticOnly = body.shape == ShapeKind::Plane || body.shape == ShapeKind::Heightfield ||
                            (body.shape == ShapeKind::Cooked && !convex);
    // This case logs but does not return: the body is still described, with its shape and
    // colliders.
    if (body.motion != MotionKind::Static && staticOnly)
        core::Logf(LogLevel::Error, u8"Physics",
                   u8"'{}': a {} body cannot use a {} shape (static only: no mass, no mesh-vs-mesh collision) - "
                   u8"simulated as static",
                   entityName, core::StringView(body.motion == MotionKind::Kinematic ? u8"kinematic" : u8"dynamic"),
                   core::StringView(StaticOnlyShapeName(body.shape)));
    desc.shapes.PushBack(own);

    AppendColliderShapes(scene, entity, pose, desc, store);

    desc.position = pose.position;
    desc.rotation = pose.rotation;
    // Applied after the component's values, so a material's friction and restitution replace those
    // copied at the top.
    if (const fp::PhysicalMaterial* material = body.material.Get())
    {
        desc.friction = material->friction;
        desc.restitution = material->restitution;
        desc.density = material->density;
    }
    return true;
}

// Describes the qualifying bodies first and hands them over in one call, so static geometry
// follows the same shape rules and skips as simulated bodies.
void RigidBodyComponentManager::CollectStaticGeometry(fs::Scene& scene, const core::AABB& bounds, float margin,
                                                      core::Array<Float3>& triangles)
{
    (void)margin;
    core::Array<fp::BodyDesc> described;
    // Declared outside the loop because the heightfield shapes in the described records point into
    // it until the triangles have been produced.
    HeightSampleStore store;
    for (uint64_t i = 0; i < m_components.Size(); ++i)
    {
        RigidBodyComponent& body = m_components[i];
        const fs::EntityHandle owner = m_owners[i];
        if (body.motion != MotionKind::Static || body.isTrigger || !scene.IsEffectivelyActive(owner))
            continue;
        // A fresh record for each body: DescribeBody appends shapes, so a reused one would carry
        // over those of the body before.
        fp::BodyDesc desc = DefaultBodyDesc();
        if (DescribeBody(scene, body, owner, desc, store))
            described.PushBack(static_cast<fp::BodyDesc&&>(desc));
    }
    const uint64_t failed = fp::AppendBodyTriangles(
        core::Span<const fp::BodyDesc>(described.Data(), described.Size()), bounds, triangles);
    if (failed > 0)
        core::Logf(LogLevel::Warning, u8"Physics",
                   u8"{} static bodies have a shape that does not build; they are left out of the static geometry",
                   failed);
}

} // namespace engine::physics
