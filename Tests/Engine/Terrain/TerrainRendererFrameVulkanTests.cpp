// The terrain renderer's frames on the machine's Vulkan device (lavapipe in CI) through the
// validating wrapper, with the validation layer and its synchronization checks on (a message
// fails the test): splat-painted hills under a sun whose shadow map the renderer's own depth pass
// draws, a floor seen through a hole in a terrain above it (both against goldens), the hills at 4x
// MSAA, and a pick pass that reads back the terrain's entity.
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "TerrainFrameFixture.h"

#include "Engine/Terrain/TerrainRenderer.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace foundation::rhi {
namespace {

using engine::terrain::TerrainRenderData;
using engine::terrain::TerrainRenderer;
using heightfield::Heightfield;
using terrain_test::TerrainFrameFixture;
using vulkan::testing_support::VulkanTest;

// Targets, viewports, read-back buffers and goldens all take their size from these two, so
// changing either means new golden images. A row of the RGBA8 target is 320 x 4 = 1280 bytes, and
// the read-backs treat rows as tightly packed.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr uint32_t kShadowSize = 1024;
// The id given to the renderer in SetUp and to the fixtures' Build calls; the two have to agree,
// since it ties a terrain's render data to this renderer.
constexpr uint16_t kId = 1;
constexpr const char* kGoldenSwitch = "ENGINE_WRITE_TERRAIN_GOLDENS";
constexpr const char* kUpdateScript = "Tests/Engine/Terrain/update-goldens.sh";

// The length is not checked, so a zero vector would divide by zero; the one caller passes a
// non-zero constant.
core::Float3 Normalize(core::Float3 v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// Hills over a 257 x 257 heightfield of 64 m: two bumps and a ridge, 0 to 12 m.
core::RefPtr<Heightfield> Hills(int32_t size = 257, float world = 64.0f)
{
    // Samples are 16-bit fractions of the 0 to 12 m range, so 65535 stands for 12 m and the 0.08
    // base below for 0.96 m.
    auto field = core::MakeRef<Heightfield>(core::DefaultAllocator(), size, core::Float2{world, world}, 0.0f, 12.0f);
    for (int32_t z = 0; z < size; ++z)
        for (int32_t x = 0; x < size; ++x)
        {
            // u and v run from -0.5 to 0.5 across the field, which needs a size of at least 2. The
            // first bump is centred on u 0.15, v -0.05, which at 257 samples is about x 166, z
            // 115; the second, lower and narrower, on about x 64, z 179.
            const float u = float(x) / float(size - 1) - 0.5f, v = float(z) / float(size - 1) - 0.5f;
            const float bump = std::exp(-((u - 0.15f) * (u - 0.15f) + (v + 0.05f) * (v + 0.05f)) * 40.0f) +
                               0.7f * std::exp(-((u + 0.25f) * (u + 0.25f) + (v - 0.2f) * (v - 0.2f)) * 60.0f);
            // Cutting the sine at zero keeps its crests and leaves the troughs flat. It also means
            // the ridge never lowers the sum, so the value cast to uint16_t below cannot be
            // negative.
            const float ridge = 0.25f * std::max(0.0f, std::sin(u * 9.0f + v * 4.0f));
            // The min matters at the first bump's top: 0.08 + 0.7 + 0.25 x sin(1.15) is about
            // 1.008, and without the clamp the product would pass 65535 and not fit the cast.
            field->SetSample(x, z, uint16_t(std::min(1.0f, 0.08f + 0.7f * bump + ridge) * 65535.0f));
        }
    return field;
}

// Holds what a frame needs: the shader host, the renderer, its retire queue, a command pool and
// lists of the GPU objects made along the way. Tests build terrains as fixtures, draw them through
// DrawFrame and compare the pixels it returns. The Make helpers put what they create on the lists,
// so tests never destroy anything themselves.
class TerrainFrameVulkanTest : public VulkanTest
{
protected:
    // Puts the validating wrapper around the real Vulkan backend, so the calls the tests and the
    // renderer make through rhi are checked on the way down.
    Backend* WrapBackend(Backend* real) override { return validation::CreateValidatedBackend(real, core::DefaultAllocator()); }

    void SetUp() override
    {
        VulkanTest::SetUp();
        // Without a device there is nothing to set up. Returning here does not end the test, so
        // each test body checks rhi again and skips itself.
        if (!rhi)
            return;
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        // A failed ASSERT in SetUp makes googletest skip the test body but still run TearDown,
        // which is why TearDown checks the renderer and the pool before using them.
        ASSERT_TRUE(host->Initialize(*rhi, files, shaders::ShaderPackPolicy::CompileOnly));
        retire.Initialize(rhi, 1);
        // The renderer is built on the host's shader system and is handed a pointer to the retire
        // queue, so both have to outlive it; TearDown keeps to that order.
        renderer = std::make_unique<TerrainRenderer>(*rhi, *host->System(), 1);
        renderer->SetRendererId(kId);
        renderer->SetRetireQueue(&retire);
        ASSERT_EQ(renderer->Initialize(), 0);
        queue = rhi->GetQueue(QueueType::Graphics, 0);
        ASSERT_EQ(rhi->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    }
    void TearDown() override
    {
        if (rhi)
        {
            // The device must have finished with the resources before they are destroyed below.
            rhi->WaitIdle();
            // Fixtures go first: their data may point at views from the lists below, such as the
            // checker textures, and at resources made on this device.
            fixtures.clear();
            if (renderer)
                renderer->Shutdown();
            renderer.reset();
            // Flushed only once the renderer is gone, so that whatever it retired while shutting
            // down is released too, while the device still exists.
            retire.Flush();
            // Views are destroyed before the textures they look into.
            for (TextureView*& view : views)
                rhi->DestroyTextureView(view);
            for (Texture*& texture : textures)
                rhi->DestroyTexture(texture);
            for (Buffer*& buffer : buffers)
                rhi->DestroyBuffer(buffer);
            if (pool)
                rhi->DestroyCommandPool(pool);
            // The shader system goes after the renderer that was built on it, and the base class's
            // TearDown comes last because the calls above still need rhi.
            host.reset();
        }
        VulkanTest::TearDown();
    }

    // The texture lives until TearDown, so callers must not destroy it. The check is an EXPECT
    // because googletest's ASSERT macros can only be used in functions returning void.
    Texture* MakeTexture(const TextureDesc& desc)
    {
        Texture* texture = nullptr;
        EXPECT_EQ(rhi->CreateTexture(desc, texture), kStatusOk);
        textures.push_back(texture);
        return texture;
    }
    // With the default description this views the texture as it is; depth textures need a
    // description that names the depth aspect. The view is owned by the list, like the textures.
    TextureView* MakeView(Texture* texture, const TextureViewDesc& desc = {})
    {
        TextureView* view = nullptr;
        EXPECT_EQ(rhi->CreateTextureView(texture, desc, view), kStatusOk);
        views.push_back(view);
        return view;
    }
    // A size x size RGBA8 texture of a two-colour check of `cells` cells per side.
    TextureView* Checker(uint32_t size, uint32_t cells, const uint8_t (&a)[4], const uint8_t (&b)[4])
    {
        std::vector<uint8_t> texels(size * size * 4);
        // Integer division gives the cell number, and an odd sum of column and row picks `a`. With
        // size 64 and 8 cells, x = 9, y = 0 gives 72 / 64 = 1, so `a`; the corner texel gives 0,
        // so `b`.
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                std::memcpy(&texels[(y * size + x) * 4], ((x * cells / size + y * cells / size) % 2) ? a : b, 4);
        TextureDesc desc;
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = desc.height = size;
        desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
        Texture* texture = MakeTexture(desc);
        TransferBatch* batch = nullptr;
        EXPECT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
        TextureDataLayout layout;
        layout.bytesPerRow = size * 4;
        layout.rowsPerImage = size;
        batch->WriteTexture(texture, core::Span<const uint8_t>(texels.data(), texels.size()), layout, {size, size, 1}, 0, 0);
        EXPECT_EQ(batch->Submit(), kStatusOk);
        queue->DestroyTransferBatch(batch);
        return MakeView(texture);
    }
    // The fixtures are held by pointer so that the returned reference stays valid when the list
    // grows; the hole test keeps its floor while it makes a second fixture.
    TerrainFrameFixture& NewFixture()
    {
        fixtures.push_back(std::make_unique<TerrainFrameFixture>(*rhi));
        return *fixtures.back();
    }

    // The forward pass's five targets and the depth buffer, at `samples` samples.
    struct Targets
    {
        // These pointers own nothing: the textures and views belong to the test's lists. The extra
        // targets are bound as colour attachments 1 to 4, after the colour target.
        Texture* colour = nullptr;
        TextureView* colourView = nullptr;
        Texture* extra[4] = {};
        TextureView* extraViews[4] = {};
        Texture* depth = nullptr;
        TextureView* depthView = nullptr;
    };
    Targets MakeTargets(uint32_t samples)
    {
        Targets t;
        TextureDesc colour = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, kWidth, kHeight, samples);
        // Only the single-sampled colour target is read back, so only it needs to be a copy
        // source.
        colour.usage = TextureUsage::RenderTarget | (samples == 1 ? TextureUsage::CopySrc : TextureUsage::None);
        t.colour = MakeTexture(colour);
        t.colourView = MakeView(t.colour);
        // The order is that of attachments 1 to 4, and the formats have to match what the
        // renderer's forward pipelines are built for.
        const TextureFormat formats[4] = {TextureFormat::RG16Float, TextureFormat::RG16Float, TextureFormat::RG8Unorm,
                                          TextureFormat::RGBA8Unorm};
        for (uint32_t i = 0; i < 4; ++i)
        {
            TextureDesc desc = TextureDesc::RenderTarget(formats[i], kWidth, kHeight, samples);
            desc.usage = TextureUsage::RenderTarget;
            t.extra[i] = MakeTexture(desc);
            t.extraViews[i] = MakeView(t.extra[i]);
        }
        TextureDesc depth = TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kWidth, kHeight, samples);
        t.depth = MakeTexture(depth);
        TextureViewDesc depthView;
        depthView.aspect = TextureAspect::DepthOnly;
        t.depthView = MakeView(t.depth, depthView);
        return t;
    }

    // The sun and its one cascade (repeated four times) over a terrain `world` metres wide.
    struct Sun
    {
        core::Float3 direction; // the way the light travels
        render::ViewCamera camera;
        render::GpuLight light;
        render::CascadeSet cascades;
    };
    static Sun MakeSun(float world)
    {
        Sun sun;
        // Low from behind the hills, so their shadows fall towards the camera.
        sun.direction = Normalize({0.3f, -0.35f, 0.9f});
        // For a 64 m terrain the sun's camera sits 128 m from the origin, against the light. Its
        // box is 96 m wide, more than the terrain's 90.5 m diagonal, and reaches from 1 to 256 m,
        // so the terrain fits whichever way the sun is turned.
        const float distance = world * 2.0f;
        sun.camera.position = {-sun.direction.x * distance, -sun.direction.y * distance, -sun.direction.z * distance};
        sun.camera.view = core::Float4x4::LookAtRH(sun.camera.position, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
        sun.camera.projection = core::Float4x4::OrthographicRH(world * 1.5f, world * 1.5f, 1.0f, distance * 2.0f);
        sun.light.type = 0.0f;
        sun.light.direction = sun.direction;
        sun.light.color = {1.0f, 1.0f, 1.0f};
        sun.light.intensity = 1.0f;
        sun.light.shadowIndex = 0.0f;
        // DrawFrame draws and binds a shadow map only when this is 1.
        sun.cascades.valid = 1;
        for (uint32_t i = 0; i < 4; ++i)
        {
            // Cascades share one matrix because DrawFrame fills only layer 0 of the array. The
            // first split, at 1000 m, lies beyond the 300 m far plane of the test cameras, so what
            // they see falls in that first cascade.
            sun.cascades.viewProj[i] = sun.camera.ViewProjection();
            sun.cascades.splitFar[i] = 1000.0f;
            // The width of the sun's box over the map's texels: 96 m / 1024 is about 0.094 m for
            // the 64 m terrain.
            sun.cascades.texelWorldSize[i] = world * 1.5f / float(kShadowSize);
        }
        // Also beyond the cameras' far plane, so shadows do not fade out within the frame.
        sun.cascades.fadeDistance = 1000.0f;
        return sun;
    }

    // Draws `terrains` through the renderer in one submission: the sun's depth pass into layer 0
    // of a four-layer shadow array (when `sun` has valid cascades), then the forward pass. Returns the colour pixels
    // when single-sampled.
    std::vector<uint8_t> DrawFrame(std::vector<const TerrainRenderData*> terrains, const render::ViewCamera& camera,
                                   const Sun* sun, uint32_t samples)
    {
        // Each call makes new targets, which stay alive until TearDown, so two frames drawn in one
        // test share no images.
        const Targets targets = MakeTargets(samples);
        std::vector<render::DrawItem> items;
        for (const TerrainRenderData* data : terrains)
            items.push_back({0, data});
        // The span points into `items`, which must not grow after this line.
        const core::Span<const render::DrawItem> span(items.data(), items.size());

        Texture* shadow = nullptr;
        TextureView* shadowLayer = nullptr;
        TextureView* shadowArray = nullptr;
        const bool shadows = sun != nullptr && sun->cascades.valid == 1;
        if (shadows)
        {
            TextureDesc desc = TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kShadowSize, kShadowSize);
            desc.arrayLayers = 4;
            desc.usage = TextureUsage::DepthStencil | TextureUsage::Sampled;
            shadow = MakeTexture(desc);
            TextureViewDesc layer;
            layer.aspect = TextureAspect::DepthOnly;
            // The description names no layers, so this is a view of the first layer, for drawing;
            // the view below covers the four layers as an array, for sampling.
            shadowLayer = MakeView(shadow, layer);
            TextureViewDesc array;
            array.aspect = TextureAspect::DepthOnly;
            array.dimension = TextureViewDimension::D2Array;
            array.arrayLayerCount = 4;
            shadowArray = MakeView(shadow, array);
        }

        render::RenderView view;
        view.Bind(nullptr, camera, render::ViewSettings{}, targets.colourView, TextureFormat::RGBA8Unorm, kWidth, kHeight);
        render::RenderRecordContext forward;
        forward.view = &view;
        // Using the same matrix for the previous frame means the camera has not moved, so a still
        // terrain has no motion.
        forward.viewProj = forward.prevViewProj = camera.ViewProjection();
        forward.cameraView = camera.view;
        forward.cameraPosition = camera.position;
        // Formats and sample count describe the targets made above. Vulkan requires a pipeline to
        // match the attachments it draws into, so these change together with MakeTargets.
        forward.colorFormat = TextureFormat::RGBA8Unorm;
        forward.depthFormat = TextureFormat::Depth32Float;
        forward.sampleCount = uint8_t(samples);
        render::RenderView sunView;
        render::RenderRecordContext shadowPass;
        if (sun != nullptr)
        {
            // The light and cascades are passed on even when the cascades are not valid: the
            // terrain is then still lit by the sun, just without shadows.
            forward.cascades = sun->cascades;
            forward.lights = core::Span<const render::GpuLight>(&sun->light, 1);
            // The sun's view has no colour target, since its pass writes depth alone.
            sunView.Bind(nullptr, sun->camera, render::ViewSettings{}, nullptr, TextureFormat::RGBA8Unorm, kShadowSize,
                         kShadowSize);
            shadowPass.view = &sunView;
            shadowPass.viewProj = sun->camera.ViewProjection();
            shadowPass.cameraView = sun->camera.view;
            shadowPass.depthFormat = TextureFormat::Depth32Float;
        }

        core::Array<render::ResolvedDraw> shadowDraws;
        core::Array<render::ResolvedDraw> draws;
        // Two draws are announced per terrain, one for the sun's depth pass and one for the
        // forward pass. The resolves must come between PrepareFrame and FinishFrame, and the draws
        // are recorded after that.
        renderer->PrepareFrame(uint32_t(items.size()) * 2, 0);
        // Called on frames without shadows as well: the null view replaces the map that an earlier
        // DrawFrame in the same test may have set.
        renderer->SetShadowMap(shadowArray, shadowArray != nullptr ? 1 : 0);
        if (shadows)
            renderer->ResolveDepthOnly(shadowPass, span, shadowDraws);
        renderer->Resolve(forward, span, draws);
        renderer->FinishFrame();
        EXPECT_FALSE(draws.IsEmpty());

        CommandEncoder* encoder = nullptr;
        EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        // The scene is empty, so there is nothing to skin. The call is made before the first
        // render pass begins.
        render::ExtractedScene scene(core::DefaultAllocator());
        renderer->UploadSkinning(scene, *encoder);
        if (shadows)
        {
            // Undefined as the old state lets the driver drop the old contents, which is fine
            // because the pass clears the layer.
            encoder->TransitionTexture(shadow, ResourceState::Undefined, ResourceState::DepthWrite);
            RenderPassDesc pass;
            pass.hasDepthStencil = true;
            pass.depthStencilAttachment.view = shadowLayer;
            pass.depthStencilAttachment.depthLoadOp = LoadOp::Clear;
            // Depth is reversed: 0 is the far end and nearer surfaces have larger values. Clearing
            // to 1 would leave nothing able to pass the depth test. The forward and pick passes
            // clear the same way.
            pass.depthStencilAttachment.clearDepth = 0.0f;
            RenderPassEncoder* depthPass = encoder->BeginRenderPass(pass);
            EXPECT_NE(depthPass, nullptr);
            depthPass->SetViewport(0, 0, kShadowSize, kShadowSize, 0, 1);
            depthPass->SetScissor(0, 0, kShadowSize, kShadowSize);
            for (const render::ResolvedDraw& draw : shadowDraws)
                render::EmitDraw(*depthPass, draw);
            depthPass->End();
            // The forward pass samples what this pass wrote. Without the barrier the read could
            // overtake the write, and the synchronization checks would report it.
            encoder->TransitionTexture(shadow, ResourceState::DepthWrite, ResourceState::DepthRead | ResourceState::ShaderRead);
        }
        encoder->TransitionTexture(targets.colour, ResourceState::Undefined, ResourceState::RenderTarget);
        for (Texture* extra : targets.extra)
            encoder->TransitionTexture(extra, ResourceState::Undefined, ResourceState::RenderTarget);
        encoder->TransitionTexture(targets.depth, ResourceState::Undefined, ResourceState::DepthWrite);
        {
            RenderPassDesc pass;
            // The colour target and the four extras, which follow it at i + 1.
            pass.colorAttachmentCount = 5;
            pass.colorAttachments[0].view = targets.colourView;
            pass.colorAttachments[0].loadOp = LoadOp::Clear;
            // The sky: pixels that no terrain covers keep this colour, so it is part of the
            // goldens.
            pass.colorAttachments[0].clearColor = {0.45f, 0.62f, 0.85f, 1.0f};
            for (uint32_t i = 0; i < 4; ++i)
            {
                pass.colorAttachments[i + 1].view = targets.extraViews[i];
                pass.colorAttachments[i + 1].loadOp = LoadOp::Clear;
            }
            pass.hasDepthStencil = true;
            pass.depthStencilAttachment.view = targets.depthView;
            pass.depthStencilAttachment.depthLoadOp = LoadOp::Clear;
            pass.depthStencilAttachment.clearDepth = 0.0f;
            RenderPassEncoder* colourPass = encoder->BeginRenderPass(pass);
            EXPECT_NE(colourPass, nullptr);
            colourPass->SetViewport(0, 0, kWidth, kHeight, 0, 1);
            colourPass->SetScissor(0, 0, kWidth, kHeight);
            for (const render::ResolvedDraw& draw : draws)
                render::EmitDraw(*colourPass, draw);
            colourPass->End();
        }
        std::vector<uint8_t> pixels;
        Buffer* readBack = nullptr;
        // Vulkan cannot copy a multisampled image into a buffer, so at more than one sample
        // nothing is read back and the result is empty.
        if (samples == 1)
        {
            readBack = testing_support::CreateTestBuffer(*rhi, kWidth * kHeight * 4, BufferUsage::CopyDst,
                                                         MemoryLocation::GpuToCpu);
            buffers.push_back(readBack);
            encoder->TransitionTexture(targets.colour, ResourceState::RenderTarget, ResourceState::CopySource);
            BufferTextureCopyRegion region;
            region.width = kWidth;
            region.height = kHeight;
            region.depth = 1;
            encoder->CopyTextureToBuffer(targets.colour, readBack, region);
            // Makes the copy's writes available before the CPU maps the buffer.
            encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
        }
        // Waiting here is what allows the buffer to be mapped below and the next frame to be
        // prepared with the same frame index 0.
        testing_support::SubmitAndWaitFor(*queue, *pool, encoder);
        if (readBack != nullptr)
        {
            pixels.resize(kWidth * kHeight * 4);
            std::memcpy(pixels.data(), readBack->Map(), pixels.size());
            readBack->Unmap();
        }
        return pixels;
    }

    void Compare(const std::vector<uint8_t>& pixels, const char* name)
    {
        // Also catches the empty result of a multisampled frame before the comparison reads the
        // pixels.
        ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
        const std::string golden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Terrain/Golden/" + name;
        // An empty string means the image matches within the tolerance; otherwise the text says
        // what is wrong and becomes the test's failure message.
        const std::string problem = test::CompareWithGolden(golden, pixels.data(), pixels.size(), kWidth, kHeight,
                                                            kGoldenSwitch, kUpdateScript, test::GoldenTolerance{});
        if (!problem.empty())
        {
            // When the variable is set, a mismatch leaves the drawn image there to look at beside
            // the golden.
            if (const char* tmp = std::getenv("ENGINE_TEST_TMP"))
                test::WritePng(std::string(tmp) + "/" + name + ".actual.png", kWidth, kHeight, pixels.data());
            ADD_FAILURE() << problem;
        }
    }

    // The painted hills: grass (layer 0) on gentle ground, dirt (layer 1) on slopes.
    TerrainFrameFixture& PaintedHills(const Heightfield& field)
    {
        const int32_t n = field.Size();
        // One splat texel per height sample. The map and the palette are kept as members so that
        // they outlive this call.
        weights = core::MakeRef<terrain::SplatWeights>(core::DefaultAllocator(), n, n);
        for (int32_t z = 0; z < n; ++z)
            for (int32_t x = 0; x < n; ++x)
            {
                // Height differences between the neighbours on both sides, with the indices
                // clamped so that the border samples stay inside the field.
                const float dx = field.GetHeightAtGrid(std::min(x + 1, n - 1), z) - field.GetHeightAtGrid(std::max(x - 1, 0), z);
                const float dz = field.GetHeightAtGrid(x, std::min(z + 1, n - 1)) - field.GetHeightAtGrid(x, std::max(z - 1, 0));
                const float cell = field.WorldSize().x / float(n - 1);
                const float slope = std::sqrt(dx * dx + dz * dz) / (2.0f * cell);
                // Dirt starts at a slope of 0.25 and takes over fully at about 0.58. A slope of
                // 0.4 gives 0.45, stored as 115 for dirt and 140 for grass, which add up to 255.
                const float dirt = std::clamp((slope - 0.25f) * 3.0f, 0.0f, 1.0f);
                // The texel's first slot; slot 0 of a texel names grass and slot 1 dirt, and the
                // weights use the same positions as the indices.
                const uint64_t at = weights->TexelOffset(x, z);
                weights->Indices()[at + 0] = 0;
                weights->Indices()[at + 1] = 1;
                weights->Weights()[at + 0] = uint8_t(std::lround((1.0f - dirt) * 255.0f));
                weights->Weights()[at + 1] = uint8_t(std::lround(dirt * 255.0f));
            }
        palette = core::MakeRef<terrain::TerrainPaletteData>(core::DefaultAllocator());
        palette->size = 16;
        // Five levels take 16 texels down to 1: 16, 8, 4, 2, 1.
        palette->mipCount = 5;
        palette->layerCount = 2;
        palette->albedo.Resize(terrain::TerrainPaletteData::SliceBytes(16, 5) * 2);
        // Runs through the whole array without gaps: layer by layer, and within a layer from the
        // largest level to the smallest. That is 341 texels or 1364 bytes per layer, so the loops
        // must keep this nesting.
        uint64_t at = 0;
        for (uint32_t layer = 0; layer < 2; ++layer)
            for (uint32_t mip = 0; mip < 5; ++mip)
            {
                const uint32_t size = 16u >> mip;
                for (uint32_t y = 0; y < size; ++y)
                    for (uint32_t x = 0; x < size; ++x)
                    {
                        // Grass with darker blades, dirt with pebbles; flat at the small levels.
                        const bool fleck = mip < 2 && ((x * 7 + y * 3) % 5) == 0;
                        // The flecks fall on one texel in five along a row, shifted from row to
                        // row: x = 0, 5, 10, 15 in row 0 and x = 1, 6, 11 in row 1.
                        const uint8_t grass[4] = {uint8_t(fleck ? 70 : 110), uint8_t(fleck ? 150 : 200), 70, 255};
                        const uint8_t dirt[4] = {uint8_t(fleck ? 230 : 190), uint8_t(fleck ? 200 : 140), 90, 255};
                        std::memcpy(&palette->albedo[at], layer == 0 ? grass : dirt, 4);
                        at += 4;
                    }
            }
        TerrainFrameFixture& hills = NewFixture();
        // One scale per palette layer, in layer order: grass, then dirt.
        const float scales[2] = {0.25f, 0.5f};
        EXPECT_TRUE(hills.Build(field, kId, weights.Get(), palette.Get(), core::Span<const float>(scales, 2)));
        EXPECT_NE(hills.data.palette.albedo, nullptr);
        return hills;
    }
    static render::ViewCamera HillsCamera()
    {
        render::ViewCamera camera;
        // Just outside the terrain's edge at z = 32 and above its 12 m top, looking back across
        // it. The sun's light travels towards +z, so it comes at the camera.
        camera.position = {-10.0f, 16.0f, 40.0f};
        camera.view = core::Float4x4::LookAtRH(camera.position, {2.0f, 3.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
        camera.projection = core::Float4x4::PerspectiveFovRH(0.9f, float(kWidth) / float(kHeight), 0.1f, 300.0f);
        return camera;
    }

    // Declared before the shader host, which is initialised with it, so it is destroyed after the
    // host.
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    render::GpuRetireQueue retire;
    std::unique_ptr<TerrainRenderer> renderer;
    Queue* queue = nullptr;
    CommandPool* pool = nullptr;
    // What the Make helpers and the read-backs create; TearDown destroys it.
    std::vector<Texture*> textures;
    std::vector<TextureView*> views;
    std::vector<Buffer*> buffers;
    std::vector<std::unique_ptr<TerrainFrameFixture>> fixtures;
    core::RefPtr<terrain::SplatWeights> weights;
    core::RefPtr<terrain::TerrainPaletteData> palette;
};

TEST_F(TerrainFrameVulkanTest, PaintedHillsUnderAShadowingSunMatchTheGolden)
{
    if (!rhi)
        GTEST_SKIP() << "no Vulkan device";
    auto field = Hills();
    TerrainFrameFixture& hills = PaintedHills(*field);
    const Sun sun = MakeSun(64.0f);
    const std::vector<uint8_t> shadowed = DrawFrame({&hills.data}, HillsCamera(), &sun, 1);
    Compare(shadowed, "terrain-hills.png");
    EXPECT_GT(renderer->MaxChunksDrawn(), 0u);

    // The same sun without its shadow map: the hills' shadows are what is darker.
    Sun unshadowed = sun;
    // With this at 0 DrawFrame skips the depth pass and binds no map, while direction, colour and
    // intensity stay the same, so the two images differ by the shadows alone.
    unshadowed.cascades.valid = 0;
    const std::vector<uint8_t> lit = DrawFrame({&hills.data}, HillsCamera(), &unshadowed, 1);
    ASSERT_EQ(lit.size(), shadowed.size());
    if (const char* tmp = std::getenv("ENGINE_TEST_TMP"))
        test::WritePng(std::string(tmp) + "/terrain-hills-unshadowed.png", kWidth, kHeight, lit.data());
    // Counts pixels whose green byte drops by more than 24 under the shadow map: 100 against 125
    // counts, 100 against 124 does not. The margin keeps small shading differences out.
    uint32_t darker = 0;
    for (size_t i = 0; i < lit.size(); i += 4)
        darker += shadowed[i + 1] + 24 < lit[i + 1] ? 1u : 0u;
    // Of 57600 pixels more than 1152 must be darker, or the shadows are missing, and fewer than
    // 28800, or the terrain is shadowing itself nearly everywhere.
    EXPECT_GT(darker, kWidth * kHeight / 50) << "the sun casts shadows";
    EXPECT_LT(darker, kWidth * kHeight / 2);
}

TEST_F(TerrainFrameVulkanTest, TheHillsAtFourSamplesRaiseNoMessage)
{
    if (!rhi)
        GTEST_SKIP() << "no Vulkan device";
    if (!rhi->SupportsSampleCount(4))
        GTEST_SKIP() << "no 4x MSAA";
    auto field = Hills();
    TerrainFrameFixture& hills = PaintedHills(*field);
    const Sun sun = MakeSun(64.0f);
    // The empty result is dropped: this test rests on the validation layer staying silent and on
    // the pipeline having been built for four samples.
    DrawFrame({&hills.data}, HillsCamera(), &sun, 4);
    EXPECT_EQ(renderer->Pipeline(TerrainRenderer::kMain).sampleCount, 4u);
}

TEST_F(TerrainFrameVulkanTest, AFloorSeenThroughAHoleMatchesTheGolden)
{
    if (!rhi)
        GTEST_SKIP() << "no Vulkan device";
    // The floor: a flat checked terrain 3 m below.
    auto floorField = core::MakeRef<Heightfield>(core::DefaultAllocator(), 129, core::Float2{64.0f, 64.0f}, -3.0f, 0.0f);
    TerrainFrameFixture& floor = NewFixture();
    ASSERT_TRUE(floor.Build(*floorField, kId));
    const uint8_t red[4] = {190, 60, 50, 255}, cream[4] = {235, 225, 200, 255};
    // Set after Build, so it replaces the fixture's own base texture for this frame. The view
    // stays on the test's list, which outlives the fixture.
    floor.data.baseAlbedoView = Checker(64, 8, red, cream);
    floor.data.baseTileScale = 0.5f;
    // Above it the hills with a round hole where the camera looks.
    auto field = Hills();
    for (int32_t z = 0; z < 257; ++z)
        for (int32_t x = 0; x < 257; ++x)
        {
            // The hole is centred on sample (150, 140), about x 5.5 m, z 3 m, close to where the
            // camera below looks. Its radius of 30 samples is 7.5 m at 0.25 m per sample.
            const float dx = float(x - 150), dz = float(z - 140);
            if (dx * dx + dz * dz < 30.0f * 30.0f)
                field->SetHole(x, z, true);
        }
    TerrainFrameFixture& holed = NewFixture();
    // Build comes after the holes are cut, so that it sees them; the checks below confirm that it
    // made a hole view and marked some meshes as holed.
    ASSERT_TRUE(holed.Build(*field, kId));
    ASSERT_NE(holed.data.holeView, nullptr);
    ASSERT_GT(holed.data.holedMeshCount, 0u);
    const uint8_t green[4] = {90, 150, 70, 255}, moss[4] = {70, 120, 60, 255};
    holed.data.baseAlbedoView = Checker(64, 4, green, moss);
    holed.data.baseTileScale = 0.25f;
    render::ViewCamera camera;
    camera.position = {5.0f, 26.0f, 26.0f};
    camera.view = core::Float4x4::LookAtRH(camera.position, {5.0f, 0.0f, 3.0f}, {0.0f, 1.0f, 0.0f});
    camera.projection = core::Float4x4::PerspectiveFovRH(0.9f, float(kWidth) / float(kHeight), 0.1f, 300.0f);
    // There is no sun, so the frame has no light in its list and no shadow pass. Both terrains go
    // through one forward pass, and the floor shows only where the upper one leaves pixels out.
    Compare(DrawFrame({&floor.data, &holed.data}, camera, nullptr, 1), "terrain-holes.png");
}

TEST_F(TerrainFrameVulkanTest, APickReturnsTheTerrainsEntity)
{
    if (!rhi)
        GTEST_SKIP() << "no Vulkan device";
    auto field = Hills();
    TerrainFrameFixture& hills = NewFixture();
    ASSERT_TRUE(hills.Build(*field, kId));
    // Generation 3 in the high 32 bits and slot 17 in the low 32; the pick target's two channels
    // should give both back.
    hills.data.entity = (uint64_t(3) << 32) | 17u;
    const render::ViewCamera camera = HillsCamera();

    TextureDesc idDesc = TextureDesc::RenderTarget(TextureFormat::RG32Uint, kWidth, kHeight);
    idDesc.usage = TextureUsage::RenderTarget | TextureUsage::CopySrc;
    Texture* ids = MakeTexture(idDesc);
    TextureView* idView = MakeView(ids);
    Texture* depth = MakeTexture(TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kWidth, kHeight));
    TextureViewDesc depthViewDesc;
    depthViewDesc.aspect = TextureAspect::DepthOnly;
    TextureView* depthView = MakeView(depth, depthViewDesc);

    render::RenderView view;
    view.Bind(nullptr, camera, render::ViewSettings{}, idView, TextureFormat::RG32Uint, kWidth, kHeight);
    render::RenderRecordContext context;
    context.view = &view;
    context.viewProj = camera.ViewProjection();
    context.cameraView = camera.view;
    context.colorFormat = TextureFormat::RG32Uint;
    context.depthFormat = TextureFormat::Depth32Float;
    const render::DrawItem item{0, &hills.data};
    core::Array<render::ResolvedDraw> draws;
    // One terrain in a single pass, hence one draw, where DrawFrame announces two per terrain.
    renderer->PrepareFrame(1, 0);
    renderer->ResolvePickIds(context, core::Span<const render::DrawItem>(&item, 1), draws);
    renderer->FinishFrame();
    ASSERT_FALSE(draws.IsEmpty());
    EXPECT_EQ(renderer->MaxChunksDrawn(), 0u) << "pick passes do not count as drawn";

    // Eight bytes per pixel: two 32-bit channels.
    Buffer* readBack = testing_support::CreateTestBuffer(*rhi, kWidth * kHeight * 8, BufferUsage::CopyDst,
                                                         MemoryLocation::GpuToCpu);
    buffers.push_back(readBack);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    encoder->TransitionTexture(ids, ResourceState::Undefined, ResourceState::RenderTarget);
    encoder->TransitionTexture(depth, ResourceState::Undefined, ResourceState::DepthWrite);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = idView;
    pass.colorAttachments[0].loadOp = LoadOp::Clear;
    // Zero means that nothing was hit, which is why the slot is written plus one: an entity in
    // slot 0 would otherwise look like the background.
    pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 0.0f, 0.0f};
    pass.hasDepthStencil = true;
    pass.depthStencilAttachment.view = depthView;
    pass.depthStencilAttachment.depthLoadOp = LoadOp::Clear;
    pass.depthStencilAttachment.clearDepth = 0.0f;
    RenderPassEncoder* pickPass = encoder->BeginRenderPass(pass);
    ASSERT_NE(pickPass, nullptr);
    pickPass->SetViewport(0, 0, kWidth, kHeight, 0, 1);
    pickPass->SetScissor(0, 0, kWidth, kHeight);
    for (const render::ResolvedDraw& draw : draws)
        render::EmitDraw(*pickPass, draw);
    pickPass->End();
    encoder->TransitionTexture(ids, ResourceState::RenderTarget, ResourceState::CopySource);
    BufferTextureCopyRegion region;
    region.width = kWidth;
    region.height = kHeight;
    region.depth = 1;
    encoder->CopyTextureToBuffer(ids, readBack, region);
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    testing_support::SubmitAndWaitFor(*queue, *pool, encoder);

    const auto* texels = static_cast<const uint32_t*>(readBack->Map());
    // The middle of the frame is terrain; the top row, sky.
    const uint32_t* middle = texels + 2 * (size_t(kHeight / 2) * kWidth + kWidth / 2);
    EXPECT_EQ(middle[0], 18u) << "slot 17 + 1";
    EXPECT_EQ(middle[1], 3u) << "generation 3";
    // The first pixel of the top row is sky and keeps the cleared zero.
    EXPECT_EQ(texels[0], 0u);
    readBack->Unmap();
}

} // namespace
} // namespace foundation::rhi
