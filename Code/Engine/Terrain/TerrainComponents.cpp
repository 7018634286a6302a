/*
 * Stores the terrain components of a scene and turns each drawable one into a render record every
 * frame. Extraction goes from the component through its terrain asset to the heightfield, takes
 * chunks and quadtree from a version-checked cache, asks the GPU caches for textures and index
 * buffers, and copies the lists into the frame arena. SetRenderContext must have supplied a device
 * first, since extraction returns at once without one. Whatever is essential and missing makes the
 * loop skip that terrain, while splats, palette, base textures and hole data may be absent and
 * leave null views or zero counts.
 */
#include "Engine/Terrain/TerrainComponents.h"

#include "Engine/Render/Extract.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace engine::terrain {

namespace fs = foundation::scene;
namespace fr = foundation::render;
namespace resource = foundation::resource;
using foundation::terrain::kChunkLodThresholds;

namespace {

constexpr char kTerrainNs[] = "rtti::engine::terrain";

// Used when a component is read over an existing one. An equal Guid returns early so the live
// binding survives; a different one is stored and the old binding dropped, so the reference cannot
// go on serving the previous asset.
template <typename T>
void TakeGuid(Ref<T>& held, const Ref<T>& read)
{
    if (read.AssetGuid() == held.AssetGuid())
        return;
    held.SetAssetGuid(read.AssetGuid());
    held.Unbind();
}

// Row vectors: p' = x row0 + y row1 + z row2 + row3.
core::Float3 TransformPoint(const core::Float4x4& m, core::Float3 p) noexcept
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// The length of the longest basis row: how far `world` stretches a radius at most.
float LargestAxisScale(const core::Float4x4& world) noexcept
{
    float largest = 0.0f;
    for (int r = 0; r < 3; ++r)
    {
        const core::Float3 axis{world.m[r][0], world.m[r][1], world.m[r][2]};
        // Squared lengths are compared and a single root is taken at the end. Rows of length 1, 3
        // and 2 give 1, 9 and 4, so the result is 3.
        largest = std::max(largest, axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    }
    return std::sqrt(largest);
}

// A copy of `items` in the arena; null for none or when the arena is out of room.
template <typename T>
const T* CopyToArena(fr::FrameArena& arena, core::Span<const T> items, uint64_t alignment)
{
    if (items.IsEmpty())
        return nullptr;
    void* memory = arena.Allocate(items.Size() * sizeof(T), alignment);
    if (memory == nullptr)
        return nullptr;
    std::memcpy(memory, items.Data(), items.Size() * sizeof(T));
    return static_cast<const T*>(memory);
}

rhi::TextureView* ViewOf(const Ref<foundation::texture::Texture>& reference) noexcept
{
    const foundation::texture::Texture* texture = reference.Get();
    return texture != nullptr ? texture->View() : nullptr;
}

} // namespace

// ExtractRenderData copies exactly kLodThresholdCount entries, so a table of another length would
// be read past its end or cut short.
static_assert(sizeof(kChunkLodThresholds) / sizeof(kChunkLodThresholds[0]) == TerrainComponentManager::kLodThresholdCount);
// The same copy writes into the record's fixed array, which must have room for every threshold.
static_assert(TerrainComponentManager::kLodThresholdCount <= TerrainRenderData::kMaxLodThresholds);

// A field added here must also be copied in ReadComponentFields, or reading over an existing
// component would lose it.
void Serialize(core::ISerializer& s, TerrainComponent& component)
{
    resource::KeyedRef(s, "terrain", component.terrain);
    core::KeyedScalar(s, "castShadows", component.castShadows);
    core::KeyedScalar(s, "visible", component.visible);
    core::KeyedScalar(s, "lodBias", component.lodBias);
}

void ResolveResources(resource::ResourceManager& resources, TerrainComponent& component)
{
    component.terrain.Bind(resources);
}

void RttiRegisterValue_TerrainComponent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = TerrainComponent;
        // The record is static because it is built in place and has to outlive this call.
        static const core::TypeData s_type =
            core::TypeBuilder<C>("TerrainComponent", kTerrainNs, nullptr, kTerrainComponentDataVersion)
                .Attribute("displayName", core::String(u8"Terrain"))
                .Attribute("category", core::String(u8"Terrain"))
                .Property<&C::terrain>("terrain")
                .Property<&C::castShadows>("castShadows")
                .Property<&C::visible>("visible")
                .Property<&C::lodBias>("lodBias")
                .BuildInPlace();
        (void)s_type;
    });
}

TerrainComponentManager::TerrainComponentManager() : SerializableComponentManager(u8"terrain")
{
    // The payload header of every record names the component's data version.
    RttiRegisterValue_TerrainComponent();
}

TerrainComponentManager::~TerrainComponentManager() = default;

// Reads into a temporary first, so a bad payload returns false before the stored component is
// touched. An entity without a component gets the temporary moved in; an existing one is updated
// field by field, with TakeGuid deciding whether its terrain binding is kept.
bool TerrainComponentManager::ReadComponentFields(core::ISerializer& serializer, fs::EntityHandle entity)
{
    TerrainComponent read;
    Serialize(serializer, read);
    if (!serializer.IsPayloadOk())
        return false;
    TerrainComponent* component = Get(entity);
    if (!component)
    {
        *AddNew(entity) = std::move(read);
        return true;
    }
    TakeGuid(component->terrain, read.terrain);
    component->castShadows = read.castShadows;
    component->visible = read.visible;
    component->lodBias = read.lodBias;
    return true;
}

// A new GPU cache has to be added both here and in ClearGpu; otherwise it would miss the retire
// queue or keep its objects after the device is forgotten.
void TerrainComponentManager::SetRenderContext(rhi::Device* device, uint16_t rendererId, GpuRetireQueue* retire) noexcept
{
    m_device = device;
    m_rendererId = rendererId;
    m_heights.SetRetireQueue(retire);
    m_splats.SetRetireQueue(retire);
    m_palettes.SetRetireQueue(retire);
    m_holedMeshes.SetRetireQueue(retire);
    m_holes.SetRetireQueue(retire);
}

void TerrainComponentManager::ClearGpu()
{
    if (m_device != nullptr)
    {
        m_heights.Clear(*m_device);
        m_splats.Clear(*m_device);
        m_palettes.Clear(*m_device);
        m_holedMeshes.Clear(*m_device);
        m_holes.Clear(*m_device);
    }
    m_device = nullptr;
}

TerrainComponentManager::ChunkCache* TerrainComponentManager::GetOrBuildChunks(const Heightfield* heightfield)
{
    if (heightfield == nullptr)
        return nullptr;
    // Keyed by uid rather than by address, so components that share a heightfield find the same
    // entry.
    ChunkCache* entry = m_chunkCaches.Find(heightfield->Uid());
    if (entry != nullptr && entry->version == heightfield->Version())
        return entry;
    if (entry == nullptr)
    {
        // The entry is looked up again after insertion to get its address inside the map; a null
        // result means that the map could not store it.
        m_chunkCaches.InsertOrAssign(heightfield->Uid(), ChunkCache{});
        entry = m_chunkCaches.Find(heightfield->Uid());
        if (entry == nullptr)
            return nullptr;
    }
    // Built in place: the quadtree views the chunk array, whose storage stays put when the map
    // moves the entry.
    entry->version = heightfield->Version();
    foundation::terrain::BuildChunks(*heightfield, entry->chunks);
    const int32_t size = heightfield->Size();
    // The second argument is the number of chunks per side, each 64 cells wide. A side of 257
    // samples has 256 cells and 256 >> 6 = 4 chunks; 65 samples give 1, and 64 samples give 0.
    entry->quadtree.Build(entry->chunks, size > 1 ? (size - 1) >> 6 : 0);
    // Reset first, because a rebuilt entry still holds the union of its former chunks and Expand
    // can only enlarge it.
    entry->bounds = core::AABB::Empty();
    for (const TerrainChunk& chunk : entry->chunks)
    {
        entry->bounds.Expand(chunk.bounds.min);
        entry->bounds.Expand(chunk.bounds.max);
    }
    return entry;
}

void TerrainComponentManager::ExtractRenderData(fr::ExtractedScene& scene)
{
    if (m_device == nullptr || m_components.IsEmpty())
        return;
    rhi::Device& device = *m_device;
    fr::FrameArena& arena = scene.Arena();
    for (uint64_t i = 0; i < m_components.Size(); ++i)
    {
        const TerrainComponent& component = m_components[i];
        const fs::EntityHandle owner = m_owners[i];
        // Without a scene there is no activity state to ask, so only the component's own flag
        // counts.
        if (!component.visible || (m_scene != nullptr && !m_scene->IsEffectivelyActive(owner)))
            continue;
        const TerrainResource* terrain = component.terrain.Get();
        if (terrain == nullptr)
            continue;
        const Heightfield* heightfield = terrain->heightfield.Get();
        if (heightfield == nullptr || heightfield->IsEmpty())
            continue;
        const ChunkCache* chunks = GetOrBuildChunks(heightfield);
        if (chunks == nullptr || chunks->chunks.IsEmpty())
            continue;
        const uint64_t version = heightfield->Version();
        rhi::TextureView* heightView = m_heights.GetOrCreate(device, *heightfield, version);
        if (heightView == nullptr)
            continue;

        const core::Span<const TerrainChunk> chunkList(chunks->chunks.Data(), chunks->chunks.Size());
        // The record points at arena copies, not at the cache, so a later rebuild of the chunk
        // cache cannot change what this frame's record refers to.
        const TerrainChunk* chunkCopy = CopyToArena(arena, chunkList, 4);
        const core::Span<const TerrainQuadtree::Node> nodes = chunks->quadtree.Nodes();
        if (nodes.IsEmpty())
            continue;
        const TerrainQuadtree::Node* nodeCopy = CopyToArena(arena, nodes, 4);
        if (nodeCopy == nullptr || chunkCopy == nullptr)
            continue;

        // Called even for a heightfield without holes: an entry left from when it had some is then
        // rebuilt to an empty list. Failing to copy the list does not skip the terrain, it only
        // leaves the holed mesh count at 0.
        const core::Span<const HoledChunkMesh> holed = m_holedMeshes.GetOrBuild(device, *heightfield, chunkList, version);
        const HoledChunkMesh* holedCopy = CopyToArena(arena, holed, 8);
        rhi::TextureView* holeView = heightfield->HasHoles() ? m_holes.GetOrCreate(device, *heightfield, version) : nullptr;

        void* memory = arena.Allocate(sizeof(TerrainRenderData), 8);
        if (memory == nullptr)
            continue;
        TerrainRenderData& data = *::new (memory) TerrainRenderData();
        // The record is handed over by address before its fields are set. Nothing below leaves the
        // iteration early, so every record added here is also filled.
        scene.AddExternal(&data);

        data.category = fr::category::kOpaque;
        data.rendererId = m_rendererId;
        data.entity = engine::render::PackEntity(owner);
        // Either flag keeps the terrain out of shadow passes: the component's to switch one terrain
        // off, the asset's for every terrain that uses it.
        data.castShadows = component.castShadows && terrain->castShadows ? 1 : 0;
        data.chunks = chunkCopy;
        data.chunkCount = uint32_t(chunkList.Size());
        data.nodes = nodeCopy;
        data.nodeCount = uint32_t(nodes.Size());
        data.heightView = heightView;
        data.holedMeshes = holedCopy;
        data.holedMeshCount = holedCopy != nullptr ? uint32_t(holed.Size()) : 0;
        data.holeView = holeView;
        // A manager without a scene places the terrain at the origin, unscaled and unrotated.
        data.world = m_scene != nullptr ? m_scene->GetWorldMatrix(owner) : core::Float4x4::Identity();
        data.size = heightfield->Size();
        data.worldSize = heightfield->WorldSize();
        data.minY = heightfield->MinY();
        data.maxY = heightfield->MaxY();
        for (uint32_t t = 0; t < kLodThresholdCount; ++t)
            data.lodThresholds[t] = kChunkLodThresholds[t];
        data.lodThresholdCount = kLodThresholdCount;
        data.lodBias = component.lodBias;

        // The views stay at their defaults when no weights are loaded, and both are null if the
        // splat textures could not be built.
        if (const SplatWeights* weights = terrain->weights.Get())
        {
            const SplatViews views = m_splats.GetOrCreate(device, *weights, weights->Version());
            data.splatWeightsView = views.weights;
            data.splatIndicesView = views.indices;
        }
        data.baseAlbedoView = ViewOf(terrain->base.albedo);
        data.baseNormalView = ViewOf(terrain->base.normal);
        data.baseOrmView = ViewOf(terrain->base.orm);
        data.baseHeightView = ViewOf(terrain->base.height);
        data.baseTileScale = terrain->base.tileScale;
        data.heightBlendContrast = terrain->heightBlendContrast;

        const TerrainPaletteData* palette = terrain->palette.Get();
        if (palette != nullptr && palette->IsValid())
        {
            // Refilled for each terrain, since the scales come from this terrain's layers and not
            // from the palette. The palette cache hashes them to notice a changed scale.
            m_tileScales.Clear();
            for (const TerrainResource::Layer& layer : terrain->layers)
                m_tileScales.PushBack(layer.tileScale);
            data.palette = m_palettes.GetOrCreate(device, *palette, m_tileScales);
            // A palette whose arrays could not be made is drawn as none, not as layers of nothing.
            data.paletteLayerCount = data.palette.albedo != nullptr ? palette->layerCount : 0;
        }

        // Both the centre and the radius follow the world matrix, so a scaled terrain is not culled
        // while its edge is in view.
        data.boundsCenter = TransformPoint(data.world, chunks->bounds.Center());
        // The sphere encloses the whole local box. Half extents of (30, 40, 0) give a radius of
        // 50, and a largest axis scale of 2 makes it 100.
        const core::Float3 half = chunks->bounds.Extents();
        data.boundsRadius = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z) * LargestAxisScale(data.world);
    }
}

} // namespace engine::terrain
