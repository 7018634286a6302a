// The terrain renderer's frame against a hand-written Vulkan floor, on the machine's device
// (lavapipe in CI) without the validation layer, offscreen at 640 x 360 into an RGBA16F colour
// target with a D32F depth buffer, shadows off, one frame in flight waited each iteration.
//
// Terrain/Frame1025: a 1025 x 1025 terrain (256 chunks, splat weights over a 2-layer palette, no
// holes) in a scene, seen from 2 m above the ground looking across it. Each frame: the terrain
// manager's extraction into a reset extracted scene, then RenderFrame (view, draw list, the
// renderer's PrepareFrame, forward resolve and FinishFrame, recording, submit, wait).
// RawVulkan/Frame1025, the floor: the chunk draws the renderer resolved once for the same camera,
// recorded through RawVulkanRecorder with the renderer's own pipeline (same SPIR-V and state), its
// height and material groups, grid and level buffers; the view block and the chunk blocks are
// copied each frame into a persistently mapped buffer bound through groups of the renderer's
// layouts, with one vkCmdDrawIndexed per chunk. Both report "checksum", the sum of the colour
// target's red, green and blue values after the timed frames, which must be equal.
// Terrain/Resolve1025: the renderer's PrepareFrame, forward resolve and FinishFrame alone.
//
// Counters: draws; creates, the device objects a timed frame made (0 in a steady frame);
// groups_made, the bind groups the renderer's caches made per timed frame (0); cache_allocs, the
// heap allocations of a timed resolve (0: the caches, rings and scratch lists allocate nothing
// once grown); holed_meshes, the per-chunk index buffers the terrain needs (0 without holes); and
// gpu_bytes, the bytes of the renderer's grid, level and ring buffers and the terrain's textures.
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainRenderData.h"
#include "Engine/Terrain/TerrainRenderer.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Terrain/TerrainCulling.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include "../../Tests/Foundation/Render/LitCubeScene.h"
#include "../RawVulkanRecorder.h"
#include "../VulkanBenchDevice.h"
#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace foundation;
using namespace foundation::render;
using namespace foundation::rhi;
using namespace foundation::rhi::vulkan;
using engine::terrain::TerrainComponentManager;
using engine::terrain::TerrainRenderData;
using engine::terrain::TerrainRenderer;

// Times terrain drawing three ways over one shared TerrainScene, which TheScene builds on first
// use and keeps until exit. Each case first calls Extract, and Data then finds the terrain's item
// in the extracted scene. TerrainFrame1025 runs the whole path through RenderFrame;
// TerrainResolve1025 stays on the CPU with the renderer's own calls; RawVulkanFrame1025 asks the
// renderer for its draws once, then times plain Vulkan calls that repeat them. The two drawing
// cases end in ColourChecksum, which copies their colour target back and sums it, so their camera,
// clear colour and data must stay alike.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
// Samples per side. They bound 1024 intervals, so with kWorld at 1024 neighbouring samples lie one
// world unit apart.
constexpr int32_t kSize = 1025;
constexpr float kWorld = 1024.0f;

// Widens a half float by its bits: the exponent bias goes from 15 to 127, hence + 112, and the
// 10-bit mantissa moves up 13 places to fill 23. For 0x3C00 the exponent is 15, which becomes 127
// and gives 1.0; 0xC000 gives -2.0. Zero keeps its sign.
float HalfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h >> 15) << 31, exponent = (h >> 10) & 31, mantissa = h & 1023;
    uint32_t bits = sign;
    // Infinity and NaN keep an all-ones exponent, which rebiasing by 112 would turn into an
    // ordinary number.
    if (exponent == 31)
        bits |= 0x7F800000u | (mantissa << 13);
    else if (exponent != 0)
        bits |= ((exponent + 112) << 23) | (mantissa << 13);
    else if (mantissa != 0)
    {
        // Subnormal halves have no implicit leading one, so the value is worked out directly as
        // mantissa / 1024 * 2^-14; a mantissa of 1 gives 2^-24, a normal number in a float.
        float value = float(mantissa) / 1024.0f / 16384.0f;
        return sign ? -value : value;
    }
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

// Builds the height field over heights from -20 to 60. HeightUnder repeats this formula and range
// to place the camera, so a change here belongs there too.
core::RefPtr<heightfield::Heightfield> Field()
{
    auto field = core::MakeRef<heightfield::Heightfield>(core::DefaultAllocator(), kSize, core::Float2{kWorld, kWorld},
                                                         -20.0f, 60.0f);
    // The wave stays between 17000 and 35000, inside the 16-bit range, which puts the ground
    // between about 0.8 and 22.7.
    for (int32_t z = 0; z < kSize; ++z)
        for (int32_t x = 0; x < kSize; ++x)
            field->SetSample(x, z, uint16_t(26000.0f + 9000.0f * std::sin(float(x) * 0.021f) * std::cos(float(z) * 0.017f)));
    return field;
}

// The device, renderer, one-terrain scene and targets that the cases share. The constructor
// returns at the first failed step with `ok` still false, and the destructor copes with a scene
// built only in part.
struct TerrainScene
{
    Backend* backend = nullptr;
    VkDeviceImpl* device = nullptr;
    VkQueueImpl* queue = nullptr;
    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<TerrainRenderer> renderer;
    std::unique_ptr<scene::Scene> world;
    TerrainComponentManager* manager = nullptr;
    std::unique_ptr<ExtractedScene> extracted;
    GpuLight sun;
    Texture* target = nullptr;
    TextureView* targetView = nullptr;
    // Indices 0 to 4 are the floor's colour attachments, of which 0 is the one summed; index 5 is
    // its depth buffer.
    Texture* rawTargets[6] = {};
    TextureView* rawViews[6] = {};
    // Set by the constructor's last statement, so an early return leaves it false and the cases
    // skip.
    bool ok = false;

    TerrainScene()
    {
        // `backend` may be set even when no device comes back, which is why the destructor has a
        // branch for that.
        device = CreateBenchDevice(backend);
        if (!device)
            return;
        queue = static_cast<VkQueueImpl*>(device->GetQueue(QueueType::Graphics, 0));
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        if (!rig->Initialize(1))
            return;
        renderer = std::make_unique<TerrainRenderer>(*device, *rig->host->System(), 1);
        // The renderer and the terrain manager share the rig's retire queue, so the rig has to
        // outlive both.
        renderer->SetRetireQueue(&rig->retire);
        if (renderer->Initialize() != 0)
            return;
        // RenderFrame is handed this registry, not the renderer, so the terrain is drawn only if
        // its renderer is registered here.
        rig->registry.Register(renderer.get());

        world = std::make_unique<scene::Scene>(core::DefaultAllocator(), u8"bench");
        manager = world->AddSystem<TerrainComponentManager>();
        const scene::EntityHandle entity = world->CreateEntity(u8"terrain");
        auto resource = core::MakeRef<terrain::TerrainResource>(core::DefaultAllocator());
        auto field = Field();
        // 257 texels bound 256 intervals over 1024 height intervals, so one weight step covers
        // four height steps.
        auto weights = core::MakeRef<terrain::SplatWeights>(core::DefaultAllocator(), 257, 257);
        for (int32_t z = 0; z < 257; ++z)
            for (int32_t x = 0; x < 257; ++x)
            {
                // `at` is the first of the texel's entries; the first two name layers 0 and 1.
                // Their weights are 255 - dirt and dirt, so they add up to 255 at each texel and
                // neither layer's share can overflow.
                const uint64_t at = weights->TexelOffset(x, z);
                const uint8_t dirt = uint8_t(127.5f + 127.5f * std::sin(float(x) * 0.1f + float(z) * 0.07f));
                weights->Indices()[at] = 0;
                weights->Indices()[at + 1] = 1;
                weights->Weights()[at] = uint8_t(255 - dirt);
                weights->Weights()[at + 1] = dirt;
            }
        auto palette = core::MakeRef<terrain::TerrainPaletteData>(core::DefaultAllocator());
        // Seven mips take 64 down to 1: 64, 32, 16, 8, 4, 2, 1. GpuBytes repeats the size, the mip
        // count and the two layers as literals, so they change together.
        palette->size = 64;
        palette->mipCount = 7;
        palette->layerCount = 2;
        palette->albedo.Resize(terrain::TerrainPaletteData::SliceBytes(64, 7) * 2);
        // Each fourth byte, the alpha, is 255; the others fall between 40 and 239. Byte 5, for
        // instance, is 5 * 37 / 4 = 46, plus 40, so 86.
        for (uint64_t i = 0; i < palette->albedo.Size(); ++i)
            palette->albedo[i] = uint8_t(i % 4 == 3 ? 255 : (i * 37 / 4) % 200 + 40);
        resource->heightfield.SetDirect(field);
        resource->weights.SetDirect(weights);
        resource->palette = palette;
        resource->layers.Resize(2);
        resource->layers[0].tileScale = 0.25f;
        resource->layers[1].tileScale = 0.5f;
        manager->Add(entity)->terrain.SetDirect(resource);
        // Gives the manager the renderer's id, by which Data() later recognises the terrain among
        // the extracted items.
        manager->SetRenderContext(device, renderer->RendererId(), &rig->retire);
        extracted = std::make_unique<ExtractedScene>(core::DefaultAllocator());
        sun.type = 0.0f;
        sun.direction = {0.48f, -0.6f, -0.64f};
        sun.color = {1.0f, 1.0f, 1.0f};
        sun.intensity = 3.0f;

        TextureDesc targetDesc = TextureDesc::RenderTarget(TextureFormat::RGBA16Float, kWidth, kHeight);
        // ColourChecksum copies from this image, which Vulkan allows only with the transfer source
        // usage.
        targetDesc.usage = targetDesc.usage | TextureUsage::CopySrc;
        device->CreateTexture(targetDesc, target);
        if (target)
            device->CreateTextureView(target, TextureViewDesc{}, targetView);
        // The floor draws with the renderer's pipeline, and dynamic rendering requires the
        // attachments to agree with a pipeline in number and format, so order and formats must
        // follow that pipeline's.
        const TextureFormat formats[5] = {TextureFormat::RGBA16Float, TextureFormat::RG16Float, TextureFormat::RG16Float,
                                          TextureFormat::RG8Unorm, TextureFormat::RGBA8Unorm};
        for (uint32_t i = 0; i < 5; ++i)
        {
            TextureDesc rawDesc = TextureDesc::RenderTarget(formats[i], kWidth, kHeight);
            rawDesc.usage = rawDesc.usage | TextureUsage::CopySrc;
            device->CreateTexture(rawDesc, rawTargets[i]);
            device->CreateTextureView(rawTargets[i], TextureViewDesc{}, rawViews[i]);
        }
        device->CreateTexture(TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kWidth, kHeight), rawTargets[5]);
        TextureViewDesc depthView;
        depthView.aspect = TextureAspect::DepthOnly;
        device->CreateTextureView(rawTargets[5], depthView, rawViews[5]);
        ok = targetView != nullptr && rawViews[5] != nullptr;
    }
    // Teardown runs from users to what they use. The device goes idle first; the manager drops its
    // GPU data while the renderer and retire queue still exist; the extracted items go before the
    // world they came from; the renderer goes before the rig whose system, registry and queue it
    // was given. The device follows its textures, and the backend comes last.
    ~TerrainScene()
    {
        if (!device)
        {
            // Without a device nothing else was built, so the backend is all there is to release.
            if (backend)
                backend->Destroy();
            return;
        }
        device->WaitIdle();
        if (manager)
            manager->ClearGpu();
        extracted.reset();
        world.reset();
        if (renderer)
            renderer->Shutdown();
        renderer.reset();
        rig.reset();
        for (uint32_t i = 0; i < 6; ++i)
        {
            device->DestroyTextureView(rawViews[i]);
            device->DestroyTexture(rawTargets[i]);
        }
        device->DestroyTextureView(targetView);
        device->DestroyTexture(target);
        device->Destroy();
        backend->Destroy();
    }

    // 2 m above the ground near the terrain's edge, looking across it.
    ViewCamera Camera() const
    {
        ViewCamera camera;
        camera.position = {-400.0f, 0.0f, 420.0f};
        camera.position.y = 2.0f + HeightUnder(camera.position.x, camera.position.z);
        // The look-at point is 300 across, 400 along and 4 below the eye, so the view runs 500
        // units over the ground and tilts slightly down.
        camera.view = core::Float4x4::LookAtRH(camera.position, {camera.position.x + 300.0f, camera.position.y - 4.0f,
                                                                 camera.position.z - 400.0f},
                                               {0.0f, 1.0f, 0.0f});
        // A field of view of one radian. The far plane at 2000 lies beyond the terrain's diagonal
        // of about 1448, so distance clips none of it.
        camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, float(kWidth) / float(kHeight), 0.1f, 2000.0f);
        return camera;
    }
    // Ground height at the nearest sample, computed from Field's formula and not read from the
    // field. For the camera, x = -400 gives sample 112 and z = 420 gives 932; the height there is
    // about 4, so the eye stands at about 6. The 80 is the field's range, 60 - (-20).
    static float HeightUnder(float x, float z)
    {
        const float gx = (x / kWorld + 0.5f) * float(kSize - 1), gz = (z / kWorld + 0.5f) * float(kSize - 1);
        const float sample = 26000.0f + 9000.0f * std::sin(std::round(gx) * 0.021f) * std::cos(std::round(gz) * 0.017f);
        return -20.0f + sample / 65535.0f * 80.0f;
    }

    // Rebuilds the extracted scene from scratch. The sun is not part of the world, so it has to be
    // added again after each reset.
    void Extract()
    {
        extracted->Reset();
        manager->ExtractRenderData(*extracted);
        extracted->AddLight(sun);
    }
    // Returns the terrain's item, or null if none was extracted. The id check comes before the
    // cast because it shows which type the item has. The pointer belongs to the current
    // extraction, so fetch it again after calling Extract.
    const TerrainRenderData* Data() const
    {
        for (RenderData* data : extracted->Items())
            if (data->rendererId == renderer->RendererId())
                return static_cast<const TerrainRenderData*>(data);
        return nullptr;
    }
    // Describes the main pass for direct calls to the renderer. Call it after Extract, as the
    // lights come from the extracted scene. The context points at `view`, which must outlive it.
    RenderRecordContext Context(const RenderView& view) const
    {
        const ViewCamera camera = Camera();
        RenderRecordContext context;
        context.view = &view;
        // The same matrix for this frame and the last: the camera stands still, so it adds no
        // motion.
        context.viewProj = context.prevViewProj = camera.ViewProjection();
        context.cameraView = camera.view;
        context.cameraPosition = camera.position;
        context.colorFormat = TextureFormat::RGBA16Float;
        context.depthFormat = TextureFormat::Depth32Float;
        context.lights = extracted->Lights();
        return context;
    }
    // Adds up sizes from counts rather than asking the device. Indices take 4 bytes each, matching
    // the 32-bit index type the floor binds.
    uint64_t GpuBytes(const TerrainRenderData& data) const
    {
        uint64_t bytes = uint64_t(renderer->GridVertexCount()) * TerrainRenderer::kGridVertexBytes;
        for (uint32_t lod = 0; lod < terrain::kChunkLodCount; ++lod)
            bytes += uint64_t(renderer->Level(lod).indexCount) * 4;
        bytes += renderer->ViewRing().ByteCapacity() + renderer->ChunkRing().ByteCapacity();
        // Widened before multiplying; 1025 * 1025 * 2 comes to 2101250 bytes.
        bytes += uint64_t(data.size) * uint64_t(data.size) * 2; // the R16 height texture
        // The 257 repeats the weight map size from the constructor; 257 * 257 * 8 is 528392 bytes.
        bytes += 257ull * 257 * 8;                              // splat weights and indices
        bytes += terrain::TerrainPaletteData::SliceBytes(64, 7) * 2;
        for (uint32_t i = 0; i < data.holedMeshCount; ++i)
            for (uint32_t lod = 0; lod < terrain::kChunkLodCount; ++lod)
                bytes += uint64_t(data.holedMeshes[i].indexCounts[lod]) * 4;
        return bytes;
    }
};

// The scene is built once, by whichever case runs first and before its timed loop. A failed build
// is not tried again: the later cases see `ok` false and skip as well.
TerrainScene& TheScene()
{
    static TerrainScene scene;
    return scene;
}

// The cast holds because the buffers come from the Vulkan device or from the renderer built on it.
VkBuffer BufferOf(Buffer* buffer)
{
    return static_cast<VkBufferImpl*>(buffer)->handle();
}

// The sum of the red, green and blue values of the RGBA16F colour target, left in `layout`.
double ColourChecksum(TerrainScene& s, Texture* texture, VkImageLayout layout)
{
    // Four 16-bit channels make 8 bytes a texel, so 640 x 360 needs 1843200 bytes. If the buffer
    // cannot be made, the function returns -1 in place of a sum.
    BufferDesc desc;
    desc.size = uint64_t(kWidth) * kHeight * 8;
    desc.usage = BufferUsage::CopyDst;
    desc.memory = MemoryLocation::GpuToCpu;
    Buffer* readBack = nullptr;
    if (s.device->CreateBuffer(desc, readBack) != 0 || readBack == nullptr)
        return -1.0;
    RawVulkanRecorder recorder(*s.device, *s.queue);
    recorder.Begin();
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // Paired with the all-commands stage below, this waits for whatever wrote the image last, so
    // both drawing cases can use the same barrier.
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.oldLayout = layout;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = static_cast<VkTextureImpl*>(texture)->handle();
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(recorder.cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    // Row length and image height stay 0, which in Vulkan means tightly packed rows; that is why
    // the sum can step through the texels without a row pitch.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kWidth, kHeight, 1};
    vkCmdCopyImageToBuffer(recorder.cb, barrier.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, BufferOf(readBack), 1,
                           &region);
    // Puts the image back into the layout the caller named, so the copy leaves no trace in the
    // layout tracking of later work.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.newLayout = layout;
    vkCmdPipelineBarrier(recorder.cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    // Returns only after the copy has finished, so the buffer can be mapped next and the recorder
    // destroyed on return.
    recorder.SubmitAndWait();
    double sum = 0.0;
    if (const auto* texels = static_cast<const uint16_t*>(readBack->Map()))
    {
        // The first term is a double, which makes the whole addition double and keeps small values
        // from being lost over 230400 texels. The fourth channel, alpha, is skipped. If mapping
        // fails the sum stays 0.
        for (uint64_t i = 0; i < uint64_t(kWidth) * kHeight; ++i)
            sum += double(HalfToFloat(texels[i * 4])) + HalfToFloat(texels[i * 4 + 1]) + HalfToFloat(texels[i * 4 + 2]);
        readBack->Unmap();
    }
    s.device->DestroyBuffer(readBack);
    return sum;
}

// Times the full engine frame. Frames run strictly one after another: each is submitted and waited
// for before the next starts, so one pool and one frame slot are enough.
void TerrainFrame1025(benchmark::State& state)
{
    TerrainScene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no device");
    CommandPool* pool = nullptr;
    s.device->CreateCommandPool(QueueType::Graphics, pool);
    Fence* fence = nullptr;
    s.device->CreateFence(0, fence);
    uint64_t value = 0;
    Queue* queue = s.device->GetQueue(QueueType::Graphics, 0);
    RenderFrame frame(core::DefaultAllocator(), *s.device, s.rig->registry, 1);
    ViewSettings settings;
    settings.target.texture = s.target;
    // Undefined lets each frame drop the old contents. The final state must agree with the
    // shader-read layout passed to ColourChecksum at the end.
    settings.target.initialState = ResourceState::Undefined;
    settings.target.finalState = ResourceState::ShaderRead;
    // The floor draws no bloom, and any added here would make the checksums differ.
    settings.bloomEnabled = 0;
    const ViewCamera camera = s.Camera();
    auto oneFrame = [&] {
        s.Extract();
        // Resetting the pool requires its earlier commands to have finished, which the wait at the
        // end of the previous frame ensures.
        pool->Reset();
        CommandEncoder* encoder = nullptr;
        pool->CreateEncoder(encoder);
        frame.Begin(*encoder, 0);
        frame.AddView(*s.extracted, camera, settings, s.targetView, TextureFormat::RGBA16Float, kWidth, kHeight);
        frame.End();
        CommandBuffer* commands = encoder->Finish();
        // The fence counts upwards: the first frame signals 1, the next 2, and each waits for its
        // own value, so the fence needs no reset.
        queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, ++value);
        fence->Wait(value, kNoTimeout);
        pool->DestroyEncoder(encoder);
    };
    // The steady state: textures uploaded, pipelines built, rings and transient targets sized.
    for (int warm = 0; warm < 3; ++warm)
        oneFrame();
    // Read after the warm-up frames, so that one-time creation does not count. The differences are
    // divided by the number of iterations below.
    const uint64_t createdBefore = s.device->createdObjectCount();
    const uint64_t groupsBefore = s.renderer->BindGroupsMade();
    for (auto _ : state)
        oneFrame();
    state.counters["creates"] =
        benchmark::Counter(double(s.device->createdObjectCount() - createdBefore), benchmark::Counter::kAvgIterations);
    state.counters["groups_made"] =
        benchmark::Counter(double(s.renderer->BindGroupsMade() - groupsBefore), benchmark::Counter::kAvgIterations);
    // This is the count of the last frame alone; the camera and terrain do not change between
    // frames.
    state.counters["draws"] = double(s.renderer->ChunksDrawnThisFrame());
    // Chunk slots of every pass: more than the draws when a depth pass also drew the terrain.
    state.counters["chunk_slots"] = double(s.renderer->ChunkSlotsThisFrame());
    if (const TerrainRenderData* data = s.Data())
    {
        state.counters["holed_meshes"] = double(data->holedMeshCount);
        state.counters["gpu_bytes"] = double(s.GpuBytes(*data));
    }
    // The frame's work must be over before another recorder reads the target, and before the fence
    // and pool are destroyed.
    s.device->WaitIdle();
    state.counters["checksum"] = ColourChecksum(s, s.target, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    s.device->DestroyFence(fence);
    s.device->DestroyCommandPool(pool);
}

// Times only the CPU work of turning the terrain into draws; nothing is recorded or submitted.
// Extraction and the view are set up once, outside the loop.
void TerrainResolve1025(benchmark::State& state)
{
    TerrainScene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no device");
    s.Extract();
    const TerrainRenderData* data = s.Data();
    if (data == nullptr)
        return state.SkipWithError("nothing extracted");
    RenderView view;
    view.Bind(s.extracted.get(), s.Camera(), ViewSettings{}, s.targetView, TextureFormat::RGBA16Float, kWidth, kHeight);
    const RenderRecordContext context = s.Context(view);
    // One item stands for the whole terrain; Resolve expands it into one draw per visible chunk.
    const DrawItem item{0, data};
    core::Array<ResolvedDraw> draws;
    // The order matters: PrepareFrame opens the renderer's frame, Resolve fills it, and
    // FinishFrame closes it. `draws` is cleared rather than made anew, so that its storage is
    // reused between iterations.
    auto resolve = [&] {
        draws.Clear();
        s.renderer->PrepareFrame(1, 0);
        s.renderer->Resolve(context, core::Span<const DrawItem>(&item, 1), draws);
        s.renderer->FinishFrame();
    };
    // Lets the caches and lists reach their full size before anything is counted.
    for (int warm = 0; warm < 3; ++warm)
        resolve();
    const uint64_t groupsBefore = s.renderer->BindGroupsMade();
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        // The two readings sit directly around resolve(), so allocations by the benchmark library
        // stay out of the count.
        const uint64_t before = test::ThreadAllocations();
        resolve();
        allocations += test::ThreadAllocations() - before;
        benchmark::DoNotOptimize(draws.Data());
    }
    state.counters["draws"] = double(draws.Size());
    state.counters["groups_made"] =
        benchmark::Counter(double(s.renderer->BindGroupsMade() - groupsBefore), benchmark::Counter::kAvgIterations);
    state.counters["cache_allocs"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

// Draws the same picture with direct Vulkan calls. The set-up borrows the renderer's draws, view
// block and static buffers; the timed loop then only copies the blocks, records, submits and
// waits, without calling into the renderer's frame.
void RawVulkanFrame1025(benchmark::State& state)
{
    TerrainScene& s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device");
    s.Extract();
    const TerrainRenderData* data = s.Data();
    if (data == nullptr)
        return state.SkipWithError("nothing extracted");
    RenderView view;
    const ViewCamera camera = s.Camera();
    view.Bind(s.extracted.get(), camera, ViewSettings{}, s.targetView, TextureFormat::RGBA16Float, kWidth, kHeight);
    const RenderRecordContext context = s.Context(view);
    const DrawItem item{0, data};
    core::Array<ResolvedDraw> resolved;
    // Resolved once, outside the timing. The pipeline, groups and index buffers in the draws still
    // belong to the renderer, so the shared scene has to stay alive while they are used.
    s.renderer->PrepareFrame(1, 0);
    s.renderer->Resolve(context, core::Span<const DrawItem>(&item, 1), resolved);
    s.renderer->FinishFrame();
    const std::vector<ResolvedDraw> draws(resolved.begin(), resolved.end());
    if (draws.empty())
        return state.SkipWithError("the renderer resolved no draws");

    // The blocks the renderer wrote, made again in its draw order (a hole-free terrain draws every
    // visible chunk, in cull order).
    const engine::terrain::TerrainViewBlock viewBlock =
        s.renderer->MakeViewBlock(context, *data, TerrainRenderer::MainLightDirection(context.lights));
    // Repeats the renderer's cull with the same camera, thresholds and bias. The frustum is built
    // from world times view-projection, so it lies in the terrain's own space, like the chunk tree
    // it is tested against.
    core::Array<terrain::ChunkDraw> visible;
    terrain::ExtractVisibleChunkDraws(
        core::Span<const terrain::TerrainQuadtree::Node>(data->nodes, data->nodeCount),
        core::Span<const terrain::TerrainChunk>(data->chunks, data->chunkCount), data->world, context.cameraView,
        camera.projection, core::BoundingFrustum(data->world * context.viewProj),
        core::Span<const float>(data->lodThresholds, data->lodThresholdCount), data->lodBias, visible);
    // Chunk block i is paired with draw i below, so the two lists must be equally long. The check
    // compares counts only; matching order rests on both using the same cull.
    if (visible.Size() != draws.size())
        return state.SkipWithError("the floor's cull disagrees with the renderer's");
    std::vector<engine::terrain::TerrainChunkBlock> chunkBlocks;
    for (const terrain::ChunkDraw& draw : visible)
        chunkBlocks.push_back(TerrainRenderer::MakeChunkUBO(*data, data->chunks[draw.chunkIndex]));

    // One mapped buffer: the view block in its first 768 bytes, then a 256-byte slot per chunk.
    const uint64_t chunkBase = TerrainRenderer::kViewSlotBytes;
    // Chunk i's slot begins at 768 + i * 256, so chunk 3 starts at byte 1536. Vulkan permits
    // devices to ask for uniform offsets in multiples of at most 256, which both slot sizes meet.
    BufferDesc mappedDesc;
    mappedDesc.size = chunkBase + draws.size() * TerrainRenderer::kChunkSlotBytes;
    mappedDesc.usage = BufferUsage::Uniform;
    mappedDesc.memory = MemoryLocation::CpuToGpu;
    Buffer* mapped = nullptr;
    s.device->CreateBuffer(mappedDesc, mapped);
    BindGroup* viewGroup = nullptr;
    BindGroup* chunkGroup = nullptr;
    {
        // With shadows off, the renderer's placeholder shadow map and sampler fill the bindings
        // that its view layout still has.
        const BindGroupEntry viewEntries[3] = {BindGroupEntry::BufferEntry(mapped, 0, TerrainRenderer::kViewSlotBytes),
                                               BindGroupEntry::TextureEntry(s.renderer->DummyShadowView()),
                                               BindGroupEntry::SamplerEntry(s.renderer->ShadowSampler())};
        BindGroupDesc desc;
        desc.layout = s.renderer->ViewLayout();
        desc.entries = core::Span<const BindGroupEntry>(viewEntries, 3);
        s.device->CreateBindGroup(desc, viewGroup);
        // Covers a single slot. The dynamic offset given at each draw slides this window along the
        // buffer, so one group serves all the chunks.
        const BindGroupEntry chunkEntry = BindGroupEntry::BufferEntry(mapped, chunkBase, TerrainRenderer::kChunkSlotBytes);
        desc.layout = s.renderer->ChunkLayout();
        desc.entries = core::Span<const BindGroupEntry>(&chunkEntry, 1);
        s.device->CreateBindGroup(desc, chunkGroup);
    }
    if (mapped == nullptr || viewGroup == nullptr || chunkGroup == nullptr)
        return state.SkipWithError("the floor's buffer or groups could not be made");

    RawVulkanRecorder recorder(*s.device, *s.queue);
    const VkCommandFunctions& vk = recorder.vk;
    // Mapped once and kept mapped through the loop, so that an iteration pays for the copies but
    // not for mapping.
    auto* bytes = static_cast<uint8_t*>(mapped->Map());
    const VkDescriptorSet viewSet = static_cast<VkBindGroupImpl*>(viewGroup)->handle();
    const VkDescriptorSet chunkSet = static_cast<VkBindGroupImpl*>(chunkGroup)->handle();
    const VkBuffer grid = BufferOf(s.renderer->GridVertices());
    const VkDeviceSize zero = 0;
    // Outlives an iteration: the shadow map needs its layout change only once, as nothing in the
    // loop moves it out again.
    bool transitioned = false;
    for (auto _ : state)
    {
        // The contents never change, yet they are copied each time, because the renderer also
        // writes its blocks each frame and the floor should carry that cost.
        std::memcpy(bytes, &viewBlock, sizeof(viewBlock));
        for (size_t i = 0; i < chunkBlocks.size(); ++i)
            std::memcpy(bytes + chunkBase + i * TerrainRenderer::kChunkSlotBytes, &chunkBlocks[i],
                        sizeof(engine::terrain::TerrainChunkBlock));
        // Mapped memory need not be coherent, so the writes are flushed before the submit that
        // reads them.
        mapped->FlushRange(0, mappedDesc.size);

        recorder.Begin();
        // Room for five colour targets, the depth buffer and, in the first iteration, the shadow
        // map.
        VkImageMemoryBarrier2 barriers[7];
        uint32_t barrierCount = 0;
        for (uint32_t i = 0; i < 6; ++i)
        {
            VkImageMemoryBarrier2& barrier = barriers[barrierCount++];
            barrier = VkImageMemoryBarrier2{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
            const bool depth = i == 5;
            // Waiting on nothing earlier is enough here, because the previous iteration's fence
            // wait has already finished all work on these images.
            barrier.srcStageMask = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
            barrier.dstStageMask = depth ? VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT
                                         : VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
            barrier.dstAccessMask = depth ? VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                                                VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT
                                          : VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
            // Undefined discards the old contents, which costs nothing as each attachment is
            // cleared on load.
            barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barrier.newLayout = depth ? VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = static_cast<VkTextureImpl*>(s.rawTargets[i])->handle();
            barrier.subresourceRange = {depth ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                              : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT),
                                        0, 1, 0, 1};
        }
        if (!transitioned)
        {
            // The renderer's default shadow map, sampled as the renderer leaves it.
            VkImageMemoryBarrier2& barrier = barriers[barrierCount++];
            barrier = VkImageMemoryBarrier2{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
            barrier.srcStageMask = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
            // The shadow map is read in the fragment shader, so its layout change must be complete
            // before that stage, not just before attachment writes.
            barrier.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
            barrier.dstAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barrier.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = static_cast<VkTextureImpl*>(s.renderer->DummyShadow())->handle();
            barrier.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
            transitioned = true;
        }
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        // Seven barriers in the first iteration, six afterwards.
        dependency.imageMemoryBarrierCount = barrierCount;
        dependency.pImageMemoryBarriers = barriers;
        vk.CmdPipelineBarrier2(recorder.cb, &dependency);

        // All five are attached though only the first is summed, because the pipeline was made for
        // five colour outputs.
        VkRenderingAttachmentInfo colours[5];
        // Pixels without terrain keep this colour and count in the checksum, so it must equal the
        // background of the renderer's frame. The other four targets clear to zero.
        const float clear[4] = {0.392f, 0.584f, 0.929f, 1.0f};
        for (uint32_t i = 0; i < 5; ++i)
        {
            colours[i] = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            colours[i].imageView = static_cast<VkTextureViewImpl*>(s.rawViews[i])->handle();
            colours[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            colours[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            colours[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            if (i == 0)
                std::memcpy(colours[i].clearValue.color.float32, clear, sizeof(clear));
        }
        // The clear value is left at zero, which is the far plane of reversed depth, as in
        // RawVulkanRecorder's depth pass.
        VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        depth.imageView = static_cast<VkTextureViewImpl*>(s.rawViews[5])->handle();
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea.extent = {kWidth, kHeight};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 5;
        rendering.pColorAttachments = colours;
        rendering.pDepthAttachment = &depth;
        vk.CmdBeginRendering(recorder.cb, &rendering);
        // Flipped as the backend flips every viewport, so that the same faces are culled.
        const VkViewport viewport{0.0f, float(kHeight), float(kWidth), -float(kHeight), 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
        vk.CmdSetViewport(recorder.cb, 0, 1, &viewport);
        vk.CmdSetScissor(recorder.cb, 0, 1, &scissor);
        // The first draw's pipeline and layout serve all the draws; this relies on the chunks
        // sharing one pipeline.
        const auto* pipeline = static_cast<const VkRenderPipelineImpl*>(draws[0].pipeline);
        const VkPipelineLayout layout = pipeline->vkLayout();
        vk.CmdBindPipeline(recorder.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->handle());
        const uint32_t viewOffset = 0;
        // Set 0 takes a dynamic offset, and Vulkan wants one passed for each dynamic binding even
        // when it is 0.
        vk.CmdBindDescriptorSets(recorder.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &viewSet, 1, &viewOffset);
        // Sets 2 and 3, the height and material groups, are the same for each chunk and so are
        // bound once. Rebinding set 1 in the loop leaves them bound, because the pipeline layout
        // stays the same.
        const VkDescriptorSet tail[2] = {static_cast<VkBindGroupImpl*>(draws[0].group2)->handle(),
                                         static_cast<VkBindGroupImpl*>(draws[0].group3)->handle()};
        vk.CmdBindDescriptorSets(recorder.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 2, 2, tail, 0, nullptr);
        // One grid of vertices serves every chunk; the chunk's block and its level's index buffer
        // make the difference.
        vk.CmdBindVertexBuffers(recorder.cb, 0, 1, &grid, &zero);
        const Buffer* boundIndices = nullptr;
        for (size_t i = 0; i < draws.size(); ++i)
        {
            // Counted from chunkBase, where the group's range starts, and not from the start of
            // the buffer: draw 3 passes 768 and reads byte 1536.
            const uint32_t chunkOffset = uint32_t(i * TerrainRenderer::kChunkSlotBytes);
            vk.CmdBindDescriptorSets(recorder.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 1, 1, &chunkSet, 1,
                                     &chunkOffset);
            // Chunks at the same level share an index buffer, so a run of them needs a single
            // bind. The null start forces a bind on the first draw.
            if (draws[i].indexBuffer != boundIndices)
            {
                vk.CmdBindIndexBuffer(recorder.cb, BufferOf(draws[i].indexBuffer), 0, VK_INDEX_TYPE_UINT32);
                boundIndices = draws[i].indexBuffer;
            }
            vk.CmdDrawIndexed(recorder.cb, draws[i].indexCount, 1, 0, 0, 0);
        }
        vk.CmdEndRendering(recorder.cb);
        // Ends the iteration with the GPU idle, so the time covers drawing too and the mapped
        // blocks can be overwritten next time.
        recorder.SubmitAndWait();
    }
    mapped->Unmap();
    state.counters["draws"] = double(draws.size());
    // No barrier follows the pass, so the target is still in the attachment layout, unlike the
    // engine's frame, which ends in the shader-read one.
    state.counters["checksum"] = ColourChecksum(s, s.rawTargets[0], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // The groups and the buffer may only be destroyed once no submitted work uses them.
    s.device->WaitIdle();
    s.device->DestroyBindGroup(viewGroup);
    s.device->DestroyBindGroup(chunkGroup);
    s.device->DestroyBuffer(mapped);
}

} // namespace

// Benchmarks run in the order registered here unless filtered, so the terrain frame normally
// builds the shared scene. The resolve case is reported in microseconds, as it does CPU work only.
BENCHMARK(TerrainFrame1025)->Name("Terrain/Frame1025")->Unit(benchmark::kMillisecond);
BENCHMARK(RawVulkanFrame1025)->Name("RawVulkan/Frame1025")->Unit(benchmark::kMillisecond);
BENCHMARK(TerrainResolve1025)->Name("Terrain/Resolve1025")->Unit(benchmark::kMicrosecond);
