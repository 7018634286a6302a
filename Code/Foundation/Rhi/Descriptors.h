// Creation records of the RHI resources: buffers, textures, views, samplers, shader modules, bind
// group layouts and groups, pipeline layouts and caches, query sets and swap chains, with the
// convenience constructors for the common cases and the process-wide texture view identifier.
//
// Plain value records with public fields, passed by const reference and copied by whoever keeps
// them; none owns memory. Labels and spans point at the caller's storage for the duration of the
// creation call.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {

using core::Span;
using core::StringView;
using Label = core::StringView;

class Buffer;
class Texture;
class TextureView;
class Sampler;
class ShaderModule;
class BindGroupLayout;
class BindGroup;
class PipelineLayout;
class PipelineCache;
class AccelStruct;
class QuerySet;
class Surface;
class SwapChain;
class Fence;
class RenderPipeline;
class ComputePipeline;
class MeshPipeline;
class RayTracingPipeline;
class CommandPool;
class CommandBuffer;
class CommandEncoder;
class RenderPassEncoder;
class ComputePassEncoder;
class RenderBundleEncoder;
class RenderBundle;
class TransferBatch;
class Queue;
class Device;
class Adapter;
class Backend;
class MeshShaderPassExt;
class RayTracingEncoderExt;

struct BufferDesc
{
    uint64_t size = 0; // bytes
    BufferUsage usage = BufferUsage::None;
    MemoryLocation memory = MemoryLocation::GpuOnly;
    Label label;
};

// A 2D texture with at least 6 layers can be viewed as a cube. Sample counts other than 1, 2, 4,
// 8, 16, 32 and 64 are taken as 1.
struct TextureDesc
{
    TextureDimension dimension = TextureDimension::D2;
    TextureFormat format = TextureFormat::Undefined;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t arrayLayers = 1;
    uint32_t mipLevels = 1;
    uint32_t sampleCount = 1;
    TextureUsage usage = TextureUsage::None;
    Label label;

    // 2D, one layer, one mip; sampleable colour attachment.
    static TextureDesc RenderTarget(TextureFormat format, uint32_t width, uint32_t height, uint32_t sampleCount = 1,
                                    Label label = {}) noexcept;
    // 2D, one layer, one mip; depth-stencil attachment only (not sampleable).
    static TextureDesc DepthBuffer(TextureFormat format, uint32_t width, uint32_t height, uint32_t sampleCount = 1,
                                   Label label = {}) noexcept;
};

// A view's width and height are those of its base level: the texture's size shifted right by
// baseMipLevel, at least 1.
struct TextureViewDesc
{
    TextureFormat format = TextureFormat::Undefined; // Undefined: the texture's format
    TextureViewDimension dimension = TextureViewDimension::D2;
    uint32_t baseMipLevel = 0;
    uint32_t mipLevelCount = 1; // 0: every level from the base on
    uint32_t baseArrayLayer = 0;
    uint32_t arrayLayerCount = 1; // 0: every layer from the base on
    TextureAspect aspect = TextureAspect::All;
    Label label;
};

struct SamplerDesc
{
    FilterMode minFilter = FilterMode::Linear;
    FilterMode magFilter = FilterMode::Linear;
    MipmapFilterMode mipmapFilter = MipmapFilterMode::Linear;
    AddressMode addressModeU = AddressMode::Repeat;
    AddressMode addressModeV = AddressMode::Repeat;
    AddressMode addressModeW = AddressMode::Repeat;
    float mipLodBias = 0.0f;
    float lodMinClamp = 0.0f;
    float lodMaxClamp = 1000.0f;
    uint16_t maxAnisotropy = 1; // anisotropic filtering from 2 on
    core::Optional<CompareFunction> compare; // present: a comparison sampler
    BorderColor borderColor = BorderColor::TransparentBlack;
    Label label;
};

// SPIR-V (first word 0x07230203, at least 4 bytes) or, where the backend accepts it, WGSL text.
struct ShaderModuleDesc
{
    const void* code = nullptr;
    uint64_t size = 0; // bytes
    Label label;
};

inline constexpr uint32_t kSpirvMagic = 0x07230203u;
// Marks an unbounded bindless array in BindGroupLayoutEntry::count.
inline constexpr uint32_t kUnboundedBindingCount = 0xFFFFFFFFu;

struct BindGroupLayoutEntry
{
    uint32_t binding = 0;
    ShaderStage visibility = ShaderStage::None;
    BindingType type = BindingType::UniformBuffer;
    TextureViewDimension viewDimension = TextureViewDimension::D2;
    TextureSampleType sampleType = TextureSampleType::Float;
    bool nonFiltering = false; // a Sampler entry that must not filter
    bool multisampled = false;
    TextureFormat storageFormat = TextureFormat::Undefined;
    bool hasDynamicOffset = false;
    uint32_t structureStride = 0; // element bytes of a structured storage buffer
    uint32_t count = 1;

    static BindGroupLayoutEntry UniformBuffer(uint32_t binding, ShaderStage visibility) noexcept;
    static BindGroupLayoutEntry SampledTexture(uint32_t binding, ShaderStage visibility,
                                               TextureViewDimension dimension = TextureViewDimension::D2) noexcept;
    static BindGroupLayoutEntry Sampler(uint32_t binding, ShaderStage visibility) noexcept;
    static BindGroupLayoutEntry StorageBuffer(uint32_t binding, ShaderStage visibility, bool readOnly,
                                              uint32_t structureStride) noexcept;
};

struct BindGroupLayoutDesc
{
    Span<const BindGroupLayoutEntry> entries;
    Label label;
};

// Exactly the member the layout entry's type needs is used.
struct BindGroupEntry
{
    Buffer* buffer = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0; // 0: to the end of the buffer
    TextureView* textureView = nullptr;
    Sampler* sampler = nullptr;
    AccelStruct* accelStruct = nullptr;

    static BindGroupEntry BufferEntry(Buffer* buffer, uint64_t offset, uint64_t size) noexcept;
    static BindGroupEntry TextureEntry(TextureView* view) noexcept;
    static BindGroupEntry SamplerEntry(Sampler* sampler) noexcept;
    static BindGroupEntry AccelStructEntry(AccelStruct* accelStruct) noexcept;
};

// Entry i fills the binding of the i-th layout entry that is not a bindless array.
struct BindGroupDesc
{
    BindGroupLayout* layout = nullptr;
    Span<const BindGroupEntry> entries;
    Label label;
};

struct PushConstantRange
{
    ShaderStage stages = ShaderStage::None;
    uint32_t offset = 0; // bytes
    uint32_t size = 0;   // bytes
    // Where a backend without native push constants binds the emulated block (read from the last range).
    uint32_t emulationGroup = 0;
};

struct PipelineLayoutDesc
{
    Span<BindGroupLayout* const> bindGroupLayouts; // in set order
    Span<const PushConstantRange> pushConstantRanges;
    Label label;
};

struct PipelineCacheDesc
{
    const void* initialData = nullptr;
    uint64_t initialDataSize = 0; // 0: an empty cache
};

struct QuerySetDesc
{
    QueryType type = QueryType::Timestamp;
    uint32_t count = 0;
    Label label;
};

struct SwapChainDesc
{
    uint32_t width = 0;
    uint32_t height = 0;
    TextureFormat format = TextureFormat::Undefined;
    PresentMode presentMode = PresentMode::Immediate;
    uint32_t bufferCount = 0;
    Label label;
};

// A process-wide identifier for a new texture view: 1 first, never repeated. Caches key on it
// instead of the view's address. Thread-safe.
uint64_t NextTextureViewUniqueId() noexcept;

// The same for pipeline layouts, counted apart from the views.
uint64_t NextPipelineLayoutUniqueId() noexcept;

} // namespace foundation::rhi
