// The WebGPU render and compute pass encoders, render bundle encoders and bundles. They forward
// the RHI's recording calls to the library's encoders and add what the RHI promises and WebGPU
// lacks: push constants (a per-draw uniform block when the library grants no immediates),
// multi-draw indirect (a loop of single indirect draws) and scissors past the target (clamped).
//
// Each command encoder embeds one render and one compute pass encoder and reuses them for all its
// passes; a pass encoder holds library objects only between Begin and End. A bundle encoder owns
// the bundles it produced, and its owner (a pool or a command encoder) owns it. Recording calls
// report nothing: library errors arrive through the device's uncaptured-error callback. Private to
// the backend (it carries the library's types); main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiWebGpu/Api.h"
#include "Foundation/RhiWebGpu/Binding.h"

namespace foundation::rhi::webgpu {

// The library's entry points of one kind of render encoder, so that passes and bundles share the
// code of the draw-level commands.
struct WebGpuPassEntries
{
    using Handle = WGPURenderPassEncoder;
    static constexpr auto SetPipeline = &WebGpuApi::wgpuRenderPassEncoderSetPipeline;
    static constexpr auto SetBindGroup = &WebGpuApi::wgpuRenderPassEncoderSetBindGroup;
    static constexpr auto SetImmediates = &WebGpuApi::wgpuRenderPassEncoderSetImmediates;
    static constexpr auto SetVertexBuffer = &WebGpuApi::wgpuRenderPassEncoderSetVertexBuffer;
    static constexpr auto SetIndexBuffer = &WebGpuApi::wgpuRenderPassEncoderSetIndexBuffer;
    static constexpr auto Draw = &WebGpuApi::wgpuRenderPassEncoderDraw;
    static constexpr auto DrawIndexed = &WebGpuApi::wgpuRenderPassEncoderDrawIndexed;
    static constexpr auto DrawIndirect = &WebGpuApi::wgpuRenderPassEncoderDrawIndirect;
    static constexpr auto DrawIndexedIndirect = &WebGpuApi::wgpuRenderPassEncoderDrawIndexedIndirect;
};

struct WebGpuBundleEntries
{
    using Handle = WGPURenderBundleEncoder;
    static constexpr auto SetPipeline = &WebGpuApi::wgpuRenderBundleEncoderSetPipeline;
    static constexpr auto SetBindGroup = &WebGpuApi::wgpuRenderBundleEncoderSetBindGroup;
    static constexpr auto SetImmediates = &WebGpuApi::wgpuRenderBundleEncoderSetImmediates;
    static constexpr auto SetVertexBuffer = &WebGpuApi::wgpuRenderBundleEncoderSetVertexBuffer;
    static constexpr auto SetIndexBuffer = &WebGpuApi::wgpuRenderBundleEncoderSetIndexBuffer;
    static constexpr auto Draw = &WebGpuApi::wgpuRenderBundleEncoderDraw;
    static constexpr auto DrawIndexed = &WebGpuApi::wgpuRenderBundleEncoderDrawIndexed;
    static constexpr auto DrawIndirect = &WebGpuApi::wgpuRenderBundleEncoderDrawIndirect;
    static constexpr auto DrawIndexedIndirect = &WebGpuApi::wgpuRenderBundleEncoderDrawIndexedIndirect;
};

// The draw-level commands over one library encoder (`m_encoder`, null when none is open: then
// every call records nothing).
template <typename Base, typename Entries>
class WebGpuRenderCommands : public Base
{
public:
#define RHI_WEBGPU_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_RENDER_COMMAND_RECORDING(RHI_WEBGPU_DECLARE_OVERRIDE)
#undef RHI_WEBGPU_DECLARE_OVERRIDE

    const PushConstantEmulator& Emulator() const noexcept { return m_emulator; }

protected:
    // Binds the emulated block's new group when its data or the pipeline changed since the last draw.
    void FlushPushConstants();
    // Forgets the pipeline and groups the library encoder holds, where the library forgets them too
    // (a new pass or bundle, and a pass after executing bundles).
    void ForgetBound() noexcept;

    // The pipeline and groups the library encoder holds, so that the same ones set again (the
    // renderer sets both for every draw) do not reach the library: each pipeline bind it replays
    // makes the software driver bring its whole draw state in again. Handles stay valid while set,
    // since the library encoder holds a reference to what it was given.
    static constexpr uint32_t kRememberedGroups = 8;
    static constexpr uint32_t kRememberedOffsets = 4;
    struct BoundGroup
    {
        WGPUBindGroup group = nullptr;
        uint32_t offsetCount = 0;
        uint32_t offsets[kRememberedOffsets] = {};
    };
    WGPURenderPipeline m_boundPipeline = nullptr;
    BoundGroup m_boundGroups[kRememberedGroups] = {};

    const WebGpuApi* m_api = nullptr;
    typename Entries::Handle m_encoder = nullptr;
    PushConstantEmulator m_emulator;
};

class WebGpuRenderPassEncoder final : public WebGpuRenderCommands<RenderPassEncoder, WebGpuPassEntries>
{
public:
    // Takes the library pass; a target size of 0 by 0 (unknown) leaves scissors unclamped.
    void Begin(const WebGpuApi* api, WGPUDevice device, WGPURenderPassEncoder pass, uint32_t targetWidth,
        uint32_t targetHeight, bool* overflowTold = nullptr, std::atomic<uint64_t>* created = nullptr) noexcept;
    // Releases a pass that was never ended (its encoder is going away).
    void Abandon() noexcept;

#define RHI_WEBGPU_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_RENDER_PASS_RECORDING(RHI_WEBGPU_DECLARE_OVERRIDE)
#undef RHI_WEBGPU_DECLARE_OVERRIDE

    bool IsOpen() const noexcept { return m_encoder != nullptr; }
    uint32_t TargetWidth() const noexcept { return m_targetWidth; }
    uint32_t TargetHeight() const noexcept { return m_targetHeight; }

private:
    uint32_t m_targetWidth = 0;
    uint32_t m_targetHeight = 0;
};

class WebGpuComputePassEncoder final : public ComputePassEncoder
{
public:
    void Begin(const WebGpuApi* api, WGPUDevice device, WGPUComputePassEncoder pass, bool* overflowTold = nullptr,
        std::atomic<uint64_t>* created = nullptr) noexcept;
    void Abandon() noexcept;

#define RHI_WEBGPU_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_COMPUTE_PASS_RECORDING(RHI_WEBGPU_DECLARE_OVERRIDE)
#undef RHI_WEBGPU_DECLARE_OVERRIDE

    bool IsOpen() const noexcept { return m_pass != nullptr; }

private:
    void FlushPushConstants();

    const WebGpuApi* m_api = nullptr;
    WGPUComputePassEncoder m_pass = nullptr;
    PushConstantEmulator m_emulator;
};

class WebGpuRenderBundle final : public RenderBundle
{
public:
    // Releases a handle still held and takes the new one.
    void Adopt(const WebGpuApi* api, WGPURenderBundle handle) noexcept;
    void Release() noexcept;
    WGPURenderBundle Handle() const noexcept { return m_bundle; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPURenderBundle m_bundle = nullptr;
};

class WebGpuRenderBundleEncoder final : public WebGpuRenderCommands<RenderBundleEncoder, WebGpuBundleEntries>
{
public:
    explicit WebGpuRenderBundleEncoder(core::IAllocator& allocator) noexcept : m_allocator(&allocator), m_bundles(allocator) {}
    ~WebGpuRenderBundleEncoder() override;
    WebGpuRenderBundleEncoder(const WebGpuRenderBundleEncoder&) = delete;
    WebGpuRenderBundleEncoder& operator=(const WebGpuRenderBundleEncoder&) = delete;

    // 0, or 1 when the library made no bundle encoder. The descriptor's rectangle is not used:
    // WebGPU bundles cannot set a viewport or scissor.
    int Initialize(const WebGpuApi* api, WGPUDevice device, const RenderBundleDesc& desc, bool* overflowTold = nullptr,
        std::atomic<uint64_t>* created = nullptr);

    // The recorded bundle, null when the library made none. After the first call the encoder
    // records nothing more, and later calls return what the first returned.
    RenderBundle* Finish() override;

    uint64_t BundleCount() const noexcept { return m_bundles.Size(); }

private:
    core::IAllocator* m_allocator;
    core::Array<WebGpuRenderBundle*> m_bundles;
    RenderBundle* m_finished = nullptr;
    bool m_isFinished = false;
};

} // namespace foundation::rhi::webgpu
