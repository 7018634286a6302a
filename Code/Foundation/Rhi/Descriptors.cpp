/*
 * Builds creation records for common cases by starting from a default-constructed record and
 * overwriting only the fields the case needs, so the rest keep the header's defaults. The texture
 * constructors share Plain2D and the layout entry constructors share Entry, while the bind group
 * entry constructors set their fields directly. The only lasting state is the pair of atomic
 * counters behind the identifier functions.
 */
#include "Foundation/Rhi/Descriptors.h"

#include <atomic>

namespace foundation::rhi {

namespace {

// Leaves depth, arrayLayers and mipLevels at their default of 1, which is what makes the result
// one layer and one mip.
TextureDesc Plain2D(TextureFormat format, uint32_t width, uint32_t height, uint32_t sampleCount, TextureUsage usage,
                    Label label) noexcept
{
    TextureDesc desc;
    desc.dimension = TextureDimension::D2;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.sampleCount = sampleCount;
    desc.usage = usage;
    desc.label = label;
    return desc;
}

BindGroupLayoutEntry Entry(uint32_t binding, ShaderStage visibility, BindingType type) noexcept
{
    BindGroupLayoutEntry entry;
    entry.binding = binding;
    entry.visibility = visibility;
    entry.type = type;
    return entry;
}

} // namespace

TextureDesc TextureDesc::RenderTarget(TextureFormat format, uint32_t width, uint32_t height, uint32_t sampleCount,
                                      Label label) noexcept
{
    return Plain2D(format, width, height, sampleCount, TextureUsage::Sampled | TextureUsage::RenderTarget, label);
}

TextureDesc TextureDesc::DepthBuffer(TextureFormat format, uint32_t width, uint32_t height, uint32_t sampleCount,
                                     Label label) noexcept
{
    return Plain2D(format, width, height, sampleCount, TextureUsage::DepthStencil, label);
}

BindGroupLayoutEntry BindGroupLayoutEntry::UniformBuffer(uint32_t binding, ShaderStage visibility) noexcept
{
    // hasDynamicOffset stays false, so a caller that passes dynamic offsets for this entry must
    // set it on the returned record.
    return Entry(binding, visibility, BindingType::UniformBuffer);
}

BindGroupLayoutEntry BindGroupLayoutEntry::SampledTexture(uint32_t binding, ShaderStage visibility,
                                                          TextureViewDimension dimension) noexcept
{
    BindGroupLayoutEntry entry = Entry(binding, visibility, BindingType::SampledTexture);
    entry.viewDimension = dimension;
    entry.sampleType = TextureSampleType::Float;
    return entry;
}

BindGroupLayoutEntry BindGroupLayoutEntry::Sampler(uint32_t binding, ShaderStage visibility) noexcept
{
    return Entry(binding, visibility, BindingType::Sampler);
}

BindGroupLayoutEntry BindGroupLayoutEntry::StorageBuffer(uint32_t binding, ShaderStage visibility, bool readOnly,
                                                         uint32_t structureStride) noexcept
{
    // The choice also decides the range in BindingShifts::apply: with the default shifts, binding
    // 2 becomes 102 when read-only and 202 otherwise.
    BindGroupLayoutEntry entry =
        Entry(binding, visibility, readOnly ? BindingType::ReadOnlyStorageBuffer : BindingType::StorageBuffer);
    entry.structureStride = structureStride;
    return entry;
}

BindGroupEntry BindGroupEntry::BufferEntry(Buffer* buffer, uint64_t offset, uint64_t size) noexcept
{
    BindGroupEntry entry;
    entry.buffer = buffer;
    entry.offset = offset;
    entry.size = size;
    return entry;
}

BindGroupEntry BindGroupEntry::TextureEntry(TextureView* view) noexcept
{
    BindGroupEntry entry;
    entry.textureView = view;
    return entry;
}

BindGroupEntry BindGroupEntry::SamplerEntry(Sampler* sampler) noexcept
{
    BindGroupEntry entry;
    entry.sampler = sampler;
    return entry;
}

BindGroupEntry BindGroupEntry::AccelStructEntry(AccelStruct* accelStruct) noexcept
{
    BindGroupEntry entry;
    entry.accelStruct = accelStruct;
    return entry;
}

uint64_t NextTextureViewUniqueId() noexcept
{
    static std::atomic<uint64_t> counter{0};
    // fetch_add returns the value before the increment, so the first caller gets 0 + 1 = 1.
    // Relaxed order is enough: the atomic increment alone makes the numbers distinct, and no other
    // memory is published through it.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint64_t NextPipelineLayoutUniqueId() noexcept
{
    // Separate from the view counter, so a layout and a view can carry the same number; a key
    // mixing both must also tell the kinds apart.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace foundation::rhi
