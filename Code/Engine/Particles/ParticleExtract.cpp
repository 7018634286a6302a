// The particle manager as a render-data provider: streams become billboard instances, trail
// vertices, instanced mesh transforms and point lights, in world space and linear colour.
#include "Engine/Particles/ParticleComponents.h"

#include "Engine/Render/Extract.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace engine::particles {

namespace {

namespace xr = foundation::render;
namespace xp = foundation::particles;
namespace xs = foundation::scene;
using core::Float3;
using core::Float4;

// Bounds start inside out, the low corner at +1e30 and the high corner at -1e30, so the first
// point within that range replaces both.
constexpr float kBoundsStart = 1e30f;
// Caps what one system can add in one extraction. ExtractLights strides over the live particles to
// stay within it instead of taking only the first ones.
constexpr int kMaxLightsPerSystem = 200;
constexpr float kStretch = 0.1f;
// Counted in entries of the sorted order, not in bytes. The packing loop compares it with the live
// count, so the look-ahead never reads past the end of the order.
constexpr int kPrefetchAhead = 8;

// The sRGB transfer function's decoding (IEC 61966-2-1), per channel.
inline float DecodeSrgb(float c) noexcept
{
    // The linear branch also takes negative input, so pow never gets a negative base. An encoded
    // 0.5 comes out as about 0.214.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Alpha passes through unchanged because it is a blend weight, not an encoded colour: (0.5, 0.5,
// 0.5, 0.5) becomes about (0.214, 0.214, 0.214, 0.5).
inline Float4 LinearColor(const Float4& c) noexcept
{
    return Float4(DecodeSrgb(c.x), DecodeSrgb(c.y), DecodeSrgb(c.z), c.w);
}

// p as a point under a row-vector matrix.
inline Float3 PointTimes(const Float3& p, const core::Float4x4& w) noexcept
{
    // Row 3 holds the translation. The fourth column is ignored and nothing is divided by w, so
    // the matrix has to be affine.
    return Float3(p.x * w.m[0][0] + p.y * w.m[1][0] + p.z * w.m[2][0] + w.m[3][0],
                  p.x * w.m[0][1] + p.y * w.m[1][1] + p.z * w.m[2][1] + w.m[3][1],
                  p.x * w.m[0][2] + p.y * w.m[1][2] + p.z * w.m[2][2] + w.m[3][2]);
}

// v as a direction: rotated and scaled, never translated.
inline Float3 VectorTimes(const Float3& v, const core::Float4x4& w) noexcept
{
    return Float3(v.x * w.m[0][0] + v.y * w.m[1][0] + v.z * w.m[2][0],
                  v.x * w.m[0][1] + v.y * w.m[1][1] + v.z * w.m[2][1],
                  v.x * w.m[0][2] + v.y * w.m[1][2] + v.z * w.m[2][2]);
}

// Comparisons that are false for NaN, so a NaN position never reaches the bounds.
inline void Widen(Float3& lo, Float3& hi, const Float3& p) noexcept
{
    if (p.x < lo.x)
        lo.x = p.x;
    if (p.y < lo.y)
        lo.y = p.y;
    if (p.z < lo.z)
        lo.z = p.z;
    // Deliberately not an else of the tests above: with bounds that start inside out, the first
    // point has to move both corners.
    if (p.x > hi.x)
        hi.x = p.x;
    if (p.y > hi.y)
        hi.y = p.y;
    if (p.z > hi.z)
        hi.z = p.z;
}

// The sphere's radius is half the box diagonal plus `extra`. Corners (0,0,0) and (2,4,4) give
// centre (1,2,2) and radius 3 before `extra`. The billboard and mesh paths widen the box by
// particle centres only, so `extra` has to account for the particles' own size.
inline void SetSphere(xr::RenderData& record, const Float3& lo, const Float3& hi, float extra) noexcept
{
    const Float3 centre = (lo + hi) * 0.5f;
    record.boundsCenter = centre;
    record.boundsRadius = core::Length(hi - centre) + extra;
}

inline bool IsFinite(const Float3& v) noexcept
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Hands out the next free array of a pool, making a new one only when all are in use: with two
// arrays and used == 2, a third is allocated. Arrays come back with whatever they held before, so
// the caller must resize and overwrite. A failed allocation returns null and leaves `used`
// unchanged.
template <typename T>
core::Array<T>* Acquire(core::Array<core::UniquePtr<core::Array<T>>>& pool, uint64_t& used, core::IAllocator& allocator)
{
    if (used == pool.Size())
    {
        core::Array<T>* made = allocator.New<core::Array<T>>(core::DefaultAllocator());
        if (!made)
            return nullptr;
        // The pool stores pointers, so growing it moves only those. Arrays handed out earlier in
        // the same extraction stay where they are, which matters because render records point at
        // their data. The pointer also carries the allocator that has to free the array.
        pool.PushBack(core::UniquePtr<core::Array<T>>(made, &allocator));
    }
    return pool[used++].Get();
}

} // namespace

// Supplies the array objects of the scratch pools only; the elements inside them come from the
// default allocator, as Acquire sets up.
core::IAllocator& ParticleEffectComponentManager::PoolAllocator() const noexcept
{
    return m_scene ? m_scene->Allocator() : core::DefaultAllocator();
}

// The array stays on loan until ExtractRenderData sets the counter back to zero. Each billboard
// system needs its own one, because its record keeps a raw pointer to the contents.
core::Array<ParticleBillboardInstance>* ParticleEffectComponentManager::AcquireScratch()
{
    return Acquire(m_billboardScratch, m_billboardScratchUsed, PoolAllocator());
}

core::Array<core::Float4x4>* ParticleEffectComponentManager::AcquireXformScratch()
{
    return Acquire(m_transformScratch, m_transformScratchUsed, PoolAllocator());
}

core::Array<core::Color>* ParticleEffectComponentManager::AcquireTintScratch()
{
    return Acquire(m_tintScratch, m_tintScratchUsed, PoolAllocator());
}

core::Array<TrailVertex>* ParticleEffectComponentManager::AcquireTrailScratch()
{
    return Acquire(m_trailScratch, m_trailScratchUsed, PoolAllocator());
}

// ExtractMeshSystem passes null here when neither the component nor the effect supplies a
// material.
uint16_t ParticleEffectComponentManager::MeshCategoryFor(const Material* material) noexcept
{
    return engine::render::CategoryForMaterial(material);
}

// Gives the largest width or height among live particles, used to pad the bounding sphere. Sizes
// (0.2, 0.6) and (0.4, 0.3) give 0.6. Without a size stream it returns 0.5, more than the 0.1 that
// the packing functions then use. The scan starts at 0, so the result is never negative.
float ParticleEffectComponentManager::LargestSize(const xp::ParticleSystem& system) noexcept
{
    const xp::ParticleStreamContainer& streams = system.Streams();
    const xp::CPUStream<core::Float2>* sizes = streams.Sizes();
    if (!sizes)
        return 0.5f;
    const core::Float2* size = sizes->Data();
    const int n = streams.LiveCount();
    float largest = 0.0f;
    for (int i = 0; i < n; ++i)
        largest = std::max(largest, std::max(size[i].x, size[i].y));
    return largest;
}

// Returns null when no resource is attached or the system has no texture; the records store that
// null as it is.
foundation::rhi::TextureView* ParticleEffectComponentManager::SystemTextureView(const ParticleEffectComponent& component,
                                                                              int systemIndex)
{
    // The attached resource, not the reference's current product: between a new id resolving and
    // the re-attach the old copy still plays and must keep its own textures.
    const ParticleEffectResource* resource = component.RenderResources();
    if (!resource)
        return nullptr;
    const foundation::texture::Texture* texture = resource->SystemTexture(systemIndex).Get();
    return texture ? texture->View() : nullptr;
}

// Returns particle indices, farthest from the camera first, or null without a position stream, in
// which case the caller packs in stream order. Squared distances 1, 9 and 4 for particles 0, 1 and
// 2 give the order 1, 2, 0. The result lives in m_sortOrder and is overwritten by the next call,
// so it must be used up before another system is sorted.
const int32_t* ParticleEffectComponentManager::BuildBackToFrontOrder(const xp::ParticleSystem& system)
{
    const xp::ParticleStreamContainer& streams = system.Streams();
    const xp::CPUStream<Float3>* positions = streams.Positions();
    if (!positions)
        return nullptr;
    const int n = streams.LiveCount();
    m_sortOrder.ResizeForOverwrite(uint64_t(n));
    m_sortKeys.ResizeForOverwrite(uint64_t(n));
    m_sortPairs.ResizeForOverwrite(uint64_t(n));
    const Float3* position = positions->Data();
    int32_t* order = m_sortOrder.Data();
    float* keys = m_sortKeys.Data();
    uint64_t* pairs = m_sortPairs.Data();
    const bool local = system.simulationSpace == xp::ParticleSpace::Local;
    const core::Float4x4 world = m_emitterWorld;
    const Float3 eye = m_cameraPosition;
    for (int i = 0; i < n; ++i)
    {
        // Local particles are moved to world space first, since the camera position they are
        // measured against is a world position.
        const Float3 p = local ? PointTimes(position[i], world) : position[i];
        const Float3 d = p - eye;
        float key = d.x * d.x + d.y * d.y + d.z * d.z;
        // NaN (and infinity) would break the comparison's strict weak order, which lets the
        // standard sort run past the array's ends.
        if (!(key <= FLT_MAX))
            key = FLT_MAX;
        keys[i] = key;
        // A key at or above +0 orders as its bit pattern does, so key and index sort as one
        // integer, without reaching into the key array for every comparison.
        uint32_t bits;
        std::memcpy(&bits, &key, sizeof bits);
        // The key sits in the high half, so it decides the order and the index only breaks ties.
        // Squared distance 4 has the bits 0x40800000 and 1 has 0x3F800000, so the farther particle
        // makes the larger integer.
        pairs[i] = (uint64_t(bits) << 32) | uint32_t(i);
    }
    // Descending, so the largest distance comes first. Among equal distances the higher index
    // comes first, which makes the result fully determined. The cast below then drops the key and
    // keeps the index.
    std::sort(pairs, pairs + n, [](uint64_t a, uint64_t b) { return a > b; });
    for (int i = 0; i < n; ++i)
        order[i] = int32_t(uint32_t(pairs[i]));
    return order;
}

// Writes one instance per live particle, so `out` must hold at least LiveCount() entries. With an
// order, out[i] receives particle order[i]; without one, the streams are read front to back.
// Streams a system does not have are replaced by fixed defaults. The bounds passed in are widened,
// not reset.
void ParticleEffectComponentManager::PackBillboards(const xp::ParticleSystem& system, ParticleBillboardInstance* out,
                                                    Float3& boundsMin, Float3& boundsMax, const int32_t* order) const
{
    const xp::ParticleStreamContainer& streams = system.Streams();
    const int n = streams.LiveCount();
    const Float3* positions = streams.Positions() ? streams.Positions()->Data() : nullptr;
    const core::Float2* sizes = streams.Sizes() ? streams.Sizes()->Data() : nullptr;
    const float* rotations = streams.Rotations() ? streams.Rotations()->Data() : nullptr;
    const Float4* colors = streams.Colors() ? streams.Colors()->Data() : nullptr;
    const float* ages = streams.Ages() ? streams.Ages()->Data() : nullptr;
    const float* lifetimes = streams.Lifetimes() ? streams.Lifetimes()->Data() : nullptr;
    const Float3* velocities = streams.Velocities() ? streams.Velocities()->Data() : nullptr;

    const bool local = system.simulationSpace == xp::ParticleSpace::Local;
    const bool stretched = system.renderMode == ParticleRenderMode::StretchedBillboard;
    const xp::FlipbookSettings& flipbook = system.flipbook;
    // Fewer than two frames means there is nothing to animate, so a 1 by 1 sheet takes the
    // full-texture rectangle. The product is formed in 64 bits because two large ints could
    // overflow.
    const bool animated = flipbook.enabled && int64_t(flipbook.rows) * int64_t(flipbook.columns) >= 2;
    const float orientation = OrientationMode(system.renderMode);
    const float softDistance = system.softParticles ? system.softDistance : 0.0f;
    const core::Float4x4 world = m_emitterWorld;
    Float3 lo = boundsMin;
    Float3 hi = boundsMax;
    for (int i = 0; i < n; ++i)
    {
        // Every stream must be read with p and only the output written with i; mixing them would
        // give a particle another one's colour or size.
        const int p = order ? order[i] : i;
        // A sorted order visits the streams at random: fetch a few particles ahead.
        if (order && i + kPrefetchAhead < n)
        {
            const int q = order[i + kPrefetchAhead];
            if (positions)
                __builtin_prefetch(positions + q);
            if (colors)
                __builtin_prefetch(colors + q);
            if (sizes)
                __builtin_prefetch(sizes + q);
            if (animated && ages && lifetimes)
            {
                __builtin_prefetch(ages + q);
                __builtin_prefetch(lifetimes + q);
            }
        }
        ParticleBillboardInstance& b = out[i];
        Float3 position = positions ? positions[p] : Float3();
        if (local)
            position = PointTimes(position, world);
        b.position = position;
        b.size = sizes ? sizes[p] : core::Float2(0.1f, 0.1f);
        b.rotation = rotations ? rotations[p] : 0.0f;
        b.orientation = orientation;
        b.softDistance = softDistance;
        b.color = colors ? LinearColor(colors[p]) : Float4(1.0f, 1.0f, 1.0f, 1.0f);
        if (animated)
        {
            const float age = ages ? ages[p] : 0.0f;
            const float life = lifetimes ? lifetimes[p] : 0.0f;
            // Normalised age, such as 1.5 of 3 giving 0.5. It falls back to 0 when either stream
            // is absent or the lifetime is not positive, which also avoids a division by zero.
            const float t = ages && lifetimes && life > 0.0f ? age / life : 0.0f;
            b.uvRect = flipbook.FrameUV(t, age);
        }
        else
        {
            b.uvRect = Float4(0.0f, 0.0f, 1.0f, 1.0f);
        }
        if (stretched)
        {
            const Float3 v = velocities ? velocities[p] : Float3();
            // Transformed as a direction, so the emitter's distance from the origin does not turn
            // into speed.
            b.velocity = local ? VectorTimes(v, world) : v;
            b.stretch = kStretch;
        }
        else
        {
            b.velocity = Float3();
            b.stretch = 0.0f;
        }
        Widen(lo, hi, position);
    }
    boundsMin = lo;
    boundsMax = hi;
}

// Packs one system into a scratch array and adds a record that points at it. The caller has
// already checked that particles are alive and that the particle renderer has an id.
void ParticleEffectComponentManager::ExtractBillboards(const xp::ParticleSystem& system,
                                                       const ParticleEffectComponent& component, int systemIndex,
                                                       xr::ExtractedScene& scene)
{
    const int n = system.Streams().LiveCount();
    core::Array<ParticleBillboardInstance>* instances = AcquireScratch();
    if (!instances)
        return;
    instances->Resize(uint64_t(n));
    Float3 lo(kBoundsStart, kBoundsStart, kBoundsStart);
    Float3 hi(-kBoundsStart, -kBoundsStart, -kBoundsStart);
    // Only alpha blending depends on the order; the other modes commute.
    const int32_t* order =
        system.sortParticles && system.blendMode == ParticleBlendMode::Alpha ? BuildBackToFrontOrder(system) : nullptr;
    PackBillboards(system, instances->Data(), lo, hi, order);

    ParticleRenderData* record = scene.Arena().New<ParticleRenderData>();
    if (!record)
        return;
    scene.AddExternal(record);
    record->category = xr::category::kTransparent;
    record->rendererId = m_billboardRendererId;
    // The record borrows the pooled array rather than copying it, so the array must not be resized
    // or handed out again while the record is in use.
    record->data = instances->Data();
    record->count = uint32_t(n);
    record->textureView = SystemTextureView(component, systemIndex);
    record->blendMode = system.blendMode;
    SetSphere(*record, lo, hi, LargestSize(system));
}

// Fills one matrix and one tint per live particle; both arrays must already have LiveCount()
// elements. The bounds grow by particle centres, and the caller adds the size margin.
void ParticleEffectComponentManager::PackMeshTransforms(const xp::ParticleSystem& system, float meshScale,
                                                        core::Float4x4* transforms, core::Color* tints,
                                                        Float3& boundsMin, Float3& boundsMax) const
{
    const xp::ParticleStreamContainer& streams = system.Streams();
    const int n = streams.LiveCount();
    const Float3* positions = streams.Positions() ? streams.Positions()->Data() : nullptr;
    const core::Float2* sizes = streams.Sizes() ? streams.Sizes()->Data() : nullptr;
    const float* rotations = streams.Rotations() ? streams.Rotations()->Data() : nullptr;
    const Float3* axes = streams.Axes() ? streams.Axes()->Data() : nullptr;
    const Float4* colors = streams.Colors() ? streams.Colors()->Data() : nullptr;
    const bool local = system.simulationSpace == xp::ParticleSpace::Local;
    const core::Float4x4 world = m_emitterWorld;
    for (int i = 0; i < n; ++i)
    {
        core::Transform transform;
        transform.position = positions ? positions[i] : Float3();
        // Meshes scale uniformly from the x size alone; y is ignored. A size of 0.5 with a mesh
        // scale of 2 gives 1.
        const float s = (sizes ? sizes[i].x : 0.1f) * meshScale;
        transform.scale = Float3(s, s, s);
        if (rotations)
        {
            Float3 axis = axes ? axes[i] : Float3(0.0f, 1.0f, 0.0f);
            // An axis shorter than about 0.001 has no usable direction and normalising it could
            // divide by zero, so rotation falls back to the Y axis. A NaN axis fails the
            // comparison and takes the same path.
            axis = core::LengthSquared(axis) > 1e-6f ? core::Normalized(axis) : Float3(0.0f, 1.0f, 0.0f);
            transform.rotation = core::Quaternion::FromAxisAngle(axis, rotations[i]);
        }
        const core::Float4x4 matrix = transform.ToMatrix();
        Float3 position = transform.position;
        if (local)
        {
            // With row vectors the left matrix applies first: the particle's own scale, rotation
            // and position, then the emitter's transform. Swapping the operands would place the
            // particles wrongly.
            transforms[i] = matrix * world;
            position = PointTimes(position, world);
        }
        else
        {
            transforms[i] = matrix;
        }
        const Float4 tint = colors ? LinearColor(colors[i]) : Float4(1.0f, 1.0f, 1.0f, 1.0f);
        tints[i] = core::Color(tint.x, tint.y, tint.z, tint.w);
        Widen(boundsMin, boundsMax, position);
    }
}

// Resolves mesh and materials, then packs one instanced record for the whole system. The
// component's own mesh or material takes precedence over what the effect supplies. The material
// cache is brought up to date before the live count is checked, so it follows the resource even
// while no particle is alive.
void ParticleEffectComponentManager::ExtractMeshSystem(const xp::ParticleSystem& system,
                                                       ParticleEffectComponent& component, xs::EntityHandle owner,
                                                       int systemIndex, xr::ExtractedScene& scene)
{
    ParticleEffectResource* resources = component.RenderResources();
    const StaticMesh* mesh = component.mesh.Get();
    const bool componentMesh = mesh != nullptr;
    if (!mesh && resources)
        mesh = resources->SystemMesh(systemIndex).Get();
    // The scale belongs to whichever mesh was chosen: an overriding component mesh uses the
    // component's scale, the effect's mesh uses the system's.
    const float scale = componentMesh ? component.UsableMeshScale() : system.meshScale;

    const Material* material = component.material.Get();
    const core::Array<core::RefPtr<Material>>* list = nullptr;
    if (!material && resources && systemIndex >= 0)
    {
        core::Array<core::Array<core::RefPtr<Material>>>& cache = component.m_materialCache;
        // Grows only, one entry per system index, so a lower index does not throw away the lists
        // of higher ones.
        if (cache.Size() < uint64_t(systemIndex) + 1)
            cache.Resize(uint64_t(systemIndex) + 1);
        core::Array<core::RefPtr<Material>>& entry = cache[uint64_t(systemIndex)];
        // The record needs a contiguous array of material references, while the resource holds
        // proxies whose current product has to be looked up. The component's cache holds the
        // resolved list, which keeps it alive after this function returns.
        const core::Array<ParticleEffectResource::MaterialProxy>& proxies = resources->SystemMaterials(systemIndex);
        entry.Resize(proxies.Size());
        for (uint64_t k = 0; k < proxies.Size(); ++k)
        {
            Material* product = proxies[k].Get();
            // Assigning only on a change avoids touching reference counts in frames where the
            // materials stay the same.
            if (entry[k].Get() != product)
                entry[k] = core::RefPtr<Material>(product);
        }
        if (!entry.IsEmpty())
        {
            list = &entry;
            // The first material stands for the whole system: it goes into the record's single
            // material field and decides the category below.
            material = entry[0].Get();
        }
    }

    const int n = system.Streams().LiveCount();
    if (n <= 0 || !mesh)
        return;
    core::Array<core::Float4x4>* transforms = AcquireXformScratch();
    core::Array<core::Color>* tints = AcquireTintScratch();
    if (!transforms || !tints)
        return;
    transforms->Resize(uint64_t(n));
    tints->Resize(uint64_t(n));
    Float3 lo(kBoundsStart, kBoundsStart, kBoundsStart);
    Float3 hi(-kBoundsStart, -kBoundsStart, -kBoundsStart);
    PackMeshTransforms(system, scale, transforms->Data(), tints->Data(), lo, hi);

    xr::MultiMeshRenderData* record = scene.Arena().New<xr::MultiMeshRenderData>();
    if (!record)
        return;
    scene.AddExternal(record);
    // Identifies the set by owner and system, with the system index in the low 16 bits. Owner
    // index 3 and system 2 give 0x30002, the same value on every extraction.
    record->setKey = (uint64_t(owner.index) << 16) | (uint64_t(uint32_t(systemIndex)) & 0xFFFFu);
    record->instances = transforms->Data();
    record->colors = tints->Data();
    record->instanceCount = uint32_t(n);
    // Takes a new number for every record, so the revision differs each time even though the key
    // above stays the same.
    record->instancesRevision = ++m_meshSetVersion;
    record->mesh = mesh;
    record->material = material;
    // A single material is already covered by the material field; the list is attached only from
    // two upwards. It points into the component's cache, not into a copy.
    if (list && list->Size() >= 2)
    {
        record->materials = list->Data();
        record->materialCount = uint32_t(list->Size());
    }
    record->rendererId = m_meshRendererId;
    record->category = MeshCategoryFor(material);
    SetSphere(*record, lo, hi, LargestSize(system) * scale);
}

// Turns an evenly spaced subset of the live particles into point lights. They go into the scene by
// value, so no scratch array is needed, and they do not depend on the particle renderer's id.
void ParticleEffectComponentManager::ExtractLights(const xp::ParticleSystem& system,
                                                   const ParticleEffectComponent& component,
                                                   xr::ExtractedScene& scene) const
{
    const xp::ParticleStreamContainer& streams = system.Streams();
    const xp::CPUStream<Float3>* positions = streams.Positions();
    const int n = streams.LiveCount();
    if (!positions || n <= 0)
        return;
    const Float4* colors = streams.Colors() ? streams.Colors()->Data() : nullptr;
    const int lights = std::min(n, kMaxLightsPerSystem);
    // Whole-number spacing: 1000 particles and 200 lights give a stride of 5, reaching particles 0
    // to 995, while 150 particles give a stride of 1. Rounding down keeps every chosen index below
    // n.
    const int stride = std::max(n / std::max(lights, 1), 1);
    const bool local = system.simulationSpace == xp::ParticleSpace::Local;
    const float range = component.UsableLightRange();
    const float intensity = component.UsableLightIntensity();
    for (int k = 0; k < lights; ++k)
    {
        const int p = k * stride;
        if (p >= n)
            break;
        xr::GpuLight light;
        light.position = local ? PointTimes(positions->Data()[p], m_emitterWorld) : positions->Data()[p];
        light.range = range;
        const Float4 color = colors ? LinearColor(colors[p]) : Float4(1.0f, 1.0f, 1.0f, 1.0f);
        light.color = color.XYZ();
        // Alpha scales the brightness, so a particle that fades out dims its light too: alpha 0.25
        // with intensity 8 gives 2.
        light.intensity = color.w * intensity;
        light.direction = Float3(0.0f, -1.0f, 0.0f);
        light.type = 1.0f;
        light.cosInner = 1.0f;
        light.cosOuter = 1.0f;
        light.shadowIndex = -1.0f;
        light.shadowStrength = 1.0f;
        // One NaN light would make the whole frame's lighting NaN.
        if (!IsFinite(light.position) || !std::isfinite(light.range) || !std::isfinite(light.intensity) ||
            !IsFinite(light.color))
            continue;
        scene.AddLight(light);
    }
}

// Turns each particle's ring of recorded points into a camera-facing ribbon, two triangles per
// segment, with all ribbons of the system in one vertex array and one record. Rings with fewer
// than two points draw nothing, and no record is added if no segment survives.
void ParticleEffectComponentManager::ExtractTrailSystem(const xp::ParticleSystem& system,
                                                        const ParticleEffectComponent& component, int systemIndex,
                                                        xr::ExtractedScene& scene)
{
    const int f = system.TrailMaxPoints();
    const core::Span<const xp::ParticleTrailState> states = system.TrailStates();
    const core::Span<const xp::TrailPoint> points = system.TrailPoints();
    // Only rings the storage really holds.
    int64_t n = std::min<int64_t>(system.Streams().LiveCount(), int64_t(states.Size()));
    // The points lie in one flat array, f per particle, so 100 stored points with f = 16 hold 6
    // whole rings. The guard also keeps f = 0 out of the division.
    if (f >= 2)
        n = std::min<int64_t>(n, int64_t(points.Size() / uint64_t(f)));
    if (f < 2 || n < 1)
        return;
    const xp::TrailSettings& trail = system.trail;
    // The floor keeps a zero or negative lifetime from dividing by zero or reversing the fade.
    const float invLife = 1.0f / std::max(0.001f, trail.lifetime);
    const float total = system.TotalTime();
    core::Array<TrailVertex>* vertices = AcquireTrailScratch();
    if (!vertices)
        return;
    // Sized once for the most quads the rings can give, written in place, trimmed to what was
    // written: a steady frame constructs nothing and grows nothing.
    uint64_t most = 0;
    for (int64_t g = 0; g < n; ++g)
    {
        // A ring cannot hold more than f points, whatever its count says. Four points make three
        // segments and so 18 vertices.
        const int m = std::min(f, states[uint64_t(g)].pointCount);
        most += m >= 2 ? uint64_t(m - 1) * 6u : 0u;
    }
    vertices->Resize(most);
    TrailVertex* out = vertices->Data();
    uint64_t written = 0;
    Float3 lo(kBoundsStart, kBoundsStart, kBoundsStart);
    Float3 hi(-kBoundsStart, -kBoundsStart, -kBoundsStart);
    const bool local = system.simulationSpace == xp::ParticleSpace::Local;
    const core::Float4x4 world = m_emitterWorld;
    const Float3 eye = m_cameraPosition;
    const float widthStart = trail.widthStart;
    const float widthDelta = trail.widthEnd - trail.widthStart;
    const xp::TrailPoint* all = points.Data();
    // A point's world position and faded linear colour; each point is the older end of one
    // segment and the newer end of the next, so it is worked out once.
    struct Corner
    {
        Float3 position;
        Float4 color;
    };
    auto corner = [&](const xp::TrailPoint& point) {
        // Fades linearly with the point's age: with a lifetime of 2, a point recorded at 9 has
        // alpha factor 0.5 when the total time is 10. The clamp covers points older than the
        // lifetime and points stamped later than the current time.
        float fade = 1.0f - (total - point.time) * invLife;
        fade = fade < 0.0f ? 0.0f : (fade > 1.0f ? 1.0f : fade);
        return Corner{local ? PointTimes(point.position, world) : point.position,
                      Float4(DecodeSrgb(point.color.r), DecodeSrgb(point.color.g), DecodeSrgb(point.color.b),
                             point.color.a * fade)};
    };
    // The second coordinate runs from 0 to 1 across the ribbon's width, while the first stays at
    // 0.5 along its length.
    const core::Float2 top(0.5f, 0.0f);
    const core::Float2 bottom(0.5f, 1.0f);
    for (int64_t g = 0; g < n; ++g)
    {
        const xp::ParticleTrailState& state = states[uint64_t(g)];
        const int m = std::min(f, state.pointCount);
        if (m < 2)
            continue;
        // Ring g starts at g * f; the loop index g is 64-bit, so this product does not overflow an
        // int.
        const xp::TrailPoint* ring = all + g * f;
        const float span = float(m - 1);
        // Slots walk back from the head, wrapping: B of one segment is A of the next.
        int slot = state.head % f;
        // The remainder of a negative head is negative in C++, so it is shifted back into 0 to f -
        // 1 before it is used as an index.
        slot += slot < 0 ? f : 0;
        Corner newer = corner(ring[slot]);
        for (int k = 1; k < m; ++k)
        {
            // With f = 8 and the head at 2, the walk visits slots 2, 1, 0, 7, 6 and so on, from
            // newest to oldest.
            slot = slot == 0 ? f - 1 : slot - 1;
            const Corner a = newer;
            const Corner b = corner(ring[slot]);
            // Has to happen before the skips below; otherwise the segment after a skipped one
            // would start from the wrong point.
            newer = b;
            const Float3 d = a.position - b.position;
            const float dd = core::LengthSquared(d);
            // The negated tests also skip NaN segments.
            if (!(dd >= 1e-8f))
                continue;
            Float3 toView = (a.position + b.position) * 0.5f - eye;
            const float tv = core::LengthSquared(toView);
            // With the eye almost exactly at the segment's middle there is no view direction. The
            // zero vector makes the cross product zero as well, and the test on `side` then drops
            // the segment.
            toView = tv > 1e-12f ? toView * (1.0f / std::sqrt(tv)) : Float3();
            const Float3 dir = d * (1.0f / std::sqrt(dd));
            Float3 side = core::Cross(dir, toView);
            const float ss = core::LengthSquared(side);
            // Both inputs of the cross product are unit length, so this is the squared sine of the
            // angle between them. A segment seen almost end-on has no stable sideways direction
            // and is skipped.
            if (!(ss >= 1e-8f))
                continue;
            side = side * (1.0f / std::sqrt(ss));
            // Width depends on the point's place in the ring, not its age. From width 1 to 0 over
            // five points, the first segment has half widths 0.5 and 0.375, and the next one
            // starts at 0.375, so neighbours agree on the width where they meet.
            const float halfA = (widthStart + float(k - 1) / span * widthDelta) * 0.5f;
            const float halfB = (widthStart + float(k) / span * widthDelta) * 0.5f;
            const Float3 aPlus = a.position + side * halfA;
            const Float3 aMinus = a.position - side * halfA;
            const Float3 bPlus = b.position + side * halfB;
            const Float3 bMinus = b.position - side * halfB;
            // The two triangles share the edge from aMinus to bPlus. Writing stays in bounds
            // because `most` counted six vertices for every possible segment.
            TrailVertex* v = out + written;
            v[0] = TrailVertex{aPlus, top, a.color};
            v[1] = TrailVertex{aMinus, bottom, a.color};
            v[2] = TrailVertex{bPlus, top, b.color};
            v[3] = TrailVertex{aMinus, bottom, a.color};
            v[4] = TrailVertex{bMinus, bottom, b.color};
            v[5] = TrailVertex{bPlus, top, b.color};
            written += 6;
            Widen(lo, hi, aPlus);
            Widen(lo, hi, aMinus);
            Widen(lo, hi, bPlus);
            Widen(lo, hi, bMinus);
        }
    }
    // Skipped segments leave unused vertices at the end: 18 reserved with one segment dropped
    // leaves 12. The record takes its pointer and count after this, so it never covers the
    // leftovers.
    vertices->Resize(written);
    if (vertices->IsEmpty())
        return;
    ParticleTrailRenderData* record = scene.Arena().New<ParticleTrailRenderData>();
    if (!record)
        return;
    scene.AddExternal(record);
    record->category = xr::category::kTransparent;
    record->rendererId = m_billboardRendererId;
    record->data = vertices->Data();
    record->count = uint32_t(vertices->Size());
    record->textureView = SystemTextureView(component, systemIndex);
    record->blendMode = system.blendMode;
    // The bounds already contain the ribbon's corners, so the start width is only an added margin.
    SetSphere(*record, lo, hi, widthStart);
}

// Walks the visible, active components and sends each of their systems to the extractor for its
// render mode. The extractors read m_emitterWorld, so it is set for each component before any of
// them runs.
void ParticleEffectComponentManager::ExtractRenderData(xr::ExtractedScene& scene)
{
    const uint16_t billboardId = m_billboardRendererId;
    // Until the subsystem hands out the particle renderer's id, billboards and trails have no
    // renderer; the mesh renderer must not be handed them.
    const bool drawsBillboards = billboardId != kNoRendererId;
    // Makes all pooled arrays available again without freeing them. Records from an earlier
    // extraction point into these arrays, so they must no longer be in use when this runs.
    m_billboardScratchUsed = 0;
    m_trailScratchUsed = 0;
    m_transformScratchUsed = 0;
    m_tintScratchUsed = 0;
    const uint64_t count = m_components.Size();
    for (uint64_t i = 0; i < count; ++i)
    {
        ParticleEffectComponent& component = m_components[i];
        const xs::EntityHandle owner = m_owners[i];
        if (!component.visible || !component.m_instance)
            continue;
        if (m_scene)
        {
            if (!m_scene->IsEffectivelyActive(owner))
                continue;
            m_emitterWorld = m_scene->GetWorldMatrix(owner);
        }
        else
        {
            // With no scene there is no owner transform to look up, so local particles are treated
            // as already being in world space.
            m_emitterWorld = core::Float4x4::Identity();
        }
        const ParticleEffect* effect = component.m_instance->Effect();
        if (!effect)
            continue;
        for (int j = 0; j < effect->SystemCount(); ++j)
        {
            const xp::ParticleSystem* system = effect->GetSystem(j);
            if (!system)
                continue;
            switch (system->renderMode)
            {
            // Trails and meshes are sent on without a live-count check here, because their
            // extractors do it themselves; the mesh one first refreshes its material cache.
            case ParticleRenderMode::Trail:
                if (drawsBillboards)
                    ExtractTrailSystem(*system, component, j, scene);
                break;
            case ParticleRenderMode::Mesh:
                ExtractMeshSystem(*system, component, owner, j, scene);
                break;
            default:
                // ExtractBillboards relies on this check: with no particles its bounds would stay
                // inside out and it would still add an empty record.
                if (system->Streams().LiveCount() <= 0)
                    break;
                // This mode yields both lights and billboards. The lights come before the renderer
                // check, so they appear even while billboards cannot be drawn.
                if (system->renderMode == ParticleRenderMode::BillboardAndLight)
                    ExtractLights(*system, component, scene);
                if (drawsBillboards)
                    ExtractBillboards(*system, component, j, scene);
                break;
            }
        }
    }
}

} // namespace engine::particles
