#pragma once

// Scene extraction: the render components of one scene become the frame's ExtractedScene.
//
// Meshes and instanced meshes become mesh records for the mesh renderer, sprites sprite records,
// decals, reflection probes and the environment the snapshot's plain records, and lights GpuLights
// together with the sun-shadow and local-shadow-atlas choices. RenderScene calls the extractors once
// per scene and frame, meshes first (ExtractSceneInto resets the snapshot).
//
// A component takes part only while its entity is effectively active and its own visible or
// enabled flag is set. Records live in frame arenas and are valid for the frame only: mesh records
// in the extracting thread's RenderContext slot, all others in the ExtractedScene's arena. The only
// state kept between frames is each mesh component's resolvedMaterials and each instanced mesh's
// extraction cache.
//
// Threads: main thread. From 256 mesh components and with a global job system, mesh records are
// filled by jobs, each writing its own RenderContext slot and its own components' resolvedMaterials,
// while the caller waits; nothing else may change the scene meanwhile.

#include "Engine/Render/RenderComponents.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/ExtractCtx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace foundation::scene {
class Scene;
}

namespace engine::render {

using foundation::render::ExtractedScene;
using foundation::render::GpuLight;
using foundation::render::MeshRenderData;
using foundation::render::RenderContext;

// Mesh extraction goes to the job system from this many mesh components.
inline constexpr uint32_t kParallelExtractMinimum = 256;
// Atlas faces per budget; static and realtime local shadows each have their own.
inline constexpr uint32_t kLocalShadowFacesPerBudget = 16;
inline constexpr uint32_t kMaxReflectionProbes = 16;

// Inline, as every record of every frame runs these.

// The handle's 64 bits unchanged: index low, generation high.
[[gnu::always_inline]] inline uint64_t PackEntity(fs::EntityHandle entity) noexcept
{
    return uint64_t(entity.index) | (uint64_t(entity.generation) << 32);
}
// 0 Opaque for null or blend mode 0, 1 Masked for blend mode 1, 2 Transparent for any other.
uint16_t CategoryForMaterial(const Material* material) noexcept;
// core::Length, written out for the per-record helpers below: inside a large per-record loop GCC
// keeps core::Length out of line, and its four calls per record cost a fifth of the extraction.
[[gnu::always_inline]] inline float RecordLength(core::Float3 v) noexcept
{
    return std::sqrt(core::LengthSquared(v));
}
// The longest of the world matrix's first three rows (x, y, z) times the length of the box's extents.
[[gnu::always_inline]] inline float WorldBoundsRadius(const core::AABB& local, const core::Float4x4& world) noexcept
{
    const float x = RecordLength(core::Float3{world.m[0][0], world.m[0][1], world.m[0][2]});
    const float y = RecordLength(core::Float3{world.m[1][0], world.m[1][1], world.m[1][2]});
    const float z = RecordLength(core::Float3{world.m[2][0], world.m[2][1], world.m[2][2]});
    return std::max({x, y, z}) * RecordLength(local.Extents());
}
// Groups draws of one mesh and material: ((M >> 4) x 435 + (T >> 4)) mod 2^24 over the low 32 bits
// of the two addresses (0 for null). Addresses move from run to run, so equal-key ties do too.
[[gnu::always_inline]] inline uint32_t StateKey(const void* mesh, const void* material) noexcept
{
    const uint64_t m = uint64_t(reinterpret_cast<uintptr_t>(mesh)) & 0xFFFFFFFFull;
    const uint64_t t = uint64_t(reinterpret_cast<uintptr_t>(material)) & 0xFFFFFFFFull;
    return uint32_t(((m >> 4) * 435u + (t >> 4)) & 0xFFFFFFull);
}
// p.x row0 + p.y row1 + p.z row2 + row3.
[[gnu::always_inline]] inline core::Float3 TransformPoint(const core::Float4x4& w, core::Float3 p) noexcept
{
    return core::Float3{p.x * w.m[0][0] + p.y * w.m[1][0] + p.z * w.m[2][0] + w.m[3][0],
                        p.x * w.m[0][1] + p.y * w.m[1][1] + p.z * w.m[2][1] + w.m[3][1],
                        p.x * w.m[0][2] + p.y * w.m[1][2] + p.z * w.m[2][2] + w.m[3][2]};
}

// Resets the extracted scene, then one record per taking-part mesh component, serially into slot
// 0 below kParallelExtractMinimum components (or without a global job system), else on the job
// system; the slots are merged into the scene in slot order.
void ExtractSceneInto(fs::Scene& scene, ExtractedScene& extracted, RenderContext& context);
// The same serially into the extracted scene's own arena and list, without resetting it first.
void ExtractSceneInto(fs::Scene& scene, ExtractedScene& extracted);
// One mesh record from its component; also refills the component's resolvedMaterials.
void FillMeshRenderData(fs::Scene& scene, MeshComponent& component, fs::EntityHandle entity, MeshRenderData& data);

// Rebuilds an instanced mesh's world instances, linear tints and bounds only when its instance set
// or its entity's world matrix changed.
void ExtractInstancedMeshesInto(fs::Scene& scene, ExtractedScene& extracted);
void ExtractSpritesInto(fs::Scene& scene, ExtractedScene& extracted, uint16_t rendererId);
void ExtractDecalsInto(fs::Scene& scene, ExtractedScene& extracted);
// At most kMaxReflectionProbes in storage order; further ones are left out for the frame.
void ExtractReflectionProbesInto(fs::Scene& scene, ExtractedScene& extracted);
// Time, ambient, shadow settings and sky; nothing without an EnvironmentSystem.
void ExtractEnvironmentInto(fs::Scene& scene, ExtractedScene& extracted);

// The light as the shaders read it; shadowIndex -1.
GpuLight MakeGpuLight(const LightComponent& light, const core::Float4x4& world);
// Every enabled light in storage order. The first shadow-casting directional light takes the sun
// shadow (shadowIndex 0); shadow-casting point (6 faces) and spot (1 face) lights nearest the view
// origin take the atlas faces of their budget, and a chosen light's shadowIndex is its first face
// in the scene's local shadow list.
void ExtractLightsInto(fs::Scene& scene, ExtractedScene& extracted);

} // namespace engine::render
