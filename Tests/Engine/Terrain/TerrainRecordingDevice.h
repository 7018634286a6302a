// A null device that records what the terrain caches and renderer ask of it: every texture,
// view, buffer, sampler and pipeline made (with its description and label), every texture write
// of its transfer batches, how many textures and buffers were made under each label, and how many
// objects of each kind are alive. It can be made without a transfer batch, and it can refuse one
// kind of creation, as a device out of memory does, or the bind-group layout of one label.
#pragma once

#include "Foundation/RhiNull/NullBackend.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace terrain_test {

using namespace foundation;

// Each create call goes to the null backend first and then through Made, which applies a general
// refusal, counts the object as live and runs a small callback that stores what the description
// said. Each destroy call goes through Gone, which takes the object off the same counts before
// releasing it. The queue hands out one shared batch, so texture uploads gather in one list
// however often a batch is asked for. Refusal settings are plain public fields read at the moment
// of the call, so a test sets them before the code under test creates anything.
inline std::string Text(core::StringView text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// Reports success without running any copy. Buffer writes are dropped, and Reset keeps the
// recorded texture writes, so the list grows over the life of the queue that owns the batch.
class RecordingBatch final : public rhi::TransferBatch
{
public:
    // One texture upload. The bytes are an own copy, because the span handed to WriteTexture
    // belongs to the caller and may be gone when a test looks at them.
    struct Write
    {
        rhi::Texture* texture = nullptr;
        std::vector<uint8_t> bytes;
        rhi::TextureDataLayout layout;
        rhi::Extent3D extent;
        uint32_t mip = 0;
        uint32_t layer = 0;
    };

    void WriteBuffer(rhi::Buffer*, uint64_t, core::Span<const uint8_t>) override {}
    void WriteTexture(rhi::Texture* dst, core::Span<const uint8_t> data, const rhi::TextureDataLayout& layout,
                      rhi::Extent3D extent, uint32_t mipLevel, uint32_t arrayLayer) override
    {
        writes.push_back({dst, std::vector<uint8_t>(data.Data(), data.Data() + data.Size()), layout, extent, mipLevel,
                          arrayLayer});
    }
    int Submit() override
    {
        ++submits;
        return rhi::kStatusOk;
    }
    // Counts as an ordinary submit. The fence is not signalled here, so code that waits for its
    // value gets no help from this batch.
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
        // With batches set to false a caller sees a null batch and a not-supported status, and
        // created does not move.
        if (!batches)
        {
            out = nullptr;
            return rhi::kStatusNotSupported;
        }
        ++created;
        // Each successful call returns the address of the same member. Nothing is allocated, so
        // DestroyTransferBatch has nothing to free and just counts and clears the pointer.
        out = &batch;
        return rhi::kStatusOk;
    }
    void DestroyTransferBatch(rhi::TransferBatch*& out) override
    {
        ++destroyed;
        out = nullptr;
    }

    RecordingBatch batch;
    bool batches = true;
    int created = 0;
    int destroyed = 0;
};

class RecordingDevice final : public rhi::null::NullDevice
{
public:
    // The values index the live array, so kKinds must stay last: it is the array's size and also
    // the value of refuse that matches no creation.
    enum Kind
    {
        kBuffer,
        kTexture,
        kView,
        kSampler,
        kBindGroupLayout,
        kPipelineLayout,
        kPipeline,
        kBindGroup,
        kKinds
    };

    RecordingDevice() : NullDevice(core::DefaultAllocator()) {}

    rhi::Queue* GetQueue(rhi::QueueType type, uint32_t index) override
    {
        return type == rhi::QueueType::Graphics && index == 0 ? &queue : NullDevice::GetQueue(type, index);
    }

    int CreateBuffer(const rhi::BufferDesc& desc, rhi::Buffer*& out) override
    {
        return Made(kBuffer, NullDevice::CreateBuffer(desc, out), out, [&] {
            buffers[out] = Text(desc.label);
            ++made[Text(desc.label)];
        });
    }
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        // Counted before the allowance is checked, so refused attempts are included.
        ++textureCalls;
        // With texturesAllowed at 2, two calls go through and take it to 1 and 0, and the third
        // returns out of memory. A start of -1 is neither zero nor positive, so it is never
        // counted down.
        if (texturesAllowed == 0)
        {
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        if (texturesAllowed > 0)
            --texturesAllowed;
        return Made(kTexture, NullDevice::CreateTexture(desc, out), out, [&] {
            textures[out] = Text(desc.label);
            ++made[Text(desc.label)];
        });
    }
    int CreateTextureView(rhi::Texture* texture, const rhi::TextureViewDesc& desc, rhi::TextureView*& out) override
    {
        return Made(kView, NullDevice::CreateTextureView(texture, desc, out), out, [] {});
    }
    int CreateSampler(const rhi::SamplerDesc& desc, rhi::Sampler*& out) override
    {
        return Made(kSampler, NullDevice::CreateSampler(desc, out), out, [&] { samplers.push_back(desc); });
    }
    int CreateBindGroupLayout(const rhi::BindGroupLayoutDesc& desc, rhi::BindGroupLayout*& out) override
    {
        // Checked before the null backend is called, so a refused layout leaves nothing to
        // release. The empty-string test keeps unlabelled layouts from matching the default
        // setting.
        if (!refusedLayout.empty() && Text(desc.label) == refusedLayout)
        {
            ++layoutRefusals;
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        return Made(kBindGroupLayout, NullDevice::CreateBindGroupLayout(desc, out), out, [&] {
            // Kept in creation order rather than by pointer, and not removed when the layout is
            // destroyed.
            layouts.emplace_back(desc.entries.Data(), desc.entries.Data() + desc.entries.Size());
        });
    }
    int CreatePipelineLayout(const rhi::PipelineLayoutDesc& desc, rhi::PipelineLayout*& out) override
    {
        return Made(kPipelineLayout, NullDevice::CreatePipelineLayout(desc, out), out, [] {});
    }
    int CreateBindGroup(const rhi::BindGroupDesc& desc, rhi::BindGroup*& out) override
    {
        return Made(kBindGroup, NullDevice::CreateBindGroup(desc, out), out, [&] {
            groups[out] = std::vector<rhi::BindGroupEntry>(desc.entries.Data(), desc.entries.Data() + desc.entries.Size());
            ++made[Text(desc.label)];
        });
    }
    void DestroyBindGroup(rhi::BindGroup*& object) override
    {
        // Erased while the pointer is still valid as a key. The maps of buffers, textures and
        // pipelines keep their entries after a destroy, so there a key may name a dead object.
        if (object != nullptr)
            groups.erase(object);
        Gone(kBindGroup, object);
    }
    int CreateRenderPipeline(const rhi::RenderPipelineDesc& desc, rhi::RenderPipeline*& out) override
    {
        if (!refusedPipeline.empty() && Text(desc.label) == refusedPipeline)
        {
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        return Made(kPipeline, NullDevice::CreateRenderPipeline(desc, out), out, [&] {
            // This local hides the device's map of the same name, so pipelines are not counted per
            // label.
            Pipeline made;
            made.label = Text(desc.label);
            made.hasFragment = desc.hasFragment;
            made.layout = desc.layout;
            for (const rhi::ColorTargetState& target : desc.colorTargets)
                made.targets.push_back(target);
            made.depth = desc.depthStencil;
            made.rasterizer = desc.rasterizer;
            made.samples = desc.multisample.sampleCount;
            made.topology = desc.topology;
            // A stride is recorded for exactly one vertex buffer; with none or several it is 0.
            made.vertexStride = desc.vertexBuffers.Size() == 1 ? desc.vertexBuffers[0].arrayStride : 0;
            pipelines[out] = made;
        });
    }

    void DestroyBuffer(rhi::Buffer*& object) override { Gone(kBuffer, object); }
    void DestroyTexture(rhi::Texture*& object) override { Gone(kTexture, object); }
    void DestroyTextureView(rhi::TextureView*& object) override { Gone(kView, object); }
    void DestroySampler(rhi::Sampler*& object) override { Gone(kSampler, object); }
    void DestroyBindGroupLayout(rhi::BindGroupLayout*& object) override
    {
        Gone(kBindGroupLayout, object);
    }
    void DestroyPipelineLayout(rhi::PipelineLayout*& object) override
    {
        Gone(kPipelineLayout, object);
    }
    void DestroyRenderPipeline(rhi::RenderPipeline*& object) override
    {
        Gone(kPipeline, object);
    }

    // Sums the counts of each kind; it is back at 0 once each successful create has had its
    // destroy.
    int64_t Live() const
    {
        int64_t sum = 0;
        for (int64_t count : live)
            sum += count;
        return sum;
    }

    struct Pipeline
    {
        std::string label;
        bool hasFragment = false;
        rhi::PipelineLayout* layout = nullptr;
        std::vector<rhi::ColorTargetState> targets;
        rhi::DepthStencilState depth;
        rhi::RasterizerState rasterizer;
        uint32_t samples = 0;
        rhi::PrimitiveTopology topology = rhi::PrimitiveTopology::PointList;
        uint32_t vertexStride = 0;
    };

    RecordingQueue queue;
    int64_t live[kKinds] = {};
    // Which kind of creation fails (kKinds: none).
    Kind refuse = kKinds;
    int textureCalls = 0;
    // How many more textures may be made (-1: any number).
    int texturesAllowed = -1;
    // The bind-group layout of this label is refused (empty: none).
    std::string refusedLayout;
    int layoutRefusals = 0;
    // The pipeline of this label is refused (empty: none).
    std::string refusedPipeline;
    // The entries of every live bind group.
    std::map<const rhi::BindGroup*, std::vector<rhi::BindGroupEntry>> groups;
    // Textures and buffers made, per label, over the device's life.
    std::map<std::string, int> made;
    std::map<const rhi::Buffer*, std::string> buffers;
    std::map<const rhi::Texture*, std::string> textures;
    std::vector<rhi::SamplerDesc> samplers;
    std::vector<std::vector<rhi::BindGroupLayoutEntry>> layouts;
    std::map<const rhi::RenderPipeline*, Pipeline> pipelines;

private:
    // Takes the result of a null backend call that has already happened. The note runs after a
    // success with a non-null object, so it may use out as a map key.
    template <typename T, typename Note>
    int Made(Kind kind, int status, T*& out, Note&& note)
    {
        if (kind == refuse)
        {
            // The backend has already made the object by now, so it is released here; the caller
            // sees null, and neither the live count nor the records change.
            if (out != nullptr)
                NullDevice::Release(out);
            out = nullptr;
            return rhi::kStatusOutOfMemory;
        }
        if (status == rhi::kStatusOk && out != nullptr)
        {
            ++live[kind];
            note();
        }
        return status;
    }
    // A null pointer is not counted, so destroying an empty handle cannot push the live count
    // below the truth.
    template <typename T>
    void Gone(Kind kind, T*& object)
    {
        if (object != nullptr)
            --live[kind];
        NullDevice::Release(object);
    }
};

} // namespace terrain_test
