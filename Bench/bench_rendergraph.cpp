// One steady-state render graph frame of 40 passes over 60 resources (render, compute and copy
// passes; transient textures, two imports, one ping-pong pair): declared, compiled and recorded
// into a recording encoder on the null device, against the floor of the same encoder calls
// replayed from a precomputed flat list. The graph's allocator and the global operator new count
// what a frame allocates once the pool is warm. On the Vulkan device (lavapipe in CI): ten passes,
// each clearing a 64 x 64 target after sampling the previous one, recorded through the graph and
// the backend against the same barriers and passes in raw Vulkan calls; each frame is submitted
// and waited for on both sides.
#define BENCH_COUNT_GLOBAL_NEW
#include "AllocationCount.h"

#include "Foundation/RenderGraph/RenderGraph.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiVulkan/CommandFunctions.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"

#include "RawVulkanRecorder.h"
#include "VulkanBenchDevice.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

namespace core = foundation::core;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;
using namespace foundation::rhi; // the recording macros name the rhi types unqualified

using bench::CountingAllocator;
using bench::g_news;

// Counts what it is asked to record; the calls cost what a thin backend's bookkeeping would.
class CountingEncoder final : public rhi::CommandEncoder
{
public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// The generated override touches whatever member named calls is in scope, so the encoder, Render
// and Compute each keep a separate tally from the one macro. Parameters are accepted and dropped,
// and args stays unused because the recording lists expand with three arguments.
#define BENCH_COUNT(name, params, args) \
    void name params override { ++calls; }
    class Render final : public rhi::RenderPassEncoder
    {
    public:
        RHI_RENDER_COMMAND_RECORDING(BENCH_COUNT)
        RHI_RENDER_PASS_RECORDING(BENCH_COUNT)
        uint64_t calls = 0;
    };
    class Compute final : public rhi::ComputePassEncoder
    {
    public:
        RHI_COMPUTE_PASS_RECORDING(BENCH_COUNT)
        uint64_t calls = 0;
    };
    // Adds the number of colour attachments instead of one, so a pass with two targets counts 2
    // and a pass with none counts 0. The returned pointer is to a member, which lives as long as
    // this encoder: beginning a pass allocates nothing, and successive passes add to the same
    // Render tally.
    rhi::RenderPassEncoder* BeginRenderPass(const rhi::RenderPassDesc& desc) override
    {
        calls += desc.colorAttachmentCount;
        return &render;
    }
    rhi::ComputePassEncoder* BeginComputePass(core::StringView) override
    {
        ++calls;
        return &compute;
    }
    // Bundles have no recorder here; the frames in this benchmark do not ask for one, and a caller
    // that did would get null.
    rhi::RenderBundleEncoder* CreateRenderBundleEncoder(const rhi::RenderBundleDesc&) override { return nullptr; }
    // Counts single barriers, not calls: a group of three textures and one buffer adds 4, and an
    // empty group adds 0.
    void Barrier(const rhi::BarrierGroup& group) override { calls += group.textures.Size() + group.buffers.Size(); }
    BENCH_COUNT(CopyBufferToBuffer, (rhi::Buffer * a, uint64_t b, rhi::Buffer* c, uint64_t d, uint64_t e), ())
    BENCH_COUNT(CopyBufferToTexture, (rhi::Buffer * a, rhi::Texture* b, const rhi::BufferTextureCopyRegion& c), ())
    BENCH_COUNT(CopyTextureToBuffer, (rhi::Texture * a, rhi::Buffer* b, const rhi::BufferTextureCopyRegion& c), ())
    BENCH_COUNT(CopyTextureToTexture, (rhi::Texture * a, rhi::Texture* b, const rhi::TextureCopyRegion& c), ())
    BENCH_COUNT(Blit, (rhi::Texture * a, rhi::Texture* b), ())
    BENCH_COUNT(GenerateMipmaps, (rhi::Texture * a), ())
    BENCH_COUNT(ResolveTexture, (rhi::Texture * a, rhi::Texture* b), ())
    BENCH_COUNT(ResetQuerySet, (rhi::QuerySet * a, uint32_t b, uint32_t c), ())
    BENCH_COUNT(WriteTimestamp, (rhi::QuerySet * a, uint32_t b), ())
    BENCH_COUNT(ResolveQuerySet, (rhi::QuerySet * a, uint32_t b, uint32_t c, rhi::Buffer* d, uint64_t e), ())
    BENCH_COUNT(BeginDebugLabel, (core::StringView a, float b, float c, float d, float e), ())
    BENCH_COUNT(EndDebugLabel, (), ())
    BENCH_COUNT(InsertDebugLabel, (core::StringView a, float b, float c, float d, float e), ())
    rhi::CommandBuffer* Finish() override { return nullptr; }
#undef BENCH_COUNT
#pragma GCC diagnostic pop

    // Sums the three separate tallies. Nothing resets them, so the result covers the encoder's
    // whole life and a per-frame figure must divide by every frame recorded on it.
    uint64_t Total() const noexcept { return calls + render.calls + compute.calls; }

    uint64_t calls = 0;
    Render render;
    Compute compute;
};

constexpr int kPasses = 40;
// 56 transients plus the back buffer, the storage buffer and the two history textures make the 60
// resources of the frame.
constexpr int kTransients = 56;

// The caller's objects the frame imports: a back buffer, a storage buffer and a history pair.
struct Scene
{
    // The views below store addresses of textures in this same object, and the graph is handed
    // pointers to them as well, so a Scene has to stay where it was constructed while either is in
    // use.
    rhi::null::NullTexture backBuffer;
    rhi::null::NullTextureView backView;
    rhi::null::NullBuffer storage;
    rhi::null::NullTexture history[2];
    rhi::null::NullTextureView historyViews[2];

    Scene()
    {
        backBuffer.desc.width = 1920;
        backBuffer.desc.height = 1080;
        backView.texture = &backBuffer;
        for (int i = 0; i < 2; ++i)
        {
            history[i].desc.width = 1920;
            history[i].desc.height = 1080;
            historyViews[i].texture = &history[i];
        }
    }
};

// Cycling 4 formats against 3 sizes gives 12 distinct descriptions before they repeat: i = 5
// yields RGBA16Float at Quarter, and i = 12 yields the same as i = 0. The 56 transients therefore
// include several of each description.
rg::RGTextureDesc TransientDesc(int i)
{
    static const rhi::TextureFormat formats[] = {rhi::TextureFormat::RGBA8Unorm, rhi::TextureFormat::RGBA16Float,
                                                 rhi::TextureFormat::R32Float, rhi::TextureFormat::Depth32Float};
    static const rg::SizeMode modes[] = {rg::SizeMode::Full, rg::SizeMode::Half, rg::SizeMode::Quarter};
    return {formats[i % 4], modes[i % 3]};
}

// 40 passes in a chain of dependencies: render passes draw into one or two transients and read
// earlier ones, every fifth pass is a compute pass (storage write) and every seventh a copy; the
// history pair is read first and written last, the back buffer is the final target.
void DeclareFrame(rg::RenderGraph& graph, Scene& scene, rg::RGHandle history, int frame)
{
    graph.BeginFrame(frame);
    // Transient and import handles are made anew for each frame; the history handle alone comes
    // from outside, because it is registered once and outlives the frame.
    rg::RGHandle t[kTransients];
    for (int i = 0; i < kTransients; ++i)
        t[i] = graph.CreateTransient(u8"transient", TransientDesc(i));
    const rg::RGHandle back = graph.ImportTarget(u8"back", &scene.backBuffer, &scene.backView,
                                                 rhi::ResourceState::Present, rhi::ResourceState::Undefined);
    const rg::RGHandle storage = graph.ImportBuffer(u8"storage", &scene.storage);
    // Covers passes 0 to 38; the present pass after the loop is the fortieth. The compute test
    // comes first, so p = 34, which meets both conditions, is a compute pass. That gives 7 compute
    // passes, 4 copies and 28 render passes here, 29 with present.
    for (int p = 0; p < kPasses - 1; ++p)
    {
        // Stepping by 3 leaves room for the second target at index + 1. Since 3 and 56 share no
        // factor, the 39 passes write 39 different first targets: p = 18 writes t[54] and p = 19
        // wraps round to t[1].
        const rg::RGHandle out = t[(p * 3) % kTransients];
        // Takes the previous pass's first output, which is what chains the passes: p = 1 reads
        // t[0] and p = 19 reads t[54]. Pass 0 has no predecessor and reads the history texture.
        const rg::RGHandle in = p == 0 ? history : t[((p - 1) * 3) % kTransients];
        if (p % 5 == 4)
            graph.AddComputePass(u8"compute", [&](rg::PassBuilder& b) {
                b.ReadTexture(in).WriteStorage(out).ReadWriteStorage(storage).NeverCull().SetComputeExecute(
                    [](rhi::ComputePassEncoder& c) { c.Dispatch(8, 8, 1); });
            });
        else if (p % 7 == 6)
            graph.AddPass(u8"copy", rg::RGPassType::Copy, [&](rg::PassBuilder& b) {
                // The null arguments are harmless only because CountingEncoder::Blit never looks
                // at them; recording this frame into a real backend would need actual textures.
                b.CopySrc(in).CopyDst(out).NeverCull().SetCopyExecute([](rhi::CommandEncoder& e) { e.Blit(nullptr, nullptr); });
            });
        else
            graph.AddPass(u8"render", rg::RGPassType::Render, [&](rg::PassBuilder& b) {
                // The setup lambda borrows p, in and out by reference, so it has to run before
                // this iteration ends. The inner execute lambdas run later, from Execute, when
                // those locals are gone, and for that reason capture nothing.
                b.ReadTexture(in).SetColorTarget(0, out).SetColorTarget(1, t[(p * 3 + 1) % kTransients]).NeverCull();
                b.SetExecute([](rhi::RenderPassEncoder& r) { r.Draw(3, 1, 0, 0); });
            });
    }
    // Reads the output of the last loop pass: (40 - 2) * 3 = 114, and 114 % 56 = 2, so t[2].
    // Reading storage also ties the compute passes' buffer writes to the final pass. If kPasses or
    // the step of 3 changes, this index has to follow the formula in the loop.
    graph.AddPass(u8"present", rg::RGPassType::Render, [&](rg::PassBuilder& b) {
        b.ReadTexture(t[((kPasses - 2) * 3) % kTransients]).ReadBuffer(storage).SetColorTarget(0, back);
        b.SetColorTarget(1, history).SetExecute([](rhi::RenderPassEncoder& r) { r.Draw(3, 1, 0, 0); });
    });
}

struct Fixture
{
    // Declared ahead of the graph so that it is destroyed after it. The graph is the one object
    // here given this allocator; the device uses the default one, so device requests do not enter
    // this count.
    CountingAllocator allocator;
    rhi::null::NullDevice device{core::DefaultAllocator()};
    Scene scene;
    rg::RenderGraph graph{allocator, &device, {2}};
    rg::RGHandle history;
    CountingEncoder encoder;
    int frame = 0;

    Fixture()
    {
        // One handle stands for both textures. Registration happens once, before the first frame,
        // and the handle is then passed to every DeclareFrame and SwapPingPong.
        history = graph.RegisterPersistentPingPong(u8"history", &scene.history[0], &scene.history[1],
                                                   &scene.historyViews[0], &scene.historyViews[1]);
    }
    // The swap waits until Execute has recorded the passes that use the pair, so the roles change
    // between frames and not in the middle of one.
    void Frame()
    {
        DeclareFrame(graph, scene, history, frame++);
        graph.Execute(&encoder);
        graph.SwapPingPong(history);
        graph.EndFrame();
    }
};

void RenderGraphFrame40(benchmark::State& state)
{
    Fixture f;
    // These frames let the graph's pool and containers reach their steady size; both allocation
    // counts are sampled only afterwards, so first-use allocations stay out of the result.
    for (int warm = 0; warm < 8; ++warm)
        f.Frame();
    const uint64_t allocationsBefore = f.allocator.allocations;
    const uint64_t newsBefore = g_news.load();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        f.Frame();
        ++frames;
    }
    // Adds the growth of the graph's allocator to the growth of the process-wide operator new
    // count. The right side is evaluated before counters inserts its entry, so that insertion is
    // not counted. A run with no iterations divides by 1 and not by 0.
    state.counters["allocations_per_frame"] =
        double(f.allocator.allocations - allocationsBefore + (g_news.load() - newsBefore)) / double(frames ? frames : 1);
    // The encoder has been counting since the first warm-up frame, so the divisor is f.frame,
    // which includes those 8, and not frames. After 100 timed iterations it is 108.
    state.counters["encoder_calls_per_frame"] = double(f.encoder.Total()) / double(f.frame);
}
BENCHMARK(RenderGraphFrame40)->Name("RenderGraph/Frame40");

// The floor: the encoder calls one graph frame made, captured once and replayed as a flat list.
struct FlatCall
{
    enum Kind : uint8_t
    {
        Label,
        EndLabel,
        Barrier,
        BeginRender,
        Viewport,
        Scissor,
        Draw,
        EndRender,
        BeginCompute,
        Dispatch,
        EndCompute,
        Copy,
    } kind;
    // Stays 0 for every kind other than Barrier and BeginRender.
    uint32_t count = 0; // barriers in the group, colour attachments
};

void FlatFrame40(benchmark::State& state)
{
    // Built from the graph's own recording so both sides ask the same of the encoder.
    Fixture f;
    for (int warm = 0; warm < 4; ++warm)
        f.Frame();
    std::vector<FlatCall> calls;
    std::vector<rhi::TextureBarrier> barriers;
    // Holds, for each pass, the index of its first entry in barriers. Indices are used because
    // barriers still grows while the list is built, and a pointer taken then could be left
    // dangling by a reallocation.
    std::vector<uint32_t> barrierStart;
    {
        rg::RenderGraph& graph = f.graph;
        DeclareFrame(graph, f.scene, f.history, f.frame++);
        (void)graph.Execute(nullptr);
        // Read between Execute and EndFrame, while this frame's order and passes are still in
        // place. Each entry is an index into Passes(), so the flat list follows execution order,
        // not declaration order.
        for (const int32_t p : graph.ExecutionOrder())
        {
            const rg::RenderGraphPass& pass = *graph.Passes()[uint64_t(p)];
            calls.push_back({FlatCall::Label});
            barrierStart.push_back(uint32_t(barriers.size()));
            // The new entries are default barriers, enough because the counting encoder looks at a
            // group's size and not its contents. A pass with one access and two colour targets
            // appends 3 entries and records a count of 3.
            barriers.resize(barriers.size() + pass.accesses.Size() + pass.colorTargets.Size());
            calls.push_back({FlatCall::Barrier, uint32_t(pass.accesses.Size() + pass.colorTargets.Size())});
            if (pass.type == rg::RGPassType::Render)
            {
                // A render pass becomes 8 list entries with its label and barrier, a compute pass
                // 6 and a copy 4. With all 40 passes in the order that is 29 * 8 + 7 * 6 + 4 * 4 =
                // 290 entries.
                calls.push_back({FlatCall::BeginRender, uint32_t(pass.colorTargets.Size())});
                calls.push_back({FlatCall::Viewport});
                calls.push_back({FlatCall::Scissor});
                calls.push_back({FlatCall::Draw});
                calls.push_back({FlatCall::EndRender});
            }
            else if (pass.type == rg::RGPassType::Compute)
            {
                calls.push_back({FlatCall::BeginCompute});
                calls.push_back({FlatCall::Dispatch});
                calls.push_back({FlatCall::EndCompute});
            }
            else
                calls.push_back({FlatCall::Copy});
            calls.push_back({FlatCall::EndLabel});
        }
        graph.Execute(&f.encoder);
        graph.EndFrame();
    }
    // A separate encoder, so that the frames recorded while building the list do not appear in the
    // total of the replay.
    CountingEncoder encoder;
    rhi::RenderPassDesc desc;
    for (auto _ : state)
    {
        // Restarts at 0 for each replayed frame. One barrierStart entry was pushed for each
        // Barrier call, in the same order, so the n-th Barrier met in the list belongs to
        // barrierStart[n].
        uint64_t barrier = 0;
        // Both pointers are null until a Begin entry sets them; the list builder puts each Begin
        // ahead of the calls that dereference them.
        rhi::RenderPassEncoder* render = nullptr;
        rhi::ComputePassEncoder* compute = nullptr;
        for (const FlatCall& call : calls)
            switch (call.kind)
            {
            case FlatCall::Label: encoder.BeginDebugLabel(u8"pass", 0, 0, 0, 1); break;
            case FlatCall::EndLabel: encoder.EndDebugLabel(); break;
            case FlatCall::Barrier:
            {
                rhi::BarrierGroup group;
                // Points into the vector without copying. barriers is no longer resized once the
                // timed loop starts, so the address holds.
                group.textures = {barriers.data() + barrierStart[barrier++], call.count};
                encoder.Barrier(group);
                break;
            }
            case FlatCall::BeginRender:
                desc.colorAttachmentCount = call.count;
                render = encoder.BeginRenderPass(desc);
                break;
            case FlatCall::Viewport: render->SetViewport(0, 0, 1920, 1080, 0, 1); break;
            case FlatCall::Scissor: render->SetScissor(0, 0, 1920, 1080); break;
            case FlatCall::Draw: render->Draw(3, 1, 0, 0); break;
            case FlatCall::EndRender: render->End(); break;
            case FlatCall::BeginCompute: compute = encoder.BeginComputePass(u8"pass"); break;
            case FlatCall::Dispatch: compute->Dispatch(8, 8, 1); break;
            case FlatCall::EndCompute: compute->End(); break;
            case FlatCall::Copy: encoder.Blit(nullptr, nullptr); break;
            }
        // Makes the tally an observed result, so the compiler cannot drop the replayed calls as
        // dead work.
        benchmark::DoNotOptimize(encoder.Total());
    }
}
BENCHMARK(FlatFrame40)->Name("Flat/Frame40");


// ---- Vulkan -----------------------------------------------------------------------------------------

constexpr int kVulkanPasses = 10;
constexpr uint32_t kVulkanSide = 64;

struct VulkanScene
{
    rhi::Backend* backend = nullptr;
    rhi::vulkan::VkDeviceImpl* device = nullptr;
    rhi::vulkan::VkQueueImpl* queue = nullptr;
    // Null from the start, because the destructor walks all ten slots even when creation stopped
    // part of the way.
    rhi::Texture* textures[kVulkanPasses] = {};
    rhi::TextureView* views[kVulkanPasses] = {};
    bool ok = false;

    VulkanScene()
    {
        device = CreateBenchDevice(backend);
        // Leaves ok false, which both Vulkan benchmarks check. The backend may already be set at
        // this point, hence its own test in the destructor.
        if (!device)
            return;
        queue = static_cast<rhi::vulkan::VkQueueImpl*>(device->GetQueue(rhi::QueueType::Graphics, 0));
        ok = true;
        for (int i = 0; i < kVulkanPasses; ++i)
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget(rhi::TextureFormat::RGBA8Unorm, kVulkanSide, kVulkanSide);
            // Each target is also sampled by the following pass, which an image created for
            // rendering alone would not allow.
            desc.usage = desc.usage | rhi::TextureUsage::Sampled;
            // Zero means success. Once one creation fails, ok short-circuits the rest, so later
            // slots stay null and the scene is reported unusable.
            ok = ok && device->CreateTexture(desc, textures[i]) == 0 &&
                 device->CreateTextureView(textures[i], rhi::TextureViewDesc{}, views[i]) == 0;
        }
    }
    ~VulkanScene()
    {
        if (device)
        {
            // Teardown runs from dependent to owner: the queue drains first, then each view goes
            // before its texture, the textures before the device and the device before the
            // backend.
            device->WaitIdle();
            for (int i = 0; i < kVulkanPasses; ++i)
            {
                device->DestroyTextureView(views[i]);
                device->DestroyTexture(textures[i]);
            }
            device->Destroy();
        }
        if (backend)
            backend->Destroy();
    }
};

VulkanScene& TheVulkanScene()
{
    // Built on first use, so a run filtered to the CPU benchmarks creates no Vulkan device. Both
    // Vulkan benchmarks share it and therefore render to the same images.
    static VulkanScene scene;
    return scene;
}

// The caller's ten targets, imported: each pass samples the previous one and clears its own.
void RenderGraphFrame10Vulkan(benchmark::State& state)
{
    VulkanScene& s = TheVulkanScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    rhi::CommandPool* pool = nullptr;
    s.device->CreateCommandPool(rhi::QueueType::Graphics, pool);
    rhi::Fence* fence = nullptr;
    s.device->CreateFence(0, fence);
    // Serves as frame number and fence value. The fence starts at 0 and the submit increments
    // first, so frame 0 signals and waits for 1; the value must keep rising, since a wait on one
    // already reached returns at once.
    uint64_t value = 0;
    {
        // The inner scope destroys the graph after WaitIdle but before the fence and the pool are
        // released.
        rg::RenderGraph graph(core::DefaultAllocator(), s.device, {1});
        for (auto _ : state)
        {
            // Allowed because the previous iteration waited on the fence, so no command buffer
            // from this pool is still executing. Creating and destroying the encoder also falls
            // inside the measured time.
            pool->Reset();
            rhi::CommandEncoder* encoder = nullptr;
            pool->CreateEncoder(encoder);
            graph.BeginFrame(int(value));
            rg::RGHandle targets[kVulkanPasses];
            for (int i = 0; i < kVulkanPasses; ++i)
                targets[i] = graph.ImportTarget(u8"target", s.textures[i], s.views[i], rhi::ResourceState::ShaderRead,
                                                rhi::ResourceState::Undefined);
            for (int i = 0; i < kVulkanPasses; ++i)
                graph.AddPass(u8"pass", rg::RGPassType::Render, [&](rg::PassBuilder& b) {
                    if (i > 0)
                        b.ReadTexture(targets[i - 1]);
                    // The empty body leaves just the pass itself, its barriers and the graph's own
                    // work to be measured.
                    b.SetColorTarget(0, targets[i]).SetExecute([](rhi::RenderPassEncoder&) {});
                });
            graph.Execute(encoder);
            graph.EndFrame();
            rhi::CommandBuffer* commands = encoder->Finish();
            s.queue->Submit(rhi::Span<rhi::CommandBuffer* const>(&commands, 1), fence, ++value);
            fence->Wait(value, rhi::kNoTimeout);
            pool->DestroyEncoder(encoder);
        }
        s.device->WaitIdle();
    }
    s.device->DestroyFence(fence);
    s.device->DestroyCommandPool(pool);
}
BENCHMARK(RenderGraphFrame10Vulkan)->Name("RenderGraph/Frame10Vulkan")->Unit(benchmark::kMicrosecond);

VkImageMemoryBarrier2 ImageBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 srcStage,
                                   VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess)
{
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = srcStage;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStage;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Ignored on both sides means no queue ownership transfer; the range below covers one mip
    // level and one array layer, which is all these targets have.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return barrier;
}

// The same frame by hand: per pass one barrier group (the previous target to shader reads, this
// one to colour output), a cleared dynamic-rendering pass with viewport and scissor, and at the
// end the last target to shader reads.
void RawVulkanFrame10(benchmark::State& state)
{
    VulkanScene& s = TheVulkanScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    RawVulkanRecorder recorder(*s.device, *s.queue);
    const rhi::vulkan::VkCommandFunctions& vk = recorder.vk;
    const VkCommandBuffer cb = recorder.cb;
    VkImage images[kVulkanPasses];
    VkImageView views[kVulkanPasses];
    for (int i = 0; i < kVulkanPasses; ++i)
    {
        // The downcasts hold because the scene's textures and views were created by the Vulkan
        // device.
        images[i] = static_cast<rhi::vulkan::VkTextureImpl*>(s.textures[i])->handle();
        views[i] = static_cast<rhi::vulkan::VkTextureViewImpl*>(s.views[i])->handle();
    }
    constexpr VkPipelineStageFlags2 kColour = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
    constexpr VkPipelineStageFlags2 kShaders =
        VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    for (auto _ : state)
    {
        recorder.Begin();
        for (int i = 0; i < kVulkanPasses; ++i)
        {
            // Pass 0 has no previous target and issues one barrier; the other nine issue two in a
            // single call. With the closing barrier that makes 1 + 9 * 2 + 1 = 20 barriers in 11
            // calls.
            VkImageMemoryBarrier2 barriers[2];
            uint32_t count = 0;
            if (i > 0)
                barriers[count++] = ImageBarrier(images[i - 1], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kColour,
                                                 VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, kShaders,
                                                 VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
            // An undefined old layout discards the contents, which is fine as the pass clears
            // them. There is no earlier work to wait for either, since the previous frame was
            // waited on before this one is recorded.
            barriers[count++] = ImageBarrier(images[i], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                             VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, 0, kColour,
                                             VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
            VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
            dependency.imageMemoryBarrierCount = count;
            dependency.pImageMemoryBarriers = barriers;
            vk.CmdPipelineBarrier2(cb, &dependency);
            recorder.BeginColourRendering(views[i], kVulkanSide, kVulkanSide);
            vk.CmdEndRendering(cb);
        }
        // No later pass samples the last target, so the loop never moves it to the shader layout.
        // This barrier does, matching the ShaderRead state the graph benchmark gives its imports.
        const VkImageMemoryBarrier2 last =
            ImageBarrier(images[kVulkanPasses - 1], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kColour, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                         kShaders, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &last;
        vk.CmdPipelineBarrier2(cb, &dependency);
        // Has to finish before the next Begin, because every iteration records into the same
        // command buffer.
        recorder.SubmitAndWait();
    }
}
BENCHMARK(RawVulkanFrame10)->Name("RawVulkan/Frame10")->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main, so it stands outside the anonymous namespace; the BENCHMARK lines above register
// themselves during static initialisation, before main runs.
BENCHMARK_MAIN();
