// The RHI resource objects: buffers, textures, views, samplers, shader modules, bind group layouts
// and groups, pipeline layouts and caches, pipelines, query sets, acceleration structures and
// command buffers.
//
// Every object is created by a Device and destroyed through the same Device (Device.h); none is
// deleted with `delete`. The members are the descriptors the object was created with, for
// accessors and for the render graph; the backends fill them. Main thread only.
#pragma once

#include "Foundation/Rhi/ExtDescriptors.h"

#include <cstdint>

namespace foundation::rhi {

class Buffer
{
public:
    virtual ~Buffer() = default;

    uint64_t GetSize() const noexcept { return desc.size; }
    BufferUsage Usage() const noexcept { return desc.usage; }

    // The CPU address of a mapped buffer, null when the buffer cannot be mapped.
    virtual void* Map() = 0;
    virtual void Unmap() = 0;
    // Makes CPU writes in the range visible to the GPU; coherent memory needs nothing.
    virtual void FlushRange(uint64_t offset, uint64_t size) { (void)offset, (void)size; }

    BufferDesc desc;
};

class Texture
{
public:
    virtual ~Texture() = default;

    TextureDesc desc;
    // Undefined at creation; the render graph reads it for textures imported without a state.
    ResourceState state = ResourceState::Undefined;
};

class TextureView
{
public:
    virtual ~TextureView() = default;

    TextureViewDesc desc;
    Texture* texture = nullptr; // what the view was made from
    uint64_t uniqueId = NextTextureViewUniqueId();
};

class Sampler
{
public:
    virtual ~Sampler() = default;

    SamplerDesc desc;
};

class ShaderModule
{
public:
    virtual ~ShaderModule() = default;
};

class PipelineLayout
{
public:
    virtual ~PipelineLayout() = default;

    // Pipeline caches key on it: a new layout at a dead one's address must not match its pipelines.
    uint64_t uniqueId = NextPipelineLayoutUniqueId();
};

class QuerySet
{
public:
    virtual ~QuerySet() = default;
};

class CommandBuffer
{
public:
    virtual ~CommandBuffer() = default;
};

class BindGroupLayout
{
public:
    virtual ~BindGroupLayout() = default;
    // The layout's entries in order.
    virtual Span<const BindGroupLayoutEntry> Entries() const = 0;
};

class BindGroup
{
public:
    virtual ~BindGroup() = default;
    virtual BindGroupLayout* Layout() = 0;
    // Writes entries into the group's bindless arrays.
    virtual void UpdateBindless(Span<const BindlessUpdateEntry> updates) = 0;
};

class PipelineCache
{
public:
    virtual ~PipelineCache() = default;
    // Bytes of the serialised cache data.
    virtual uint64_t GetDataSize() = 0;
    virtual int GetData(Span<uint8_t> out) = 0;
};

class RenderPipeline
{
public:
    virtual ~RenderPipeline() = default;
    PipelineLayout* layout = nullptr; // the layout it was created with
};

class ComputePipeline
{
public:
    virtual ~ComputePipeline() = default;
    PipelineLayout* layout = nullptr; // the layout it was created with
};

class MeshPipeline
{
public:
    virtual ~MeshPipeline() = default;
};

class RayTracingPipeline
{
public:
    virtual ~RayTracingPipeline() = default;
};

class AccelStruct
{
public:
    virtual ~AccelStruct() = default;
    // As AccelStructDesc::type.
    virtual uint32_t Type() const = 0;
    // The GPU address, 0 where the backend has none.
    virtual uint64_t DeviceAddress() const = 0;
};

} // namespace foundation::rhi
