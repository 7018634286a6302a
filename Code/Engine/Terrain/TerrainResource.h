// The resource types of heightfield terrain and the resource modules "terrain", "heightfield".
//
// The product and record types are registered under their names, so assets of these types are
// recognised; their contents and the factories that build them are not written yet. Each product
// has a factory that refuses the build with a Warning naming the asset (UnsupportedAssetFactory),
// so a bind of such an asset ends Failed and says why.
//
// Threads: registration and builds on the main thread.
#pragma once

#include "Engine/Domain/UnsupportedAssetFactory.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace engine::terrain {

namespace core = foundation::core;
namespace resource = foundation::resource;

class TerrainResource final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainResource" in "rtti::terrain", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class TerrainPaletteData final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainPaletteData" in "rtti::terrain", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class TerrainSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TerrainSource" in "rtti::terrain", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

class SplatWeights final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SplatWeights" in "rtti::terrain", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class SplatWeightsSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SplatWeightsSource" in "rtti::terrain", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

// A square grid of N x N 16-bit height samples (row-major) with an optional hole byte per sample.
// Only the read accessors the physics body description needs exist so far, filled by SetGrid;
// the heightfield factory does not build one yet.
class Heightfield final : public core::Object
{
public:
    bool IsEmpty() const noexcept { return m_size <= 0; }
    // Samples per side.
    int32_t Size() const noexcept { return m_size; }
    core::Span<const uint16_t> Samples() const noexcept { return {m_samples.Data(), m_samples.Size()}; }
    // Non-zero: a hole. May be shorter than the samples, or empty.
    core::Span<const uint8_t> Holes() const noexcept { return {m_holes.Data(), m_holes.Size()}; }
    // minY + (maxY - minY) x sample / 65535.
    float SampleToWorldY(uint16_t sample) const noexcept
    {
        return m_minY + (m_maxY - m_minY) * (float(sample) / 65535.0f);
    }
    // Width along x, depth along z.
    core::Float2 WorldSize() const noexcept { return m_worldSize; }
    float MinY() const noexcept { return m_minY; }
    float MaxY() const noexcept { return m_maxY; }

    // Replaces the grid. A sample count other than size x size leaves the heightfield empty.
    void SetGrid(int32_t size, core::Span<const uint16_t> samples, core::Span<const uint8_t> holes,
                 core::Float2 worldSize, float minY, float maxY);

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Heightfield" in "rtti::heightfield", base Object.
    static core::TypeInfo const& StaticType() noexcept;

private:
    int32_t m_size = 0;
    core::Array<uint16_t> m_samples;
    core::Array<uint8_t> m_holes;
    core::Float2 m_worldSize{};
    float m_minY = 0.0f;
    float m_maxY = 0.0f;
};

class HeightfieldSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "HeightfieldSource" in "rtti::heightfield", base ISerializable, data version 2.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

// The module "terrain": terrains, their palettes and splat weights. Registers its types in the run-time domain of
// the global type registry, once.
void RegisterTerrainResourceModuleTypes();

inline constexpr resource::ResourceFactoryDesc kTerrainResourceFactories[] = {
    domain::UnsupportedFactory<TerrainResource, TerrainSource>(),
    domain::UnsupportedFactory<SplatWeights, SplatWeightsSource>(),
};

inline constexpr resource::ResourceModule kTerrainResourceModule = {
    u8"terrain", &RegisterTerrainResourceModuleTypes, kTerrainResourceFactories,
    sizeof(kTerrainResourceFactories) / sizeof(kTerrainResourceFactories[0])};

// The module "heightfield": heightfields. Registers its types in the run-time domain of
// the global type registry, once.
void RegisterHeightfieldResourceTypes();

inline constexpr resource::ResourceFactoryDesc kHeightfieldResourceFactories[] = {
    domain::UnsupportedFactory<Heightfield, HeightfieldSource>(),
};

inline constexpr resource::ResourceModule kHeightfieldResourceModule = {
    u8"heightfield", &RegisterHeightfieldResourceTypes, kHeightfieldResourceFactories,
    sizeof(kHeightfieldResourceFactories) / sizeof(kHeightfieldResourceFactories[0])};

} // namespace engine::terrain
