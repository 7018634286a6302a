// The draw records particles reach the renderers as: camera-facing billboards and ribbon trails
// for the particle renderer (ParticleRenderData, ParticleTrailRenderData), pointing at arrays of
// ParticleBillboardInstance or TrailVertex values laid out as the "particle" and "particletrail"
// shaders read them.
//
// Records are frame-lifetime: allocated from the ExtractedScene's frame arena by the particle
// manager's extraction, never destroyed one by one. The instance and vertex arrays they point at
// belong to the manager's scratch pools and are overwritten by its next extraction, so the
// renderer copies them while it resolves the frame. Everything is in world space and linear
// colour. Plain data: any thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/Render/Data.h"

#include <cstddef>
#include <cstdint>

namespace foundation::rhi {
class TextureView;
}

namespace engine::particles {

namespace core = foundation::core;
using foundation::particles::ParticleBlendMode;
using foundation::particles::ParticleRenderMode;

// The renderer id a manager carries until it is connected to a renderer: no registered renderer
// has it, so a record made with it would reach nobody; the extraction makes no billboard or trail
// record while the billboard id is this (mesh records go to the mesh renderer's id, 0 at worst).
inline constexpr uint16_t kNoRendererId = 0xFFFF;

// One billboard, one instance of the "particle" shader's five four-float vertex attributes.
struct ParticleBillboardInstance
{
    core::Float3 position;   // world centre
    core::Float2 size;       // quad width and height, untransformed
    float rotation = 0.0f;   // radians
    float orientation = 0.0f; // 0 camera-facing, 1 and 2 the oriented render modes
    float softDistance = 0.0f; // 0 without soft particles
    core::Float4 color;      // linear RGB, alpha as stored
    core::Float4 uvRect;     // u offset, v offset, u scale, v scale
    core::Float3 velocity;   // world velocity in the stretched mode, else zero
    float stretch = 0.0f;    // 0.1 in the stretched mode, else 0
};

static_assert(sizeof(ParticleBillboardInstance) == 80, "a billboard instance is twenty floats");
static_assert(offsetof(ParticleBillboardInstance, size) == 12 && offsetof(ParticleBillboardInstance, rotation) == 20 &&
                  offsetof(ParticleBillboardInstance, orientation) == 24 &&
                  offsetof(ParticleBillboardInstance, softDistance) == 28 &&
                  offsetof(ParticleBillboardInstance, color) == 32 && offsetof(ParticleBillboardInstance, uvRect) == 48 &&
                  offsetof(ParticleBillboardInstance, velocity) == 64 && offsetof(ParticleBillboardInstance, stretch) == 76,
              "the billboard instance's layout is shared with the particle shader");

// One ribbon corner, three vertex attributes of the "particletrail" shader.
struct TrailVertex
{
    core::Float3 position; // world
    core::Float2 uv;       // (0.5, 0) on the ribbon's positive side, (0.5, 1) on its negative side
    core::Float4 color;    // linear RGB, alpha faded with the point's age
};

static_assert(sizeof(TrailVertex) == 36, "a trail vertex is nine floats");
static_assert(offsetof(TrailVertex, uv) == 12 && offsetof(TrailVertex, color) == 20,
              "the trail vertex's layout is shared with the particle trail shader");

// The record both particle draw kinds share: category Transparent, the particle renderer's id, a
// world bounding sphere, and the instances (billboards) or vertices (trails) of one system.
struct ParticleRenderData : foundation::render::RenderData
{
    bool isTrail = false;
    const void* data = nullptr; // first ParticleBillboardInstance, or first TrailVertex when isTrail
    uint32_t count = 0;         // instances or vertices
    foundation::rhi::TextureView* textureView = nullptr; // null: the renderer's built-in soft dot
    ParticleBlendMode blendMode = ParticleBlendMode::Alpha;

    const ParticleBillboardInstance* Instances() const noexcept
    {
        return isTrail ? nullptr : static_cast<const ParticleBillboardInstance*>(data);
    }
    const TrailVertex* Vertices() const noexcept { return isTrail ? static_cast<const TrailVertex*>(data) : nullptr; }
};

struct ParticleTrailRenderData : ParticleRenderData
{
    ParticleTrailRenderData() noexcept { isTrail = true; }
};

// The orientation code the shader receives for a render mode: 2 for OrientedBillboard2, 1 for
// OrientedBillboard1, 0 for every other value.
constexpr float OrientationMode(ParticleRenderMode mode) noexcept
{
    return mode == ParticleRenderMode::OrientedBillboard2 ? 2.0f
           : mode == ParticleRenderMode::OrientedBillboard1 ? 1.0f
                                                             : 0.0f;
}

} // namespace engine::particles
