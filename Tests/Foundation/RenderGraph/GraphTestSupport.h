// Test support of the render graph suite: a command encoder that logs what it is asked to record
// (barrier groups with their barriers, pass begins and ends, debug labels), a null device that
// logs destructions and can be told to refuse texture creation, and a frame recorder that drives
// the barrier solver over a compiled graph the way a frame is recorded.
#pragma once

#include "Foundation/RenderGraph/RenderGraph.h"
#include "Foundation/RhiNull/NullBackend.h"

#include <string>
#include <vector>

namespace foundation::rendergraph::test {

using namespace foundation::rhi;

struct BarrierCall
{
    std::vector<BufferBarrier> buffers;
    std::vector<TextureBarrier> textures;
};

// Every call lands in `calls` as a short name ("Barrier", "BeginComputePass:name", "Label:name",
// "EndLabel", "End", "WriteTimestamp:index", "ResolveQuerySet:first:count:offset"); barrier groups
// and render pass descriptions are also kept whole.
class RecordingEncoder final : public CommandEncoder
{
public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define RG_TEST_LOG(name, params, args) \
    void name params override { calls.push_back(#name); }

    class Compute final : public ComputePassEncoder
    {
    public:
        explicit Compute(std::vector<std::string>& log) : calls(log) {}
        RHI_COMPUTE_PASS_RECORDING(RG_TEST_LOG)
        std::vector<std::string>& calls;
    };
    class Render final : public RenderPassEncoder
    {
    public:
        explicit Render(std::vector<std::string>& log) : calls(log) {}
        RHI_RENDER_COMMAND_RECORDING(RG_TEST_LOG)
        RHI_RENDER_PASS_RECORDING(RG_TEST_LOG)
        std::vector<std::string>& calls;
    };

    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override
    {
        calls.push_back("BeginRenderPass:" + std::string(reinterpret_cast<const char*>(desc.label.Data()),
                                                         desc.label.Size()));
        renderPasses.push_back(desc);
        return &m_render;
    }
    ComputePassEncoder* BeginComputePass(core::StringView label) override
    {
        calls.push_back("BeginComputePass:" + std::string(reinterpret_cast<const char*>(label.Data()), label.Size()));
        return &m_compute;
    }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc&) override { return nullptr; }
    void Barrier(const BarrierGroup& group) override
    {
        calls.push_back("Barrier");
        barriers.push_back({{group.buffers.begin(), group.buffers.end()}, {group.textures.begin(), group.textures.end()}});
    }
    void BeginDebugLabel(StringView name, float, float, float, float) override
    {
        calls.push_back("Label:" + std::string(reinterpret_cast<const char*>(name.Data()), name.Size()));
    }
    void EndDebugLabel() override { calls.push_back("EndLabel"); }
    RG_TEST_LOG(CopyBufferToBuffer, (Buffer * src, uint64_t srcOffset, Buffer* dst, uint64_t dstOffset, uint64_t size),
                ())
    RG_TEST_LOG(CopyBufferToTexture, (Buffer * src, Texture* dst, const BufferTextureCopyRegion& region), ())
    RG_TEST_LOG(CopyTextureToBuffer, (Texture * src, Buffer* dst, const BufferTextureCopyRegion& region), ())
    RG_TEST_LOG(CopyTextureToTexture, (Texture * src, Texture* dst, const TextureCopyRegion& region), ())
    RG_TEST_LOG(Blit, (Texture * src, Texture* dst), ())
    RG_TEST_LOG(GenerateMipmaps, (Texture * texture), ())
    RG_TEST_LOG(ResolveTexture, (Texture * src, Texture* dst), ())
    void ResetQuerySet(QuerySet*, uint32_t first, uint32_t count) override
    {
        calls.push_back("ResetQuerySet:" + std::to_string(first) + ":" + std::to_string(count));
    }
    void WriteTimestamp(QuerySet*, uint32_t index) override { calls.push_back("WriteTimestamp:" + std::to_string(index)); }
    void ResolveQuerySet(QuerySet*, uint32_t first, uint32_t count, Buffer*, uint64_t dstOffset) override
    {
        calls.push_back("ResolveQuerySet:" + std::to_string(first) + ":" + std::to_string(count) + ":" +
                        std::to_string(dstOffset));
    }
    RG_TEST_LOG(InsertDebugLabel, (StringView name, float r, float g, float b, float a), ())
    CommandBuffer* Finish() override { return nullptr; }
#undef RG_TEST_LOG
#pragma GCC diagnostic pop

    // The texture barriers of every group, in order.
    std::vector<TextureBarrier> AllTextureBarriers() const
    {
        std::vector<TextureBarrier> all;
        for (const BarrierCall& call : barriers)
            all.insert(all.end(), call.textures.begin(), call.textures.end());
        return all;
    }

    std::vector<std::string> calls;
    std::vector<BarrierCall> barriers;
    std::vector<RenderPassDesc> renderPasses;

private:
    Compute m_compute{calls};
    Render m_render{calls};
};

// A null device that logs "view:<label>" and "texture:<label>" for each destruction and refuses
// textures wider than `maxWidth` (and query sets when told to).
class LoggingDevice final : public null::NullDevice
{
public:
    explicit LoggingDevice(core::IAllocator& allocator = core::DefaultAllocator()) : NullDevice(allocator) {}

    int CreateTexture(const TextureDesc& desc, Texture*& out) override
    {
        ++texturesCreated;
        if (desc.width > maxWidth)
        {
            out = nullptr;
            return kStatusOutOfMemory;
        }
        return NullDevice::CreateTexture(desc, out);
    }
    int CreateQuerySet(const QuerySetDesc& desc, QuerySet*& out) override
    {
        if (refuseQueries)
        {
            out = nullptr;
            return kStatusOutOfMemory;
        }
        return NullDevice::CreateQuerySet(desc, out);
    }
    void DestroyTexture(Texture*& texture) override
    {
        if (texture)
            destroyed.push_back("texture");
        NullDevice::DestroyTexture(texture);
    }
    void DestroyTextureView(TextureView*& view) override
    {
        if (view)
            destroyed.push_back("view");
        NullDevice::DestroyTextureView(view);
    }
    void DestroyBuffer(Buffer*& buffer) override
    {
        if (buffer)
            destroyed.push_back("buffer");
        NullDevice::DestroyBuffer(buffer);
    }

    uint32_t maxWidth = 0xFFFFFFFFu;
    bool refuseQueries = false;
    int texturesCreated = 0;
    std::vector<std::string> destroyed;
};

// Records a compiled graph's passes in execution order: label, barriers, the compute or copy body,
// readable-after-write barriers, final transitions at each resource's last use, and at the end the
// frame's final transitions and the write-back of the states reached.
inline void RecordFrame(RenderGraph& graph, CommandEncoder& encoder)
{
    BarrierSolver& solver = graph.Solver();
    const RGResourceSpan resources = graph.ResourceSpan();
    solver.Reset(resources);
    const core::Array<int32_t>& order = graph.ExecutionOrder();
    std::vector<int32_t> lastUse(resources.Size(), -1);
    for (uint64_t k = 0; k < order.Size(); ++k)
        for (const RGResourceAccess& access : graph.Passes()[uint64_t(order[k])]->accesses)
            if (access.handle.Index() < resources.Size())
                lastUse[access.handle.Index()] = int32_t(k);
    for (uint64_t k = 0; k < order.Size(); ++k)
    {
        RenderGraphPass& pass = *graph.Passes()[uint64_t(order[k])];
        if (pass.culled || !IsEnabled(pass.enableCondition))
            continue;
        encoder.BeginDebugLabel(pass.name, 0, 0, 0, 1);
        solver.EmitBarriers(pass, resources, encoder);
        if (pass.type == RGPassType::Compute && pass.computeCallback)
        {
            ComputePassEncoder* compute = encoder.BeginComputePass(pass.name);
            pass.computeCallback(*compute);
            compute->End();
        }
        else if (pass.type == RGPassType::Copy && pass.copyCallback)
            pass.copyCallback(encoder);
        solver.EmitReadableAfterWriteBarriers(pass, resources, encoder);
        for (const RGResourceAccess& access : pass.accesses)
            if (access.handle.Index() < resources.Size() && lastUse[access.handle.Index()] == int32_t(k))
            {
                solver.EmitFinalTransition(int(access.handle.Index()), resources, encoder);
                lastUse[access.handle.Index()] = -1;
            }
        encoder.EndDebugLabel();
    }
    solver.EmitFinalTransitions(resources, encoder);
    solver.UpdatePersistentStates(resources);
}

inline std::string Std(core::StringView text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

} // namespace foundation::rendergraph::test
