// Test support of the renderer plug-in, GPU helper and frame renderer tests: a null device that
// counts its live objects and can refuse buffers and command pools, a render encoder that logs
// every call with its arguments, and a renderer that answers every run with a fixed number of
// resolved draws and logs its calls.
#pragma once

#include "Foundation/Render/Renderer.h"
#include "Foundation/RhiNull/NullBackend.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace foundation::render::test {

using namespace foundation::rhi;


// Stands in for the GPU layer and for one renderer, so that frame code can run without a GPU and
// be judged afterwards by counters, string logs and kept descriptors. Indexed draws recorded into
// a bundle encoder raise the count in that encoder's own bundle, and a pass that executes the
// bundle writes the count into the log of its command encoder. The device passes its calls on to
// the null device and keeps a tally around them, while its switches make a call fail before the
// null device is asked. The logging encoder and the renderer both turn pointers into text with
// Ptr, so a test can build its expected lines with the same function.
class CountedBundle final : public RenderBundle
{
public:
    // Raised by the encoder that holds the bundle and printed by Pass::ExecuteBundles, so three
    // recorded indexed draws show up there as "3".
    uint32_t draws = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Takes the three arguments that the recording lists hand to their macro. `args` is dropped
// because nothing is forwarded, and the parameters keep their names without being used, which is
// why the warning is turned off around these classes. With its empty body it fits void methods
// only.
#define FRAME_TEST_IGNORE(name, params, args) \
    void name params override {}

// Every render command accepted and dropped; users override the ones they watch.
template <typename Base>
class QuietRenderCommands : public Base
{
public:
    // The overrides made here are not final, so a derived class can replace single commands, as
    // CountingBundleEncoder does with DrawIndexed.
    RHI_RENDER_COMMAND_RECORDING(FRAME_TEST_IGNORE)
};

// Counts the indexed draws recorded into it; one bundle per encoder.
class CountingBundleEncoder final : public QuietRenderCommands<RenderBundleEncoder>
{
public:
    explicit CountingBundleEncoder(const RenderBundleDesc& d) : desc(d) {}
    // Counts calls and not what they draw: one call with 36 indices and 10 instances adds 1.
    void DrawIndexed(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override { ++bundle.draws; }
    // The bundle is a member, so it lives exactly as long as this encoder, and the encoder has to
    // be kept until the last pass has executed the bundle. A second call gives the same bundle
    // with its count unchanged.
    RenderBundle* Finish() override { return &bundle; }

    RenderBundleDesc desc;
    CountedBundle bundle;
};

// A pool with one built-in null encoder that keeps each bundle encoder it made. Reset only counts,
// so bundles of earlier frames stay valid until the pool itself goes.
class CountingPool final : public CommandPool
{
public:
    // Each call gives the address of the same member, so two encoders taken from one pool are the
    // same object.
    int CreateEncoder(CommandEncoder*& out) override
    {
        out = &encoder;
        return kStatusOk;
    }
    // Nothing is freed, since the encoder is a member, and the caller's pointer is left as it was
    // instead of being set to null.
    void DestroyEncoder(CommandEncoder*&) override {}
    int Reset() override
    {
        ++resets;
        return kStatusOk;
    }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override
    {
        // A refused request stores nothing, so the size of `bundles` is the number of encoders
        // granted.
        if (refuseBundles)
            return nullptr;
        // Growing the vector moves the unique_ptrs and not the encoders, so the raw pointers
        // handed out earlier, and the bundles inside those encoders, keep their addresses.
        bundles.push_back(std::make_unique<CountingBundleEncoder>(desc));
        return bundles.back().get();
    }

    null::NullCommandEncoder encoder;
    std::vector<std::unique_ptr<CountingBundleEncoder>> bundles;
    int resets = 0;
    bool refuseBundles = false;
};

// Logs render pass labels and what each pass executes; bundles come from counting encoders.
class FrameTestEncoder final : public CommandEncoder
{
public:
    // Writes to the log of the encoder that owns it, so draws and bundle runs stand in call order
    // between a "pass:" line and "end". State changes leave no line.
    class Pass final : public QuietRenderCommands<RenderPassEncoder>
    {
    public:
        explicit Pass(FrameTestEncoder& owner) : m_owner(owner) {}
        void DrawIndexed(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override { m_owner.log.push_back("draw"); }
        FRAME_TEST_IGNORE(SetViewport, (float x, float y, float width, float height, float minDepth, float maxDepth),
                          ())
        FRAME_TEST_IGNORE(SetScissor, (int32_t x, int32_t y, uint32_t width, uint32_t height), ())
        FRAME_TEST_IGNORE(SetBlendConstant, (float r, float g, float b, float a), ())
        FRAME_TEST_IGNORE(SetStencilReference, (uint32_t reference), ())
        void ExecuteBundles(Span<RenderBundle* const> bundles) override
        {
            // One line per call, with the draw counts in order: bundles of 2 and 5 draws with a
            // null between them give "bundles:2,null,5", and an empty span gives "bundles:".
            std::string text = "bundles:";
            // The cast below is unchecked, so a bundle that is not null has to come from a
            // CountingBundleEncoder.
            for (uint64_t i = 0; i < bundles.Size(); ++i)
                text += (i ? "," : "") +
                        (bundles[i] ? std::to_string(static_cast<CountedBundle*>(bundles[i])->draws) : std::string("null"));
            m_owner.log.push_back(text);
        }
        FRAME_TEST_IGNORE(WriteTimestamp, (QuerySet * set, uint32_t index), ())
        FRAME_TEST_IGNORE(BeginOcclusionQuery, (QuerySet * set, uint32_t index), ())
        FRAME_TEST_IGNORE(EndOcclusionQuery, (QuerySet * set, uint32_t index), ())
        void End() override { m_owner.log.push_back("end"); }

    private:
        FrameTestEncoder& m_owner;
    };

    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override
    {
        // Built from pointer and length, so the label needs no terminating zero.
        log.push_back("pass:" + std::string(reinterpret_cast<const char*>(desc.label.Data()), desc.label.Size()));
        // Stored together with the log line, so passes[i] describes the pass of the i-th "pass:"
        // line.
        passes.push_back(desc);
        // The same object serves each render pass; a "draw" or "bundles:" line therefore belongs
        // to the nearest "pass:" line above it.
        return &m_pass;
    }
    // Code that opens a compute pass on this encoder gets null, and nothing is logged.
    ComputePassEncoder* BeginComputePass(core::StringView) override { return nullptr; }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override
    {
        if (refuseBundles)
            return nullptr;
        bundles.push_back(std::make_unique<CountingBundleEncoder>(desc));
        return bundles.back().get();
    }
    RHI_COMMAND_ENCODER_RECORDING(FRAME_TEST_IGNORE)
    CommandBuffer* Finish() override { return nullptr; }

    std::vector<std::string> log;
    std::vector<RenderPassDesc> passes;
    std::deque<std::unique_ptr<CountingBundleEncoder>> bundles;
    bool refuseBundles = false;

private:
    // The pass holds a reference to this encoder, so the encoder has to stay at its address while
    // a pass is being recorded.
    Pass m_pass{*this};
};
#undef FRAME_TEST_IGNORE
#pragma GCC diagnostic pop

// Counts what it created and has not destroyed yet, by kind; with `countingPools` its command
// pools are CountingPools (kept in `pools`).
class CountingDevice final : public null::NullDevice
{
public:
    explicit CountingDevice(core::IAllocator& allocator = core::DefaultAllocator()) : NullDevice(allocator) {}

    int CreateBuffer(const BufferDesc& desc, Buffer*& out) override
    {
        // Fails before the null device is asked, so neither buffer counter moves.
        if (refuseBuffers)
        {
            out = nullptr;
            return kStatusOutOfMemory;
        }
        const int status = NullDevice::CreateBuffer(desc, out);
        if (status == kStatusOk)
        {
            // liveBuffers falls again on destruction while buffersCreated only grows: three
            // creations and one destruction read 2 and 3. A buffer that was dropped and made anew
            // therefore shows in the second number even when the first is unchanged.
            ++liveBuffers;
            ++buffersCreated;
        }
        return status;
    }
    void DestroyBuffer(Buffer*& buffer) override
    {
        // Looked at before the base call, which gets the pointer by reference and may change it.
        // Destroying null must not lower the count. The other Destroy methods keep the same order.
        if (buffer)
            --liveBuffers;
        NullDevice::DestroyBuffer(buffer);
    }
    int CreateTexture(const TextureDesc& desc, Texture*& out) override
    {
        const int status = NullDevice::CreateTexture(desc, out);
        // The comparison adds 1 on success and 0 otherwise, so a failed creation stays out of the
        // count.
        liveTextures += status == kStatusOk;
        return status;
    }
    void DestroyTexture(Texture*& texture) override
    {
        if (texture)
            --liveTextures;
        NullDevice::DestroyTexture(texture);
    }
    int CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out) override
    {
        const int status = NullDevice::CreateTextureView(texture, desc, out);
        liveViews += status == kStatusOk;
        return status;
    }
    void DestroyTextureView(TextureView*& view) override
    {
        if (view)
            --liveViews;
        NullDevice::DestroyTextureView(view);
    }
    int CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out) override
    {
        const int status = NullDevice::CreateBindGroup(desc, out);
        liveGroups += status == kStatusOk;
        return status;
    }
    void DestroyBindGroup(BindGroup*& group) override
    {
        if (group)
            --liveGroups;
        NullDevice::DestroyBindGroup(group);
    }
    int CreateSampler(const SamplerDesc& desc, Sampler*& out) override
    {
        const int status = NullDevice::CreateSampler(desc, out);
        liveSamplers += status == kStatusOk;
        return status;
    }
    void DestroySampler(Sampler*& sampler) override
    {
        if (sampler)
            --liveSamplers;
        NullDevice::DestroySampler(sampler);
    }
    int CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline*& out) override
    {
        const int status = NullDevice::CreateRenderPipeline(desc, out);
        livePipelines += status == kStatusOk;
        return status;
    }
    void DestroyRenderPipeline(RenderPipeline*& pipeline) override
    {
        if (pipeline)
            --livePipelines;
        NullDevice::DestroyRenderPipeline(pipeline);
    }
    int CreateCommandPool(QueueType type, CommandPool*& out) override
    {
        // Zero means the grants are used up. With poolsLeft set to 2, the first two calls take it
        // to 1 and then 0, and the third ends here with livePools unchanged.
        if (poolsLeft == 0)
        {
            out = nullptr;
            return kStatusOutOfMemory;
        }
        // A negative value is left alone and so never reaches zero. The grant is taken before the
        // pool is made, so a creation that the null device fails uses one up too.
        if (poolsLeft > 0)
            --poolsLeft;
        if (countingPools)
        {
            // Made with the device's own allocator, because the pool later goes back through
            // NullDevice::DestroyCommandPool like one the null device made itself. The queue type
            // plays no part here.
            CountingPool* pool = Allocator().New<CountingPool>();
            pools.push_back(pool);
            out = pool;
            ++livePools;
            return kStatusOk;
        }
        const int status = NullDevice::CreateCommandPool(type, out);
        livePools += status == kStatusOk;
        return status;
    }
    void DestroyCommandPool(CommandPool*& pool) override
    {
        if (pool)
        {
            --livePools;
            // The slot is set to null and not erased, so pools[i] stays the i-th counting pool
            // made. This has to come before the base call, while `pool` still holds the address to
            // compare with.
            for (CountingPool*& known : pools)
                if (known == pool)
                    known = nullptr;
        }
        NullDevice::DestroyCommandPool(pool);
    }

    // Command pools are not in the sum, so a result of 0 says nothing about them; livePools has to
    // be checked beside it.
    int Live() const { return liveBuffers + liveTextures + liveViews + liveGroups + liveSamplers + livePipelines; }

    int liveBuffers = 0;
    int buffersCreated = 0;
    int liveTextures = 0;
    int liveViews = 0;
    int liveGroups = 0;
    int liveSamplers = 0;
    int livePipelines = 0;
    int livePools = 0;
    bool refuseBuffers = false;
    int poolsLeft = -1; // command pools still granted; negative: no limit
    bool countingPools = false;
    std::vector<CountingPool*> pools; // null once destroyed
};

// Keeps the last five decimal digits of the address: 1234567 becomes "p34567" and 0x1000 becomes
// "p4096". Leading zeros are lost, and addresses a multiple of 100000 apart give the same text, so
// it serves for comparing with an expected pointer and not as a unique id.
inline std::string Ptr(const void* p)
{
    return p ? "p" + std::to_string(reinterpret_cast<uintptr_t>(p) % 100000) : "null";
}

// Logs "Name(arg,arg,...)" for every call, pointers through Ptr.
class LoggingRenderEncoder : public RenderCommandEncoder
{
public:
    void SetPipeline(RenderPipeline* pipeline) override { calls.push_back("SetPipeline(" + Ptr(pipeline) + ")"); }
    void SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> offsets) override
    {
        // Group null at index 1 with offsets 256 and 512 gives "SetBindGroup(1,null,[256,512])";
        // without offsets the brackets stay empty.
        std::string text = "SetBindGroup(" + std::to_string(index) + "," + Ptr(group) + ",[";
        for (uint64_t i = 0; i < offsets.Size(); ++i)
            text += (i ? "," : "") + std::to_string(offsets[i]);
        calls.push_back(text + "])");
    }
    // The stages and the pushed bytes are left out, so two pushes of the same range with different
    // contents give the same line.
    void SetPushConstants(ShaderStage, uint32_t offset, uint32_t size, const void*) override
    {
        calls.push_back("SetPushConstants(" + std::to_string(offset) + "," + std::to_string(size) + ")");
    }
    void SetVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset) override
    {
        calls.push_back("SetVertexBuffer(" + std::to_string(slot) + "," + Ptr(buffer) + "," + std::to_string(offset) +
                        ")");
    }
    void SetIndexBuffer(Buffer* buffer, IndexFormat format, uint64_t offset) override
    {
        // The format is logged as the number of its enumerator, so an expected line needs the same
        // cast.
        calls.push_back("SetIndexBuffer(" + Ptr(buffer) + "," + std::to_string(uint32_t(format)) + "," +
                        std::to_string(offset) + ")");
    }
    void Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) override
    {
        calls.push_back("Draw(" + std::to_string(vertexCount) + "," + std::to_string(instanceCount) + "," +
                        std::to_string(firstVertex) + "," + std::to_string(firstInstance) + ")");
    }
    void DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                     uint32_t firstInstance) override
    {
        calls.push_back("DrawIndexed(" + std::to_string(indexCount) + "," + std::to_string(instanceCount) + "," +
                        std::to_string(firstIndex) + "," + std::to_string(baseVertex) + "," +
                        std::to_string(firstInstance) + ")");
    }
    // Both indirect draws log their bare name, without parentheses or arguments.
    void DrawIndirect(Buffer*, uint64_t, uint32_t, uint32_t) override { calls.push_back("DrawIndirect"); }
    void DrawIndexedIndirect(Buffer*, uint64_t, uint32_t, uint32_t) override
    {
        calls.push_back("DrawIndexedIndirect");
    }

    std::vector<std::string> calls;
};

// Appends `drawsPerItem` resolved draws per item of each run it is given (pipeline and index buffer
// set to fixed dummy addresses unless given), and logs "Resolve:<count>" per call and the
// per-frame notifications by name.
class TestRenderer final : public Renderer
{
public:
    // The span points into the member array: a test may change the values, but there are always
    // three of them.
    core::Span<const uint16_t> SupportedCategories() const override { return {categories, 3}; }
    void PrepareFrame(uint32_t drawCount, uint32_t frameIndex) override
    {
        log.push_back("PrepareFrame:" + std::to_string(drawCount) + ":" + std::to_string(frameIndex));
    }
    void Resolve(const RenderRecordContext& context, core::Span<const DrawItem> items,
                 core::Array<ResolvedDraw>& out) override
    {
        log.push_back("Resolve:" + std::to_string(items.Size()));
        contexts.push_back(context);
        Append(items, out);
    }
    void ResolveDepthOnly(const RenderRecordContext& context, core::Span<const DrawItem> items,
                          core::Array<ResolvedDraw>& out) override
    {
        log.push_back("ResolveDepthOnly:" + std::to_string(items.Size()));
        contexts.push_back(context);
        // Without depthDraws the call is still logged and its context kept, but no draw is added.
        // pickDraws works the same way for the pick ids.
        if (depthDraws)
            Append(items, out);
    }
    void ResolvePickIds(const RenderRecordContext& context, core::Span<const DrawItem> items,
                        core::Array<ResolvedDraw>& out) override
    {
        if (pickDraws)
            Append(items, out);
        log.push_back("ResolvePickIds:" + std::to_string(items.Size()));
        contexts.push_back(context);
    }
    void SetShadowMap(TextureView* view, uint64_t generation) override
    {
        log.push_back("SetShadowMap:" + Ptr(view) + ":" + std::to_string(generation));
    }
    void SetShadowAtlas(TextureView* view, uint64_t generation, uint32_t draws) override
    {
        log.push_back("SetShadowAtlas:" + Ptr(view) + ":" + std::to_string(generation) + ":" + std::to_string(draws));
    }
    void SetCaptureFacePasses(uint32_t passes) override { log.push_back("SetCaptureFacePasses:" + std::to_string(passes)); }
    void SetPickPasses(uint32_t passes) override { log.push_back("SetPickPasses:" + std::to_string(passes)); }
    void SetShadowCasterDraws(uint32_t draws) override { log.push_back("SetShadowCasterDraws:" + std::to_string(draws)); }
    void SetProbes(TextureView* array, Buffer* buffer, uint32_t count) override
    {
        log.push_back("SetProbes:" + Ptr(array) + ":" + Ptr(buffer) + ":" + std::to_string(count));
    }
    void UploadLocalShadows(core::Span<const GpuLocalShadow> shadows, uint32_t frameIndex) override
    {
        log.push_back("UploadLocalShadows:" + std::to_string(shadows.Size()) + ":" + std::to_string(frameIndex));
    }
    void UploadSkinning(const ExtractedScene& scene, CommandEncoder&) override
    {
        log.push_back("UploadSkinning:" + Ptr(&scene));
    }
    void FinishFrame() override { log.push_back("FinishFrame"); }
    bool DrawsWithoutDepth() const override { return withoutDepth; }

    // Adds behind whatever `out` already holds. The contents of the items are not read, only their
    // number: 3 items with drawsPerItem 2 give 6 equal draws.
    void Append(core::Span<const DrawItem> items, core::Array<ResolvedDraw>& out)
    {
        for (uint64_t i = 0; i < items.Size(); ++i)
            for (uint32_t k = 0; k < drawsPerItem; ++k)
            {
                // Works on a copy, so the dummy values below never get into `draw` itself.
                ResolvedDraw resolved = draw;
                // The dummy addresses only make the pointers non-null. They may be compared or
                // logged, where Ptr shows them as p4096 and p8192, but never followed.
                if (!resolved.pipeline)
                    resolved.pipeline = reinterpret_cast<RenderPipeline*>(uintptr_t(0x1000));
                if (!resolved.indexBuffer)
                    resolved.indexBuffer = reinterpret_cast<Buffer*>(uintptr_t(0x2000));
                out.PushBack(resolved);
            }
    }
    // Resolve calls only, in order.
    std::vector<std::string> Resolves() const
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. It takes the depth-only and pick-id calls along with the plain ones.
        for (const std::string& line : log)
            if (line.rfind("Resolve", 0) == 0)
                out.push_back(line);
        return out;
    }

    uint16_t categories[3] = {0, 1, 2};
    uint32_t drawsPerItem = 1;
    bool depthDraws = false;
    bool pickDraws = false;
    bool withoutDepth = false;
    ResolvedDraw draw;
    std::vector<std::string> log;
    // Each of the three resolve methods adds one context and one log line, so contexts[i] goes
    // with Resolves()[i].
    std::vector<RenderRecordContext> contexts;
};

} // namespace foundation::render::test
