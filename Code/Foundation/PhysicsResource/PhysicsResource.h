// The resource types of rigid-body physics and the resource module "physics": collision shapes
// (a cooked shape for bodies and colliders of the Cooked kind, with an outline for drawing) and
// physical materials (friction, restitution, density). Each has a source record stored in asset
// files and a run-time product its factory makes from it.
//
// A collision shape whose blob is not in the engine's cooked-shape format (a blob of another
// physics library, say) still makes its product, for its outline, and its build logs a Warning
// naming the asset: a body built from it gets no shape. Other bad blob contents show only when a body is
// built (the shape does not build).
//
// Threads: registration and builds on the main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::physics {

class CollisionShapeSource final : public core::ISerializable
{
public:
    bool convex = false;
    core::Array<uint8_t> shapeBlob; // a cooked shape
    core::Array<float> outline;     // x, y, z per vertex, three vertices per triangle, in shape space

    // Keys "convex", "shapeBlob" (array of u8), "outline" (array of f32).
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "CollisionShapeSource" in "rtti::physics", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
};

class CollisionShape final : public core::Object
{
public:
    bool convex = false; // a mesh (not convex) serves static bodies only
    core::Array<uint8_t> blob;
    core::Array<core::Float3> outline; // whole vertices of the source's outline

    core::Span<const uint8_t> Blob() const noexcept { return {blob.Data(), blob.Size()}; }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "CollisionShape" in "rtti::physics", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

struct PhysicalMaterialFields
{
    float friction = 0.5f;
    float restitution = 0.0f;
    float density = 1000.0f;
};

class PhysicalMaterialSource final : public core::ISerializable, public PhysicalMaterialFields
{
public:
    // Keys "friction", "restitution", "density", each an f32.
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PhysicalMaterialSource" in "rtti::physics", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
};

class PhysicalMaterial final : public core::Object, public PhysicalMaterialFields
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PhysicalMaterial" in "rtti::physics", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

// The ranges a material's values are clamped to (with a Warning) when it is made: outside them a
// body bounces with gain, or its mass and inertia lose all precision and the solver goes to NaN.
inline constexpr float kMaxFriction = 100.0f;
inline constexpr float kMaxRestitution = 1.0f;
inline constexpr float kMinDensity = 1e-3f; // kg/m³
inline constexpr float kMaxDensity = 1e6f;

// The products as the factories make them from their records; `assetName` names the asset in the
// Warnings. A material with a value that is not finite is refused (null, with a Warning naming the
// field); one outside its range is clamped into it with a Warning.
core::RefPtr<CollisionShape> MakeCollisionShape(const CollisionShapeSource& source, core::StringView assetName);
core::RefPtr<PhysicalMaterial> MakePhysicalMaterial(const PhysicalMaterialSource& source,
                                                    core::StringView assetName = {});

class CollisionShapeFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &CollisionShape::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &CollisionShapeSource::StaticType(); }
    // Null without a payload or with one of another type.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
};

class PhysicalMaterialFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &PhysicalMaterial::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &PhysicalMaterialSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
};

// Registers the four types (the sources also as serializables), once.
void RegisterPhysicsResource();

inline constexpr resource::ResourceFactoryDesc kPhysicsResourceFactories[] = {
    resource::FactoryByDefault<CollisionShape, CollisionShapeSource, CollisionShapeFactory>(),
    resource::FactoryByDefault<PhysicalMaterial, PhysicalMaterialSource, PhysicalMaterialFactory>(),
};

inline constexpr resource::ResourceModule kPhysicsResourceModule = {
    u8"physics", &RegisterPhysicsResource, kPhysicsResourceFactories,
    sizeof(kPhysicsResourceFactories) / sizeof(kPhysicsResourceFactories[0])};

} // namespace foundation::physics
