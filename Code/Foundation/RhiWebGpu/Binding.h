// The WebGPU backend's bind group layouts, bind groups and pipeline layouts, and the emulation of
// push constants by a small uniform buffer bound at an extra group when the library grants no
// immediate data. Binding numbers are shifted per register class as the shader system compiles
// them (Foundation/Rhi/BindingShifts.h). Private to the backend; statuses as in Resources.h.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiWebGpu/Api.h"

#include <atomic>

namespace foundation::rhi::webgpu {

class WebGpuBindGroupLayout final : public BindGroupLayout
{
public:
    int Initialize(const WebGpuApi* api, WGPUDevice device, const BindGroupLayoutDesc& desc);
    void Release() noexcept;
    Span<const BindGroupLayoutEntry> Entries() const override
    {
        return Span<const BindGroupLayoutEntry>(m_entries.Data(), m_entries.Size());
    }
    WGPUBindGroupLayout Handle() const noexcept { return m_layout; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUBindGroupLayout m_layout = nullptr;
    core::Array<BindGroupLayoutEntry> m_entries;
};

class WebGpuBindGroup final : public BindGroup
{
public:
    int Initialize(const WebGpuApi* api, WGPUDevice device, const BindGroupDesc& desc);
    void Release() noexcept;
    BindGroupLayout* Layout() override { return m_layout; }
    void UpdateBindless(Span<const BindlessUpdateEntry>) override {}
    WGPUBindGroup Handle() const noexcept { return m_group; }

private:
    const WebGpuApi* m_api = nullptr;
    WebGpuBindGroupLayout* m_layout = nullptr;
    WGPUBindGroup m_group = nullptr;
};

// What a pipeline keeps of its layout's emulation: where the block goes and how large it is.
struct PushConstantEmulation
{
    int32_t group = -1; // none
    WGPUBindGroupLayout layout = nullptr;
    uint32_t blockSize = 0;
};

class WebGpuPipelineLayout final : public PipelineLayout
{
public:
    int Initialize(const WebGpuApi* api, WGPUDevice device, const PipelineLayoutDesc& desc, bool emulate);
    void Release() noexcept;

    const PushConstantEmulation& EmulationInfo() const noexcept { return m_emulation; }
    int32_t EmulatedPushConstantGroup() const noexcept { return m_emulation.group; }
    WGPUBindGroupLayout EmulatedPushConstantLayout() const noexcept { return m_emulation.layout; }
    uint32_t EmulatedPushConstantBlockSize() const noexcept { return m_emulation.blockSize; }
    uint64_t FillerCount() const noexcept { return m_fillers.Size(); }
    WGPUPipelineLayout Handle() const noexcept { return m_layout; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUPipelineLayout m_layout = nullptr;
    PushConstantEmulation m_emulation; // its layout is owned here
    core::Array<WGPUBindGroupLayout> m_fillers;
};

// The push-constant block of one pass or bundle: writes land in 256 bytes, and before a draw or
// dispatch that follows a change the block goes to a new uniform buffer with its own bind group,
// all released together at the end of the pass.
class PushConstantEmulator
{
public:
    static constexpr uint32_t kBlockBytes = 256;

    // `overflowTold` is the device's flag for the one line about writes past the block (null: no
    // line); `created` the device's count of the library objects it made (null: not counted).
    void Begin(const WebGpuApi* api, WGPUDevice device, bool* overflowTold = nullptr,
        std::atomic<uint64_t>* created = nullptr) noexcept;
    int32_t SetPipeline(const PushConstantEmulation& emulation) noexcept;
    // False when the bound pipeline does not emulate (the encoder uses immediate data instead).
    // Data beyond the block is dropped, said once per device.
    bool Write(uint32_t offset, uint32_t size, const void* data) noexcept;
    // True with the group to bind before the next draw or dispatch.
    bool FlushBeforeDraw(int32_t& group, WGPUBindGroup& bindGroup);
    void Release() noexcept;

    uint32_t UsedSize() const noexcept { return m_usedSize; }
    bool Dirty() const noexcept { return m_dirty; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUDevice m_device = nullptr;
    bool* m_overflowTold = nullptr;
    std::atomic<uint64_t>* m_created = nullptr;
    int32_t m_group = -1;
    WGPUBindGroupLayout m_layout = nullptr;
    uint32_t m_usedSize = 0;
    bool m_dirty = false;
    uint8_t m_block[kBlockBytes] = {};
    core::Array<WGPUBuffer> m_buffers;
    core::Array<WGPUBindGroup> m_groups;
};

} // namespace foundation::rhi::webgpu
