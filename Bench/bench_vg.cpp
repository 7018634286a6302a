// Recording vector draw lists on the CPU for a 1280 x 720 surface, one Clear ... GetBatch per
// iteration: 10,000 snapped rectangles in 7 colours against a hand loop writing the same 40,000
// vertices and 60,000 indices into reserved arrays; 5,000 anti-aliased rounded rectangles with
// 1-pixel borders against copying the bytes of one precomputed rounded rectangle, translated;
// 20,000 glyphs of Roboto 16 px (200 left-aligned lines of 100 characters) drawn as text against a
// loop asking stb_truetype for the packed quads of the same atlas and writing the same vertices.
//
// Drawn on the GPU (the machine's first Vulkan device, lavapipe in CI) into an offscreen 1280 x 720
// BGRA8 UNORM target with a 24-bit depth, 8-bit stencil buffer, one submission and fence wait per
// frame: VGRenderer/Rects10k and VGRenderer/RoundedRects5k record the same scenes, prepare the
// batch and render it through the RHI. RawVulkan/Rects10k and RawVulkan/RoundedRects5k, the floor:
// the scene's vertex and index bytes, captured once, copied each frame into mapped buffers and
// drawn with the renderer's own solid pipeline (the same SPIR-V) in one indexed draw recorded
// through the device-level entry points. VGRenderer/Glyphs20k and RawVulkan/Glyphs20k: the 20,000
// glyphs of the CPU text case, the floor's one draw textured from the same atlas image.
// "creates" counts device objects made per steady frame.
//
// Filling one large contour of 64,000 vertices, anti-aliased, one Clear ... GetBatch per
// iteration: VG/FillComb64k (16,000 teeth on a bar, simple but far from convex) and
// VG/FillZigzag64k (a zigzag out and one back crossing it at every step) against
// VG/FillCircle64k, a convex contour of the same count. Goal: each within 4x the circle.
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Vg/VGContext.h"
#include "Foundation/VgRenderer/VGRenderer.h"
#include "RawVulkanRecorder.h"
#include "VulkanBenchDevice.h"

#include "ImGuiPeer.h"
#include "RobotoFile.h"

#include <benchmark/benchmark.h>

#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#include <stb_rect_pack.h>
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include <cstdio>
#include <string>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

// The scene area in pixels. Placements keeps its rectangles inside it, and the GPU cases draw onto
// a target of the same size through a projection built from that size, so these two values must
// stay equal to kTargetWidth and kTargetHeight.
constexpr float kWidth = 1280.0f;
constexpr float kHeight = 720.0f;

// Fill colours cycled by index modulo 7. Entry 6, the grey, is also the border colour of the
// rounded rectangles, and entry 0 fills the model that the flat rounded case copies.
const core::Color kColours[7] = {{0.9f, 0.2f, 0.2f, 1}, {0.2f, 0.9f, 0.2f, 1}, {0.2f, 0.2f, 0.9f, 1},
                                 {0.9f, 0.9f, 0.2f, 1}, {0.2f, 0.9f, 0.9f, 1}, {0.9f, 0.2f, 0.9f, 1},
                                 {0.5f, 0.5f, 0.5f, 1}};

// A linear congruential generator with a fixed seed. A fresh instance repeats the same sequence,
// which is what lets separate benchmarks build identical scenes without sharing a list.
struct Lcg
{
    uint32_t state = 12345;
    float Next(float range)
    {
        // The multiplication and addition wrap modulo 2^32, which is well defined for uint32_t and
        // is part of the sequence.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, so the quotient lies in [0, 1) and the result stays
        // below range. The first call turns 12345 into state 87628868, which shifts down to
        // 342300; over 2^24 that is about 0.0204, so a range of 1256 gives about 25.6.
        return float(state >> 8) / float(1u << 24) * range;
    }
};

struct Placed
{
    core::Rectangle rect;
    core::Color colour;
};

// Builds the same list for the same arguments, because the generator restarts at its seed on each
// call. The recording cases and their floors rely on this to work on equal scenes. Rectangles may
// overlap, and w and h must not exceed the surface.
std::vector<Placed> Placements(int count, float w, float h)
{
    std::vector<Placed> out;
    Lcg lcg;
    for (int i = 0; i < count; ++i)
    {
        // Subtracting the size from the range keeps the far edge on the surface, and floor snaps
        // the corner to a whole pixel: with w = 24 the first x is floor(25.6) = 25. x must be
        // drawn before y, since both come from one sequence and swapping them would change the
        // scene.
        const float x = std::floor(lcg.Next(kWidth - w));
        const float y = std::floor(lcg.Next(kHeight - h));
        out.push_back({{x, y, w, h}, kColours[i % 7]});
    }
    return out;
}

// The scene is generated before the timed loop and one context serves all the iterations, so a
// measured frame holds only Clear, 10,000 FillRect calls and GetBatch.
void VG_Record10kRects(benchmark::State& state)
{
    const std::vector<Placed> rects = Placements(10000, 24, 16);
    VGContext ctx;
    auto frame = [&] {
        ctx.Clear();
        for (const Placed& p : rects)
            ctx.FillRect(p.rect, p.colour);
        return ctx.GetBatch().VertexCount();
    };
    frame(); // the batch grows once; measured are steady frames, as the floor's arrays are reserved
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(VG_Record10kRects)->Name("VG/Record10kRects")->Unit(benchmark::kMicrosecond);

// Turns the points into one closed contour; Close adds the edge from the last point back to the
// first. The list must not be empty, because points[0] is read unconditionally.
Path ContourPath(const std::vector<core::Float2>& points)
{
    PathBuilder builder;
    builder.MoveTo(points[0]);
    for (size_t i = 1; i < points.size(); ++i)
        builder.LineTo(points[i]);
    builder.Close();
    Path path;
    builder.ToPath(path);
    return path;
}

// Shared body of the three 64,000-point fills. The path is built once outside the timed loop, so
// the iterations measure filling and not path building; only the point list differs between the
// callers, which keeps their times comparable.
void FillContour(benchmark::State& state, const std::vector<core::Float2>& points)
{
    const Path path = ContourPath(points);
    VGContext ctx;
    auto frame = [&] {
        ctx.Clear();
        ctx.FillPath(path, core::Color{0.2f, 0.4f, 0.8f, 1.0f}, FillRule::NonZero, true);
        return ctx.GetBatch().VertexCount();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
    // This counts the points of the input contour, not the vertices that the fill produced as the
    // counter of the same name does in the renderer cases.
    state.counters["vertices"] = double(points.size());
}

// Traces a comb: along the bottom of the bar, then back from right to left over the teeth. The
// count is 2 + 16000 * 2 + 15999 * 2 = 64000 points, matching the other two contours.
void VG_FillComb64k(benchmark::State& state)
{
    std::vector<core::Float2> p{{0, 0}, {2 * 16000 - 1, 0}};
    // The test runs before the decrement, so the body sees 15999 down to 0 and the loop ends
    // properly although k is unsigned.
    for (uint32_t k = 16000; k-- > 0;)
    {
        p.push_back({float(2 * k + 1), 400});
        p.push_back({float(2 * k), 400});
        // Steps down to the bar at y = 1 and across the gap to the next tooth. For k = 15999 the
        // tooth spans x 31998 to 31999 and the gap leads to 31997. Tooth 0 has no neighbour to its
        // left, and 2 * k - 1 would wrap to a huge unsigned value there; the closing edge from (0,
        // 400) to (0, 0) finishes the outline instead.
        if (k > 0)
        {
            p.push_back({float(2 * k), 1});
            p.push_back({float(2 * k - 1), 1});
        }
    }
    FillContour(state, p);
}
BENCHMARK(VG_FillComb64k)->Name("VG/FillComb64k")->Unit(benchmark::kMillisecond);

// 32,000 points out and 32,000 back make one contour of 64,000. The way out runs (0, 0), (1, 10),
// (2, 0) and so on; the way back starts at (31999.5, 5), goes on to (31998.5, 15) and ends at
// (0.5, 15), from where the path closes to the origin.
void VG_FillZigzag64k(benchmark::State& state)
{
    std::vector<core::Float2> p;
    for (uint32_t i = 0; i < 32000; ++i)
        p.push_back({float(i), i % 2 ? 10.0f : 0.0f});
    for (uint32_t i = 32000; i-- > 0;)
        p.push_back({float(i) + 0.5f, i % 2 ? 5.0f : 15.0f});
    FillContour(state, p);
}
BENCHMARK(VG_FillZigzag64k)->Name("VG/FillZigzag64k")->Unit(benchmark::kMillisecond);

// The convex reference for the comb and the zigzag. With radius 15000 the circumference is about
// 94,248, so the 64,000 edges are each about 1.47 units long.
void VG_FillCircle64k(benchmark::State& state)
{
    std::vector<core::Float2> p;
    for (uint32_t i = 0; i < 64000; ++i)
    {
        // The angle is kept in double because neighbouring points differ by only about 0.0001
        // radians; narrowing to float happens once, on the finished coordinate.
        const double a = 2.0 * 3.14159265358979 * i / 64000.0;
        p.push_back({float(16000 + 15000 * std::cos(a)), float(16000 + 15000 * std::sin(a))});
    }
    FillContour(state, p);
}
BENCHMARK(VG_FillCircle64k)->Name("VG/FillCircle64k")->Unit(benchmark::kMillisecond);

// Writes by hand the quads for the list that VG_Record10kRects records, since Placements gets the
// same arguments.
void Flat_Write10kQuads(benchmark::State& state)
{
    const std::vector<Placed> rects = Placements(10000, 24, 16);
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    // Four vertices and six indices for each of 10,000 rectangles, so the pushes below stay within
    // the reserved capacity. Changing the rectangle count means changing both numbers.
    vertices.Reserve(40000);
    indices.Reserve(60000);
    auto frame = [&] {
        vertices.Clear();
        indices.Clear();
        for (const Placed& p : rects)
        {
            // The index of this quad's first vertex must be taken before the four pushes. For the
            // second rectangle it is 4, giving the indices 4, 5, 6, 4, 6, 7: two triangles sharing
            // the diagonal from the first corner to the third.
            const auto first = static_cast<uint32_t>(vertices.Size());
            const float x0 = p.rect.x, y0 = p.rect.y, x1 = x0 + p.rect.width, y1 = y0 + p.rect.height;
            vertices.PushBack(VGVertex{{x0, y0}, {0.5f, 0.5f}, p.colour, 1.0f});
            vertices.PushBack(VGVertex{{x1, y0}, {0.5f, 0.5f}, p.colour, 1.0f});
            vertices.PushBack(VGVertex{{x1, y1}, {0.5f, 0.5f}, p.colour, 1.0f});
            vertices.PushBack(VGVertex{{x0, y1}, {0.5f, 0.5f}, p.colour, 1.0f});
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                indices.PushBack(first + i);
        }
        // Handing the data pointer to DoNotOptimize keeps the compiler from dropping the writes
        // behind it.
        return vertices.Data();
    };
    frame(); // the first pass touches the reserved pages
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(Flat_Write10kQuads)->Name("Flat/Write10kQuads")->Unit(benchmark::kMicrosecond);

// Fill comes before border for each rectangle, so the one-pixel outline lies over the fill. Both
// calls take the same rectangle and the same radius of 6.
void VG_Record5kRoundedRects(benchmark::State& state)
{
    const std::vector<Placed> rects = Placements(5000, 48, 24);
    VGContext ctx;
    auto frame = [&] {
        ctx.Clear();
        for (const Placed& p : rects)
        {
            ctx.FillRoundedRect(p.rect, 6, p.colour);
            ctx.DrawBorderRoundedRect(p.rect, 6, kColours[6], 1);
        }
        return ctx.GetBatch().VertexCount();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(VG_Record5kRoundedRects)->Name("VG/Record5kRoundedRects")->Unit(benchmark::kMicrosecond);

void Flat_Write5kRoundedRects(benchmark::State& state)
{
    const std::vector<Placed> rects = Placements(5000, 48, 24);
    // One rounded rectangle with its border, recorded once at the origin.
    VGContext once;
    // The size, radius and border width must match those in VG_Record5kRoundedRects, or the floor
    // would write a different amount of geometry.
    once.FillRoundedRect({0, 0, 48, 24}, 6, kColours[0]);
    once.DrawBorderRoundedRect({0, 0, 48, 24}, 6, kColours[6], 1);
    // A reference into the batch of `once`, so that context must stay alive and unrecorded for as
    // long as the frames below read from it.
    const VGBatch& model = once.GetBatch();
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    // The model's counts times the number of rectangles is exactly what one frame pushes, so no
    // growth happens while measuring.
    vertices.Reserve(model.VertexCount() * rects.size());
    indices.Reserve(model.IndexCount() * rects.size());
    auto frame = [&] {
        vertices.Clear();
        indices.Clear();
        for (const Placed& p : rects)
        {
            // The model's indices start at 0, so each copy is shifted by the number of vertices
            // already written: with a model of n vertices, the third copy starts at 2n.
            const auto base = static_cast<uint32_t>(vertices.Size());
            for (const VGVertex& v : model.vertices)
            {
                // Only the position changes. Colours stay those of the model, so the copies all
                // have the first fill colour, while the amount of data written does not depend on
                // colour.
                VGVertex moved = v;
                moved.position.x += p.rect.x;
                moved.position.y += p.rect.y;
                vertices.PushBack(moved);
            }
            for (uint32_t i : model.indices)
                indices.PushBack(base + i);
        }
        return vertices.Data();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
    // Vertices of one rounded rectangle with its border, not of the whole frame, which writes
    // 5,000 times as many.
    state.counters["vertices"] = double(model.VertexCount());
}
BENCHMARK(Flat_Write5kRoundedRects)->Name("Flat/Write5kRoundedRects")->Unit(benchmark::kMicrosecond);

// ---- on the GPU ------------------------------------------------------------------------------------

constexpr uint32_t kTargetWidth = 1280;
// Size of the offscreen colour and depth textures, also passed to the renderer and to the
// projection of the floor.
constexpr uint32_t kTargetHeight = 720;
// The GPU cases run a fixed number of iterations instead of letting the library pick one, so a
// renderer case and its floor average over the same number of frames.
constexpr int kGpuFrames = 60;

// One of the record functions passed to both VGRendererFrames and RawVulkanFrames, so both draw
// the same scene. It only adds to the context; clearing is left to the caller. The static list is
// built on the first call, which falls in a warm-up frame or the one-time capture and not in a
// measured frame.
void RecordRects10k(VGContext& ctx)
{
    static const std::vector<Placed> rects = Placements(10000, 24, 16);
    for (const Placed& p : rects)
        ctx.FillRect(p.rect, p.colour);
}

// Records the same 5,000 rectangles, in the same fill and border order, as the CPU rounded case.
void RecordRoundedRects5k(VGContext& ctx)
{
    static const std::vector<Placed> rects = Placements(5000, 48, 24);
    for (const Placed& p : rects)
    {
        ctx.FillRoundedRect(p.rect, 6, p.colour);
        ctx.DrawBorderRoundedRect(p.rect, 6, kColours[6], 1);
    }
}

// The device, the shaders from the cooked pack, the renderer and the offscreen target, shared by
// every GPU case.
struct VgGpuScene
{
    // Sets up in order of dependence: device, shader host, renderer, target, submission objects. A
    // failure returns early and leaves ok false, and the GPU cases test that flag before they use
    // anything else here.
    VgGpuScene()
    {
        device = CreateBenchDevice(backend);
        if (!device)
            return;
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        // The macro must expand to a string literal; it is joined to the u8 prefix at compile
        // time, which makes the whole path a char8_t literal. The path is set before Initialize.
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        if (!host->Initialize(*device, files, shaders::ShaderPackPolicy::Pack))
            return;
        auto get = [&](const char8_t* name, shaders::ShaderStage stage) {
            return host->GetVariant(core::StringView(name), stage, shaders::ShaderFlags::None);
        };
        // The chosen format goes both into the renderer's configuration and into the depth texture
        // below. The two must agree, because a pipeline can only be used with attachments of the
        // formats it was made for.
        stencil = renderer::PickStencilCapableFormat(*device, 1);
        renderer::VGTargetConfig config;
        config.stencilFormat = stencil;
        // Zero means success here. The BGRA8 format and the 1 after it must match the colour
        // texture that the frames render into.
        if (renderer.Initialize(device, get(u8"vg", shaders::ShaderStage::Vertex), get(u8"vg", shaders::ShaderStage::Pixel),
                                rhi::TextureFormat::BGRA8Unorm, 1, get(u8"vg_df", shaders::ShaderStage::Pixel),
                                get(u8"vg_grad_radial", shaders::ShaderStage::Pixel),
                                get(u8"vg_grad_conic", shaders::ShaderStage::Pixel), config,
                                get(u8"vg_shadow", shaders::ShaderStage::Pixel)) != 0)
            return;
        rhi::TextureDesc colourDesc = rhi::TextureDesc::RenderTarget(rhi::TextureFormat::BGRA8Unorm, kTargetWidth, kTargetHeight);
        device->CreateTexture(colourDesc, colour);
        device->CreateTextureView(colour, {}, colourView);
        device->CreateTexture(rhi::TextureDesc::DepthBuffer(stencil, kTargetWidth, kTargetHeight), depth);
        device->CreateTextureView(depth, {}, depthView);
        device->CreateCommandPool(rhi::QueueType::Graphics, pool);
        // The fence starts at 0, the same as fenceValue, so the first submission signals 1.
        device->CreateFence(0, fence);
        queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        ok = colourView && depthView && pool && fence && queue;
    }
    // Tears down in reverse: the GPU must be idle before anything is destroyed, views go before
    // their textures, and the device goes before its backend. The renderer and the host are
    // released here explicitly because member destructors run only after this body, when the
    // device is already gone.
    ~VgGpuScene()
    {
        if (device)
        {
            device->WaitIdle();
            renderer.Dispose();
            device->DestroyFence(fence);
            device->DestroyCommandPool(pool);
            device->DestroyTextureView(depthView);
            device->DestroyTexture(depth);
            device->DestroyTextureView(colourView);
            device->DestroyTexture(colour);
            host.reset();
            device->Destroy();
        }
        if (backend)
            backend->Destroy();
    }

    rhi::Backend* backend = nullptr;
    // Held as the concrete Vulkan type because the cases read createdObjectCount from it and
    // RawVulkanRecorder is built on it.
    rhi::vulkan::VkDeviceImpl* device = nullptr;
    // Declared before host, which receives it in Initialize, so it is destroyed after it.
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    rhi::TextureFormat stencil = rhi::TextureFormat::Undefined;
    renderer::VGRenderer renderer{core::DefaultAllocator()};
    rhi::Texture* colour = nullptr;
    rhi::TextureView* colourView = nullptr;
    rhi::Texture* depth = nullptr;
    rhi::TextureView* depthView = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::Fence* fence = nullptr;
    // The last value submitted to the fence. It is shared by the renderer cases and only goes up;
    // restarting it for a new case would make a wait return at once on a value already reached.
    uint64_t fenceValue = 0;
    rhi::Queue* queue = nullptr;
    bool ok = false;
};

// Built on the first call, so a run filtered down to CPU cases creates no device. A failed setup
// is not retried: later callers get the same scene with ok false.
VgGpuScene& TheVgGpuScene()
{
    static VgGpuScene scene;
    return scene;
}

// Times whole frames: recording the draw list, preparing it, encoding, submitting and waiting for
// the GPU. Because each frame waits for its fence, a single frame is in flight, which is why frame
// index 0 can be used throughout.
void VGRendererFrames(benchmark::State& state, void (*record)(VGContext&))
{
    VgGpuScene& s = TheVgGpuScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device or vector shaders");
    VGContext ctx;
    uint64_t draws = 0;
    auto oneFrame = [&] {
        ctx.Clear();
        record(ctx);
        s.renderer.BeginFrame(0);
        // Prepare takes the finished batch before the pass begins, and the slice it returns tells
        // Render below what to draw, so both belong to the same frame.
        const renderer::VGRenderSlice slice = s.renderer.Prepare(ctx.GetBatch(), 0, kTargetWidth, kTargetHeight);
        // Resetting the pool is allowed because the previous frame's wait has ended, so none of
        // its command buffers is still executing.
        s.pool->Reset();
        rhi::CommandEncoder* encoder = nullptr;
        s.pool->CreateEncoder(encoder);
        // Undefined as the old state lets the driver discard what the previous frame left. That
        // suits a target redrawn from scratch and spares tracking its state between frames.
        encoder->TransitionTexture(s.colour, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
        encoder->TransitionTexture(s.depth, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = s.colourView;
        pass.colorAttachments[0].clearColor = {0.1f, 0.1f, 0.15f, 1.0f};
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = s.depthView;
        pass.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
        pass.depthStencilAttachment.stencilLoadOp = rhi::LoadOp::Clear;
        rhi::RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
        s.renderer.Render(*passEncoder, kTargetWidth, kTargetHeight, 0, slice);
        passEncoder->End();
        rhi::CommandBuffer* commands = encoder->Finish();
        // The value is raised before it is submitted, and the next line waits for that same value;
        // the encoder is destroyed only after this wait.
        s.queue->Submit(rhi::Span<rhi::CommandBuffer* const>(&commands, 1), s.fence, ++s.fenceValue);
        s.fence->Wait(s.fenceValue, rhi::kNoTimeout);
        s.pool->DestroyEncoder(encoder);
        draws = s.renderer.LastRenderStats().draws;
    };
    // Two untimed frames let objects that are made on first use come into being before the counter
    // is read, so "creates" reflects steady frames.
    for (int warm = 0; warm < 2; ++warm)
        oneFrame();
    const uint64_t createdBefore = s.device->createdObjectCount();
    for (auto _ : state)
        oneFrame();
    // kAvgIterations divides by the number of iterations: 120 objects made over 60 frames would
    // show as 2.
    state.counters["creates"] =
        benchmark::Counter(double(s.device->createdObjectCount() - createdBefore), benchmark::Counter::kAvgIterations);
    state.counters["draws"] = double(draws);
    state.counters["vertices"] = double(ctx.GetBatch().VertexCount());
}

// `texture` is the one image the floor samples (RGBA8); none: a white texel.
void RawVulkanFrames(benchmark::State& state, void (*record)(VGContext&), const image::ImageData* texture = nullptr)
{
    using namespace foundation::rhi::vulkan;
    // The same device, targets and renderer as in VGRendererFrames, so the two cases differ only
    // in how the frame is built and submitted.
    VgGpuScene& s = TheVgGpuScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device or vector shaders");
    // The scene's bytes, captured once.
    VGContext ctx;
    record(ctx);
    const VGBatch& batch = ctx.GetBatch();
    // Indices are 32-bit, hence 4 bytes each; for the 10,000 rectangles that is 60,000 * 4 =
    // 240,000 bytes. These sizes serve both for creating the buffers and for the copies in each
    // frame.
    const uint64_t vertexBytes = batch.VertexCount() * sizeof(VGVertex);
    const uint64_t indexBytes = batch.IndexCount() * 4;
    // Returns null if creation leaves the pointer unset. CpuToGpu memory is needed because all
    // three buffers are written through Map.
    auto makeBuffer = [&](uint64_t size, rhi::BufferUsage usage) {
        rhi::BufferDesc desc;
        desc.size = size;
        desc.usage = usage;
        desc.memory = rhi::MemoryLocation::CpuToGpu;
        rhi::Buffer* buffer = nullptr;
        s.device->CreateBuffer(desc, buffer);
        return buffer;
    };
    rhi::Buffer* vertices = makeBuffer(vertexBytes, rhi::BufferUsage::Vertex);
    rhi::Buffer* indices = makeBuffer(indexBytes, rhi::BufferUsage::Index);
    // 256 bytes must hold a whole VGUniformBlock, since sizeof(block) bytes are copied into it and
    // bound from offset 0.
    rhi::Buffer* uniforms = makeBuffer(256, rhi::BufferUsage::Uniform);
    // The renderer's solid pipeline, with a group of its layout's shape: the block and a white texel.
    auto* pipeline = static_cast<VkRenderPipelineImpl*>(s.renderer.PipelineFor(VGCommand{}));
    rhi::BindGroupLayoutEntry entries[3] = {
        rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment),
        rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment),
        rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
    // This has to agree with the pipeline's own layout, as Vulkan accepts a descriptor set only if
    // its layout is compatible. It also obliges the bind call in the frame to pass exactly one
    // dynamic offset.
    entries[0].hasDynamicOffset = true;
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = {entries, 3};
    rhi::BindGroupLayout* layout = nullptr;
    s.device->CreateBindGroupLayout(layoutDesc, layout);
    const uint8_t texel[4] = {255, 255, 255, 255};
    // Without a texture, a single opaque white texel is uploaded, which leaves vertex colours
    // unchanged when multiplied. With one, the `white` objects hold that image instead.
    const uint32_t texWidth = texture ? texture->Width() : 1;
    const uint32_t texHeight = texture ? texture->Height() : 1;
    const core::Span<const uint8_t> texels = texture ? texture->PixelData() : core::Span<const uint8_t>(texel, 4);
    rhi::TextureDesc whiteDesc;
    whiteDesc.format = rhi::TextureFormat::RGBA8Unorm;
    whiteDesc.width = texWidth;
    whiteDesc.height = texHeight;
    whiteDesc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
    rhi::Texture* white = nullptr;
    rhi::TextureView* whiteView = nullptr;
    s.device->CreateTexture(whiteDesc, white);
    s.device->CreateTextureView(white, {}, whiteView);
    rhi::TransferBatch* upload = nullptr;
    s.queue->CreateTransferBatch(upload);
    rhi::TextureDataLayout texelLayout;
    // Rows are taken as tightly packed with four bytes per pixel, so a given image must be RGBA8
    // without row padding.
    texelLayout.bytesPerRow = texWidth * 4;
    texelLayout.rowsPerImage = texHeight;
    upload->WriteTexture(white, texels, texelLayout, {texWidth, texHeight, 1}, 0, 0);
    upload->Submit();
    s.queue->DestroyTransferBatch(upload);
    rhi::Sampler* sampler = nullptr;
    s.device->CreateSampler(rhi::SamplerDesc{}, sampler);
    renderer::VGUniformBlock block{};
    // Built by the renderer's own function from the target size, so the captured vertices land on
    // the same pixels as in the renderer case.
    const core::Float4x4 projection = renderer::VGRenderer::OrthoOffCenter(float(kTargetWidth), float(kTargetHeight));
    std::memcpy(block.projection, projection.m, sizeof(block.projection));
    if (uniforms)
        std::memcpy(uniforms->Map(), &block, sizeof(block));
    // The entries follow the order of the layout above: uniform block, texture, sampler.
    const rhi::BindGroupEntry groupEntries[3] = {rhi::BindGroupEntry::BufferEntry(uniforms, 0, sizeof(block)),
                                                 rhi::BindGroupEntry::TextureEntry(whiteView),
                                                 rhi::BindGroupEntry::SamplerEntry(sampler)};
    rhi::BindGroupDesc groupDesc;
    groupDesc.layout = layout;
    groupDesc.entries = {groupEntries, 3};
    rhi::BindGroup* group = nullptr;
    s.device->CreateBindGroup(groupDesc, group);
    // Mapped once and kept for the whole case, so a measured frame pays for the copies but not for
    // mapping.
    void* mappedVertices = vertices ? vertices->Map() : nullptr;
    void* mappedIndices = indices ? indices->Map() : nullptr;
    // There is no return here, so the function still reaches the destruction at its end. The same
    // condition is tested again before the frames run.
    if (!pipeline || !group || !mappedVertices || !mappedIndices)
        state.SkipWithError("the floor's objects could not be made");

    auto* queue = static_cast<VkQueueImpl*>(s.queue);
    RawVulkanRecorder recorder(*s.device, *queue);
    // Both this reference and the command buffer belong to the recorder, which must outlive the
    // frame lambda.
    const VkCommandFunctions& vk = recorder.vk;
    const VkCommandBuffer cb = recorder.cb;
    const VkImage colourImage = static_cast<VkTextureImpl*>(s.colour)->handle();
    const VkImage depthImage = static_cast<VkTextureImpl*>(s.depth)->handle();
    const VkImageView colourView = static_cast<VkTextureViewImpl*>(s.colourView)->handle();
    const VkImageView depthView = static_cast<VkTextureViewImpl*>(s.depthView)->handle();
    const VkDescriptorSet set = group ? static_cast<VkBindGroupImpl*>(group)->handle() : VK_NULL_HANDLE;
    const VkBuffer vertexBuffer = vertices ? static_cast<VkBufferImpl*>(vertices)->handle() : VK_NULL_HANDLE;
    const VkBuffer indexBuffer = indices ? static_cast<VkBufferImpl*>(indices)->handle() : VK_NULL_HANDLE;
    // A frame copies the captured bytes and records one draw; the scene itself is not recorded
    // again. The gap to VGRendererFrames is therefore what recording, preparing and the renderer's
    // abstraction cost.
    auto oneFrame = [&] {
        std::memcpy(mappedVertices, batch.vertices.Data(), vertexBytes);
        std::memcpy(mappedIndices, batch.indices.Data(), indexBytes);
        recorder.Begin();
        recorder.BeginColourDepthRendering(colourImage, colourView, {depthImage, depthView, true, true}, kTargetWidth,
                                           kTargetHeight, {{0.1f, 0.1f, 0.15f, 1.0f}});
        vk.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->handle());
        const uint32_t dynamicOffset = 0;
        // The one dynamic offset answers the one dynamic uniform buffer in the layout; it is 0
        // because there is only a single block.
        vk.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->vkLayout(), 0, 1, &set, 1,
                                 &dynamicOffset);
        const VkDeviceSize offset = 0;
        vk.CmdBindVertexBuffers(cb, 0, 1, &vertexBuffer, &offset);
        vk.CmdBindIndexBuffer(cb, indexBuffer, 0, VK_INDEX_TYPE_UINT32);
        // Draws all the indices at once and ignores the batch's own commands, so this floor is
        // only valid for scenes that need a single pipeline and a single texture.
        vk.CmdDrawIndexed(cb, uint32_t(batch.IndexCount()), 1, 0, 0, 0);
        vk.CmdEndRendering(cb);
        recorder.SubmitAndWait();
    };
    // Reached without a return even when setup failed, so cleanup is shared by both outcomes; the
    // lambda dereferences pipeline and must not run then.
    if (pipeline && group && mappedVertices && mappedIndices)
    {
        for (int warm = 0; warm < 2; ++warm)
            oneFrame();
        const uint64_t createdBefore = s.device->createdObjectCount();
        for (auto _ : state)
            oneFrame();
        state.counters["creates"] = benchmark::Counter(double(s.device->createdObjectCount() - createdBefore),
                                                       benchmark::Counter::kAvgIterations);
        state.counters["vertices"] = double(batch.VertexCount());
    }
    // Nothing may be destroyed while the GPU could still use it. The group goes before the
    // sampler, view and buffers it refers to. The pipeline is not destroyed here, because it came
    // from the renderer.
    s.device->WaitIdle();
    s.device->DestroyBindGroup(group);
    s.device->DestroySampler(sampler);
    s.device->DestroyTextureView(whiteView);
    s.device->DestroyTexture(white);
    s.device->DestroyBindGroupLayout(layout);
    for (rhi::Buffer* buffer : {vertices, indices, uniforms})
        if (buffer)
            s.device->DestroyBuffer(buffer);
}

// Thin wrappers that pair each scene with each way of drawing it, since BENCHMARK registers a
// function that takes only the state.
void VGRendererRects10k(benchmark::State& state) { VGRendererFrames(state, RecordRects10k); }
void VGRendererRoundedRects5k(benchmark::State& state) { VGRendererFrames(state, RecordRoundedRects5k); }
void RawVulkanRects10k(benchmark::State& state) { RawVulkanFrames(state, RecordRects10k); }
void RawVulkanRoundedRects5k(benchmark::State& state) { RawVulkanFrames(state, RecordRoundedRects5k); }

BENCHMARK(VGRendererRects10k)->Name("VGRenderer/Rects10k")->Iterations(kGpuFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanRects10k)->Name("RawVulkan/Rects10k")->Iterations(kGpuFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(VGRendererRoundedRects5k)
    ->Name("VGRenderer/RoundedRects5k")
    ->Iterations(kGpuFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanRoundedRects5k)->Name("RawVulkan/RoundedRects5k")->Iterations(kGpuFrames)->Unit(benchmark::kMillisecond);

using bench::RobotoRegularBytes;

// 200 lines of 100 printable ASCII characters.
const std::vector<std::string>& TextLines()
{
    // Built once by the lambda on the first call, so the text cases share the same strings and
    // later calls only return them.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        for (int line = 0; line < 200; ++line)
        {
            std::string text;
            for (int i = 0; i < 100; ++i)
                text.push_back(char(0x21 + (line * 7 + i * 13) % 94));
            out.push_back(text);
        }
        return out;
    }();
    return lines;
}

// The one source of font options for the text cases that use the font service or stb_truetype, so
// their atlases are packed with the same size and settings.
fonts::FontLoadOptions TextOptions()
{
    fonts::FontLoadOptions options = fonts::FontLoadOptions::Default();
    options.pixelHeight = 16.0f;
    return options;
}

void VG_DrawText20kGlyphs(benchmark::State& state)
{
    if (RobotoRegularBytes().empty())
        return state.SkipWithError(bench::kMissingRoboto);
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    const std::vector<uint8_t>& bytes = RobotoRegularBytes();
    if (!service.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()}, TextOptions()))
        return state.SkipWithError("Roboto did not load");
    // The size asked for is the pixelHeight that TextOptions loaded; the two numbers must change
    // together.
    fonts::CachedFont* font = service.GetFont(16.0f);
    VGContext ctx(&service);
    const core::Color ink{0.9f, 0.9f, 0.9f, 1.0f};
    auto frame = [&] {
        ctx.Clear();
        for (size_t line = 0; line < TextLines().size(); ++line)
        {
            const std::string& text = TextLines()[line];
            ctx.DrawText(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()), font,
                         core::Float2{0.0f, 16.0f + 18.0f * float(line)}, ink);
        }
        // The address of the batch is enough to keep the work alive; the vertex count is read once
        // after the loop.
        return &ctx.GetBatch();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
    state.counters["vertices"] = double(ctx.GetBatch().VertexCount());
}
BENCHMARK(VG_DrawText20kGlyphs)->Name("VG/DrawText20kGlyphs")->Unit(benchmark::kMicrosecond);

#if BENCH_HAVE_IMGUI
// The same 200 lines through the immediate-mode toolkit's AddText, Roboto 16 px in its own atlas, on
// a display tall enough that no line is clipped (goal: VG/DrawText20kGlyphs within 1.5x of it).
void ImGui_DrawText20kGlyphs(benchmark::State& state)
{
    if (RobotoRegularBytes().empty())
        return state.SkipWithError(bench::kMissingRoboto);
    bench::ImGuiPeer peer(RobotoRegularBytes(), 16.0f, 1280.0f, 16.0f + 18.0f * 200.0f);
    if (!peer.Ready())
        return state.SkipWithError("the toolkit did not load Roboto");
    // The font comes from the peer's own atlas, so it must not be used after the peer is gone.
    ImFont* font = peer.Font();
    const ImU32 ink = ImGui::ColorConvertFloat4ToU32(ImVec4(0.9f, 0.9f, 0.9f, 1.0f));
    const ImDrawData* data = nullptr;
    auto frame = [&] {
        data = peer.Frame([&](ImDrawList& list) {
            for (size_t line = 0; line < TextLines().size(); ++line)
            {
                const std::string& text = TextLines()[line];
                // AddText places the top of the line, while the other cases give the baseline, so
                // the ascent is subtracted to put the glyphs at the same height.
                list.AddText(font, 16.0f, ImVec2(0.0f, 16.0f + 18.0f * float(line) - font->Ascent), ink, text.data(),
                             text.data() + text.size());
            }
        });
        return data;
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
    state.counters["vertices"] = data ? double(data->TotalVtxCount) : 0.0;
}
BENCHMARK(ImGui_DrawText20kGlyphs)->Name("ImGui/DrawText20kGlyphs")->Unit(benchmark::kMicrosecond);
#endif

// Packs the atlas once outside the timing, then measures only the lookup of packed quads and the
// writing of vertices. The pixels are needed for packing but are never drawn here.
void Flat_StbQuads20kGlyphs(benchmark::State& state)
{
    if (RobotoRegularBytes().empty())
        return state.SkipWithError(bench::kMissingRoboto);
    const fonts::FontLoadOptions options = TextOptions();
    std::vector<uint8_t> pixels(size_t(options.atlasWidth) * size_t(options.atlasHeight));
    std::vector<stbtt_packedchar> packed(size_t(options.CharacterCount()));
    stbtt_pack_context pack{};
    // A stride of 0 means that rows are tightly packed, which fits a buffer of width times height
    // single bytes.
    if (!stbtt_PackBegin(&pack, pixels.data(), options.atlasWidth, options.atlasHeight, 0, options.glyphPadding,
                         nullptr))
        return state.SkipWithError("packing could not begin");
    // Oversampling applies to the ranges packed after it, so it has to be set before
    // stbtt_PackFontRange.
    stbtt_PackSetOversampling(&pack, options.oversampleX, options.oversampleY);
    stbtt_PackFontRange(&pack, RobotoRegularBytes().data(), 0, options.pixelHeight, options.firstCodepoint,
                        options.CharacterCount(), packed.data());
    stbtt_PackEnd(&pack);
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    // 20,000 glyphs with four vertices and six indices each, so the loop never grows the arrays.
    vertices.Reserve(80000);
    indices.Reserve(120000);
    const core::Color ink{0.9f, 0.9f, 0.9f, 1.0f};
    auto frame = [&] {
        vertices.Clear();
        indices.Clear();
        for (size_t line = 0; line < TextLines().size(); ++line)
        {
            // The pen goes back to the left edge for each line; stbtt_GetPackedQuad then advances
            // x by the glyph's width as it goes.
            float x = 0.0f, y = 16.0f + 18.0f * float(line);
            for (char c : TextLines()[line])
            {
                stbtt_aligned_quad q;
                // The array index is relative to the first packed codepoint and is not checked, so
                // the packed range must cover the characters of TextLines. The final 0 turns off
                // snapping to whole pixels.
                stbtt_GetPackedQuad(packed.data(), options.atlasWidth, options.atlasHeight,
                                    int(c) - options.firstCodepoint, &x, &y, &q, 0);
                const auto first = static_cast<uint32_t>(vertices.Size());
                vertices.PushBack(VGVertex{{q.x0, q.y0}, {q.s0, q.t0}, ink, 1.0f});
                vertices.PushBack(VGVertex{{q.x1, q.y0}, {q.s1, q.t0}, ink, 1.0f});
                vertices.PushBack(VGVertex{{q.x1, q.y1}, {q.s1, q.t1}, ink, 1.0f});
                vertices.PushBack(VGVertex{{q.x0, q.y1}, {q.s0, q.t1}, ink, 1.0f});
                for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                    indices.PushBack(first + i);
            }
        }
        return vertices.Data();
    };
    frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
}
BENCHMARK(Flat_StbQuads20kGlyphs)->Name("Flat/StbQuads20kGlyphs")->Unit(benchmark::kMicrosecond);

// Roboto 16 px through one font service shared by the GPU glyph cases.
struct GlyphFont
{
    // Leaves font and image null when the bytes are missing or the load fails. The GPU glyph cases
    // test image alone, which covers both failures and a missing atlas.
    GlyphFont()
    {
        const std::vector<uint8_t>& bytes = RobotoRegularBytes();
        if (!bytes.empty() && service.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()}, TextOptions()))
            font = service.GetFont(16.0f);
        image = font ? service.GetAtlasTexture(font) : nullptr;
    }
    // Font and image are obtained from this service, and contexts are given its address, so it has
    // to live as long as they are in use.
    fonts::TrueTypeFontService service{core::DefaultAllocator(), nullptr};
    fonts::CachedFont* font = nullptr;
    const image::ImageData* image = nullptr;
};

// The static lasts until the program ends, so contexts and the floor can keep pointers into it
// across cases.
GlyphFont& TheGlyphFont()
{
    static GlyphFont font;
    return font;
}

// The CPU case's 200 lines of 100 glyphs, left-aligned: one command for the atlas.
void RecordGlyphs20k(VGContext& ctx)
{
    GlyphFont& glyphs = TheGlyphFont();
    // Set on each recording because the drivers create their contexts without a font service, and
    // DrawText is given a font that comes from this one.
    ctx.SetFontService(&glyphs.service);
    const core::Color ink{0.9f, 0.9f, 0.9f, 1.0f};
    // The positions run down to y = 3598 while the target is 720 high, so lines from 40 on (y =
    // 736) start beyond its lower edge; this holds equally for the renderer and its floor.
    for (size_t line = 0; line < TextLines().size(); ++line)
    {
        const std::string& text = TextLines()[line];
        ctx.DrawText(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()), glyphs.font,
                     core::Float2{0.0f, 16.0f + 18.0f * float(line)}, ink);
    }
}

void VGRendererGlyphs20k(benchmark::State& state)
{
    // Checked before the frames start, since RecordGlyphs20k passes the font on without testing
    // it.
    if (!TheGlyphFont().image)
        return state.SkipWithError(bench::kMissingRoboto);
    VGRendererFrames(state, RecordGlyphs20k);
}

void RawVulkanGlyphs20k(benchmark::State& state)
{
    if (!TheGlyphFont().image)
        return state.SkipWithError(bench::kMissingRoboto);
    // Passing the atlas makes the floor sample the image that the recorded texture coordinates
    // refer to; with the default white texel the glyphs would come out as solid boxes.
    RawVulkanFrames(state, RecordGlyphs20k, TheGlyphFont().image);
}

BENCHMARK(VGRendererGlyphs20k)->Name("VGRenderer/Glyphs20k")->Iterations(kGpuFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanGlyphs20k)->Name("RawVulkan/Glyphs20k")->Iterations(kGpuFrames)->Unit(benchmark::kMillisecond);


} // namespace

// Supplies main, which runs the cases that the BENCHMARK lines registered during static
// initialisation.
BENCHMARK_MAIN();
