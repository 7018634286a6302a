// Command recording: command pools, command encoders, render and compute pass encoders, render
// bundles and transfer batches.
//
// The recording operations of each encoder are written once, as X-macro lists below
// (X(Name, (parameters), (arguments)), every one returning nothing), in their slot order. The
// interfaces declare them from the lists, and a backend or wrapper defines its overrides by
// expanding the same list, so none can be left out. The lists name the types of this namespace
// unqualified: expand them where foundation::rhi's names are visible. Operations that hand out objects are written
// out by hand around the lists.
//
// Recording states: top level; inside a render pass (BeginRenderPass to the pass encoder's End);
// inside a compute pass. Top-level commands are recorded only at top level; a pass ends before the
// next begins and before Finish; nothing is recorded after Finish. Recording operations of the
// backends record nothing and report nothing when a resource argument is null; misuse is reported
// only by the validating wrapper. Main thread only.
#pragma once

#include "Foundation/Rhi/Resources.h"

#include <cstdint>

namespace foundation::rhi {

// CommandEncoder slots 5 to 18.
#define RHI_COMMAND_ENCODER_RECORDING(X)                                                                              \
    X(Barrier, (const BarrierGroup& group), (group))                                                                  \
    X(CopyBufferToBuffer, (Buffer* src, uint64_t srcOffset, Buffer* dst, uint64_t dstOffset, uint64_t size),          \
      (src, srcOffset, dst, dstOffset, size))                                                                         \
    X(CopyBufferToTexture, (Buffer* src, Texture* dst, const BufferTextureCopyRegion& region), (src, dst, region))    \
    X(CopyTextureToBuffer, (Texture* src, Buffer* dst, const BufferTextureCopyRegion& region), (src, dst, region))    \
    X(CopyTextureToTexture, (Texture* src, Texture* dst, const TextureCopyRegion& region), (src, dst, region))        \
    /* Scales mip 0, layer 0 of src over the whole of mip 0, layer 0 of dst, filtering linearly. */                   \
    X(Blit, (Texture* src, Texture* dst), (src, dst))                                                                 \
    /* Fills levels 1 and up from level 0 by successive halving. */                                                   \
    X(GenerateMipmaps, (Texture* texture), (texture))                                                                 \
    /* A multisampled texture into a single-sampled one. */                                                           \
    X(ResolveTexture, (Texture* src, Texture* dst), (src, dst))                                                       \
    X(ResetQuerySet, (QuerySet* set, uint32_t first, uint32_t count), (set, first, count))                            \
    X(WriteTimestamp, (QuerySet* set, uint32_t index), (set, index))                                                  \
    /* Writes the results as 64-bit values. */                                                                        \
    X(ResolveQuerySet, (QuerySet* set, uint32_t first, uint32_t count, Buffer* dst, uint64_t dstOffset),              \
      (set, first, count, dst, dstOffset))                                                                            \
    /* Nested debug regions and markers; labels close in reverse order of opening. */                                 \
    X(BeginDebugLabel, (StringView name, float r, float g, float b, float a), (name, r, g, b, a))                     \
    X(EndDebugLabel, (), ())                                                                                          \
    X(InsertDebugLabel, (StringView name, float r, float g, float b, float a), (name, r, g, b, a))

// RenderCommandEncoder slots 1 to 9, shared by render pass and render bundle encoders. The pass
// records the pipeline first, then bind groups and push constants for its layout, then vertex and
// index buffers, viewport and scissor, then draws.
#define RHI_RENDER_COMMAND_RECORDING(X)                                                                               \
    X(SetPipeline, (RenderPipeline* pipeline), (pipeline))                                                            \
    /* One dynamic offset per dynamic-offset entry, in entry order. */                                                \
    X(SetBindGroup, (uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets),                          \
      (index, group, dynamicOffsets))                                                                                 \
    /* Offset and size in bytes. */                                                                                   \
    X(SetPushConstants, (ShaderStage stages, uint32_t offset, uint32_t size, const void* data),                       \
      (stages, offset, size, data))                                                                                   \
    X(SetVertexBuffer, (uint32_t slot, Buffer* buffer, uint64_t offset), (slot, buffer, offset))                      \
    X(SetIndexBuffer, (Buffer* buffer, IndexFormat format, uint64_t offset), (buffer, format, offset))                \
    X(Draw, (uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance),             \
      (vertexCount, instanceCount, firstVertex, firstInstance))                                                       \
    X(DrawIndexed,                                                                                                    \
      (uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex, uint32_t firstInstance), \
      (indexCount, instanceCount, firstIndex, baseVertex, firstInstance))                                             \
    /* Stride 0: tightly packed records of four u32 (16 bytes). */                                                    \
    X(DrawIndirect, (Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride),                             \
      (args, offset, drawCount, stride))                                                                              \
    /* Stride 0: tightly packed records of five 32-bit values (20 bytes). */                                          \
    X(DrawIndexedIndirect, (Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride),                      \
      (args, offset, drawCount, stride))

// RenderPassEncoder slots 11 to 19.
#define RHI_RENDER_PASS_RECORDING(X)                                                                                  \
    /* y grows downwards from the top of the attachment. */                                                           \
    X(SetViewport, (float x, float y, float width, float height, float minDepth, float maxDepth),                     \
      (x, y, width, height, minDepth, maxDepth))                                                                      \
    X(SetScissor, (int32_t x, int32_t y, uint32_t width, uint32_t height), (x, y, width, height))                     \
    X(SetBlendConstant, (float r, float g, float b, float a), (r, g, b, a))                                           \
    /* For both faces. */                                                                                             \
    X(SetStencilReference, (uint32_t reference), (reference))                                                         \
    /* Runs recorded bundles in order; the pass must have been begun with bundleContents. */                          \
    X(ExecuteBundles, (Span<RenderBundle* const> bundles), (bundles))                                                 \
    X(WriteTimestamp, (QuerySet* set, uint32_t index), (set, index))                                                  \
    X(BeginOcclusionQuery, (QuerySet* set, uint32_t index), (set, index))                                             \
    X(EndOcclusionQuery, (QuerySet* set, uint32_t index), (set, index))                                               \
    /* Ends the pass; the pass encoder must not be used afterwards. */                                                \
    X(End, (), ())

// ComputePassEncoder slots 1 to 8.
#define RHI_COMPUTE_PASS_RECORDING(X)                                                                                 \
    X(SetPipeline, (ComputePipeline* pipeline), (pipeline))                                                           \
    X(SetBindGroup, (uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets),                          \
      (index, group, dynamicOffsets))                                                                                 \
    X(SetPushConstants, (ShaderStage stages, uint32_t offset, uint32_t size, const void* data),                       \
      (stages, offset, size, data))                                                                                   \
    /* Workgroup counts. */                                                                                           \
    X(Dispatch, (uint32_t x, uint32_t y, uint32_t z), (x, y, z))                                                      \
    X(DispatchIndirect, (Buffer* args, uint64_t offset), (args, offset))                                              \
    /* Makes storage writes of earlier dispatches of the pass visible to later ones. */                               \
    X(ComputeBarrier, (), ())                                                                                         \
    X(WriteTimestamp, (QuerySet* set, uint32_t index), (set, index))                                                  \
    X(End, (), ())

// Declares the operations of a list as pure virtual functions.
#define RHI_DECLARE_PURE(name, params, args) virtual void name params = 0;

class CommandEncoder
{
public:
    virtual ~CommandEncoder() = default;

    // The ray-tracing interface of the encoder; null without ray tracing.
    virtual RayTracingEncoderExt* AsRayTracingExt() { return nullptr; }
    // The pass encoder is owned by this encoder and valid until its End.
    virtual RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) = 0;
    virtual ComputePassEncoder* BeginComputePass(core::StringView label) = 0;
    virtual RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) = 0;
    RHI_COMMAND_ENCODER_RECORDING(RHI_DECLARE_PURE)
    // The recorded command buffer, ready for Queue::Submit; the encoder records nothing more.
    virtual CommandBuffer* Finish() = 0;

    // One barrier over the whole resource (every level and layer; the whole buffer), recorded as
    // one group through Barrier.
    void TransitionTexture(Texture* texture, ResourceState before, ResourceState after);
    void TransitionBuffer(Buffer* buffer, ResourceState before, ResourceState after);
};

class RenderCommandEncoder
{
public:
    virtual ~RenderCommandEncoder() = default;
    RHI_RENDER_COMMAND_RECORDING(RHI_DECLARE_PURE)
};

class RenderPassEncoder : public RenderCommandEncoder
{
public:
    // The mesh-shading interface of the pass; null without mesh shading.
    virtual MeshShaderPassExt* AsMeshShaderExt() { return nullptr; }
    RHI_RENDER_PASS_RECORDING(RHI_DECLARE_PURE)
};

class RenderBundle
{
public:
    virtual ~RenderBundle() = default;
};

class RenderBundleEncoder : public RenderCommandEncoder
{
public:
    // The recorded bundle; the same one on every call. It lives as long as this encoder.
    virtual RenderBundle* Finish() = 0;
};

class ComputePassEncoder
{
public:
    virtual ~ComputePassEncoder() = default;
    RHI_COMPUTE_PASS_RECORDING(RHI_DECLARE_PURE)
};

// One per queue type, made by Device::CreateCommandPool.
class CommandPool
{
public:
    virtual ~CommandPool() = default;
    // The encoder starts recording at once.
    virtual int CreateEncoder(CommandEncoder*& out) = 0;
    // Gives the encoder back and nulls the pointer (null is accepted).
    virtual void DestroyEncoder(CommandEncoder*& encoder) = 0;
    // Recycles every command buffer and bundle encoder of the pool; only once the GPU has finished
    // all of the pool's work.
    virtual int Reset() = 0;
    // Owned by the pool until it is reset or destroyed; null on failure.
    virtual RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) = 0;
};

// Uploads collected on the CPU and executed together on the queue that made the batch.
class TransferBatch
{
public:
    virtual ~TransferBatch() = default;
    // Copies the data at once; the GPU write happens at submission.
    virtual void WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data) = 0;
    // A region at the origin of the level and layer; the texture is left ready for sampling.
    virtual void WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout,
                              Extent3D extent, uint32_t mipLevel, uint32_t arrayLayer) = 0;
    // Returns when the uploads are complete; 0 when there was nothing to do.
    virtual int Submit() = 0;
    // Signals the fence to the value when the uploads are complete.
    virtual int SubmitAsync(Fence* fence, uint64_t value) = 0;
    // Forgets the recorded writes.
    virtual void Reset() = 0;
    // Waits for an outstanding asynchronous submission and releases the batch's resources; the
    // object itself is freed by Queue::DestroyTransferBatch.
    virtual void Destroy() = 0;
};

} // namespace foundation::rhi
