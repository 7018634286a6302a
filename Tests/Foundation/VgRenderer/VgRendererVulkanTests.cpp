// The vector renderer on the machine's Vulkan device (lavapipe in CI) with the validation layer and
// its synchronization checks on, drawing with the cooked vector shaders: read-backs of the vector
// context sheet, a clip path inside a scissor with per-pixel gradients and distance-field atlases
// of two sizes and the text sheet from coverage and distance-field glyph atlases against the CPU
// reference rasteriser on UNORM and sRGB targets, also from cooked coverage and distance-field
// fonts through the resource font service; a distance-field edge ramping over one screen pixel at
// four scales on the device and in the reference; short and three-channel images read back as
// uploaded; two frames in flight while an external view is re-registered; the gear SVG icon
// against the reference.
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/FontsResource/ResourceFontService.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Vg/Fills.h"
#include "Foundation/Vg/Shapes.h"
#include "Foundation/Vg/VGContext.h"
#include "Foundation/VgRenderer/VGRenderer.h"
#include "Foundation/VgSvg/SVGLoader.h"
#include "Foundation/VgSvg/SVGRenderer.h"
#include "Support/GoldenImage.h"
#include "Support/SvgFixtures.h"
#include "Support/VgReferenceRaster.h"
#include "Support/VgSheet.h"
#include "Support/FontCook.h"
#include "Support/VgTextSheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace foundation::vg::renderer {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

// One colour target with its depth-stencil buffer and read-back buffer.
struct VgTarget
{
    // All handles are raw, and copies of this struct share them. TearDown destroys what the
    // entries in the fixture's target list point to, so a test must not destroy them itself.
    rhi::Texture* colour = nullptr;
    rhi::TextureView* colourView = nullptr;
    rhi::Texture* depth = nullptr;
    rhi::TextureView* depthView = nullptr;
    rhi::Buffer* readBack = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

// MakeRenderer and MakeTarget create objects that the fixture keeps until TearDown. DrawOnce
// prepares a batch, records it through Record, waits for the queue and returns the pixels from
// ReadRgba. ExpectMatchesReference runs that path on both target formats and compares the result
// with the CPU raster.
class VgRendererVulkan : public VulkanTest
{
protected:
    void SetUp() override
    {
        // The base class may leave `device` null. SetUp then stops here, and each test returns at
        // once without checking anything, which is why the tests begin with the same null check.
        VulkanTest::SetUp();
        if (!device)
            return;
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        // The empty u8 literal joins the macro's string at compile time and makes the whole
        // literal char8_t.
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        ASSERT_TRUE(host->Initialize(*device, files, shaders::ShaderPackPolicy::Pack));
        // Initialize succeeding is not taken as proof that the pack is in use, so this is checked
        // separately. Without it the test could run on other shaders than the cooked ones.
        ASSERT_TRUE(host->UsingPack());
        const auto get = [&](const char8_t* name, shaders::ShaderStage stage) {
            return host->GetVariant(core::StringView(name), stage, shaders::ShaderFlags::None);
        };
        vs = get(u8"vg", shaders::ShaderStage::Vertex);
        fsSolid = get(u8"vg", shaders::ShaderStage::Pixel);
        fsDf = get(u8"vg_df", shaders::ShaderStage::Pixel);
        fsRadial = get(u8"vg_grad_radial", shaders::ShaderStage::Pixel);
        fsConic = get(u8"vg_grad_conic", shaders::ShaderStage::Pixel);
        fsShadow = get(u8"vg_shadow", shaders::ShaderStage::Pixel);
        // A missing variant stops the set-up here, before a renderer is given a null module.
        for (rhi::ShaderModule* module : {vs, fsSolid, fsDf, fsRadial, fsConic, fsShadow})
            ASSERT_NE(module, nullptr);
        // The one format goes both into the renderers' configuration and into the depth textures
        // of MakeTarget. The two have to agree, because a Vulkan pipeline must match the
        // attachment formats of the pass it draws in.
        stencil = PickStencilCapableFormat(*device, 1);
        ASSERT_NE(stencil, rhi::TextureFormat::Undefined);
        queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
    }

    void TearDown() override
    {
        if (device)
        {
            // Work may still be running if a test ended early on a failed assertion, so the device
            // is drained before any object it could be using is destroyed.
            device->WaitIdle();
            // Renderers go first, while the device and the shader modules they were initialised
            // with still exist.
            renderers.clear();
            for (VgTarget& target : targets)
            {
                // Each view is destroyed before the texture it looks at.
                device->DestroyBuffer(target.readBack);
                device->DestroyTextureView(target.depthView);
                device->DestroyTexture(target.depth);
                device->DestroyTextureView(target.colourView);
                device->DestroyTexture(target.colour);
            }
            device->DestroyCommandPool(pool);
            // The host was initialised with the device, so it is released before the base class
            // tears down.
            host.reset();
        }
        VulkanTest::TearDown();
    }

    // The reference stays valid until TearDown, even when more renderers are added, because the
    // vector holds pointers and the renderer itself does not move. `frames` is the number of frame
    // slots; the slot passed to BeginFrame, Prepare and Render runs from 0 to `frames` - 1.
    VGRenderer& MakeRenderer(rhi::TextureFormat format, int frames = 1)
    {
        renderers.push_back(std::make_unique<VGRenderer>(core::DefaultAllocator()));
        VGTargetConfig config;
        config.stencilFormat = stencil;
        EXPECT_EQ(renderers.back()->Initialize(device, vs, fsSolid, format, frames, fsDf, fsRadial, fsConic, config,
                                               fsShadow),
                  0);
        return *renderers.back();
    }

    // The reference points into the `targets` vector and may dangle after the next MakeTarget
    // call, which can reallocate it. Finish with one target before making another, or copy the
    // struct. The format must have four bytes per pixel in BGRA order, since the buffer size and
    // ReadRgba assume it.
    VgTarget& MakeTarget(rhi::TextureFormat format, uint32_t width, uint32_t height)
    {
        VgTarget target;
        target.width = width;
        target.height = height;
        rhi::TextureDesc colourDesc = rhi::TextureDesc::RenderTarget(format, width, height);
        // The usage is set in full so that it includes CopySrc, which the copy at the end of
        // Record needs.
        colourDesc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
        EXPECT_EQ(device->CreateTexture(colourDesc, target.colour), rhi::kStatusOk);
        EXPECT_EQ(device->CreateTextureView(target.colour, {}, target.colourView), rhi::kStatusOk);
        EXPECT_EQ(device->CreateTexture(rhi::TextureDesc::DepthBuffer(stencil, width, height), target.depth),
                  rhi::kStatusOk);
        EXPECT_EQ(device->CreateTextureView(target.depth, {}, target.depthView), rhi::kStatusOk);
        rhi::BufferDesc readBackDesc;
        // Rows are tightly packed at four bytes per pixel, so a 96 x 96 target takes 36864 bytes.
        // The width is widened first so that the product is computed in 64 bits.
        readBackDesc.size = uint64_t(width) * height * 4;
        readBackDesc.usage = rhi::BufferUsage::CopyDst;
        // The CPU maps this buffer in ReadRgba, so it must live in memory the host can read.
        readBackDesc.memory = rhi::MemoryLocation::GpuToCpu;
        EXPECT_EQ(device->CreateBuffer(readBackDesc, target.readBack), rhi::kStatusOk);
        targets.push_back(target);
        return targets.back();
    }

    // Records one pass into the target cleared to `clear` (straight, sRGB-encoded like the draw
    // list's colours), drawing `draw`, then a copy into the read-back buffer when `readBack`.
    rhi::CommandBuffer* Record(rhi::CommandEncoder* encoder, const VgTarget& target, core::Color clear,
                               const std::function<void(rhi::RenderPassEncoder&)>& draw, bool first, bool readBack)
    {
        // An sRGB attachment encodes the clear value as it is stored. The clear colour is already
        // encoded, so it is made linear first; otherwise it would be encoded twice and come out
        // too bright. A UNORM target stores the value as given.
        const bool srgb = target.colour->desc.format == rhi::TextureFormat::BGRA8UnormSrgb;
        auto linear = [&](float c) { return srgb ? vgtest::SrgbToLinear(c) : c; };
        // Pass `first` as true when the texture has never been used or its contents may be
        // dropped. Later calls rely on the previous Record having left it in CopySource.
        encoder->TransitionTexture(target.colour, first ? rhi::ResourceState::Undefined : rhi::ResourceState::CopySource,
                                   rhi::ResourceState::RenderTarget);
        // The old contents are never needed because both depth and stencil are cleared below, so
        // starting from Undefined is right on each call.
        encoder->TransitionTexture(target.depth, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = target.colourView;
        pass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
        // The target holds premultiplied colour, so the clear is multiplied by its alpha. This
        // comes after the conversion to linear, because the product has to be formed in linear
        // space for the sRGB target.
        pass.colorAttachments[0].clearColor = {linear(clear.r) * clear.a, linear(clear.g) * clear.a,
                                               linear(clear.b) * clear.a, clear.a};
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = target.depthView;
        pass.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
        pass.depthStencilAttachment.stencilLoadOp = rhi::LoadOp::Clear;
        // Stencil starts at zero in each pass, so nothing left by an earlier pass can affect
        // stencil fills or clip paths.
        pass.depthStencilAttachment.clearStencil = 0;
        rhi::RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
        EXPECT_NE(passEncoder, nullptr);
        if (passEncoder)
        {
            draw(*passEncoder);
            passEncoder->End();
        }
        // This happens even when nothing is copied, so that the next call with `first` false finds
        // the texture in the state it names as the old one.
        encoder->TransitionTexture(target.colour, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySource);
        if (readBack)
        {
            rhi::BufferTextureCopyRegion region;
            region.width = target.width;
            region.height = target.height;
            region.depth = 1;
            encoder->CopyTextureToBuffer(target.colour, target.readBack, region);
            // The barrier takes the buffer out of the copy state before the CPU maps it.
            encoder->TransitionBuffer(target.readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
        }
        return encoder->Finish();
    }

    // One frame of `batch` into a fresh pass of the target; the read-back as RGBA8.
    std::vector<uint8_t> DrawOnce(VGRenderer& renderer, const VgTarget& target, VGBatch& batch, core::Color clear)
    {
        // Slot 0 can be reused on each call because the wait further down leaves no earlier frame
        // in flight. The order is BeginFrame, then Prepare, then Render inside the pass with the
        // slice that Prepare returned.
        renderer.BeginFrame(0);
        const VGRenderSlice slice = renderer.Prepare(batch, 0, target.width, target.height);
        EXPECT_TRUE(slice.valid);
        rhi::CommandEncoder* encoder = nullptr;
        EXPECT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);
        // `first` is true, so a target may be passed in again and its earlier contents are simply
        // discarded.
        rhi::CommandBuffer* commands = Record(
            encoder, target, clear,
            [&](rhi::RenderPassEncoder& pass) { renderer.Render(pass, target.width, target.height, 0, slice); }, true,
            true);
        rhi::CommandBuffer* const list[] = {commands};
        EXPECT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(list, 1)), rhi::kStatusOk);
        // The read-back buffer is complete and the encoder can be destroyed only once the GPU has
        // finished.
        queue->WaitIdle();
        pool->DestroyEncoder(encoder);
        // A draw the renderer left out is reported directly, even if the image happens to stay
        // within tolerance.
        EXPECT_EQ(renderer.LastRenderStats().skipped, 0u);
        return ReadRgba(target);
    }

    // Turns the target's BGRA bytes into RGBA, the order the comparisons use: stored bytes 30, 20,
    // 10, 255 become 10, 20, 30, 255. Call it after the GPU has finished the copy. If mapping
    // fails it returns an empty vector, so callers check the size before indexing.
    static std::vector<uint8_t> ReadRgba(const VgTarget& target)
    {
        std::vector<uint8_t> pixels(uint64_t(target.width) * target.height * 4);
        const auto* mapped = static_cast<const uint8_t*>(target.readBack->Map());
        if (!mapped)
            return {};
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            pixels[i + 0] = mapped[i + 2];
            pixels[i + 1] = mapped[i + 1];
            pixels[i + 2] = mapped[i + 0];
            pixels[i + 3] = mapped[i + 3];
        }
        target.readBack->Unmap();
        return pixels;
    }

    // The batch drawn on both target kinds matches the reference within 2/255 per channel, with
    // 0.2 % of the pixels (edges) up to 16/255.
    void ExpectMatchesReference(const char* what, uint32_t width, uint32_t height, core::Color clear,
                                const std::function<void(VGContext&)>& record,
                                const std::function<bool(const VGCommand&)>& mustHave = {})
    {
        for (const rhi::TextureFormat format : {rhi::TextureFormat::BGRA8Unorm, rhi::TextureFormat::BGRA8UnormSrgb})
        {
            const bool srgb = format == rhi::TextureFormat::BGRA8UnormSrgb;
            // The drawing is recorded again for each format, so `record` runs twice and must give
            // the same result both times.
            VGContext ctx;
            record(ctx);
            VGBatch& batch = ctx.GetBatch();
            // The optional predicate guards against an empty success: device and reference could
            // agree on a batch that no longer contains the kind of command the test is meant to
            // cover.
            if (mustHave)
            {
                bool found = false;
                for (const VGCommand& command : batch.commands)
                    found = found || mustHave(command);
                EXPECT_TRUE(found) << what << ": the batch lacks the commands it is about";
            }
            // A renderer is set up for one target format, so each format gets its own.
            VGRenderer& renderer = MakeRenderer(format);
            const VgTarget& target = MakeTarget(format, width, height);
            const std::vector<uint8_t> gpu = DrawOnce(renderer, target, batch, clear);
            vgtest::VgReferenceRaster raster(width, height);
            // The reference must blend in the same space as the device target. It takes the same
            // straight, encoded clear colour as Record.
            raster.SetSrgbTarget(srgb);
            raster.Clear(clear);
            raster.Draw(batch);
            // A command the reference cannot draw would make the comparison meaningless, so none
            // may be skipped.
            EXPECT_EQ(raster.SkippedCommands(), 0u) << what;
            // This also catches the empty vector of a failed mapping before its data is read. A
            // failed ASSERT leaves only this helper; the calling test carries on.
            ASSERT_EQ(gpu.size(), raster.Pixels().size()) << what;
            // An empty string means the images match; otherwise it holds the text describing the
            // difference.
            const std::string problem =
                ::test::CompareWithTolerance(gpu.data(), raster.Pixels().data(), uint64_t(width) * height);
            EXPECT_TRUE(problem.empty()) << what << (srgb ? " on sRGB: " : " on UNORM: ") << problem;
        }
    }

    // Declared before `host`, which is initialised with it, so that it is destroyed after it.
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    // These come from `host` and are not destroyed by the fixture.
    rhi::ShaderModule *vs = nullptr, *fsSolid = nullptr, *fsDf = nullptr, *fsRadial = nullptr, *fsConic = nullptr,
                      *fsShadow = nullptr;
    rhi::TextureFormat stencil = rhi::TextureFormat::Undefined;
    rhi::Queue* queue = nullptr;
    rhi::CommandPool* pool = nullptr;
    std::vector<std::unique_ptr<VGRenderer>> renderers;
    std::vector<VgTarget> targets;
};

TEST_F(VgRendererVulkan, SheetAndAClipPathInsideAScissorMatchTheReferenceOnUnormAndSrgbTargets)
{
    if (!device)
        return;
    const vgtest::VgSheet sheet;
    ExpectMatchesReference("sheet", 256, 256, {0.12f, 0.13f, 0.18f, 1.0f}, [&](VGContext& ctx) { sheet.Draw(ctx); });

    ExpectMatchesReference("clip path in a scissor", 96, 96, {0.9f, 0.9f, 0.85f, 1.0f}, [](VGContext& ctx) {
        ctx.SetStencilFills(true);
        ctx.SetPerPixelGradients(true);
        // The scissor covers x 10 to 74 and y 6 to 86. The circle below covers 14 to 82 on both
        // axes, so the scissor cuts off its right side and both clips shape the result.
        ctx.PushClipRect({10, 6, 64, 80});
        PathBuilder circle;
        ShapeBuilder::BuildCircle({48, 48}, 34, circle);
        ctx.PushClipPath(circle.ToPath());
        // The fill covers the whole target, so what remains visible is exactly the intersection of
        // the two clips.
        ctx.FillRect({0, 0, 96, 96}, {0.2f, 0.4f, 0.8f, 1});
        VGRadialGradientFill radial({40, 40}, 30);
        radial.AddStop(0, {1.0f, 0.9f, 0.3f, 1});
        // The outer stop is partly transparent, so the gradient also has to blend with the blue
        // fill beneath it.
        radial.AddStop(1, {0.8f, 0.2f, 0.3f, 0.6f});
        PathBuilder box;
        ShapeBuilder::BuildRoundedRect({16, 16, 48, 48}, CornerRadii(8), box);
        ctx.FillPath(box.ToPath(), radial);
        VGConicGradientFill conic({60, 66}, 0.5f);
        conic.AddStop(0, {0.1f, 0.8f, 0.4f, 1});
        conic.AddStop(1, {0.1f, 0.2f, 0.9f, 1});
        PathBuilder disc;
        // This disc reaches x 76, beyond the scissor at 74, and its lower right part lies outside
        // the circle: its centre is about 21.6 from the circle's, and 21.6 + 16 is more than 34.
        // Both clips therefore cut the conic gradient.
        ShapeBuilder::BuildCircle({60, 66}, 16, disc);
        ctx.FillPath(disc.ToPath(), conic);
        // Clips are popped in the reverse order of pushing.
        ctx.PopClipPath();
        ctx.PopClip();
        // The square spans 70 to 90 on both axes. If either clip were still active, part of it
        // would be missing.
        ctx.FillRect({70, 70, 20, 20}, {0.5f, 0.5f, 0.5f, 1}); // outside both clips
    }, [](const VGCommand& c) {
        // Per-pixel gradients drawn inside both the stencil clip and the scissor.
        return c.drawMode == VGDrawMode::ConicGradient && c.clipMode == VGClipMode::Stencil &&
               c.clipRect.width > 0;
    });

    // A 0.5 grey fill reads back 128 on both kinds of target.
    for (const rhi::TextureFormat format : {rhi::TextureFormat::BGRA8Unorm, rhi::TextureFormat::BGRA8UnormSrgb})
    {
        VGContext ctx;
        ctx.FillRect({0, 0, 8, 8}, {0.5f, 0.5f, 0.5f, 1});
        const std::vector<uint8_t> pixels =
            DrawOnce(MakeRenderer(format), MakeTarget(format, 8, 8), ctx.GetBatch(), core::Color::Black);
        // 8 x 8 pixels of four bytes. Pixel 36 below is column 4 of row 4, away from the edges of
        // the fill.
        ASSERT_EQ(pixels.size(), 256u);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(pixels[4 * 36 + c]), 128, 1) << int(format);
    }
}

TEST_F(VgRendererVulkan, SvgGearIconMatchesTheReference)
{
    if (!device)
        return;
    const std::string text = svgtest::ReadFixture("gear.svg");
    // The loader takes char8_t text, so the bytes are reinterpreted, not converted. The document
    // is parsed once and rendered for both target formats.
    core::Result<svg::SVGDocument> document =
        svg::SVGLoader::Load(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()));
    ASSERT_TRUE(document.HasValue());
    ExpectMatchesReference("gear icon", 64, 64, {0.93f, 0.93f, 0.9f, 1.0f}, [&](VGContext& ctx) {
        svg::SVGRenderer::Render(ctx, document.Value(), {0, 0, 64, 64}, {});
    });
}

// A distance field of a disc of `radius` texels, `range` texels either side of the edge.
std::unique_ptr<image::OwnedImageData> DiscField(uint32_t size, float radius, float range)
{
    std::vector<uint8_t> texels(size_t(size) * size);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            // The distance is measured from the texel's centre, hence the half, to the centre of
            // the image.
            const float d = std::hypot(float(x) + 0.5f - size * 0.5f, float(y) + 0.5f - size * 0.5f);
            // The edge maps to 0.5, and the value reaches 1 or 0 at `range` texels inside or
            // outside. With radius 40 and range 4, a texel 38 from the centre gives 0.5 + 2/8 =
            // 0.75, stored as 191; one at 44 or more gives 0.
            const float v = std::clamp(0.5f + (radius - d) / (2 * range), 0.0f, 1.0f);
            texels[size_t(y) * size + x] = uint8_t(std::lround(v * 255));
        }
    // The texels are distances, not colours, so they are marked linear to keep an sRGB decode from
    // bending the ramp.
    return std::make_unique<image::OwnedImageData>(size, size, image::PixelFormat::R8,
                                                   core::Span<const uint8_t>(texels.data(), texels.size()),
                                                   image::ImageColorSpace::Linear);
}

// One distance-field command of a quad over `rect` showing the texture's uv0-uv1.
void PushDistanceFieldQuad(VGBatch& batch, const core::Rectangle& r, core::Float2 uv0, core::Float2 uv1,
                           int32_t texture, core::Color color)
{
    // Indices count from the start of the batch's vertex array, so they are offset by the vertices
    // already there. For the second quad in an empty batch the base is 4, the indices are 4, 5, 6,
    // 4, 6, 7 and indexStart is 6.
    const auto base = uint32_t(batch.vertices.Size());
    // Corners run clockwise from the top left with y pointing down, and the texture coordinates
    // below follow the same order.
    const core::Float2 corners[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    const core::Float2 uvs[4] = {uv0, {uv1.x, uv0.y}, uv1, {uv0.x, uv1.y}};
    for (int i = 0; i < 4; ++i)
        batch.vertices.PushBack(VGVertex{corners[i], uvs[i], color, 1.0f});
    VGCommand command;
    // This must be read before the indices are appended, or the command would start after its own
    // quad.
    command.indexStart = uint32_t(batch.indices.Size());
    command.indexCount = 6;
    command.textureIndex = texture;
    command.drawMode = VGDrawMode::DistanceField;
    // Two triangles that share the diagonal from corner 0 to corner 2.
    for (const uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        batch.indices.PushBack(base + i);
    batch.commands.PushBack(command);
}

TEST_F(VgRendererVulkan, DistanceFieldAtlasesOfTwoSizesInOneBatchMatchTheReference)
{
    if (!device)
        return;
    // Magnified (two screen pixels per atlas texel), so each atlas's own size sets its edge width.
    const auto small = DiscField(256, 40, 4);
    // The two discs differ in radius as well as atlas size, so a quad drawn from the wrong atlas
    // would show.
    const auto large = DiscField(512, 50, 4);
    const uint8_t whitePixel[4] = {255, 255, 255, 255};
    const image::OwnedImageData white(1, 1, image::PixelFormat::RGBA8, core::Span<const uint8_t>(whitePixel, 4));
    VGBatch batch;
    // The white image takes index 0, so the atlases are 1 and 2, the numbers used in the quad
    // table. The batch holds pointers, so the images must outlive the drawing.
    batch.textures.PushBack(&white);
    batch.textures.PushBack(small.get());
    batch.textures.PushBack(large.get());
    // The same range the fields were built with; a different value would change the width of the
    // drawn edge.
    batch.distanceFieldRange = 4;
    batch.distanceFieldAtlasWidth = 512; // of the atlas drawn last: wrong for the first
    batch.distanceFieldAtlasHeight = 512;
    const struct
    {
        core::Rectangle rect;
        // The order small, large, large, small makes the batch switch atlas in both directions and
        // also draw twice in a row from one.
        int32_t texture;
    } quads[] = {{{4, 4, 60, 60}, 1}, {{64, 4, 60, 60}, 2}, {{4, 66, 60, 60}, 2}, {{66, 66, 60, 60}, 1}};
    for (const auto& quad : quads)
    {
        // The middle half of the small atlas, the middle quarter of the large one.
        const float lo = quad.texture == 1 ? 0.25f : 0.375f;
        // Either window is 128 texels wide, 256 x 0.5 or 512 x 0.25, and is centred on its disc.
        // Both atlases are thus shown at the same scale across 60 pixels.
        const float hi = 1.0f - lo;
        PushDistanceFieldQuad(batch, quad.rect, {lo, lo}, {hi, hi}, quad.texture, {0.95f, 0.9f, 0.3f, 1});
    }
    VGRenderer& renderer = MakeRenderer(rhi::TextureFormat::BGRA8Unorm);
    const VgTarget& target = MakeTarget(rhi::TextureFormat::BGRA8Unorm, 128, 128);
    const std::vector<uint8_t> gpu = DrawOnce(renderer, target, batch, core::Color::Black);
    vgtest::VgReferenceRaster raster(128, 128);
    raster.Clear(core::Color::Black);
    raster.Draw(batch);
    ASSERT_EQ(gpu.size(), raster.Pixels().size());
    const std::string problem = ::test::CompareWithTolerance(gpu.data(), raster.Pixels().data(), 128 * 128);
    EXPECT_TRUE(problem.empty()) << problem;
    // The discs are there: solid inside, empty in the corners.
    EXPECT_GT(raster.At(34, 34)[0], 200);
    // Pixel 5, 5 lies inside the first quad, but about 86 texels from the disc's centre. The field
    // is zero beyond 44, so the black comes from the field and not from a missing quad. Pixel 34,
    // 34 above is the centre of that quad.
    EXPECT_EQ(raster.At(5, 5)[0], 0);
}

TEST_F(VgRendererVulkan, DistanceFieldEdgesRampOverOneScreenPixelAtEveryScale)
{
    if (!device)
        return;
    // A straight edge across a 32 x 4 field: column i holds 128 + 8 (i - 16), the slope of a range
    // of 255/16 texels either side, so the edge (127.5) lies at texel coordinate 15.9375 and the
    // field is exactly linear between texel centres. Exact box filtering of that edge gives each
    // pixel 0.5 plus its centre's signed distance from the edge in screen pixels, clamped, at any
    // scale; a wider ramp, or the distance filtered to 8 bits before the ramp multiplies it, does not.
    std::vector<uint8_t> texels(32 * 4);
    // Values run from 0 in column 0 to 248 in column 31, with 120 in column 15 and 128 in column
    // 16, so the clamp does not alter the ramp.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(std::clamp(128 + 8 * (int(i % 32) - 16), 0, 255));
    const image::OwnedImageData field(32, 4, image::PixelFormat::R8,
                                      core::Span<const uint8_t>(texels.data(), texels.size()),
                                      image::ImageColorSpace::Linear);
    VGBatch batch;
    batch.textures.PushBack(&field);
    // The full ramp is twice the range, 31.875 texels for 255 levels, which is the 8 levels per
    // texel written above.
    batch.distanceFieldRange = 255.0f / 16.0f;
    batch.distanceFieldAtlasWidth = 32;
    batch.distanceFieldAtlasHeight = 4;
    // Screen pixels per texel, minified to magnified; each quad shows texel coordinates 3.5 to 27.5
    // (texel coordinate 3.5 + (x - left) / scale) from a left side off the pixel grid.
    const struct
    {
        float scale;
        float top;
    } rows[] = {{0.5f, 2}, {1.0f, 8}, {2.5f, 16}, {12.5f, 30}};
    // A left side off the pixel grid puts the edge at a fractional pixel position, so the tests
    // see partly covered pixels and not just black and white.
    constexpr float kLeft = 4.25f;
    // A texture coordinate of 4/32 is the border between texels 3 and 4, which is 3.5 when counted
    // from texel centres. Here the field is the batch's texture 0.
    for (const auto& row : rows)
        PushDistanceFieldQuad(batch, {kLeft, row.top, 24 * row.scale, 4 * row.scale}, {4.0f / 32, 0}, {28.0f / 32, 1},
                              0, core::Color::White);
    VGRenderer& renderer = MakeRenderer(rhi::TextureFormat::BGRA8Unorm);
    // The largest quad ends at x 4.25 + 300 = 304.25 and y 30 + 50 = 80, so all four rows fit
    // without overlapping.
    const VgTarget& target = MakeTarget(rhi::TextureFormat::BGRA8Unorm, 320, 84);
    const std::vector<uint8_t> gpu = DrawOnce(renderer, target, batch, core::Color::Black);
    ASSERT_EQ(gpu.size(), 320u * 84 * 4);
    vgtest::VgReferenceRaster raster(320, 84);
    raster.Clear(core::Color::Black);
    raster.Draw(batch);
    for (const auto& row : rows)
    {
        // At scale 1 the edge is at 4.25 + 12.4375 = 16.6875. Pixel 16, centred at 16.5, then
        // expects 255 x 0.3125, about 79.7, while pixel 15 expects 0 and pixel 17 expects 255.
        const float edge = kLeft + row.scale * (15.9375f - 3.5f);
        // Halfway down the quad, so its top and bottom borders do not come into play: row 3 for
        // the smallest quad and row 55 for the largest.
        const auto y = uint32_t(row.top + 2 * row.scale);
        // Visits the pixels whose centres lie inside the quad, starting at x 4, because the centre
        // 4.5 is the first one right of 4.25.
        for (auto x = uint32_t(std::ceil(kLeft - 0.5f)); float(x) + 0.5f < kLeft + 24 * row.scale; ++x)
        {
            const float expected = 255.0f * std::clamp(float(x) + 0.5f - edge + 0.5f, 0.0f, 1.0f);
            EXPECT_NEAR(float(gpu[(size_t(y) * 320 + x) * 4]), expected, 2.0f)
                << "device, " << row.scale << " pixels per texel, x " << x;
            EXPECT_NEAR(float(raster.At(x, y)[0]), expected, 2.0f)
                << "reference, " << row.scale << " pixels per texel, x " << x;
        }
    }
}

TEST_F(VgRendererVulkan, TextFromCoverageAndDistanceFieldAtlasesMatchesTheReference)
{
    if (!device)
        return;
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    fonts::CachedFont* small = fonts.font;
    fonts::CachedFont* large = fonts.service.GetFont(u8"Roboto", 32.0f);
    ASSERT_NE(large, nullptr);
    // The test is about text from two atlases, so it is pointless if both sizes share one.
    ASSERT_NE(large->atlas, small->atlas);
    // The CPU golden's sheet: one command per coverage atlas, drawn in the standard mode.
    ExpectMatchesReference("text sheet", 320, 160, vgtest::kTextSheetBackground,
                           [&](VGContext& ctx) {
                               ctx.SetFontService(&fonts.service);
                               vgtest::DrawTextSheet(ctx, small, large);
                           },
                           [&](const VGCommand& c) {
                               // At least five quads of six indices must sit in one textured
                               // command, which shows that glyphs are drawn together and not one
                               // command each.
                               return c.drawMode == VGDrawMode::Standard && c.textureIndex > 0 &&
                                      c.indexCount >= 5 * 6;
                           });

    // The same lines from both atlases presented as distance fields, so each atlas's own size
    // sets its edge width in one batch.
    const vgtest::DistanceFieldAtlasView smallField(*small->atlas), largeField(*large->atlas);
    // Glyph lookup goes through the distance-field views, while the pixels are the same atlas
    // images the coverage text uses.
    const image::ImageData* smallImage = fonts.service.GetAtlasTexture(small);
    const image::ImageData* largeImage = fonts.service.GetAtlasTexture(large);
    ExpectMatchesReference("distance-field text", 320, 160, vgtest::kTextSheetBackground,
                           [&](VGContext& ctx) {
                               const core::Color ink{0.95f, 0.93f, 0.85f, 1.0f};
                               const fonts::TextAlignment aligns[] = {fonts::TextAlignment::Left,
                                                                      fonts::TextAlignment::Center,
                                                                      fonts::TextAlignment::Right};
                               // The lines sit at y 4, 38 and 72 with a height of 32, so they do
                               // not overlap, and each tries another horizontal alignment.
                               for (int row = 0; row < 3; ++row)
                                   ctx.DrawText(vgtest::TextUtf8("Hello"), large->font, &largeField, largeImage,
                                                core::Rectangle{8, 4 + 34.0f * float(row), 150, 32}, aligns[row],
                                                fonts::VerticalAlignment::Middle, ink);
                               // This line uses the other atlas in the same batch and starts at x
                               // 168, right of the boxes that end at 158.
                               ctx.DrawText(vgtest::TextUtf8("A line of small distance-field text"), &smallField,
                                            smallImage, core::Float2{168, 40}, {1.0f, 0.75f, 0.4f, 1});
                           },
                           [](const VGCommand& c) { return c.drawMode == VGDrawMode::DistanceField; });
}

TEST_F(VgRendererVulkan, TextFromCookedCoverageAndDistanceFieldFontsMatchesTheReference)
{
    if (!device)
        return;
    const std::vector<uint8_t> roboto = truetype_test::ReadWholeFile(truetype_test::kRobotoRegular);
    // Without the font file there is nothing to cook, so the test stops here.
    ASSERT_FALSE(roboto.empty());
    const font_cook::Cooked coverage = font_cook::CookCoverage(roboto, u8"Roboto", {16.0f, 32.0f}, 512);
    const font_cook::Cooked field = font_cook::CookDistanceField(roboto, u8"Roboto Field", 32.0f);
    fonts::FontFactory factory(core::DefaultAllocator());
    const core::RefPtr<fonts::Font> coverageFont = factory.BuildFont(
        coverage.record, core::Span<const uint8_t>(coverage.data.data(), coverage.data.size()));
    const core::RefPtr<fonts::Font> fieldFont =
        factory.BuildFont(field.record, core::Span<const uint8_t>(field.data.data(), field.data.size()));
    ASSERT_TRUE(coverageFont && fieldFont);
    // The service is handed plain pointers. The RefPtrs above are declared first and so are
    // destroyed after it, which keeps the fonts alive as long as the service.
    fonts::ResourceFontService service(core::DefaultAllocator());
    service.AddFont(coverageFont.Get());
    service.AddFont(fieldFont.Get());

    ExpectMatchesReference("cooked text sheet", 320, 160, vgtest::kTextSheetBackground,
                           [&](VGContext& ctx) {
                               ctx.SetFontService(&service);
                               vgtest::DrawTextSheet(ctx, service.GetFont(u8"Roboto", 16.0f),
                                                     service.GetFont(u8"Roboto", 32.0f));
                           },
                           [](const VGCommand& c) { return c.drawMode == VGDrawMode::Standard && c.textureIndex > 0; });
    // The cooked distance-field size, and a size synthesized from it that shares its image.
    ExpectMatchesReference("cooked distance-field text", 320, 160, vgtest::kTextSheetBackground,
                           [&](VGContext& ctx) {
                               // The font is looked up by family and size in each call, so the
                               // service has to find both the cooked size 32 and the size 20.
                               ctx.SetFontService(&service);
                               const core::Color ink{0.95f, 0.93f, 0.85f, 1.0f};
                               const fonts::TextAlignment aligns[] = {fonts::TextAlignment::Left,
                                                                      fonts::TextAlignment::Center,
                                                                      fonts::TextAlignment::Right};
                               for (int row = 0; row < 3; ++row)
                                   ctx.DrawText(vgtest::TextUtf8("Hello"), service.GetFont(u8"Roboto Field", 32.0f),
                                                core::Rectangle{8, 4 + 34.0f * float(row), 150, 32}, aligns[row],
                                                fonts::VerticalAlignment::Middle, ink);
                               ctx.DrawText(vgtest::TextUtf8("Twenty pixels"), service.GetFont(u8"Roboto Field", 20.0f),
                                            core::Float2{168, 40}, {1.0f, 0.75f, 0.4f, 1});
                           },
                           [](const VGCommand& c) { return c.drawMode == VGDrawMode::DistanceField; });
}

TEST_F(VgRendererVulkan, ShortAndThreeChannelImagesReadBackAsUploaded)
{
    if (!device)
        return;
    // A 4 x 4 RGBA image needs 64 bytes, but only 15 are given. The data ends inside the fourth
    // texel, just before its alpha, so a partly supplied texel is covered too.
    std::vector<uint8_t> shortBytes(15);
    for (size_t i = 0; i < shortBytes.size(); ++i)
        shortBytes[i] = uint8_t(40 + 13 * i);
    shortBytes[3] = 255; // the first texel opaque
    const image::OwnedImageData shortImage(4, 4, image::PixelFormat::RGBA8,
                                           core::Span<const uint8_t>(shortBytes.data(), shortBytes.size()));
    const uint8_t rgb[4 * 4 * 3] = {10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 110, 120, 130, 140, 150, 160,
                                    170, 180, 190, 200, 210, 220, 230, 240, 250, 5,   15,  25,  35,  45,  55,  65,
                                    75,  85,  95,  105, 115, 125, 135, 145, 155, 165, 175, 185, 195, 205, 215, 225};
    const image::OwnedImageData rgbImage(4, 4, image::PixelFormat::RGB8, core::Span<const uint8_t>(rgb, sizeof(rgb)));
    // Both images go through one renderer, so the second upload happens after the renderer has
    // already drawn the first image.
    VGRenderer& renderer = MakeRenderer(rhi::TextureFormat::BGRA8Unorm);
    for (const image::OwnedImageData* image : {&shortImage, &rgbImage})
    {
        VGContext ctx;
        // Source and destination have the same size, so each pixel centre falls on a texel centre
        // and no neighbouring texels are mixed in.
        ctx.DrawImage(image, {0, 0, 4, 4}, {0, 0, 4, 4}, core::Color::White);
        // Over a transparent clear, the target holds just the image's own premultiplied colour and
        // alpha.
        const std::vector<uint8_t> pixels =
            DrawOnce(renderer, MakeTarget(rhi::TextureFormat::BGRA8Unorm, 4, 4), ctx.GetBatch(), core::Color::Transparent);
        ASSERT_EQ(pixels.size(), 64u);
        for (uint32_t p = 0; p < 16; ++p)
        {
            uint8_t texel[4] = {0, 0, 0, 0};
            if (image == &rgbImage)
            {
                std::memcpy(texel, rgb + p * 3, 3);
                // Images without alpha are expected to be fully opaque.
                texel[3] = 255;
            }
            else
                for (uint32_t c = 0; c < 4; ++c)
                    texel[c] = p * 4 + c < shortBytes.size() ? shortBytes[p * 4 + c] : 0;
            // The expected colour is the texel times its alpha. The second texel has red 92 and
            // alpha 131, giving 92 x 131 / 255, or 47. Bytes that were not supplied count as 0, so
            // the fourth texel and those after it are expected to be fully transparent.
            for (uint32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(int(pixels[p * 4 + c]), int(std::lround(texel[c] * (texel[3] / 255.0))), 1) << p << "," << c;
            EXPECT_NEAR(int(pixels[p * 4 + 3]), int(texel[3]), 1) << p;
        }
    }
}

TEST_F(VgRendererVulkan, TwoFramesInFlightRunTenFramesWhileAnExternalViewIsReRegistered)
{
    if (!device)
        return;
    constexpr int kFrames = 2;
    // The renderer is created with as many slots as frames can be in flight, so preparing one
    // frame does not have to touch the slot the GPU may still be reading.
    VGRenderer& renderer = MakeRenderer(rhi::TextureFormat::BGRA8UnormSrgb, kFrames);
    const VgTarget& target = MakeTarget(rhi::TextureFormat::BGRA8UnormSrgb, 256, 256);
    // Two canvases the caller owns, swapped under one image while frames sample them.
    rhi::Texture* canvas[2] = {};
    rhi::TextureView* canvasView[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        rhi::TextureDesc desc;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        desc.width = desc.height = 8;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
        ASSERT_EQ(device->CreateTexture(desc, canvas[i]), rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(canvas[i], {}, canvasView[i]), rhi::kStatusOk);
        std::vector<uint8_t> texels(8 * 8 * 4, uint8_t(i == 0 ? 200 : 60));
        // Grey 200 or 60 with an opaque alpha, so the canvas hides the sheet beneath it and its
        // value can be checked directly.
        for (size_t t = 3; t < texels.size(); t += 4)
            texels[t] = 255;
        rhi::TransferBatch* upload = nullptr;
        ASSERT_EQ(queue->CreateTransferBatch(upload), rhi::kStatusOk);
        rhi::TextureDataLayout layout;
        // Eight texels of four bytes each.
        layout.bytesPerRow = 32;
        layout.rowsPerImage = 8;
        upload->WriteTexture(canvas[i], core::Span<const uint8_t>(texels.data(), texels.size()), layout, {8, 8, 1}, 0, 0);
        EXPECT_EQ(upload->Submit(), 0);
        queue->DestroyTransferBatch(upload);
    }
    // The image carries no pixels, just a size and a format. Its address links the registered view
    // to the DrawImage call, so the same object must be used in both and stay alive throughout the
    // loop.
    const image::ImageDataRef canvasImage(8, 8, image::PixelFormat::RGBA8);
    renderer.RegisterExternalTexture(&canvasImage, canvasView[0]);

    const vgtest::VgSheet sheet;
    rhi::Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(0, fence), rhi::kStatusOk);
    // Each slot has its own pool, because resetting a pool invalidates its command buffers, which
    // must not happen while the other slot's frame is still running.
    rhi::CommandPool* pools[kFrames] = {};
    rhi::CommandEncoder* encoders[kFrames] = {};
    for (rhi::CommandPool*& slotPool : pools)
        ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, slotPool), rhi::kStatusOk);
    // The fence starts at 0, so the first wait of each slot returns at once.
    uint64_t submitted[kFrames] = {0, 0};
    for (int frame = 0; frame < 10; ++frame)
    {
        const int slot = frame % kFrames;
        // The slot's previous frame is done before the slot begins again.
        EXPECT_TRUE(fence->Wait(submitted[slot], 5'000'000'000ull));
        // A slot has no encoder yet in its first frame. Later the wait above has made sure the old
        // one is no longer in use.
        if (encoders[slot])
            pools[slot]->DestroyEncoder(encoders[slot]);
        pools[slot]->Reset();
        // Frame 5 uses slot 1 and has waited for frame 3 alone, so the swap happens with frame 4
        // possibly in flight. The first view is kept alive until the end of the test for that
        // reason.
        if (frame == 5) // frame 4 may still sample the first view
            renderer.RegisterExternalTexture(&canvasImage, canvasView[1]);
        VGContext ctx;
        sheet.Draw(ctx);
        ctx.DrawImage(&canvasImage, {200, 8, 48, 48}, {0, 0, 8, 8}, core::Color::White);
        renderer.BeginFrame(slot);
        const VGRenderSlice slice = renderer.Prepare(ctx.GetBatch(), slot, target.width, target.height);
        ASSERT_TRUE(slice.valid);
        ASSERT_EQ(pools[slot]->CreateEncoder(encoders[slot]), rhi::kStatusOk);
        // Frames share one target, whose state carries over from one Record to the next; only
        // frame 0 starts from Undefined. Just the last frame is copied, so the read-back buffer is
        // not written while another frame is in flight.
        rhi::CommandBuffer* commands = Record(
            encoders[slot], target, {0.1f, 0.1f, 0.1f, 1},
            [&](rhi::RenderPassEncoder& pass) { renderer.Render(pass, target.width, target.height, slot, slice); },
            frame == 0, frame == 9);
        EXPECT_EQ(renderer.LastRenderStats().skipped, 0u);
        rhi::CommandBuffer* const list[] = {commands};
        // Frame 0 signals 1 and frame 9 signals 10. The values must keep rising, since each slot
        // waits for the value of its own last submission.
        submitted[slot] = uint64_t(frame + 1);
        ASSERT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(list, 1), fence, submitted[slot]), rhi::kStatusOk);
    }
    EXPECT_TRUE(fence->Wait(10, 5'000'000'000ull));
    // The last frame shows the second canvas (60 of 255 in UNORM texels, sampled as they are).
    const std::vector<uint8_t> pixels = ReadRgba(target);
    ASSERT_FALSE(pixels.empty());
    // Pixel 220, 30 lies inside the canvas drawn at x 200 to 248 and y 8 to 56. The texel 60 is
    // treated as linear and encoded by the sRGB target, giving about 133; the first canvas would
    // give about 229, so a stale view is detected.
    EXPECT_NEAR(int(pixels[(size_t(30) * 256 + 220) * 4]), int(std::lround(vgtest::LinearToSrgb(60 / 255.0f) * 255)), 2);
    device->WaitIdle();
    for (int i = 0; i < kFrames; ++i)
    {
        // Each encoder is returned to its pool before the pool is destroyed.
        pools[i]->DestroyEncoder(encoders[i]);
        device->DestroyCommandPool(pools[i]);
    }
    device->DestroyFence(fence);
    // The renderer lets go of its resources before the views registered with it are destroyed. The
    // object itself stays in the fixture's list until TearDown.
    renderer.Dispose();
    for (int i = 0; i < 2; ++i)
    {
        device->DestroyTextureView(canvasView[i]);
        device->DestroyTexture(canvas[i]);
    }
}

} // namespace
} // namespace foundation::vg::renderer
