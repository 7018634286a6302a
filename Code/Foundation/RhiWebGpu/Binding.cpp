/*
 * Translates the RHI's binding objects into WebGPU ones and emulates push constants with small
 * uniform buffers. A bind group layout keeps a copy of its entries; a bind group later pairs its
 * resources with them by position, and both apply the same binding shifts so that the numbers
 * agree. A pipeline layout can append a group for the emulated block and records it for
 * PushConstantEmulator. After Begin and SetPipeline the emulator collects writes in a CPU block,
 * and FlushBeforeDraw turns a changed block into a fresh buffer and bind group for the caller to
 * set.
 */
#include "Foundation/RhiWebGpu/Binding.h"

#include "Foundation/Rhi/BindingShifts.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/Resources.h"

#include <cstring>

namespace foundation::rhi::webgpu {

namespace {

WGPUShaderStage ToWgpuStages(ShaderStage stages)
{
    // No translation table is used: the cast relies on the engine's stage bits having the same
    // values as WebGPU's. Bits outside these three stages are dropped.
    return static_cast<WGPUShaderStage>(static_cast<uint32_t>(stages) &
        (WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute));
}

WGPUTextureViewDimension ToWgpuViewDimension(TextureViewDimension dimension)
{
    switch (dimension)
    {
    case TextureViewDimension::D1: return WGPUTextureViewDimension_1D;
    // WebGPU has no 1D array views, so there is nothing to map to.
    case TextureViewDimension::D1Array: return WGPUTextureViewDimension_Undefined;
    case TextureViewDimension::D2Array: return WGPUTextureViewDimension_2DArray;
    case TextureViewDimension::Cube: return WGPUTextureViewDimension_Cube;
    case TextureViewDimension::CubeArray: return WGPUTextureViewDimension_CubeArray;
    case TextureViewDimension::D3: return WGPUTextureViewDimension_3D;
    default: return WGPUTextureViewDimension_2D;
    }
}

WGPUTextureSampleType ToWgpuSampleType(TextureSampleType type)
{
    switch (type)
    {
    case TextureSampleType::UnfilterableFloat: return WGPUTextureSampleType_UnfilterableFloat;
    case TextureSampleType::Depth: return WGPUTextureSampleType_Depth;
    case TextureSampleType::Uint: return WGPUTextureSampleType_Uint;
    case TextureSampleType::Sint: return WGPUTextureSampleType_Sint;
    default: return WGPUTextureSampleType_Float;
    }
}

// An empty layout: a filler for the groups below the emulated one, or its own when no entries.
WGPUBindGroupLayout CreateLayout(const WebGpuApi& api, WGPUDevice device, const WGPUBindGroupLayoutEntry* entries,
    size_t count, Label label)
{
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(label);
    descriptor.entryCount = count;
    descriptor.entries = count > 0 ? entries : nullptr;
    return api.wgpuDeviceCreateBindGroupLayout(device, &descriptor);
}

} // namespace

// ---- bind group layout ------------------------------------------------------------------------

int WebGpuBindGroupLayout::Initialize(const WebGpuApi* api, WGPUDevice device, const BindGroupLayoutDesc& desc)
{
    m_api = api;
    // The entries are copied because bind groups created later read the types and binding numbers
    // from here, when `desc` may be gone.
    m_entries.Clear();
    for (const BindGroupLayoutEntry& entry : desc.entries)
        m_entries.PushBack(entry);
    if (m_entries.Size() != desc.entries.Size())
        return kStatusOutOfMemory;
    core::Array<WGPUBindGroupLayoutEntry> entries;
    entries.Resize(desc.entries.Size());
    if (entries.Size() != desc.entries.Size())
        return kStatusOutOfMemory;
    const BindingShifts shifts;
    for (uint64_t i = 0; i < desc.entries.Size(); ++i)
    {
        const BindGroupLayoutEntry& in = desc.entries[i];
        // Binding arrays and the bindless types have no WebGPU form.
        if (in.count > 1 || static_cast<uint32_t>(in.type) > static_cast<uint32_t>(BindingType::ComparisonSampler))
            return kStatusNotSupported;
        WGPUBindGroupLayoutEntry& out = entries[i];
        // Zeroed first because one of the buffer, sampler, texture and storage texture parts is
        // filled below, and the zero state of the others means unused.
        out = WGPUBindGroupLayoutEntry{};
        // WebGPU numbers a group's bindings in one space, so the number is derived from the type
        // as well as the slot. WebGpuBindGroup must repeat this exact call, or its entries would
        // not match the layout.
        out.binding = shifts.apply(in.type, in.binding);
        out.visibility = ToWgpuStages(in.visibility);
        switch (in.type)
        {
        case BindingType::UniformBuffer:
        case BindingType::ReadOnlyStorageBuffer:
        case BindingType::StorageBuffer:
            out.buffer.type = in.type == BindingType::UniformBuffer           ? WGPUBufferBindingType_Uniform
                              : in.type == BindingType::ReadOnlyStorageBuffer ? WGPUBufferBindingType_ReadOnlyStorage
                                                                              : WGPUBufferBindingType_Storage;
            out.buffer.hasDynamicOffset = in.hasDynamicOffset ? 1 : 0;
            break;
        case BindingType::SampledTexture:
            out.texture.sampleType = ToWgpuSampleType(in.sampleType);
            out.texture.viewDimension = ToWgpuViewDimension(in.viewDimension);
            out.texture.multisampled = in.multisampled ? 1 : 0;
            break;
        case BindingType::ReadOnlyStorageTexture:
        case BindingType::StorageTexture:
            out.storageTexture.access =
                in.type == BindingType::StorageTexture ? WGPUStorageTextureAccess_ReadWrite : WGPUStorageTextureAccess_ReadOnly;
            out.storageTexture.format = ToWgpuTextureFormat(in.storageFormat);
            out.storageTexture.viewDimension = ToWgpuViewDimension(in.viewDimension);
            break;
        case BindingType::Sampler:
            out.sampler.type = in.nonFiltering ? WGPUSamplerBindingType_NonFiltering : WGPUSamplerBindingType_Filtering;
            break;
        // The check above rejects types beyond ComparisonSampler, so this label serves that one.
        default: out.sampler.type = WGPUSamplerBindingType_Comparison; break;
        }
    }
    m_layout = CreateLayout(*m_api, device, entries.Data(), static_cast<size_t>(entries.Size()), desc.label);
    return m_layout != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuBindGroupLayout::Release() noexcept
{
    if (m_layout != nullptr)
        m_api->wgpuBindGroupLayoutRelease(m_layout);
    m_layout = nullptr;
    m_entries.Destroy();
}

// ---- bind group -------------------------------------------------------------------------------

int WebGpuBindGroup::Initialize(const WebGpuApi* api, WGPUDevice device, const BindGroupDesc& desc)
{
    m_api = api;
    m_layout = static_cast<WebGpuBindGroupLayout*>(desc.layout);
    if (m_layout == nullptr)
        return kStatusInvalidArgument;
    const Span<const BindGroupLayoutEntry> layoutEntries = m_layout->Entries();
    // Entries are matched by position: entry i takes its type and binding number from layout entry
    // i. The counts must therefore agree, and the caller must list the resources in the layout's
    // order.
    if (desc.entries.Size() != layoutEntries.Size())
        return kStatusInvalidArgument;
    core::Array<WGPUBindGroupEntry> entries;
    entries.Resize(desc.entries.Size());
    if (entries.Size() != desc.entries.Size())
        return kStatusOutOfMemory;
    const BindingShifts shifts;
    for (uint64_t i = 0; i < desc.entries.Size(); ++i)
    {
        const BindGroupEntry& in = desc.entries[i];
        WGPUBindGroupEntry& out = entries[i];
        out = WGPUBindGroupEntry{};
        out.binding = shifts.apply(layoutEntries[i].type, layoutEntries[i].binding);
        // The first resource that is not null wins, in the order buffer, texture view, sampler. An
        // entry with none of them fails the call before any WebGPU object exists.
        if (in.buffer != nullptr)
        {
            out.buffer = static_cast<WebGpuBuffer*>(in.buffer)->Handle();
            out.offset = in.offset;
            // A size of 0 stands for the rest of the buffer from `offset`, which WebGPU spells
            // WGPU_WHOLE_SIZE.
            out.size = in.size == 0 ? WGPU_WHOLE_SIZE : in.size;
        }
        else if (in.textureView != nullptr)
            out.textureView = static_cast<WebGpuTextureView*>(in.textureView)->Handle();
        else if (in.sampler != nullptr)
            out.sampler = static_cast<WebGpuSampler*>(in.sampler)->Handle();
        else
            return kStatusInvalidArgument;
    }
    WGPUBindGroupDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.layout = m_layout->Handle();
    descriptor.entryCount = static_cast<size_t>(entries.Size());
    descriptor.entries = entries.IsEmpty() ? nullptr : entries.Data();
    m_group = m_api->wgpuDeviceCreateBindGroup(device, &descriptor);
    return m_group != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuBindGroup::Release() noexcept
{
    if (m_group != nullptr)
        m_api->wgpuBindGroupRelease(m_group);
    m_group = nullptr;
}

// ---- pipeline layout --------------------------------------------------------------------------

int WebGpuPipelineLayout::Initialize(const WebGpuApi* api, WGPUDevice device, const PipelineLayoutDesc& desc, bool emulate)
{
    m_api = api;
    core::Array<WGPUBindGroupLayout> layouts;
    for (BindGroupLayout* layout : desc.bindGroupLayouts)
    {
        if (layout == nullptr)
            return kStatusInvalidArgument;
        // The array position is the WebGPU group index, so a null layout fails the call; skipping
        // it would shift the groups after it.
        layouts.PushBack(static_cast<WebGpuBindGroupLayout*>(layout)->Handle());
    }
    uint32_t stages = 0;
    uint32_t end = 0;
    uint32_t group = 0;
    for (const PushConstantRange& range : desc.pushConstantRanges)
    {
        stages |= static_cast<uint32_t>(range.stages);
        // Added in 64 bits because offset plus size can exceed 32, then clamped to 0xFFFFFFFF. The
        // ranges merge into one block from 0 to the highest end: 0..64 and 64..80 give 80.
        const uint64_t rangeEnd = uint64_t(range.offset) + range.size;
        if (rangeEnd > end)
            end = rangeEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rangeEnd);
        // The last range decides the group, so the ranges of one layout need to name the same one.
        group = range.emulationGroup;
    }
    uint32_t immediateSize = end;
    if (emulate)
    {
        immediateSize = 0;
        if (!desc.pushConstantRanges.IsEmpty())
        {
            // The emulated group would collide with a real one.
            if (layouts.Size() > group)
                return kStatusInvalidArgument;
            WGPUBindGroupLayoutEntry block{};
            block.binding = 0;
            block.visibility = ToWgpuStages(static_cast<ShaderStage>(stages));
            block.buffer.type = WGPUBufferBindingType_Uniform;
            // Stored in the member at once, so that Release finds it if a later step fails; the
            // fillers are recorded for the same reason.
            m_emulation.layout = CreateLayout(*m_api, device, &block, 1, {});
            if (m_emulation.layout == nullptr)
                return kStatusBackendFailure;
            // The block's position in the array must equal its group index, so empty layouts fill
            // the gap: with one real layout and group 3, fillers take 1 and 2 and the block lands
            // at 3.
            while (layouts.Size() < group)
            {
                WGPUBindGroupLayout filler = CreateLayout(*m_api, device, nullptr, 0, {});
                if (filler == nullptr)
                    return kStatusBackendFailure;
                m_fillers.PushBack(filler);
                layouts.PushBack(filler);
            }
            layouts.PushBack(m_emulation.layout);
            m_emulation.group = static_cast<int32_t>(group);
            m_emulation.blockSize = end;
        }
    }
    WGPUPipelineLayoutDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.bindGroupLayoutCount = static_cast<size_t>(layouts.Size());
    descriptor.bindGroupLayouts = layouts.IsEmpty() ? nullptr : layouts.Data();
    descriptor.immediateSize = immediateSize;
    m_layout = m_api->wgpuDeviceCreatePipelineLayout(device, &descriptor);
    return m_layout != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuPipelineLayout::Release() noexcept
{
    if (m_layout != nullptr)
        m_api->wgpuPipelineLayoutRelease(m_layout);
    if (m_emulation.layout != nullptr)
        m_api->wgpuBindGroupLayoutRelease(m_emulation.layout);
    for (WGPUBindGroupLayout filler : m_fillers)
        m_api->wgpuBindGroupLayoutRelease(filler);
    m_layout = nullptr;
    m_emulation = PushConstantEmulation{};
    m_fillers.Destroy();
}

// ---- push-constant emulation ------------------------------------------------------------------

void PushConstantEmulator::Begin(const WebGpuApi* api, WGPUDevice device, bool* overflowTold,
    std::atomic<uint64_t>* created) noexcept
{
    m_api = api;
    m_device = device;
    m_overflowTold = overflowTold;
    m_created = created;
    // Until SetPipeline supplies a group of 0 or more, -1 makes Write return false and
    // FlushBeforeDraw do nothing.
    m_group = -1;
    m_layout = nullptr;
    m_usedSize = 0;
    m_dirty = false;
    // Zeroing keeps constants from earlier use out, and bytes inside the block that are never
    // written reach the shader as zero.
    std::memset(m_block, 0, sizeof m_block);
}

int32_t PushConstantEmulator::SetPipeline(const PushConstantEmulation& emulation) noexcept
{
    m_group = emulation.group;
    m_layout = emulation.layout;
    // The used size only grows until the next Begin. Taking the declared size into account matters
    // when little has been written, since WebGPU rejects a uniform binding smaller than the
    // shader's block.
    if (emulation.blockSize > m_usedSize)
        m_usedSize = emulation.blockSize;
    // A new pipeline may use another group index or layout, so a new bind group is needed even
    // when the bytes have not changed.
    if (m_group >= 0)
        m_dirty = true;
    return m_group;
}

bool PushConstantEmulator::Write(uint32_t offset, uint32_t size, const void* data) noexcept
{
    // False tells the caller that the current pipeline has no emulated block. A write dropped
    // below still returns true.
    if (m_group < 0)
        return false;
    const uint64_t end = uint64_t(offset) + size;
    // `end` is 64 bits wide, so a huge offset cannot wrap back under the limit. Writing 16 bytes
    // at 240 ends at 256 and is accepted; at 244 it ends at 260 and is dropped whole.
    if (data != nullptr && end <= kBlockBytes)
    {
        std::memcpy(m_block + offset, data, size);
        if (offset + size > m_usedSize)
            m_usedSize = offset + size;
    }
    else if (end > kBlockBytes && m_overflowTold != nullptr && !*m_overflowTold)
    {
        // The pass draws with the constants it had: without this line nothing would say why.
        *m_overflowTold = true;
        LogErrorf("[webgpu] push constants at %u..%u exceed the 256-byte emulated block; dropped", offset,
            static_cast<unsigned>(end > 0xFFFFFFFFu ? 0xFFFFFFFFu : end));
    }
    m_dirty = true;
    return true;
}

bool PushConstantEmulator::FlushBeforeDraw(int32_t& group, WGPUBindGroup& bindGroup)
{
    if (m_group < 0 || !m_dirty || m_layout == nullptr)
        return false;
    // Rounds up to a multiple of 16: for 20 bytes, 35 / 16 * 16 = 32. With nothing declared or
    // written the size is 16, because a uniform binding cannot be empty.
    uint32_t size = m_usedSize == 0 ? 16 : (m_usedSize + 15) / 16 * 16;
    if (size > kBlockBytes)
        size = kBlockBytes;
    WGPUBufferDescriptor bufferDescriptor{};
    bufferDescriptor.label = WGPUStringView{nullptr, WGPU_STRLEN};
    bufferDescriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    bufferDescriptor.size = size;
    // Queue writes take effect before command buffers submitted after them, so one shared buffer
    // would show the last constants to all draws recorded in between. A new buffer per flush keeps
    // the values of earlier draws intact.
    WGPUBuffer buffer = m_api->wgpuDeviceCreateBuffer(m_device, &bufferDescriptor);
    if (buffer == nullptr)
        return false;
    WGPUQueue queue = m_api->wgpuDeviceGetQueue(m_device);
    m_api->wgpuQueueWriteBuffer(queue, buffer, 0, m_block, size);
    m_api->wgpuQueueRelease(queue);
    WGPUBindGroupEntry entry{};
    entry.binding = 0;
    entry.buffer = buffer;
    entry.offset = 0;
    entry.size = size;
    WGPUBindGroupDescriptor descriptor{};
    descriptor.label = WGPUStringView{nullptr, WGPU_STRLEN};
    descriptor.layout = m_layout;
    descriptor.entryCount = 1;
    descriptor.entries = &entry;
    WGPUBindGroup created = m_api->wgpuDeviceCreateBindGroup(m_device, &descriptor);
    if (created == nullptr)
    {
        // The buffer is not in `m_buffers` yet, so it must be released here. `m_dirty` stays set,
        // and the next draw tries again.
        m_api->wgpuBufferRelease(buffer);
        return false;
    }
    m_buffers.PushBack(buffer);
    m_groups.PushBack(created);
    if (m_created != nullptr)
        m_created->fetch_add(2, std::memory_order_relaxed);
    m_dirty = false;
    group = m_group;
    bindGroup = created;
    return true;
}

void PushConstantEmulator::Release() noexcept
{
    // A null table means Begin has not run, so nothing was created. The groups are released before
    // the buffers they refer to.
    if (m_api != nullptr)
    {
        for (WGPUBindGroup group : m_groups)
            m_api->wgpuBindGroupRelease(group);
        for (WGPUBuffer buffer : m_buffers)
            m_api->wgpuBufferRelease(buffer);
    }
    m_groups.Clear();
    m_buffers.Clear();
    m_group = -1;
    m_layout = nullptr;
    m_dirty = false;
}

} // namespace foundation::rhi::webgpu
