// GpuMeshCache: the vertex, index and skinning data of each StaticMesh put on the GPU once, in
// sub-ranges of three shared chunked pools, and handed out as a GpuMesh (which buffer, which byte
// offset). The mesh renderer owns one and asks it for every mesh it is about to draw.
//
// An entry belongs to one content revision of its mesh: a mesh refilled by a reload is uploaded
// again into fresh ranges (the old ranges stay allocated until Clear, since frames in flight may
// still read them). A non-null GpuMesh always means the data was written; when no transfer batch
// can be opened nothing is allocated and the next call tries again.
//
// Ownership: the pools' chunk buffers belong to the cache and die with Clear or the destructor; a
// GpuMesh owns nothing. Render thread only; nothing is locked.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Render/GpuResources.h"

#include <cstdint>

namespace foundation::geometry {
class StaticMesh;
}

namespace foundation::rhi {
class Buffer;
class Device;
class Queue;
} // namespace foundation::rhi

namespace foundation::render {

// Where one uploaded mesh lives. Offsets are bytes into the pool chunks.
struct GpuMesh
{
    rhi::Buffer* vertexBuffer = nullptr;
    uint64_t vertexOffset = 0; // multiple of 16
    rhi::Buffer* indexBuffer = nullptr;
    uint64_t indexOffset = 0; // multiple of 4
    uint32_t indexCount = 0;
    bool index32 = false;
    rhi::Buffer* skinBuffer = nullptr; // null without a skin stream
    uint64_t skinOffset = 0;           // multiple of 16; 0 without a skin stream
    uint32_t contentRevision = 0;      // the mesh's revision the data was taken from

    bool HasSkinStream() const noexcept { return skinBuffer != nullptr; }
};

class GpuMeshCache
{
public:
    static constexpr uint64_t kVertexChunkBytes = 4194304;
    static constexpr uint64_t kIndexChunkBytes = 1048576;
    static constexpr uint64_t kSkinChunkBytes = 4194304;
    // Refusals of undrawable meshes logged per process.
    static constexpr uint32_t kMaxUploadWarnings = 8;

    explicit GpuMeshCache(rhi::Device& device);
    ~GpuMeshCache();
    GpuMeshCache(const GpuMeshCache&) = delete;
    GpuMeshCache& operator=(const GpuMeshCache&) = delete;

    // The mesh's entry, uploading it on first use or after its contents were reloaded; null for
    // a null mesh, a mesh without vertices or indices (warned, capped per process), a failed
    // allocation or an upload that could not be made. Valid until the next call, Clear or the end.
    const GpuMesh* GetOrUpload(const geometry::StaticMesh* mesh);
    // Destroys every chunk and forgets every entry (the table keeps its capacity).
    void Clear();
    uint64_t Size() const noexcept { return m_meshes.Size(); }

    // Tests only: the process-wide count of refusal warnings back to 0.
    static void ResetUploadWarningsForTesting() noexcept;

private:
    // One refusal through the capped warning.
    static void WarnNotUploadable(const geometry::StaticMesh& mesh);

    rhi::Queue* m_queue;
    GpuBufferPool m_vertexPool;
    GpuBufferPool m_indexPool;
    GpuBufferPool m_skinPool;
    core::HashMap<uint64_t, GpuMesh> m_meshes;
};

} // namespace foundation::render
