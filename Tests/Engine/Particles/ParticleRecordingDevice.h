// A null device that records what the particle renderer asks of it: every creation in order with
// its kind and label, the descriptions of pipelines and bind groups, the texture writes of its
// transfer batches, and how many objects of each kind are alive. It can refuse the bind groups of
// one label, as a device out of descriptors does.
#pragma once

#include "Foundation/RhiNull/NullBackend.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace particle_test {

using namespace foundation;

inline std::string Text(core::StringView text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

class RecordingBatch final : public rhi::TransferBatch
{
public:
    struct Write
    {
        rhi::Texture* texture = nullptr;
        std::vector<uint8_t> bytes;
        rhi::TextureDataLayout layout;
        rhi::Extent3D extent;
        uint32_t mip = 0;
    };
    void WriteBuffer(rhi::Buffer*, uint64_t, core::Span<const uint8_t>) override {}
    void WriteTexture(rhi::Texture* dst, core::Span<const uint8_t> data, const rhi::TextureDataLayout& layout,
                      rhi::Extent3D extent, uint32_t mipLevel, uint32_t) override
    {
        writes.push_back({dst, std::vector<uint8_t>(data.Data(), data.Data() + data.Size()), layout, extent, mipLevel});
    }
    int Submit() override
    {
        ++submits;
        return rhi::kStatusOk;
    }
    int SubmitAsync(rhi::Fence*, uint64_t) override { return Submit(); }
    void Reset() override {}
    void Destroy() override {}

    std::vector<Write> writes;
    int submits = 0;
};

class RecordingQueue final : public rhi::null::NullQueue
{
public:
    RecordingQueue() : NullQueue(rhi::QueueType::Graphics) {}
    int CreateTransferBatch(rhi::TransferBatch*& out) override
    {
        ++created;
        out = &batch;
        return rhi::kStatusOk;
    }
    void DestroyTransferBatch(rhi::TransferBatch*& out) override
    {
        ++destroyed;
        out = nullptr;
    }
    RecordingBatch batch;
    int created = 0;
    int destroyed = 0;
};

class RecordingDevice final : public rhi::null::NullDevice
{
public:
    struct Made
    {
        std::string kind;
        std::string label;
    };
    struct Pipeline
    {
        std::string label;
        rhi::PipelineLayout* layout = nullptr;
        rhi::ColorTargetState target;
        rhi::DepthStencilState depth;
        rhi::RasterizerState rasterizer;
        rhi::MultisampleState multisample;
        rhi::PrimitiveTopology topology = rhi::PrimitiveTopology::PointList;
        uint64_t stride = 0;
        rhi::VertexStepMode step = rhi::VertexStepMode::Vertex;
        std::vector<rhi::VertexAttribute> attributes;
    };
    struct Group
    {
        std::string label;
        rhi::BindGroupLayout* layout = nullptr;
        std::vector<rhi::BindGroupEntry> entries;
    };

    RecordingDevice() : NullDevice(core::DefaultAllocator()) {}

    rhi::Queue* GetQueue(rhi::QueueType type, uint32_t index) override
    {
        return type == rhi::QueueType::Graphics && index == 0 ? &queue : NullDevice::GetQueue(type, index);
    }
    int CreateBuffer(const rhi::BufferDesc& desc, rhi::Buffer*& out) override
    {
        return Note("buffer", desc.label, NullDevice::CreateBuffer(desc, out), out);
    }
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        return Note("texture", desc.label, NullDevice::CreateTexture(desc, out), out);
    }
    int CreateTextureView(rhi::Texture* texture, const rhi::TextureViewDesc& desc, rhi::TextureView*& out) override
    {
        return Note("view", desc.label, NullDevice::CreateTextureView(texture, desc, out), out);
    }
    int CreateSampler(const rhi::SamplerDesc& desc, rhi::Sampler*& out) override
    {
        return Note("sampler", desc.label, NullDevice::CreateSampler(desc, out), out);
    }
    int CreateBindGroupLayout(const rhi::BindGroupLayoutDesc& desc, rhi::BindGroupLayout*& out) override
    {
        const int status = Note("bindGroupLayout", desc.label, NullDevice::CreateBindGroupLayout(desc, out), out);
        if (out != nullptr)
            layouts[out] = std::vector<rhi::BindGroupLayoutEntry>(desc.entries.begin(), desc.entries.end());
        return status;
    }
    int CreatePipelineLayout(const rhi::PipelineLayoutDesc& desc, rhi::PipelineLayout*& out) override
    {
        const int status = Note("pipelineLayout", desc.label, NullDevice::CreatePipelineLayout(desc, out), out);
        if (out != nullptr)
            pipelineLayouts[out] = std::vector<rhi::BindGroupLayout*>(desc.bindGroupLayouts.begin(),
                                                                      desc.bindGroupLayouts.end());
        return status;
    }
    int CreateBindGroup(const rhi::BindGroupDesc& desc, rhi::BindGroup*& out) override
    {
        if (!refuseGroups.empty() && Text(desc.label) == refuseGroups)
        {
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        const int status = Note("bindGroup", desc.label, NullDevice::CreateBindGroup(desc, out), out);
        if (out != nullptr)
            groups[out] = Group{Text(desc.label), desc.layout,
                                std::vector<rhi::BindGroupEntry>(desc.entries.begin(), desc.entries.end())};
        return status;
    }
    int CreateRenderPipeline(const rhi::RenderPipelineDesc& desc, rhi::RenderPipeline*& out) override
    {
        const int status = Note("pipeline", desc.label, NullDevice::CreateRenderPipeline(desc, out), out);
        if (out != nullptr)
        {
            Pipeline made;
            made.label = Text(desc.label);
            made.layout = desc.layout;
            if (desc.colorTargets.Size() == 1)
                made.target = desc.colorTargets[0];
            made.depth = desc.depthStencil;
            made.rasterizer = desc.rasterizer;
            made.multisample = desc.multisample;
            made.topology = desc.topology;
            if (desc.vertexBuffers.Size() == 1)
            {
                made.stride = desc.vertexBuffers[0].arrayStride;
                made.step = desc.vertexBuffers[0].stepMode;
                made.attributes.assign(desc.vertexBuffers[0].attributes.begin(), desc.vertexBuffers[0].attributes.end());
            }
            pipelines[out] = made;
        }
        return status;
    }

    void DestroyBuffer(rhi::Buffer*& object) override { Gone(object); }
    void DestroyTexture(rhi::Texture*& object) override { Gone(object); }
    void DestroyTextureView(rhi::TextureView*& object) override { Gone(object); }
    void DestroySampler(rhi::Sampler*& object) override { Gone(object); }
    void DestroyBindGroupLayout(rhi::BindGroupLayout*& object) override { Gone(object); }
    void DestroyBindGroup(rhi::BindGroup*& object) override
    {
        if (object != nullptr)
            ++groupsDestroyed;
        Gone(object);
    }
    void DestroyPipelineLayout(rhi::PipelineLayout*& object) override { Gone(object); }
    void DestroyRenderPipeline(rhi::RenderPipeline*& object) override
    {
        if (object != nullptr)
            ++pipelinesDestroyed;
        Gone(object);
    }

    // Creations of `kind` so far.
    uint64_t CountOf(const std::string& kind) const
    {
        uint64_t n = 0;
        for (const Made& made : log)
            n += made.kind == kind ? 1 : 0;
        return n;
    }

    RecordingQueue queue;
    std::vector<Made> log;
    int64_t live = 0;
    uint64_t groupsDestroyed = 0;
    uint64_t pipelinesDestroyed = 0;
    std::string refuseGroups; // bind groups of this label are refused
    std::map<const rhi::BindGroupLayout*, std::vector<rhi::BindGroupLayoutEntry>> layouts;
    std::map<const rhi::PipelineLayout*, std::vector<rhi::BindGroupLayout*>> pipelineLayouts;
    std::map<const rhi::BindGroup*, Group> groups;
    std::map<const rhi::RenderPipeline*, Pipeline> pipelines;

private:
    template <typename T>
    int Note(const char* kind, core::StringView label, int status, T*& out)
    {
        if (status == rhi::kStatusOk && out != nullptr)
        {
            ++live;
            log.push_back({kind, Text(label)});
        }
        return status;
    }
    template <typename T>
    void Gone(T*& object)
    {
        if (object != nullptr)
            --live;
        NullDevice::Release(object);
    }
};

} // namespace particle_test
