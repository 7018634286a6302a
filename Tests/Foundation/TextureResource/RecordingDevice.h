// A null device that records what a texture build asks of it: every texture write with its bytes,
// every buffer-to-texture copy its command encoders record with the largest buffer made, the
// submissions, the device calls in order and the objects still alive.
#pragma once

#include "Foundation/RhiNull/NullBackend.h"

#include <cstdint>
#include <string>
#include <vector>

namespace texture_fixture {

using namespace foundation;

class RecordingBatch final : public rhi::TransferBatch
{
public:
    struct Write
    {
        rhi::Texture* dst = nullptr;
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
        if (dst)
            dst->state = rhi::ResourceState::ShaderRead;
    }
    int Submit() override
    {
        ++submits;
        return rhi::kStatusOk;
    }
    // A GPU that completes each upload at once, unless `holdUploads` is set: the fence then stays
    // where it was, as for an upload still running.
    int SubmitAsync(rhi::Fence* fence, uint64_t value) override
    {
        ++submits;
        if (!holdUploads && fence)
            static_cast<rhi::null::NullFence*>(fence)->Signal(value);
        return rhi::kStatusOk;
    }
    // Keeps the record of the writes: the tests read them after the factory has reset its batch.
    void Reset() override { ++resets; }
    void Destroy() override {}

    std::vector<Write> writes;
    int submits = 0;
    int resets = 0;
    bool holdUploads = false;
};

class RecordingQueue final : public rhi::null::NullQueue
{
public:
    RecordingQueue() : NullQueue(rhi::QueueType::Graphics) {}
    int CreateTransferBatch(rhi::TransferBatch*& out) override
    {
        ++batchesCreated;
        out = &batch;
        return rhi::kStatusOk;
    }
    void DestroyTransferBatch(rhi::TransferBatch*& out) override
    {
        ++batchesDestroyed;
        out = nullptr;
    }

    RecordingBatch batch;
    int batchesCreated = 0;
    int batchesDestroyed = 0;
};

namespace recording {
// The encoder's command list names the RHI's types unqualified.
using namespace foundation::rhi;
using foundation::core::StringView;

// Records the copies into textures; every other command is accepted and dropped.
class RecordingEncoder final : public rhi::CommandEncoder
{
public:
    struct Copy
    {
        rhi::Texture* texture;
        rhi::BufferTextureCopyRegion region;
    };

#define RECORDING_ENCODER_NOTE(name, params, args)                                                                     \
    void name params override { Note args; }
    RHI_COMMAND_ENCODER_RECORDING(RECORDING_ENCODER_NOTE)
#undef RECORDING_ENCODER_NOTE
    rhi::RenderPassEncoder* BeginRenderPass(const rhi::RenderPassDesc& desc) override
    {
        return null.BeginRenderPass(desc);
    }
    rhi::ComputePassEncoder* BeginComputePass(core::StringView label) override { return null.BeginComputePass(label); }
    rhi::RenderBundleEncoder* CreateRenderBundleEncoder(const rhi::RenderBundleDesc& desc) override
    {
        return null.CreateRenderBundleEncoder(desc);
    }
    rhi::CommandBuffer* Finish() override { return null.Finish(); }

    std::vector<Copy> copies;

private:
    void Note(rhi::Buffer*, rhi::Texture* texture, const rhi::BufferTextureCopyRegion& region)
    {
        copies.push_back({texture, region});
    }
    template <typename... Args>
    void Note(Args&&...)
    {
    }

    rhi::null::NullCommandEncoder null;
};

} // namespace recording

using recording::RecordingEncoder;

class RecordingPool final : public rhi::CommandPool
{
public:
    int CreateEncoder(rhi::CommandEncoder*& out) override
    {
        out = &encoder;
        return rhi::kStatusOk;
    }
    void DestroyEncoder(rhi::CommandEncoder*&) override {}
    int Reset() override { return rhi::kStatusOk; }
    rhi::RenderBundleEncoder* CreateRenderBundleEncoder(const rhi::RenderBundleDesc& desc) override
    {
        return encoder.CreateRenderBundleEncoder(desc);
    }

    RecordingEncoder encoder;
};

class RecordingDevice final : public rhi::null::NullDevice
{
public:
    RecordingDevice() : NullDevice(core::DefaultAllocator()) {}

    int CreateCommandPool(rhi::QueueType, rhi::CommandPool*& out) override
    {
        out = &pool;
        return rhi::kStatusOk;
    }
    void DestroyCommandPool(rhi::CommandPool*& given) override { given = nullptr; }
    int CreateBuffer(const rhi::BufferDesc& desc, rhi::Buffer*& out) override
    {
        largestBuffer = desc.size > largestBuffer ? desc.size : largestBuffer;
        return NullDevice::CreateBuffer(desc, out);
    }
    // The copies of zeros into subresources no blob covered.
    const std::vector<RecordingEncoder::Copy>& Clears() const { return pool.encoder.copies; }

    rhi::Queue* GetQueue(rhi::QueueType type, uint32_t index) override
    {
        return type == rhi::QueueType::Graphics ? &queue : NullDevice::GetQueue(type, index);
    }
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        calls.push_back("CreateTexture");
        if (refuseTextures)
        {
            out = nullptr;
            return 1;
        }
        ++live;
        return NullDevice::CreateTexture(desc, out);
    }
    int CreateTextureView(rhi::Texture* texture, const rhi::TextureViewDesc& desc, rhi::TextureView*& out) override
    {
        calls.push_back("CreateTextureView");
        if (refuseViews)
        {
            out = nullptr;
            return 1;
        }
        ++live;
        return NullDevice::CreateTextureView(texture, desc, out);
    }
    // Device refusals, as a device out of memory or limits gives them.
    bool refuseTextures = false;
    bool refuseViews = false;
    int CreateSampler(const rhi::SamplerDesc& desc, rhi::Sampler*& out) override
    {
        calls.push_back("CreateSampler");
        ++live;
        return NullDevice::CreateSampler(desc, out);
    }
    void DestroyTexture(rhi::Texture*& texture) override
    {
        calls.push_back("DestroyTexture");
        live -= texture ? 1 : 0;
        NullDevice::DestroyTexture(texture);
    }
    void DestroyTextureView(rhi::TextureView*& view) override
    {
        calls.push_back("DestroyTextureView");
        live -= view ? 1 : 0;
        NullDevice::DestroyTextureView(view);
    }
    void DestroySampler(rhi::Sampler*& sampler) override
    {
        calls.push_back("DestroySampler");
        live -= sampler ? 1 : 0;
        NullDevice::DestroySampler(sampler);
    }
    void WaitIdle() override { calls.push_back("WaitIdle"); }

    RecordingQueue queue;
    RecordingPool pool;
    uint64_t largestBuffer = 0;
    std::vector<std::string> calls;
    int live = 0;
};

} // namespace texture_fixture
