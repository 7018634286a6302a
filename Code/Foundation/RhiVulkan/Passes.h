// Render and compute pass encoders of the Vulkan backend. Each command encoder embeds one of each
// over its command buffer, so beginning a pass allocates nothing. Private to the backend.
#pragma once

#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiVulkan/CommandFunctions.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

class VkRenderPipelineImpl;
class VkComputePipelineImpl;

// The draw-level commands shared by render passes and render bundles, over one command buffer.
template <typename Base>
class VkRenderCommands : public Base
{
public:
    VkRenderCommands(VkCommandBuffer commandBuffer, const VkCommandFunctions* functions)
        : m_commandBuffer(commandBuffer), m_vk(functions)
    {
    }

#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_RENDER_COMMAND_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE

protected:
    // What the command buffer has bound, so that a draw loop that sets everything per draw records
    // only what changed: a software rasteriser revalidates its whole state on every bind. Objects
    // are known by their serial, never by handle or address, which a destroyed object's successor
    // may share. Sets are remembered only while the pipeline layout stays the one they were bound
    // with.
    struct BoundSet
    {
        static constexpr uint32_t kMaxOffsets = 4;
        uint64_t group = 0;
        uint32_t offsetCount = 0;
        uint32_t offsets[kMaxOffsets] = {};
    };
    // A vertex slot's last request and what the command buffer really has bound there. Binds are
    // recorded lazily at the next draw: an indexed draw whose requested offsets all lie a whole
    // number of elements past the bound ones reads them through its vertex offset instead, so
    // that draws of meshes packed into one pool buffer record no bind at all.
    struct BoundVertexBuffer
    {
        uint64_t buffer = 0; // requested: serial, handle, offset
        VkBuffer handle = VK_NULL_HANDLE;
        uint64_t offset = 0;
        uint64_t boundBuffer = 0;
        uint64_t boundOffset = 0;
    };
    static constexpr uint32_t kTrackedSets = 8;
    static constexpr uint32_t kTrackedVertexBuffers = 8;

    // Forgets everything bound: at the start and end of a pass and after bundles ran in it, when
    // the command buffer's bindings are undefined.
    void forgetBindings();
    // Records the bind only when the pipeline of `serial` is not the one bound; a pipeline on
    // another layout forgets the sets.
    void bindPipeline(VkPipeline pipeline, uint64_t serial, VkPipelineLayout layout, uint64_t layoutSerial);
    // Records the vertex binds the next draw needs. With `foldable` (an indexed draw), returns in
    // `elementShift` the number of elements to add to its vertex offset so that it reads the
    // requested ranges from the bound ones; 0 when everything is bound as requested.
    void flushVertexBuffers(bool foldable, int64_t& elementShift);
    // Records the index bind the next draw needs and returns its first index. Meshes share pool
    // buffers: with `foldable` the buffer is bound from its start once and each draw reaches its
    // range through its first index; otherwise (indirect draws) the requested offset is bound.
    uint32_t flushIndexBuffer(bool foldable, uint32_t firstIndex);

    VkCommandBuffer m_commandBuffer;
    const VkCommandFunctions* m_vk;
    VkRenderPipelineImpl* m_pipeline = nullptr;
    // The layout of the pipeline bound last, render or mesh: bind groups and push constants use it.
    VkPipelineLayout m_layout = VK_NULL_HANDLE;
    uint64_t m_boundPipeline = 0;
    // The layout the remembered sets were bound with; it outlives a SetPipeline(null).
    uint64_t m_boundLayout = 0;
    BoundSet m_boundSets[kTrackedSets];
    BoundVertexBuffer m_boundVertexBuffers[kTrackedVertexBuffers];
    uint32_t m_vertexRequests = 0; // slots whose request differs from what is bound
    uint64_t m_boundIndexBuffer = 0;
    uint64_t m_boundIndexOffset = 0;
    VkIndexType m_boundIndexType = VK_INDEX_TYPE_UINT16;
    // The index buffer last requested, bound lazily by the next indexed draw.
    uint64_t m_indexBuffer = 0;
    VkBuffer m_indexHandle = VK_NULL_HANDLE;
    uint64_t m_indexOffset = 0;
    VkIndexType m_indexType = VK_INDEX_TYPE_UINT16;
};

class VkRenderPassEncoderImpl final : public VkRenderCommands<RenderPassEncoder>, public MeshShaderPassExt
{
public:
    using VkRenderCommands::VkRenderCommands;

    // The device the mesh-draw commands are resolved from, on their first use.
    void setDevice(VkDevice device) { m_device = device; }
    // Records the start of dynamic rendering over the attachments and their layout records.
    void begin(const RenderPassDesc& desc);

#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_RENDER_PASS_RECORDING(RHI_VK_DECLARE_OVERRIDE)
    RHI_MESH_SHADER_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE
    MeshShaderPassExt* AsMeshShaderExt() override { return this; }

private:
    VkDevice m_device = VK_NULL_HANDLE;
    PFN_vkCmdDrawMeshTasksEXT m_drawMeshTasks = nullptr;
    PFN_vkCmdDrawMeshTasksIndirectEXT m_drawMeshTasksIndirect = nullptr;
    PFN_vkCmdDrawMeshTasksIndirectCountEXT m_drawMeshTasksIndirectCount = nullptr;
    bool m_drawMeshTasksResolved = false;
    bool m_drawMeshTasksIndirectResolved = false;
    bool m_drawMeshTasksIndirectCountResolved = false;
};

class VkRenderBundleImpl final : public RenderBundle
{
public:
    explicit VkRenderBundleImpl(VkCommandBuffer commandBuffer) : handle(commandBuffer) {}
    VkCommandBuffer handle;
};

// Records into a secondary command buffer that its pool hands out and takes back at Reset.
class VkRenderBundleEncoderImpl final : public VkRenderCommands<RenderBundleEncoder>
{
public:
    using VkRenderCommands::VkRenderCommands;

    RenderBundle* Finish() override;

private:
    VkRenderBundleImpl m_bundle{VK_NULL_HANDLE};
    bool m_finished = false;
};

class VkComputePassEncoderImpl final : public ComputePassEncoder
{
public:
    VkComputePassEncoderImpl(VkCommandBuffer commandBuffer, const VkCommandFunctions* functions)
        : m_commandBuffer(commandBuffer), m_vk(functions)
    {
    }

#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_COMPUTE_PASS_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE

private:
    VkCommandBuffer m_commandBuffer;
    const VkCommandFunctions* m_vk;
    VkComputePipelineImpl* m_pipeline = nullptr;
};

} // namespace foundation::rhi::vulkan
