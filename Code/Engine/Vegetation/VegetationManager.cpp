/*
 * Turns the layers of terrain vegetation components into one set of matrices per terrain chunk,
 * handed to the renderer as multi-mesh records and to physics as capsules. ExtractRenderData and
 * CollectStaticCapsules both look for a terrain on the entity or its ancestors, fill a LayerSource
 * and call PrepareLayer, which resets or dirties the layer's cache; BuildSet then fills the dirty
 * sets. Both paths share the caches, the counts of held instances and the dirty regions. A region
 * must be reported before the extraction that meets the changed data, because ExtractRenderData
 * empties the list at its end.
 */
#include "Engine/Vegetation/VegetationManager.h"

#include "Engine/Render/Extract.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Render/Data.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Terrain/BlockHoles.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/Vegetation/Scatter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace engine::vegetation {

namespace fs = foundation::scene;
namespace fr = foundation::render;
namespace fv = foundation::vegetation;
namespace ft = foundation::terrain;

namespace {

// Basis and prime of the 64-bit FNV-1a hash. kInstancesBasis is a separate starting value, so
// hashes of transform lists do not start from the same state as set seeds.
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kInstancesBasis = 0x9e3779b97f4a7c15ull;
constexpr char8_t kCategory[] = u8"Vegetation";

// One FNV-1a round per byte, lowest byte first, so the result does not depend on the machine's
// byte order. For v = 0x0102 the bytes go in as 0x02, 0x01, 0, 0.
[[gnu::always_inline]] inline uint64_t FoldU32(uint64_t h, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        h = (h ^ ((v >> (8 * i)) & 0xFFu)) * kFnvPrime;
    return h;
}
[[gnu::always_inline]] inline uint64_t FoldU64(uint64_t h, uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        h = (h ^ ((v >> (8 * i)) & 0xFFu)) * kFnvPrime;
    return h;
}

// a x b for row vectors, written out so the composition loop stays inline and vectorises.
[[gnu::always_inline]] inline void Multiply(const core::Float4x4& a, const core::Float4x4& b, core::Float4x4& out) noexcept
{
    for (int r = 0; r < 4; ++r)
    {
        // Row r of a is read in full before row r of out is written, so out could be a itself. It
        // must not be b, whose four rows are needed for every row of the result.
        const float x = a.m[r][0], y = a.m[r][1], z = a.m[r][2], w = a.m[r][3];
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = x * b.m[0][c] + y * b.m[1][c] + z * b.m[2][c] + w * b.m[3][c];
    }
}

// BuildSet uses this to drop placed matrices with a NaN or an infinity in any of the sixteen
// elements.
bool IsFinite(const core::Float4x4& m) noexcept
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m.m[r][c]))
                return false;
    return true;
}

// floor(v) clamped to lo..hi, in double so that huge values never reach an int conversion.
int32_t FloorClamped(double v, int32_t lo, int32_t hi) noexcept
{
    const double f = std::floor(v);
    // Written as a negated comparison so that NaN, which fails it, returns lo. With the range
    // 0..3, -0.2 floors to -1 and gives 0, 2.9 gives 2, and 1e30 gives 3.
    if (!(f >= double(lo)))
        return lo;
    if (f > double(hi))
        return hi;
    return int32_t(f);
}

// The prop bit keeps the two layer lists apart in one key space: procedural layer 2 has key 2 and
// prop layer 2 has key 2 | kPropLayerBit, so they use different caches. IndexOf removes the bit
// again for messages.
const char* KindOf(uint32_t layerKey) noexcept
{
    return (layerKey & TerrainVegetationComponentManager::kPropLayerBit) != 0 ? "prop" : "procedural";
}
uint32_t IndexOf(uint32_t layerKey) noexcept
{
    return layerKey & ~TerrainVegetationComponentManager::kPropLayerBit;
}

// A layer whose instances physics takes as trunks (CollectStaticCapsules); NaN is not solid.
bool IsSolid(const VegetationLayerBase& layer) noexcept { return layer.collisionRadius > 0.0f; }

float VecLength(core::Float3 v) noexcept
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// World centre and radius of a local box under `world`: the box around its eight moved corners.
void WorldSphere(const core::AABB& local, const core::Float4x4& world, core::Float3& center, float& radius) noexcept
{
    core::AABB box = core::AABB::Empty();
    for (int i = 0; i < 8; ++i)
    {
        // The low three bits of i choose min or max on x, y and z. For i = 5 the corner is max.x,
        // min.y, max.z.
        const core::Float3 p{(i & 1) ? local.max.x : local.min.x, (i & 2) ? local.max.y : local.min.y,
                             (i & 4) ? local.max.z : local.min.z};
        const core::Float3 q = engine::render::TransformPoint(world, p);
        box.min = {std::min(box.min.x, q.x), std::min(box.min.y, q.y), std::min(box.min.z, q.z)};
        box.max = {std::max(box.max.x, q.x), std::max(box.max.y, q.y), std::max(box.max.z, q.z)};
    }
    center = box.Center();
    radius = VecLength(box.Extents());
}

} // namespace

// Binds the mesh and materials of both kinds of layer and the component's mask. The manager later
// reads these references with Get() and handles a null result itself, so a reference that does not
// resolve is no error here.
void ResolveResources(foundation::resource::ResourceManager& resources, TerrainVegetationComponent& component)
{
    auto bindLayer = [&resources](VegetationLayerBase& layer) {
        layer.mesh.Bind(resources);
        for (Ref<Material>& material : layer.materials)
            material.Bind(resources);
    };
    for (ProceduralVegetationLayer& layer : component.proceduralLayers)
        bindLayer(layer);
    for (PropVegetationLayer& layer : component.propLayers)
        bindLayer(layer);
    component.mask.Bind(resources);
}

TerrainVegetationComponentManager::TerrainVegetationComponentManager()
    : SerializableComponentManager(u8"terrainVegetation")
{
    // The payload header of every record names the component's data version.
    RegisterVegetationComponentReflection();
}

TerrainVegetationComponentManager::~TerrainVegetationComponentManager()
{
    m_dirtyRegions.Clear();
    m_caches.Clear();
}

// The generation fills the upper half of the starting value, so an entity that reuses an old index
// starts from a different value than the one before it.
uint64_t TerrainVegetationComponentManager::CacheKey(EntityHandle entity, uint32_t layerKey) noexcept
{
    return FoldU32(uint64_t(entity.index) | (uint64_t(entity.generation) << 32), layerKey);
}

// Built from the owner's persistent id instead of its handle, so the same owner, layer and chunk
// give the same seed whatever handle the entity has. The seed feeds the scatter and is also the
// setKey of the render record.
uint64_t TerrainVegetationComponentManager::SetSeed(const core::Guid& ownerId, uint32_t layerKey, int32_t column,
                                                    int32_t row) noexcept
{
    uint64_t h = FoldU64(kFnvBasis, ownerId.high);
    h = FoldU64(h, ownerId.low);
    h = FoldU32(h, layerKey);
    h = FoldU32(h, uint32_t(column));
    h = FoldU32(h, uint32_t(row));
    // Zero is replaced by 1, so a seed is never zero.
    return h == 0 ? 1 : h;
}

// Folds the count and then the raw bytes of the matrices. Order matters, and so does the bit
// pattern: 0.0 and -0.0 compare equal as floats but hash differently, which at worst costs a
// rebuild.
uint64_t TerrainVegetationComponentManager::InstancesHash(core::Span<const core::Float4x4> transforms) noexcept
{
    uint64_t h = FoldU64(kInstancesBasis, uint64_t(transforms.Size()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(transforms.Data());
    const uint64_t n = transforms.Size() * sizeof(core::Float4x4);
    for (uint64_t i = 0; i < n; ++i)
        h = (h ^ bytes[i]) * kFnvPrime;
    return h;
}

// Lookup only: returns null for an unknown layer, where CacheFor would insert a new cache.
const TerrainVegetationComponentManager::LayerCache*
TerrainVegetationComponentManager::FindCache(EntityHandle entity, uint32_t layerKey) const noexcept
{
    return m_caches.Find(CacheKey(entity, layerKey));
}

uint64_t TerrainVegetationComponentManager::BuiltSetCount() const noexcept
{
    uint64_t count = 0;
    // A set can be built and still empty, for example in a chunk where no prop stands, so both
    // conditions are tested.
    for (const auto& entry : m_caches)
        for (const ChunkSet& set : entry.value.sets)
            count += set.built && !set.worldInstances.IsEmpty() ? 1 : 0;
    return count;
}

uint64_t TerrainVegetationComponentManager::InstanceCount() const noexcept
{
    uint64_t count = 0;
    for (const auto& entry : m_caches)
        for (const ChunkSet& set : entry.value.sets)
            count += set.built ? set.worldInstances.Size() : 0;
    return count;
}

// Uses capacities, not sizes, to report the storage really kept, and counts the local and the
// world matrix of each instance. Materials count only as pointers, and the map's own overhead is
// left out.
uint64_t TerrainVegetationComponentManager::HeldBytes() const noexcept
{
    uint64_t bytes = 0;
    for (const auto& entry : m_caches)
    {
        const LayerCache& cache = entry.value;
        bytes += sizeof(LayerCache) + cache.chunks.Capacity() * sizeof(TerrainChunk) +
                 cache.sets.Capacity() * sizeof(ChunkSet) + cache.materials.Capacity() * sizeof(core::RefPtr<Material>);
        for (const ChunkSet& set : cache.sets)
            bytes += (set.worldInstances.Capacity() + set.localInstances.Capacity()) * sizeof(core::Float4x4);
    }
    return bytes;
}

void TerrainVegetationComponentManager::InvalidateRegion(const HeightfieldRegion& region)
{
    // An empty region must stay out of the list: PrepareLayer and RefreshChunkBounds take a
    // non-empty list as a sign that only the touched chunks need work.
    if (!region.IsEmpty())
        m_dirtyRegions.PushBack(region);
}

// Converts a footprint in 0..1 terrain coordinates to sample indices, rounding outwards so that
// partly covered cells are included. With size 65, n is 64: minU 0.26 gives 16.64 and becomes 16,
// maxU 0.51 gives 32.64 and becomes 33. Parts outside 0..1 are pulled to the edge; inverted or
// non-finite footprints are ignored.
void TerrainVegetationComponentManager::InvalidateFootprint(float minU, float minV, float maxU, float maxV, int32_t size)
{
    // A NaN would pass every comparison below and reach the integer conversion undefined.
    if (size < 2 || !std::isfinite(minU) || !std::isfinite(minV) || !std::isfinite(maxU) || !std::isfinite(maxV))
        return;
    if (minU > maxU || minV > maxV)
        return;
    const int32_t n = size - 1;
    const double dn = double(n);
    auto clamp01 = [](float v) { return double(std::clamp(v, 0.0f, 1.0f)); };
    HeightfieldRegion region;
    region.minX = FloorClamped(clamp01(minU) * dn, 0, n);
    region.maxX = std::clamp(int32_t(std::ceil(clamp01(maxU) * dn)), 0, n);
    region.minZ = FloorClamped(clamp01(minV) * dn, 0, n);
    region.maxZ = std::clamp(int32_t(std::ceil(clamp01(maxV) * dn)), 0, n);
    InvalidateRegion(region);
}

// Finds the layer's cache or inserts one that knows only its key. The new cache has no chunks,
// which is what makes PrepareLayer run ResetCache on it.
TerrainVegetationComponentManager::LayerCache& TerrainVegetationComponentManager::CacheFor(EntityHandle entity,
                                                                                           uint32_t layerKey)
{
    const uint64_t key = CacheKey(entity, layerKey);
    if (LayerCache* found = m_caches.Find(key))
        return *found;
    LayerCache fresh;
    fresh.layerKey = layerKey;
    return m_caches.InsertOrAssign(key, std::move(fresh));
}

// Replaces one set's share of the scene totals: with 1000 held, a set going from 40 to 25
// instances leaves 985. The before value must be what was counted earlier for this set and under
// the same solid flag, or the unsigned totals drift or wrap.
void TerrainVegetationComponentManager::MoveHeld(const LayerCache& cache, uint64_t before, uint64_t after) noexcept
{
    m_heldInstances = m_heldInstances - before + after;
    if (cache.solid)
        m_heldSolid = m_heldSolid - before + after;
}

// Asks whether the set could hold count instances once its present ones are given back. With a
// limit of 1000, 990 held and 40 of them in this set, 45 new ones make 995 and fit. Reaching a
// limit exactly is allowed, and the scene limit is tested before the solid one.
TerrainVegetationComponentManager::Budget
TerrainVegetationComponentManager::OverBudget(const LayerCache& cache, const ChunkSet& set, uint64_t count) const noexcept
{
    const uint64_t old = set.worldInstances.Size();
    if (m_heldInstances - old + count > m_instanceLimit)
        return Budget::Scene;
    if (cache.solid && m_heldSolid - old + count > m_solidLimit)
        return Budget::Solid;
    return Budget::None;
}

// Takes every set out of the totals before dropping the list. Clearing first would lose the sizes
// and leave the totals too high for good.
void TerrainVegetationComponentManager::ReleaseSets(LayerCache& cache) noexcept
{
    for (const ChunkSet& set : cache.sets)
        MoveHeld(cache, set.worldInstances.Size(), 0);
    cache.sets.Clear();
}

// Starts the layer's cache afresh for a heightfield and owner: chunks, seeds and an empty set per
// chunk. PrepareLayer stores the solid flag, scatter hash and mesh uid afterwards.
void TerrainVegetationComponentManager::ResetCache(LayerCache& cache, const Heightfield& heightfield,
                                                   const core::Guid& ownerId, uint32_t layerKey)
{
    cache.ownerId = ownerId;
    cache.layerKey = layerKey;
    cache.heightfieldUid = heightfield.Uid();
    cache.heightfieldVersion = heightfield.Version();
    // The stored matrix no longer counts, so PrepareLayer takes the new one before any set is
    // composed.
    cache.hasTransform = false;
    cache.weightsUid = cache.weightsVersion = cache.maskUid = cache.maskVersion = 0;
    cache.instanceBudgetLogged = false;
    cache.solidBudgetLogged = false;

    ft::BuildChunks(heightfield, cache.chunks);
    // A chunk is 64 cells wide and there is one cell fewer than samples: size 513 has 512 cells
    // and gives 8 chunks per side. A field with fewer than two samples has no cell and gives 0.
    cache.chunksPerSide = heightfield.Size() >= 2 ? uint32_t(heightfield.Size() - 1) >> 6 : 0;

    ReleaseSets(cache);
    // A fresh list: sets of an earlier placement keep no storage.
    cache.sets = core::Array<ChunkSet>();
    // Set i belongs to chunk i from here on; BuildSet and the culling use one index for both
    // lists.
    cache.sets.Resize(cache.chunks.Size());
    for (uint64_t i = 0; i < cache.chunks.Size(); ++i)
        cache.sets[i].seed = SetSeed(ownerId, layerKey, cache.chunks[i].column, cache.chunks[i].row);
}

// Only asks for a rebuild. A set that is already built keeps its matrices, and ExtractLayer goes
// on drawing them until its turn comes.
void TerrainVegetationComponentManager::DirtyAll(LayerCache& cache) noexcept
{
    for (ChunkSet& set : cache.sets)
        set.dirty = true;
}

// Moves the local instances to world space, applying the instance matrix first and the terrain's
// second. worldInstances must already have the size of localInstances, and cache.transform must be
// current.
void TerrainVegetationComponentManager::Compose(const LayerCache& cache, ChunkSet& set) noexcept
{
    const uint64_t n = set.localInstances.Size();
    // Sized only on a build (BuildSet), so a move re-composes in place. The matrix is a local copy
    // and the arrays are distinct, so the loop need not reload it after every store.
    const core::Float4x4 t = cache.transform;
    const core::Float4x4* __restrict local = set.localInstances.Data();
    core::Float4x4* __restrict world = set.worldInstances.Data();
    for (uint64_t i = 0; i < n; ++i)
        Multiply(local[i], t, world[i]);
    WorldSphere(set.localBounds, t, set.worldCenter, set.worldRadius);
    // The render record carries this as instancesRevision, which shows that the matrices behind an
    // unchanged setKey are new.
    ++set.version;
}

// Updates what new heights can change, the vertical extent and the hole flags; x and z of the
// chunks stay as BuildChunks set them.
void TerrainVegetationComponentManager::RefreshChunkBounds(LayerCache& cache, const Heightfield& heightfield)
{
    auto refresh = [&heightfield](TerrainChunk& chunk) {
        const int32_t x0 = chunk.firstSampleX, z0 = chunk.firstSampleZ;
        const int32_t x1 = x0 + ft::kChunkCells, z1 = z0 + ft::kChunkCells;
        float lowest = 0.0f, highest = 0.0f;
        heightfield.CellBounds(x0, z0, x1, z1, lowest, highest);
        chunk.bounds.min.y = lowest;
        chunk.bounds.max.y = highest;
        chunk.hasHoles = heightfield.BlockHasHole(x0, z0, x1, z1);
        // The test for a chunk made of holes alone runs only when at least one hole was found.
        chunk.allHoles = chunk.hasHoles && ft::detail::BlockAllHoles(heightfield, x0, z0, x1, z1);
    };
    // Without reported regions the place of the change is unknown, so all chunks are refreshed.
    if (m_dirtyRegions.IsEmpty())
    {
        for (TerrainChunk& chunk : cache.chunks)
            refresh(chunk);
        return;
    }
    // m_touched is a shared scratch list, and PrepareLayer clears and fills it again after this
    // call. Do not count on its contents outliving the function.
    m_touched.Clear();
    for (const HeightfieldRegion& region : m_dirtyRegions)
        fv::ChunksTouchedBy(region, int32_t(cache.chunksPerSide), m_touched);
    for (uint32_t index : m_touched)
        if (index < cache.chunks.Size())
            refresh(cache.chunks[index]);
}

// Leaves the set empty and out of the totals. The result is always false so that BuildSet can
// return it directly. Each of the two budgets is logged once per cache, until ResetCache clears
// the flags.
bool TerrainVegetationComponentManager::RefuseOverBudget(LayerCache& cache, ChunkSet& set, Budget budget)
{
    if (budget == Budget::Solid)
    {
        if (!cache.solidBudgetLogged)
        {
            cache.solidBudgetLogged = true;
            core::Logf(core::LogLevel::Warning, kCategory,
                       u8"{} layer {} over the scene's solid trunk budget of {} trunks - not built",
                       KindOf(cache.layerKey), IndexOf(cache.layerKey), m_solidLimit);
        }
    }
    else if (!cache.instanceBudgetLogged)
    {
        cache.instanceBudgetLogged = true;
        core::Logf(core::LogLevel::Warning, kCategory,
                   u8"{} layer {} over the scene's vegetation budget of {} instances - not built",
                   KindOf(cache.layerKey), IndexOf(cache.layerKey), m_instanceLimit);
    }
    // Not retried until its sources change: a retry every frame would scatter for nothing.
    MoveHeld(cache, set.worldInstances.Size(), 0);
    // New arrays instead of Clear, so that a refused set keeps no storage.
    set.worldInstances = core::Array<core::Float4x4>();
    set.localInstances = core::Array<core::Float4x4>();
    set.localBounds = core::AABB::Empty();
    // Neither built nor dirty is the refused state: both paths skip such a set until something
    // marks it dirty or the cache is reset.
    set.built = false;
    set.dirty = false;
    return false;
}

// Fills one set and returns false if a budget refuses it. Procedural layers scatter over the
// chunk; prop layers pick the placed matrices that stand in it. PrepareLayer must have run first,
// because chunks, seeds and the terrain matrix come from the cache.
bool TerrainVegetationComponentManager::BuildSet(LayerCache& cache, uint32_t setIndex, const LayerSource& source,
                                                 const core::AABB& meshBounds)
{
    ChunkSet& set = cache.sets[setIndex];
    const TerrainChunk& chunk = cache.chunks[setIndex];
    const ScatterLayer& layer = source.scatter;
    core::Array<core::Float4x4> instances;
    core::AABB bounds;
    if (!source.prop)
    {
        // Checked against the most the scatter can place before it draws anything: a scene of
        // hundreds of dense layers otherwise scattered every chunk of each only to throw it away.
        const uint64_t most = fv::ScatterChunkBound(chunk, *source.heightfield, layer);
        // The upper bound decides here, not the real number: a set whose bound does not fit is
        // refused even if the scatter would have placed fewer.
        if (const Budget over = OverBudget(cache, set, most); over != Budget::None)
            return RefuseOverBudget(cache, set, over);
        // Counts scatters that were run. m_buildCount at the end counts finished builds, those of
        // prop layers included.
        ++m_scatterCount;
        fv::ScatterResult result;
        fv::ScatterChunk(set.seed, chunk, *source.heightfield, source.weights, source.mask, layer, meshBounds, result);
        // The scatter lowered the density to respect the layer's own limit. This is reported once
        // per cache and again only after PrepareLayer resets it; the set is still built with what
        // was placed.
        if (result.overBudget && !cache.overBudgetLogged)
        {
            cache.overBudgetLogged = true;
            core::Logf(core::LogLevel::Warning, kCategory,
                       u8"{} layer {} over budget: {} instances/m2 wanted, {} used (maxInstancesPerChunk = {})",
                       KindOf(cache.layerKey), IndexOf(cache.layerKey), layer.density, result.density,
                       layer.maxInstancesPerChunk);
        }
        instances = std::move(result.instances);
        bounds = result.bounds;
    }
    else
    {
        const Heightfield& field = *source.heightfield;
        // At least 0, since the set being built has a chunk. Chunk 0's minimum corner serves as
        // the origin from which columns and rows are counted.
        const int32_t last = int32_t(cache.chunksPerSide) - 1;
        const core::AABB& origin = cache.chunks[0].bounds;
        // The small lower limit keeps a chunk without width from causing a division by zero below.
        const double w = std::max(double(chunk.bounds.max.x) - double(chunk.bounds.min.x), 0.000001);
        const double d = std::max(double(chunk.bounds.max.z) - double(chunk.bounds.min.z), 0.000001);
        const bool holes = field.HasHoles();
        bounds = chunk.bounds;
        uint64_t kept = 0;
        for (const core::Float4x4& m : source.transforms)
        {
            const float x = m.m[3][0];
            const float z = m.m[3][2];
            // In double and clamped first: a NaN or huge translation never reaches an int conversion.
            const int32_t column = FloorClamped((double(x) - double(origin.min.x)) / w, 0, last);
            const int32_t row = FloorClamped((double(z) - double(origin.min.z)) / d, 0, last);
            // Each prop set goes through the whole list and keeps its own share. With an origin at
            // -256 and chunks 64 wide, x = -10 gives 246 / 64 = 3.84 and so column 3; x = 5000 is
            // clamped to the last column. Clamping gives every placement exactly one chunk.
            if (column != chunk.column || row != chunk.row)
                continue;
            // A non-finite value would poison the set's bounds and the GPU's matrices.
            if (!IsFinite(m))
                continue;
            // Props over a hole are left out, judged by the cell under their origin. The field is
            // asked once beforehand, so a terrain without holes skips the lookup per instance.
            if (holes)
            {
                int32_t cx = 0, cz = 0;
                field.CellOfLocal(x, z, cx, cz);
                if (field.CellHasHole(cx, cz))
                    continue;
            }
            // Reserved at the first hit, so chunks without props allocate nothing.
            if (kept == 0)
                instances.Reserve(64);
            instances.PushBack(m);
            ++kept;
            // A prop may stand above the ground or outside the grid (the edge chunk takes it):
            // its own point must be inside the set's bounds or culling loses it.
            bounds.min = {std::min(bounds.min.x, x), std::min(bounds.min.y, m.m[3][1]), std::min(bounds.min.z, z)};
            bounds.max = {std::max(bounds.max.x, x), std::max(bounds.max.y, m.m[3][1]), std::max(bounds.max.z, z)};
        }
        // The bounds so far cover only instance origins. The reach is the farthest a point of the
        // mesh can lie from its origin at that scale, however it is turned: extents of length 2, a
        // centre 1 away and scale 1.5 give 4.5 on every side. An empty mesh box adds nothing.
        if (kept != 0 && meshBounds.max.x >= meshBounds.min.x)
        {
            const float scale = std::max(layer.scaleRange.x, layer.scaleRange.y);
            const float reach = scale * (VecLength(meshBounds.Extents()) + VecLength(meshBounds.Center()));
            bounds.min = bounds.min - core::Float3{reach, reach, reach};
            bounds.max = bounds.max + core::Float3{reach, reach, reach};
        }
    }

    // Prop sets meet the budgets here for the first time, with their real count.
    if (const Budget over = OverBudget(cache, set, instances.Size()); over != Budget::None)
        return RefuseOverBudget(cache, set, over);

    // Exactly sized: every held instance costs its two matrices and no slack.
    if (instances.Capacity() != instances.Size())
    {
        core::Array<core::Float4x4> exact;
        exact.Reserve(instances.Size());
        for (const core::Float4x4& m : instances)
            exact.PushBack(m);
        instances = std::move(exact);
    }
    // Must come before the arrays are replaced, since the old count is read from worldInstances.
    MoveHeld(cache, set.worldInstances.Size(), instances.Size());
    set.localInstances = std::move(instances);
    // An equal count reuses the world array, because Compose overwrites every element. Otherwise a
    // new array is made, so no old capacity stays behind.
    if (set.worldInstances.Size() != set.localInstances.Size())
    {
        set.worldInstances = core::Array<core::Float4x4>();
        set.worldInstances.Resize(set.localInstances.Size());
    }
    set.localBounds = bounds;
    set.built = true;
    set.dirty = false;
    // Needs the local matrices, the local bounds and the sized world array, so it follows all of
    // them.
    Compose(cache, set);
    ++m_buildCount;
    return true;
}

// Brings the layer's cache in line with its source without building anything, and returns null
// when there is no mesh. It works from the strongest change to the weakest: reset the cache, mark
// sets dirty, then re-compose for a moved terrain.
TerrainVegetationComponentManager::LayerCache* TerrainVegetationComponentManager::PrepareLayer(const LayerSource& source,
                                                                                               const StaticMesh*& mesh)
{
    LayerCache& cache = CacheFor(source.entity, source.layerKey);
    const VegetationLayerBase& layer = *source.layer;
    mesh = layer.mesh.Get();
    if (mesh == nullptr)
    {
        // A nil id means no mesh was chosen, which is no error. A named mesh that is missing is
        // reported once, and again only if it has resolved in between.
        if (!layer.mesh.AssetGuid().IsNil() && !cache.meshMissingLogged)
        {
            cache.meshMissingLogged = true;
            core::Logf(core::LogLevel::Warning, kCategory,
                       u8"{} layer {} ('{}'): its mesh reference does not resolve (a deleted, uncooked or stale asset) - "
                       u8"nothing will draw",
                       KindOf(source.layerKey), IndexOf(source.layerKey), core::EscapeForLog(layer.name));
        }
        return nullptr;
    }
    cache.meshMissingLogged = false;

    const Heightfield& field = *source.heightfield;
    const uint64_t scatterHash = fv::LayerScatterHash(source.scatter);
    const bool solid = IsSolid(layer);
    // These inputs drop the sets at once instead of marking them dirty, so instances placed for
    // another field, owner, mesh or scatter setting are not drawn while waiting for a rebuild.
    if (cache.chunks.IsEmpty() || cache.heightfieldUid != field.Uid() || !(cache.ownerId == source.ownerId) ||
        cache.meshUid != mesh->Uid() || cache.scatterHash != scatterHash || cache.solid != solid)
    {
        // Released under the old kind, so the solid count keeps to the sets it counted.
        ResetCache(cache, field, source.ownerId, source.layerKey);
        cache.solid = solid;
        cache.scatterHash = scatterHash;
        cache.meshUid = mesh->Uid();
        cache.overBudgetLogged = false;
    }

    // Zero stands for absent weights or mask, so a layer without them compares equal from one call
    // to the next.
    const uint64_t weightsUid = source.weights ? source.weights->Uid() : 0;
    const uint64_t weightsVersion = source.weights ? source.weights->Version() : 0;
    const uint64_t maskUid = source.mask ? source.mask->Uid() : 0;
    const uint64_t maskVersion = source.mask ? source.mask->Version() : 0;

    // Hashing every placed transform costs far more than the rest of a steady extraction, so it is
    // done again only when the transforms can have changed (WriteSerial).
    if (!source.prop || cache.instancesSerial != m_writeSerial || cache.instancesData != source.transforms.Data() ||
        cache.instancesCount != source.transforms.Size())
    {
        const uint64_t instancesHash = source.prop ? InstancesHash(source.transforms) : 0;
        // Equal contents at a new address or under a new serial leave the sets alone; only the
        // remembered pointer, count and serial are updated.
        if (instancesHash != cache.instancesHash)
        {
            DirtyAll(cache);
            cache.instancesHash = instancesHash;
        }
        cache.instancesData = source.transforms.Data();
        cache.instancesCount = source.transforms.Size();
        cache.instancesSerial = m_writeSerial;
    }

    if (field.Version() != cache.heightfieldVersion || weightsUid != cache.weightsUid ||
        weightsVersion != cache.weightsVersion || maskUid != cache.maskUid || maskVersion != cache.maskVersion)
    {
        // New heights move the chunks' bounds, which the rebuilt sets and the culling start from.
        if (field.Version() != cache.heightfieldVersion)
            RefreshChunkBounds(cache, field);
        // The regions do not say which source they concern, so they narrow the rebuild for
        // heights, weights and mask alike. Without any, the whole layer is rebuilt.
        if (!m_dirtyRegions.IsEmpty())
        {
            m_touched.Clear();
            for (const HeightfieldRegion& region : m_dirtyRegions)
                fv::ChunksTouchedBy(region, int32_t(cache.chunksPerSide), m_touched);
            for (uint32_t index : m_touched)
                if (index < cache.sets.Size())
                    cache.sets[index].dirty = true;
        }
        else
        {
            DirtyAll(cache);
        }
        // Stored last, because the tests above, the one before RefreshChunkBounds among them, need
        // the old versions.
        cache.heightfieldVersion = field.Version();
        cache.weightsUid = weightsUid;
        cache.weightsVersion = weightsVersion;
        cache.maskUid = maskUid;
        cache.maskVersion = maskVersion;
    }

    // Local matrices are relative to the terrain, so a moved terrain needs only new world matrices
    // and no new scatter. Dirty sets that are built are moved too, since they may still be drawn;
    // unbuilt ones are composed by BuildSet.
    if (cache.hasTransform && cache.transform == source.terrainWorld)
        return &cache;
    cache.transform = source.terrainWorld;
    cache.hasTransform = true;
    for (ChunkSet& set : cache.sets)
        if (set.built)
            Compose(cache, set);
    return &cache;
}

void TerrainVegetationComponentManager::ExtractLayer(fr::ExtractedScene& scene, const LayerSource& source,
                                                     uint32_t& budget)
{
    // Marked before the early returns, so a hidden layer or one without a mesh keeps its cache and
    // need not be rebuilt when it shows again.
    CacheFor(source.entity, source.layerKey).used = true;
    const VegetationLayerBase& layer = *source.layer;
    if (!layer.visible)
        return;
    const StaticMesh* mesh = nullptr;
    LayerCache* prepared = PrepareLayer(source, mesh);
    if (prepared == nullptr)
        return;
    LayerCache& cache = *prepared;

    const uint64_t materialCount = layer.materials.Size();
    if (cache.materials.Size() != materialCount)
        cache.materials.Resize(materialCount);
    for (uint64_t i = 0; i < materialCount; ++i)
    {
        Material* material = layer.materials[i].Get();
        // The cache holds references of its own because the record may point at this array.
        // Comparing first avoids touching reference counts when nothing changed.
        if (cache.materials[i].Get() != material)
            cache.materials[i] = core::RefPtr<Material>(material);
    }
    const Material* first = materialCount != 0 ? cache.materials[0].Get() : nullptr;
    const uint16_t category = engine::render::CategoryForMaterial(first);
    const uint32_t stateKey = engine::render::StateKey(mesh, first);

    if (cache.sets.IsEmpty())
        return;
    const core::Float4x4& t = source.terrainWorld;
    // The rows of the matrix are its axes, and the longest gives the largest stretch. Row lengths
    // of 1, 2 and 1 turn a chunk radius of 10 into 20, so the sphere still covers the chunk under
    // uneven scale.
    const float maxScale = std::max({VecLength({t.m[0][0], t.m[0][1], t.m[0][2]}), VecLength({t.m[1][0], t.m[1][1], t.m[1][2]}),
                                     VecLength({t.m[2][0], t.m[2][1], t.m[2][2]})});
    // Without a view origin the distance stays 0, so nothing is culled or thinned out.
    const bool hasView = scene.HasViewOrigin();
    const core::Float3 view = scene.ViewOrigin();
    const float fadeStart = source.scatter.fadeStart;
    const float fadeEnd = source.scatter.fadeEnd;
    const uint64_t entityId = engine::render::PackEntity(source.entity);

    for (uint32_t i = 0; i < uint32_t(cache.sets.Size()); ++i)
    {
        ChunkSet& set = cache.sets[i];
        float dist = 0.0f;
        if (hasView)
        {
            // Distance to the nearest point of the sphere, 0 from inside: a centre 100 away with
            // radius 30 gives 70.
            auto distanceTo = [&view](core::Float3 c, float r) { return std::max(0.0f, VecLength(view - c) - r); };
            const core::AABB& chunkBounds = cache.chunks[i].bounds;
            if (set.built)
            {
                dist = distanceTo(set.worldCenter, set.worldRadius);
                // A set waiting for its rebuild may have moved with new heights: the chunk's
                // refreshed bounds keep it from being culled at its old place for good.
                if (set.dirty)
                    dist = std::min(dist, distanceTo(engine::render::TransformPoint(t, chunkBounds.Center()),
                                                     VecLength(chunkBounds.Extents()) * maxScale));
            }
            else
            {
                dist = distanceTo(engine::render::TransformPoint(t, chunkBounds.Center()),
                                  VecLength(chunkBounds.Extents()) * maxScale);
            }
            // Comes before the build, so sets out of range cost no scatter and use none of the
            // frame's budget. The negated form also skips a NaN distance.
            if (!(dist < fadeEnd))
                continue;
        }
        if (set.dirty)
        {
            // The budget limits scatters per extraction and is shared by all layers through the
            // reference. Prop sets are rebuilt regardless and take nothing from it, while a
            // procedural set refused by an instance limit still uses one.
            if (source.prop || budget != 0)
            {
                BuildSet(cache, i, source, mesh->bounds);
                if (!source.prop)
                    --budget;
            }
            else if (!set.built)
            {
                // With the budget spent, an unbuilt set waits for a later extraction; a dirty but
                // built one carries on below with its old matrices.
                continue;
            }
        }
        const uint64_t count = set.worldInstances.Size();
        if (count == 0 || !set.built)
            continue;
        uint64_t draw = count;
        if (hasView && dist > fadeStart && fadeEnd > fadeStart)
        {
            // A smooth curve from 1 at fadeStart to 0 at fadeEnd. With a fade from 100 to 200 and
            // a distance of 125, s is 0.25 and f is 0.84375, so 168.75 of 200 instances round to
            // 169. The condition above also keeps this division from having a zero divisor.
            const float s = (dist - fadeStart) / (fadeEnd - fadeStart);
            const float f = 1.0f - (3.0f - 2.0f * s) * s * s;
            if (f <= 0.0f)
                continue;
            if (f < 1.0f)
                draw = std::min<uint64_t>(count, uint64_t(std::floor(f * float(count) + 0.5f)));
        }

        void* memory = scene.Arena().Allocate(sizeof(fr::MultiMeshRenderData), 8);
        // An exhausted arena ends this layer; records added before it remain in the scene.
        if (memory == nullptr)
            return;
        auto* record = ::new (memory) fr::MultiMeshRenderData();
        scene.AddExternal(record);
        record->setKey = set.seed;
        // Points into the set without a copy, so the set must not be rebuilt or released while the
        // record is in use. The eviction at the end of ExtractRenderData respects this, as it
        // removes only caches not used in that pass.
        record->instances = set.worldInstances.Data();
        record->instanceCount = uint32_t(draw);
        // Stays at the full count while instanceCount follows the fade.
        record->reserveCount = uint32_t(count);
        record->fadeStart = fadeStart;
        record->fadeEnd = fadeEnd;
        record->instancesRevision = set.version;
        record->mesh = mesh;
        record->material = first;
        // A single material is already given by record->material, so the list is filled in only
        // from two upwards.
        if (materialCount >= 2)
        {
            record->materials = cache.materials.Data();
            record->materialCount = uint32_t(materialCount);
        }
        record->boundsCenter = set.worldCenter;
        record->boundsRadius = set.worldRadius;
        record->entity = entityId;
        record->category = category;
        record->stateKey = stateKey;
        record->castShadows = source.scatter.castShadows ? 1 : 0;
    }
}

// Keeps the caches of a component that is skipped in this pass. The keys must be formed as in
// ExtractRenderData, prop bit included, or the wrong caches would survive.
void TerrainVegetationComponentManager::MarkComponentUsed(EntityHandle entity,
                                                          const TerrainVegetationComponent& component)
{
    for (uint32_t j = 0; j < uint32_t(component.proceduralLayers.Size()); ++j)
        CacheFor(entity, j).used = true;
    for (uint32_t j = 0; j < uint32_t(component.propLayers.Size()); ++j)
        CacheFor(entity, j | kPropLayerBit).used = true;
}

// Walks the components, extracts their layers, then evicts the caches that no component claimed.
// Clearing the used flags first and evicting last makes a removed component or layer give up its
// instances in the same pass.
void TerrainVegetationComponentManager::ExtractRenderData(fr::ExtractedScene& scene)
{
    if (m_scene == nullptr)
        return;
    fs::Scene& owner = *m_scene;
    for (auto& entry : m_caches)
        entry.value.used = false;
    uint32_t budget = m_buildBudget;
    auto* terrains = owner.GetSystem<engine::terrain::TerrainComponentManager>();

    const core::Span<const EntityHandle> owners = OwnerHandles();
    const core::Span<const TerrainVegetationComponent> components = std::as_const(*this).Components();
    for (uint64_t c = 0; c < components.Size(); ++c)
    {
        const EntityHandle e = owners[c];
        const TerrainVegetationComponent& component = components[c];
        const Heightfield* field = nullptr;
        const ft::TerrainResource* terrainResource = nullptr;
        EntityHandle terrainEntity;
        if (component.visible && owner.IsEffectivelyActive(e) && terrains != nullptr)
        {
            EntityHandle at = e;
            // The entity itself is tried first, then its parents, up to kTerrainSearchDepth
            // entities. The nearest terrain component ends the search even if its resource is not
            // there; a terrain further up is not used instead.
            for (uint32_t step = 0; step < kTerrainSearchDepth && !at.IsNull(); ++step)
            {
                if (const engine::terrain::TerrainComponent* terrain = terrains->Get(at))
                {
                    terrainEntity = at;
                    terrainResource = terrain->terrain.Get();
                    break;
                }
                at = owner.GetParent(at);
            }
            if (terrainResource != nullptr)
            {
                field = terrainResource->heightfield.Get();
                if (field != nullptr && field->IsEmpty())
                    field = nullptr;
            }
        }
        // Hidden, inactive and not yet loaded components come here alike. Their caches are kept,
        // so showing them again needs no new scatter.
        if (field == nullptr)
        {
            MarkComponentUsed(e, component);
            continue;
        }

        LayerSource source;
        source.entity = e;
        source.ownerId = owner.GetEntityId(e);
        source.heightfield = field;
        source.weights = terrainResource->weights.Get();
        source.mask = component.mask.Get();
        // The matrix of the entity carrying the terrain, not that of the vegetation entity:
        // scatter and placed props are both relative to the terrain.
        source.terrainWorld = owner.GetWorldMatrix(terrainEntity);
        for (uint32_t j = 0; j < uint32_t(component.proceduralLayers.Size()); ++j)
        {
            const ProceduralVegetationLayer& layer = component.proceduralLayers[j];
            source.layerKey = j;
            source.layer = &layer;
            source.scatter = layer.ToScatterLayer();
            // The layer's own limit counts only up to the manager's ceiling. It is applied before
            // ExtractLayer because PrepareLayer hashes source.scatter.
            source.scatter.maxInstancesPerChunk = std::min(source.scatter.maxInstancesPerChunk, kMaxInstancesPerChunk);
            source.prop = false;
            source.transforms = {};
            ExtractLayer(scene, source, budget);
        }
        for (uint32_t j = 0; j < uint32_t(component.propLayers.Size()); ++j)
        {
            const PropVegetationLayer& layer = component.propLayers[j];
            source.layerKey = j | kPropLayerBit;
            source.layer = &layer;
            source.scatter = layer.ToScatterLayer();
            source.scatter.maxInstancesPerChunk = std::min(source.scatter.maxInstancesPerChunk, kMaxInstancesPerChunk);
            source.prop = true;
            source.transforms = core::Span<const core::Float4x4>(layer.instances.Data(), layer.instances.Size());
            ExtractLayer(scene, source, budget);
        }
    }

    m_evict.Clear();
    for (const auto& entry : m_caches)
        if (!entry.value.used)
            m_evict.PushBack(entry.key);
    for (uint64_t key : m_evict)
    {
        // The totals must be corrected before the removal, which takes the set sizes with it.
        ReleaseSets(*m_caches.Find(key));
        m_caches.Remove(key);
    }
    // By now the layers extracted in this pass have used the regions. Keeping them would wrongly
    // narrow the next change, which may lie elsewhere.
    m_dirtyRegions.Clear();
}

// Appends a capsule for each usable instance of the solid layers, building dirty sets on the way.
// It returns false when a needed resource has not resolved; capsules of other layers are appended
// even then, so a caller that repeats the call must deal with those it already has.
bool TerrainVegetationComponentManager::CollectStaticCapsules(fs::Scene& scene, core::Array<fs::StaticCapsule>& capsules)
{
    if (m_scene == nullptr)
        return true;
    bool ready = true;
    auto* terrains = scene.GetSystem<engine::terrain::TerrainComponentManager>();
    const core::Span<const EntityHandle> owners = OwnerHandles();
    const core::Span<const TerrainVegetationComponent> components = std::as_const(*this).Components();
    for (uint64_t c = 0; c < components.Size(); ++c)
    {
        const EntityHandle e = owners[c];
        const TerrainVegetationComponent& component = components[c];
        // Visibility plays no part: hidden vegetation still collides.
        bool anySolid = false;
        for (const ProceduralVegetationLayer& layer : component.proceduralLayers)
            anySolid = anySolid || IsSolid(layer);
        for (const PropVegetationLayer& layer : component.propLayers)
            anySolid = anySolid || IsSolid(layer);
        // None of these cases is worth waiting for, so ready is left as it is.
        if (!anySolid || terrains == nullptr || !scene.IsEffectivelyActive(e))
            continue;

        const engine::terrain::TerrainComponent* terrain = nullptr;
        EntityHandle terrainEntity;
        EntityHandle at = e;
        for (uint32_t step = 0; step < kTerrainSearchDepth && !at.IsNull(); ++step)
        {
            if ((terrain = terrains->Get(at)) != nullptr)
            {
                terrainEntity = at;
                break;
            }
            at = scene.GetParent(at);
        }
        if (terrain == nullptr)
            continue;
        const ft::TerrainResource* terrainResource = terrain->terrain.Get();
        const Heightfield* field = terrainResource != nullptr ? terrainResource->heightfield.Get() : nullptr;
        const SplatWeights* weights = terrainResource != nullptr ? terrainResource->weights.Get() : nullptr;
        const VegetationMask* mask = component.mask.Get();
        // A null reference with a nil id was never set and is fine; one with an id is still
        // missing, and going on without it would place the trunks differently. The field test must
        // come first: it is true whenever terrainResource is null, which protects the access to
        // its weights.
        if (field == nullptr || field->IsEmpty() || (weights == nullptr && !terrainResource->weights.AssetGuid().IsNil()) ||
            (mask == nullptr && !component.mask.AssetGuid().IsNil()))
        {
            ready = false;
            continue;
        }

        LayerSource source;
        source.entity = e;
        source.ownerId = scene.GetEntityId(e);
        source.heightfield = field;
        source.weights = weights;
        source.mask = mask;
        source.terrainWorld = scene.GetWorldMatrix(terrainEntity);
        auto collect = [&](const VegetationLayerBase& layer) {
            if (!IsSolid(layer))
                return;
            // Tested before PrepareLayer, which returns null for unset and unresolved meshes alike
            // and would hide the difference.
            if (layer.mesh.Get() == nullptr && !layer.mesh.AssetGuid().IsNil())
            {
                ready = false;
                return;
            }
            source.layer = &layer;
            // The same ceiling as in ExtractRenderData. The two paths share caches, so different
            // scatter settings could make each of them reset what the other built.
            source.scatter.maxInstancesPerChunk = std::min(source.scatter.maxInstancesPerChunk, kMaxInstancesPerChunk);
            const StaticMesh* mesh = nullptr;
            LayerCache* prepared = PrepareLayer(source, mesh);
            if (prepared == nullptr)
                return;
            LayerCache& cache = *prepared;
            // No frame budget and no distance test apply here: physics gets the trunks of the
            // whole terrain, near or far. Sets refused for an instance limit stay unbuilt and are
            // passed over below.
            for (uint32_t i = 0; i < uint32_t(cache.sets.Size()); ++i)
                if (cache.sets[i].dirty)
                    BuildSet(cache, i, source, mesh->bounds);
            for (const ChunkSet& set : cache.sets)
            {
                if (!set.built)
                    continue;
                for (const core::Float4x4& m : set.worldInstances)
                {
                    const core::Float3 position{m.m[3][0], m.m[3][1], m.m[3][2]};
                    // The length of the first row stands for the scale of the whole instance,
                    // terrain scale included. A length of 1.5 turns a collisionRadius of 0.2 into
                    // 0.3, and the height is scaled alike.
                    const float s = VecLength({m.m[0][0], m.m[0][1], m.m[0][2]});
                    const float radius = s * layer.collisionRadius;
                    const float height = s * layer.collisionHeight;
                    // A matrix from a file can make any of these NaN, infinite or enormous; Bullet
                    // takes none of that well.
                    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
                        !(radius > 0.0f && radius <= kMaxCapsuleRadius) || !(height >= 0.0f && height <= kMaxCapsuleHeight))
                        continue;
                    capsules.PushBack(fs::StaticCapsule{position, radius, height, uint32_t(layer.collisionGroup)});
                }
            }
        };
        for (uint32_t j = 0; j < uint32_t(component.proceduralLayers.Size()); ++j)
        {
            const ProceduralVegetationLayer& layer = component.proceduralLayers[j];
            // collect reads source by reference, so key, scatter, kind and transforms must all be
            // set before each call or values of the previous layer would carry over.
            source.layerKey = j;
            source.scatter = layer.ToScatterLayer();
            source.prop = false;
            source.transforms = {};
            collect(layer);
        }
        for (uint32_t j = 0; j < uint32_t(component.propLayers.Size()); ++j)
        {
            const PropVegetationLayer& layer = component.propLayers[j];
            source.layerKey = j | kPropLayerBit;
            source.scatter = layer.ToScatterLayer();
            source.prop = true;
            source.transforms = core::Span<const core::Float4x4>(layer.instances.Data(), layer.instances.Size());
            collect(layer);
        }
    }
    return ready;
}

} // namespace engine::vegetation
