// The resource types of rigid-body physics and the resource module "physics".
//
// The product and record types are registered under their names, so assets of these types are
// recognised; their contents and the factories that build them are not written yet. Each product
// has a factory that refuses the build with a Warning naming the asset (UnsupportedAssetFactory),
// so a bind of such an asset ends Failed and says why.
//
// Threads: registration and builds on the main thread.
#pragma once

#include "Engine/Domain/UnsupportedAssetFactory.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace engine::physics {

namespace core = foundation::core;
namespace resource = foundation::resource;

class CollisionShapeSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "CollisionShapeSource" in "rtti::physics", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class CollisionShape final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "CollisionShape" in "rtti::physics", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class PhysicalMaterialSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PhysicalMaterialSource" in "rtti::physics", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class PhysicalMaterial final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PhysicalMaterial" in "rtti::physics", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

// The module "physics": collision shapes and physical materials. Registers its types in the run-time domain of
// the global type registry, once.
void RegisterPhysicsResource();

inline constexpr resource::ResourceFactoryDesc kPhysicsResourceFactories[] = {
    domain::UnsupportedFactory<CollisionShape, CollisionShapeSource>(),
    domain::UnsupportedFactory<PhysicalMaterial, PhysicalMaterialSource>(),
};

inline constexpr resource::ResourceModule kPhysicsResourceModule = {
    u8"physics", &RegisterPhysicsResource, kPhysicsResourceFactories,
    sizeof(kPhysicsResourceFactories) / sizeof(kPhysicsResourceFactories[0])};

} // namespace engine::physics
