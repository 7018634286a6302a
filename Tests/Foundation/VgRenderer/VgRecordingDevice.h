// A null device that remembers what the vector renderer asks of it: the pipeline descriptions by
// pipeline, buffer sizes, texture uploads and bind groups, creation and destruction counts, with
// switches to refuse texture formats; and a render pass encoder that records its calls in order.
#pragma once

#include "Foundation/RhiNull/NullBackend.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vgrtest {

namespace rhi = foundation::rhi;

// Holds copies of the descriptor fields, so a test can read them after the renderer's descriptor
// is gone; the fragment pointer is only compared, not owned. The defaults (null fragment, zero
// samples, no depth-stencil) also serve as the answer for a pipeline the device does not know.
struct RecordedPipeline
{
    rhi::ShaderModule* fragment = nullptr;
    rhi::ColorTargetState target;
    bool hasDepthStencil = false;
    rhi::DepthStencilState depthStencil;
    uint32_t sampleCount = 0;
};

// One WriteTexture call. The bytes are a copy because the span passed in is borrowed, while the
// texture pointer is not owned and is not cleared when that texture is destroyed, so read its
// description while the renderer still holds it.
struct RecordedUpload
{
    rhi::Texture* texture = nullptr;
    std::vector<uint8_t> bytes;
    rhi::TextureDataLayout layout;
    rhi::Extent3D extent;
};

class RecordingTransferBatch final : public rhi::TransferBatch
{
public:
    // Buffer writes made through a batch leave no trace here; a test that wants buffer contents
    // reads the memory of the NullBuffer instead.
    void WriteBuffer(rhi::Buffer*, uint64_t, rhi::Span<const uint8_t>) override {}
    void WriteTexture(rhi::Texture* dst, rhi::Span<const uint8_t> data, const rhi::TextureDataLayout& layout,
                      rhi::Extent3D extent, uint32_t, uint32_t) override
    {
        // The copy takes the bytes exactly as handed over, padding and added alpha included, so a
        // test sees what the renderer converted and not what the image held.
        uploads->push_back({dst, std::vector<uint8_t>(data.Data(), data.Data() + data.Size()), layout, extent});
    }
    // Submitting does no work because WriteTexture has already recorded the upload. SubmitAsync
    // likewise reports success at once and leaves its fence untouched.
    int Submit() override { return rhi::kStatusOk; }
    int SubmitAsync(rhi::Fence*, uint64_t) override { return rhi::kStatusOk; }
    void Reset() override {}
    // The batch is a member of RecordingQueue and not a heap object, so Destroy must not free it.
    void Destroy() override {}

    // Not owned. RecordingDevice's constructor sets it, and WriteTexture dereferences it without a
    // check, so a batch used outside that device needs it set first.
    std::vector<RecordedUpload>* uploads = nullptr;
};

class RecordingQueue final : public rhi::null::NullQueue
{
public:
    RecordingQueue() : NullQueue(rhi::QueueType::Graphics) {}
    int CreateTransferBatch(rhi::TransferBatch*& out) override
    {
        // The same batch is handed out on each call. That works because it keeps no state between
        // uses besides the pointer to the upload list.
        out = &batch;
        return rhi::kStatusOk;
    }
    RecordingTransferBatch batch;
};

class RecordingDevice final : public rhi::null::NullDevice
{
public:
    // Ties the queue's batch to this device's upload list. Both are members of the same object, so
    // the pointer lasts as long as the queue does.
    RecordingDevice() : NullDevice(foundation::core::DefaultAllocator()) { m_queue.batch.uploads = &uploads; }

    rhi::Queue* GetQueue(rhi::QueueType type, uint32_t index) override
    {
        // The index is ignored for graphics: whichever one is asked for, the recording queue comes
        // back. Other queue types fall through to the null device.
        return type == rhi::QueueType::Graphics ? &m_queue : NullDevice::GetQueue(type, index);
    }
    int CreateRenderPipeline(const rhi::RenderPipelineDesc& desc, rhi::RenderPipeline*& out) override
    {
        // The switch acts before the null device is called, so a refused pipeline leaves no entry
        // in the map and the caller gets a null handle with a failure status.
        if (failPipelines)
        {
            out = nullptr;
            return rhi::kStatusBackendFailure;
        }
        const int status = NullDevice::CreateRenderPipeline(desc, out);
        RecordedPipeline r;
        r.fragment = desc.fragment.module;
        // Reads the first colour target without checking the count, so a pipeline description must
        // carry at least one; further targets are not recorded.
        r.target = desc.colorTargets[0];
        r.hasDepthStencil = desc.hasDepthStencil;
        r.depthStencil = desc.depthStencil;
        r.sampleCount = desc.multisample.sampleCount;
        pipelines[out] = r;
        return status;
    }
    void DestroyRenderPipeline(rhi::RenderPipeline*& pipeline) override
    {
        // The entry is erased before the base call because the handle is passed by reference and
        // the base may change it. The erase keeps the map down to live pipelines.
        if (pipeline)
            pipelines.erase(pipeline);
        NullDevice::DestroyRenderPipeline(pipeline);
    }
    int CreateBuffer(const rhi::BufferDesc& desc, rhi::Buffer*& out) override
    {
        // Sizes are kept in creation order and are not removed when a buffer dies. Tests clear the
        // list just before the step whose allocations they want to see.
        bufferSizes.push_back(desc.size);
        ++buffersMade;
        return NullDevice::CreateBuffer(desc, out);
    }
    void DestroyBuffer(rhi::Buffer*& buffer) override
    {
        // Destroying a null handle is not counted, so comparing made with destroyed stays
        // meaningful when cleanup runs over empty handles.
        if (buffer)
            ++buffersDestroyed;
        NullDevice::DestroyBuffer(buffer);
    }
    int CreateTexture(const rhi::TextureDesc& desc, rhi::Texture*& out) override
    {
        // A refused format returns before the counter rises, so trying it does not upset the
        // balance of textures made and destroyed.
        if (refusedFormats.count(desc.format) != 0)
        {
            out = nullptr;
            return rhi::kStatusNotSupported;
        }
        ++texturesMade;
        return NullDevice::CreateTexture(desc, out);
    }
    void DestroyTexture(rhi::Texture*& texture) override
    {
        if (texture)
            ++texturesDestroyed;
        NullDevice::DestroyTexture(texture);
    }
    int CreateBindGroup(const rhi::BindGroupDesc& desc, rhi::BindGroup*& out) override
    {
        const int status = NullDevice::CreateBindGroup(desc, out);
        // Entries are read by position: 0 is the uniform buffer, 1 the texture view, 2 the
        // sampler. A shorter group records null for what it lacks, so each of the three maps still
        // gets a key for it.
        groupViews[out] = desc.entries.Size() > 1 ? desc.entries[1].textureView : nullptr;
        groupSamplers[out] = desc.entries.Size() > 2 ? desc.entries[2].sampler : nullptr;
        groupBuffers[out] = desc.entries.Size() > 0 ? desc.entries[0].buffer : nullptr;
        ++groupsMade;
        return status;
    }
    void DestroyBindGroup(rhi::BindGroup*& group) override
    {
        if (group)
        {
            // All three maps are cleared together, and before the base call can change the handle;
            // an entry left behind would make a dead group look alive to the tests that count
            // keys.
            groupViews.erase(group);
            groupSamplers.erase(group);
            groupBuffers.erase(group);
            ++groupsDestroyed;
        }
        NullDevice::DestroyBindGroup(group);
    }
    // Device objects made so far, of the kinds a steady frame must not make.
    uint64_t ObjectsMade() const { return buffersMade + texturesMade + groupsMade + pipelines.size(); }

    std::map<rhi::RenderPipeline*, RecordedPipeline> pipelines; // live ones
    std::map<rhi::BindGroup*, rhi::TextureView*> groupViews;    // live ones
    std::map<rhi::BindGroup*, rhi::Sampler*> groupSamplers;
    std::map<rhi::BindGroup*, rhi::Buffer*> groupBuffers;
    std::vector<uint64_t> bufferSizes;
    std::vector<RecordedUpload> uploads;
    std::set<rhi::TextureFormat> refusedFormats;
    bool failPipelines = false;
    // These totals only rise. Live objects are the difference of a pair, and a test interested in
    // one step saves the value beforehand.
    uint64_t buffersMade = 0, buffersDestroyed = 0, texturesMade = 0, texturesDestroyed = 0, groupsMade = 0,
             groupsDestroyed = 0;

private:
    RecordingQueue m_queue;
};

// One recorded call. What the four numbers mean depends on the name: DrawIndexed stores index
// count, instance count, first index and base vertex, while SetBindGroup stores the group index
// and its first dynamic offset. Unused ones stay 0.
struct PassCall
{
    std::string name;
    const void* object = nullptr;
    int64_t a = 0, b = 0, c = 0, d = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class RecordingPass final : public rhi::RenderPassEncoder
{
public:
    void SetPipeline(rhi::RenderPipeline* pipeline) override { calls.push_back({"SetPipeline", pipeline}); }
    void SetBindGroup(uint32_t index, rhi::BindGroup* group, rhi::Span<const uint32_t> offsets) override
    {
        // Only the first dynamic offset is kept. The value -1 stands for no offsets at all, which
        // keeps that case apart from a real offset of 0.
        calls.push_back({"SetBindGroup", group, index, offsets.Size() > 0 ? int64_t(offsets[0]) : -1});
    }
    void SetPushConstants(rhi::ShaderStage, uint32_t, uint32_t, const void*) override { calls.push_back({"SetPushConstants"}); }
    void SetVertexBuffer(uint32_t slot, rhi::Buffer* buffer, uint64_t offset) override
    {
        calls.push_back({"SetVertexBuffer", buffer, slot, int64_t(offset)});
    }
    void SetIndexBuffer(rhi::Buffer* buffer, rhi::IndexFormat format, uint64_t offset) override
    {
        calls.push_back({"SetIndexBuffer", buffer, int64_t(format), int64_t(offset)});
    }
    void Draw(uint32_t, uint32_t, uint32_t, uint32_t) override { calls.push_back({"Draw"}); }
    void DrawIndexed(uint32_t count, uint32_t instances, uint32_t first, int32_t base, uint32_t) override
    {
        // The first instance, the last parameter, is dropped; a test cannot check it from the
        // record.
        calls.push_back({"DrawIndexed", nullptr, count, instances, first, base});
    }
    void DrawIndirect(rhi::Buffer*, uint64_t, uint32_t, uint32_t) override { calls.push_back({"DrawIndirect"}); }
    void DrawIndexedIndirect(rhi::Buffer*, uint64_t, uint32_t, uint32_t) override
    {
        calls.push_back({"DrawIndexedIndirect"});
    }
    void SetViewport(float x, float y, float w, float h, float, float) override
    {
        // The casts cut fractions toward zero, so a viewport of 64.9 would be recorded as 64. The
        // depth range is not recorded.
        calls.push_back({"SetViewport", nullptr, int64_t(x), int64_t(y), int64_t(w), int64_t(h)});
    }
    void SetScissor(int32_t x, int32_t y, uint32_t w, uint32_t h) override
    {
        calls.push_back({"SetScissor", nullptr, x, y, w, h});
    }
    void SetBlendConstant(float, float, float, float) override { calls.push_back({"SetBlendConstant"}); }
    void SetStencilReference(uint32_t reference) override { calls.push_back({"SetStencilReference", nullptr, reference}); }
    void ExecuteBundles(rhi::Span<rhi::RenderBundle* const>) override { calls.push_back({"ExecuteBundles"}); }
    void WriteTimestamp(rhi::QuerySet*, uint32_t) override { calls.push_back({"WriteTimestamp"}); }
    void BeginOcclusionQuery(rhi::QuerySet*, uint32_t) override { calls.push_back({"BeginOcclusionQuery"}); }
    void EndOcclusionQuery(rhi::QuerySet*, uint32_t) override { calls.push_back({"EndOcclusionQuery"}); }
    void End() override { calls.push_back({"End"}); }

    // Returns copies in call order, so the result stays valid if the pass goes on recording. An
    // unknown name gives an empty vector, so check the size before indexing.
    std::vector<PassCall> Named(const std::string& name) const
    {
        std::vector<PassCall> out;
        for (const PassCall& call : calls)
            if (call.name == name)
                out.push_back(call);
        return out;
    }

    std::vector<PassCall> calls;
};
#pragma GCC diagnostic pop

} // namespace vgrtest
