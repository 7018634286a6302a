// The recording side of the validating wrapper: command encoders with their state machine and
// debug-label count, the render and compute pass encoders embedded in them, render bundle encoders
// and bundles, and transfer batches. Each checks every call, reports misuse as "[Validation] "
// errors or warnings and forwards only the calls that passed the checks that stop.
//
// Pass wrappers are embedded in their command encoder wrapper and begun again for every pass, so
// viewport, scissor and pipelines must be set again in each pass. A pass wrapper that was never
// begun behaves as an ended pass. Resources pass through unchanged; bundle wrappers are unwrapped
// before they reach the real pass.
//
// Ownership: a command encoder wrapper is made and destroyed by the command pool wrapper; a bundle
// encoder wrapper belongs to whoever created it (command encoder or command pool wrapper), the
// bundle wrapper to its bundle encoder wrapper. One recording thread per wrapper, no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::rhi::validation {

using core::IAllocator;

enum class EncoderState : uint32_t
{
    Recording = 0,
    InRenderPass = 1,
    InComputePass = 2,
    Finished = 3,
};

class ValidatedCommandEncoder;

#define RHI_VALIDATION_DECLARE(name, params, args) void name params override;

class ValidatedRenderPassEncoder final : public RenderPassEncoder, public MeshShaderPassExt
{
public:
    RHI_RENDER_COMMAND_RECORDING(RHI_VALIDATION_DECLARE)
    MeshShaderPassExt* AsMeshShaderExt() override { return this; }
    RHI_RENDER_PASS_RECORDING(RHI_VALIDATION_DECLARE)
    RHI_MESH_SHADER_RECORDING(RHI_VALIDATION_DECLARE)

    // Starts a pass over `inner`: every flag is cleared.
    void begin(RenderPassEncoder* inner, ValidatedCommandEncoder* owner);
    // The draw check: false (with its error under `name`) when the pass cannot draw.
    bool checkDrawReady(const char* name) const;
    RenderPassEncoder* inner() const noexcept { return m_inner; }

    bool pipelineBound = false;
    bool meshPipelineBound = false;
    bool viewportSet = false;
    bool scissorSet = false;
    bool ended = true; // never begun: refused as an ended pass

private:
    // Whether the pass has ended, with the ended-pass error under `name`.
    bool Ended(const char* name) const;

    RenderPassEncoder* m_inner = nullptr;
    ValidatedCommandEncoder* m_owner = nullptr;
};

class ValidatedComputePassEncoder final : public ComputePassEncoder
{
public:
    RHI_COMPUTE_PASS_RECORDING(RHI_VALIDATION_DECLARE)

    void begin(ComputePassEncoder* inner, ValidatedCommandEncoder* owner);
    ComputePassEncoder* inner() const noexcept { return m_inner; }

    bool pipelineBound = false;
    bool ended = true; // never begun: refused as an ended pass

private:
    ComputePassEncoder* m_inner = nullptr;
    ValidatedCommandEncoder* m_owner = nullptr;
};

class ValidatedRenderBundle final : public RenderBundle
{
public:
    explicit ValidatedRenderBundle(RenderBundle* inner) : m_inner(inner) {}
    RenderBundle* inner() const noexcept { return m_inner; }

private:
    RenderBundle* m_inner;
};

class ValidatedRenderBundleEncoder final : public RenderBundleEncoder
{
public:
    ValidatedRenderBundleEncoder(RenderBundleEncoder* inner, IAllocator& allocator)
        : m_inner(inner), m_allocator(allocator)
    {
    }
    ~ValidatedRenderBundleEncoder() override { m_allocator.Delete(m_bundle); }

    RHI_RENDER_COMMAND_RECORDING(RHI_VALIDATION_DECLARE)
    RenderBundle* Finish() override;

    RenderBundleEncoder* inner() const noexcept { return m_inner; }

    bool pipelineBound = false;
    bool finished = false;

private:
    bool DrawReady(const char* name) const;

    RenderBundleEncoder* m_inner;
    IAllocator& m_allocator;
    ValidatedRenderBundle* m_bundle = nullptr;
};

class ValidatedCommandEncoder final : public CommandEncoder, public RayTracingEncoderExt
{
public:
    // `api` is the device's: Vulkan bundles need a rectangle of their own.
    ValidatedCommandEncoder(CommandEncoder* inner, IAllocator& allocator, GraphicsApi api)
        : m_inner(inner), m_allocator(allocator), m_api(api), m_bundleEncoders(allocator)
    {
    }
    ~ValidatedCommandEncoder() override;

    GraphicsApi Api() const noexcept { return m_api; }
    RayTracingEncoderExt* AsRayTracingExt() override { return this; }
    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override;
    ComputePassEncoder* BeginComputePass(core::StringView label) override;
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override;
    RHI_COMMAND_ENCODER_RECORDING(RHI_VALIDATION_DECLARE)
    CommandBuffer* Finish() override;
    RHI_RAY_TRACING_RECORDING(RHI_VALIDATION_DECLARE)

    CommandEncoder* inner() const noexcept { return m_inner; }
    EncoderState state() const noexcept { return m_state; }
    int32_t openLabels() const noexcept { return m_openLabels; }
    void onPassEnded() noexcept { m_state = EncoderState::Recording; }
    // The state check of the encoder's own recording: false (with its error) unless `Recording`.
    bool checkState(const char* name, EncoderState expected) const;

private:
    CommandEncoder* m_inner;
    IAllocator& m_allocator;
    GraphicsApi m_api;
    EncoderState m_state = EncoderState::Recording;
    int32_t m_openLabels = 0;
    bool m_rayTracingPipelineBound = false;
    ValidatedRenderPassEncoder m_renderPass;
    ValidatedComputePassEncoder m_computePass;
    core::Array<ValidatedRenderBundleEncoder*> m_bundleEncoders;
};

class ValidatedTransferBatch final : public TransferBatch
{
public:
    explicit ValidatedTransferBatch(TransferBatch* inner) : m_inner(inner) {}

    void WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data) override;
    void WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout, Extent3D extent,
                      uint32_t mipLevel, uint32_t arrayLayer) override;
    int Submit() override;
    int SubmitAsync(Fence* fence, uint64_t value) override;
    void Reset() override;
    void Destroy() override;

    TransferBatch* inner() const noexcept { return m_inner; }

    bool destroyed = false;
    int32_t pendingWrites = 0; // forwarded since the last submission or reset

private:
    TransferBatch* m_inner;
};

#undef RHI_VALIDATION_DECLARE

// False, with its error, for a bundle on a Vulkan device without a viewport rectangle: secondary
// command buffers inherit no viewport or scissor from the pass that runs them, so its draws would
// have none. Both the command encoder and the command pool wrappers check it.
bool CheckBundleRectangle(GraphicsApi api, const RenderBundleDesc& desc);

// A bundle encoder of `creator` (a command encoder or command pool) wrapped and kept in `owned`;
// null when the rectangle check fails, the creator made none or the allocator has no room.
template <typename Creator>
ValidatedRenderBundleEncoder* MakeBundleEncoder(Creator& creator, const RenderBundleDesc& desc, GraphicsApi api,
                                                IAllocator& allocator,
                                                core::Array<ValidatedRenderBundleEncoder*>& owned)
{
    if (!CheckBundleRectangle(api, desc))
        return nullptr;
    RenderBundleEncoder* created = creator.CreateRenderBundleEncoder(desc);
    if (!created)
        return nullptr;
    ValidatedRenderBundleEncoder* wrapper = allocator.New<ValidatedRenderBundleEncoder>(created, allocator);
    if (wrapper)
        owned.PushBack(wrapper);
    return wrapper;
}

} // namespace foundation::rhi::validation
