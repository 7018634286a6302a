/*
 * Puts a mesh's vertices, indices and optional skinning entries into three buffer pools through
 * one transfer batch and remembers where they landed. GetOrUpload first looks for an entry with
 * the mesh's uid and content revision; on a miss it opens a batch, takes the ranges, records the
 * writes, submits, and only then stores the entry. A failure on that path returns null and leaves
 * the table as it was, so a later call starts over.
 */
#include "Foundation/Render/GpuMesh.h"

#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Log.h"

namespace foundation::render {

namespace {

// Process-wide: the cap holds across renderers and frames, as the message would otherwise
// repeat every frame for every undrawable mesh.
uint32_t g_meshNotUploadableWarnings = 0;

// CopyDst is needed because the chunks are filled by transfer batch writes. The skin pool uses the
// vertex usage too, as its data is a second vertex stream.
constexpr rhi::BufferUsage kMeshVertexPoolUsage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex;
constexpr rhi::BufferUsage kMeshIndexPoolUsage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Index;

// A skinned mesh takes its second stream only when it has entries.
core::Span<const geometry::VertexSkinning> MeshSkinStreamOf(const geometry::StaticMesh& mesh) noexcept
{
    core::Span<const geometry::VertexSkinning> stream = mesh.SkinningStream();
    // Entries alone are not enough: a mesh that carries them but does not report itself as skinned
    // is uploaded without a skin stream.
    if (stream.Size() == 0 || !mesh.IsSkinned())
        return {};
    return stream;
}

} // namespace

// No GPU memory is taken here, since a pool makes its first chunk on its first Allocate. The queue
// may be null; GetOrUpload checks for that.
GpuMeshCache::GpuMeshCache(rhi::Device& device)
    : m_queue(device.GetQueue(rhi::QueueType::Graphics, 0)),
      m_vertexPool(device, kMeshVertexPoolUsage, kVertexChunkBytes, u8"mesh.vertexPool"),
      m_indexPool(device, kMeshIndexPoolUsage, kIndexChunkBytes, u8"mesh.indexPool"),
      m_skinPool(device, kMeshVertexPoolUsage, kSkinChunkBytes, u8"mesh.skinPool")
{
}

GpuMeshCache::~GpuMeshCache()
{
    Clear();
    m_meshes.Destroy();
}

void GpuMeshCache::ResetUploadWarningsForTesting() noexcept { g_meshNotUploadableWarnings = 0; }

void GpuMeshCache::WarnNotUploadable(const geometry::StaticMesh& mesh)
{
    // With a cap of 8, refusals 1 to 8 are logged and the ninth returns here.
    if (g_meshNotUploadableWarnings > kMaxUploadWarnings - 1)
        return;
    // Counted before logging, so the eighth message sees the count equal to the cap and adds the
    // note about suppression.
    ++g_meshNotUploadableWarnings;
    // The name comes from the asset: it is quoted escaped and only ever as an argument.
    const core::String name = mesh.name.IsEmpty() ? core::String(u8"<unnamed>") : core::EscapeForLog(mesh.name);
    rhi::LogWarningf("[GpuMeshCache] mesh '%.*s' not uploadable: %u vertices, %u indices (indexed draw path needs "
                     "both non-zero) - skipping.%s",
                     static_cast<int>(name.Size()), reinterpret_cast<const char*>(name.Data()), mesh.VertexCount(),
                     mesh.IndexCount(),
                     g_meshNotUploadableWarnings == kMaxUploadWarnings ? " Further such warnings suppressed." : "");
}

const GpuMesh* GpuMeshCache::GetOrUpload(const geometry::StaticMesh* mesh)
{
    if (mesh == nullptr)
        return nullptr;
    // Tested before the lookup, so a mesh emptied by a reload yields null even if an entry for its
    // earlier contents is still in the table.
    if (mesh->VertexCount() == 0 || mesh->IndexCount() == 0)
    {
        WarnNotUploadable(*mesh);
        return nullptr;
    }
    // Read once, so the revision compared with the cached entry is the same one stored in the new
    // entry.
    const uint32_t revision = mesh->ContentRevision();
    if (const GpuMesh* cached = m_meshes.Find(mesh->Uid()))
        if (cached->contentRevision == revision)
            return cached;

    // The batch comes first: without one nothing could be written, and space taken from a pool
    // is never given back, so nothing is allocated for an upload that cannot happen.
    if (m_queue == nullptr)
        return nullptr;
    rhi::TransferBatch* batch = nullptr;
    // From here on the batch has to be destroyed on every way out, whether allocation fails or
    // Submit has run.
    if (m_queue->CreateTransferBatch(batch) != rhi::kStatusOk || batch == nullptr)
        return nullptr;

    const core::Span<const geometry::VertexSkinning> skin = MeshSkinStreamOf(*mesh);
    const GpuBufferPool::Allocation vertices = m_vertexPool.Allocate(mesh->VertexDataSize(), 16);
    // A multiple of 4 is also a multiple of 2, so the offset suits both 16-bit and 32-bit indices.
    const GpuBufferPool::Allocation indices = m_indexPool.Allocate(mesh->indices.DataSize(), 4);
    GpuBufferPool::Allocation skinRange;
    bool allocated = vertices.ok != 0 && indices.ok != 0;
    if (allocated && skin.Size() != 0)
    {
        skinRange = m_skinPool.Allocate(uint64_t(skin.Size()) * sizeof(geometry::VertexSkinning), 16);
        allocated = skinRange.ok != 0;
    }
    // A skinned mesh is uploaded whole or not at all: a missing skin range refuses it even when
    // its vertices and indices found room.
    if (!allocated)
    {
        m_queue->DestroyTransferBatch(batch);
        return nullptr;
    }

    // Built as a local and stored only after a successful submit; until then the table still holds
    // the old revision, which the check above will not return for the new contents.
    GpuMesh entry;
    entry.vertexBuffer = vertices.buffer;
    entry.vertexOffset = vertices.offset;
    entry.indexBuffer = indices.buffer;
    entry.indexOffset = indices.offset;
    entry.indexCount = mesh->IndexCount();
    entry.index32 = mesh->indices.GetFormat() != geometry::IndexBuffer::Format::Uint16;
    entry.skinBuffer = skinRange.buffer;
    entry.skinOffset = skinRange.ok != 0 ? skinRange.offset : 0;
    entry.contentRevision = revision;

    batch->WriteBuffer(entry.vertexBuffer, entry.vertexOffset,
                       core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(mesh->VertexData()),
                                                 mesh->VertexDataSize()));
    batch->WriteBuffer(entry.indexBuffer, entry.indexOffset,
                       core::Span<const uint8_t>(mesh->indices.RawData(), mesh->indices.DataSize()));
    if (entry.skinBuffer != nullptr)
        batch->WriteBuffer(entry.skinBuffer, entry.skinOffset,
                           core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(skin.Data()),
                                                     skin.Size() * sizeof(geometry::VertexSkinning)));
    // The result is kept so that the batch is destroyed on success and failure alike.
    const int submitted = batch->Submit();
    m_queue->DestroyTransferBatch(batch);
    if (submitted != rhi::kStatusOk)
        return nullptr;
    // Replaces an entry of an older revision under the same uid. The result points into the table
    // itself, which is why it is not valid for long.
    return &m_meshes.InsertOrAssign(mesh->Uid(), entry);
}

void GpuMeshCache::Clear()
{
    // The chunk buffers are destroyed at once, without a wait or the retire queue, so no frame in
    // flight may still read them. Buffer pointers copied out of a GpuMesh dangle afterwards.
    m_vertexPool.Clear();
    m_indexPool.Clear();
    m_skinPool.Clear();
    m_meshes.Clear();
}

} // namespace foundation::render
