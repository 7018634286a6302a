// A quad drawn with an "unlit" material instance on the machine's Vulkan device (lavapipe in CI)
// with the validation layer on, through the material system and the pipeline cache: it matches
// the golden image with the shader compiled at run time and read from the cooked pack alike, a
// hot reload of the pixel shader shows on the next frame, the 1x1 defaults keep their texels, and
// a material asset whose texture finishes loading after the material was built draws it then, and
// one that lacks the texture and sampler its shader binds draws with the template's defaults.
#include <stb_image.h>
#include <stb_image_write.h>

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsResource/MaterialAssetFixture.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "CompilerPath.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/FileTestSupport.h"
#include "Support/GoldenImage.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace foundation::materials {
namespace {

using namespace foundation::rhi;

// Renders a textured quad off screen and compares the bytes read back with stored images and with
// values worked out on the CPU. A test starts a shader host, calls Open to fill a Scene, calls
// Frame once or more for RGBA pixels, and ends with Close while the host and device still exist.
// Frame joins the two systems under test: the material system gives the bind group, the cache
// gives the pipeline, and a render graph records the draw. A failed Frame returns an empty vector,
// so sizes are checked before pixels are read.
constexpr uint32_t kSize = 64;
// Four texels across 64 pixels make blocks of 16 x 16 pixels.
constexpr uint32_t kChecker = 4;
constexpr uint8_t kLight = 255;
constexpr uint8_t kDark = 64;
const char* const kGolden = ENGINE_TEST_DATA_DIR "/Foundation/MaterialsPipelineCache/Golden/unlit_quad.png";
const char* const kDefaultsGolden = ENGINE_TEST_DATA_DIR "/Foundation/MaterialsPipelineCache/Golden/unlit_quad_defaults.png";

using shader_paths::CompilerPath;

// Turns an sRGB value into a linear one, with the straight segment for values up to 0.04045. For
// 0.5 it gives about 0.214, which is 55 as a byte; the expected values below rest on this.
float Linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// The engine's mesh vertex: position, normal, texture coordinate, colour, tangent (52 bytes).
struct MeshVertex
{
    float position[3];
    float normal[3];
    float uv[2];
    uint8_t color[4];
    float tangent[4];
};
// Open copies these structs into the vertex buffer byte for byte, so padding or a changed field
// would shift what the shader reads: 12 + 12 + 8 + 4 + 16 = 52.
static_assert(sizeof(MeshVertex) == 52);

// Each test runs on the backend's device and again through the validating wrapper, where any
// "[Validation]" line fails it as a layer message does.
class UnlitQuadTest : public vulkan::testing_support::VulkanTest, public ::testing::WithParamInterface<bool>
{
protected:
    // A true parameter puts the validating wrapper around the real backend; a false one passes the
    // real backend through unchanged.
    Backend* WrapBackend(Backend* real) override
    {
        return GetParam() ? validation::CreateValidatedBackend(real, core::DefaultAllocator()) : real;
    }

    // What one host draws with: the material system, the cache and the quad's own resources.
    struct Scene
    {
        // Scene has no destructor that frees the raw pointers: Close does that, and they start as
        // null so that Close can tell what a partly finished Open has made.
        MaterialSystem system;
        PipelineStateCache* cache = nullptr;
        RefPtr<Material> material;
        MaterialInstance* instance = nullptr;
        Texture* checker = nullptr;
        TextureView* checkerView = nullptr;
        PipelineLayout* layout = nullptr;
        Buffer* vertices = nullptr;
    };

    // `material` (by default the built-in "unlit" template) drawn by one instance.
    void Open(Scene& scene, shaders::ShaderSystem& shaders, bool withChecker, RefPtr<Material> material = RefPtr<Material>())
    {
        // A failed ASSERT returns from Open only, and the test goes on. Callers that must not draw
        // a half-built scene ask HasFatalFailure afterwards.
        ASSERT_EQ(scene.system.Initialize(*rhi), 0);
        scene.cache = core::DefaultAllocator().New<PipelineStateCache>(shaders, *rhi);
        scene.material = material ? material : BuiltinMaterialTemplate(u8"unlit");
        scene.instance = core::DefaultAllocator().New<MaterialInstance>(scene.material.Get());
        if (withChecker)
        {
            MakeChecker(scene);
            scene.instance->SetTexture(u8"AlbedoMap", scene.checkerView);
            TintAndSampleNearest(scene);
        }
        // The material system hands out this group layout and keeps it, which is why Close
        // destroys the pipeline layout but not this one.
        BindGroupLayout* groupLayout = scene.system.GetOrCreateLayout(*scene.material);
        ASSERT_NE(groupLayout, nullptr);
        // Room for the 16 floats of the matrix that Frame pushes.
        const PushConstantRange push{rhi::ShaderStage::Vertex, 0, 64, 0};
        PipelineLayoutDesc layoutDesc;
        layoutDesc.bindGroupLayouts = {&groupLayout, 1};
        layoutDesc.pushConstantRanges = {&push, 1};
        ASSERT_EQ(rhi->CreatePipelineLayout(layoutDesc, scene.layout), kStatusOk);

        // Clip-space y points up: the texture's first row is at the top of the image.
        const MeshVertex corners[4] = {
            {{-1, -1, 0}, {0, 0, 1}, {0, 1}, {255, 255, 255, 255}, {1, 0, 0, 1}},
            {{1, -1, 0}, {0, 0, 1}, {1, 1}, {255, 255, 255, 255}, {1, 0, 0, 1}},
            {{1, 1, 0}, {0, 0, 1}, {1, 0}, {255, 255, 255, 255}, {1, 0, 0, 1}},
            {{-1, 1, 0}, {0, 0, 1}, {0, 0}, {255, 255, 255, 255}, {1, 0, 0, 1}},
        };
        // Two triangles, 0-1-2 and 0-2-3, written out in full because the draw uses no index
        // buffer: 6 vertices of 52 bytes, 312 in all.
        const MeshVertex quad[6] = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]};
        BufferDesc vertexDesc;
        vertexDesc.size = sizeof(quad);
        vertexDesc.usage = BufferUsage::Vertex;
        // The memory must be visible to the CPU for the Map below to work.
        vertexDesc.memory = MemoryLocation::CpuToGpu;
        ASSERT_EQ(rhi->CreateBuffer(vertexDesc, scene.vertices), kStatusOk);
        void* mapped = scene.vertices->Map();
        ASSERT_NE(mapped, nullptr);
        std::memcpy(mapped, quad, sizeof(quad));
        scene.vertices->Unmap();
    }

    // The golden's base colour and its nearest, clamped sampler on the scene's instance.
    void TintAndSampleNearest(Scene& scene)
    {
        // The colour is given in sRGB and multiplies the texture in linear form, so the 0.5 in
        // green and blue shows as about 55 on a light texel, not 128.
        scene.instance->SetColor(u8"BaseColor", core::Float4(1.0f, 0.5f, 0.5f, 1.0f));
        // Nearest filtering keeps the edges of the 16-pixel blocks hard; linear filtering would
        // blend neighbouring texels and miss the golden. The sampler comes from the material
        // system, so Close leaves it alone.
        scene.instance->SetSampler(u8"MainSampler",
                                   scene.system.GetOrCreateSampler(AddressMode::ClampToEdge, AddressMode::ClampToEdge,
                                                                   FilterMode::Nearest, FilterMode::Nearest,
                                                                   MipmapFilterMode::Nearest));
    }

    // The golden's checkerboard texels.
    static std::vector<uint8_t> CheckerTexels()
    {
        std::vector<uint8_t> texels(kChecker * kChecker * 4);
        for (uint32_t y = 0; y < kChecker; ++y)
            for (uint32_t x = 0; x < kChecker; ++x)
            {
                const uint8_t v = (x + y) % 2 == 0 ? kLight : kDark;
                // Four bytes per texel, row by row: texel x = 1, y = 2 starts at byte (2 * 4 + 1)
                // * 4 = 36, and its odd sum makes it dark.
                uint8_t* texel = &texels[(y * kChecker + x) * 4];
                texel[0] = texel[1] = texel[2] = v;
                texel[3] = 255;
            }
        return texels;
    }

    // Creates the texture and its view, then uploads the texels through a transfer batch. The
    // format is plain Unorm, so a dark 64 is sampled as 64 / 255, about 0.25, with no sRGB step.
    void MakeChecker(Scene& scene)
    {
        TextureDesc desc;
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = desc.height = kChecker;
        // CopyDst is for the upload below, Sampled for the draw.
        desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
        ASSERT_EQ(rhi->CreateTexture(desc, scene.checker), kStatusOk);
        ASSERT_EQ(rhi->CreateTextureView(scene.checker, {}, scene.checkerView), kStatusOk);
        const std::vector<uint8_t> texels = CheckerTexels();
        Queue* queue = rhi->GetQueue(QueueType::Graphics, 0);
        TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
        TextureDataLayout dataLayout;
        // One row is 4 texels of 4 bytes, 16 bytes with no gap between rows.
        dataLayout.bytesPerRow = kChecker * 4;
        dataLayout.rowsPerImage = kChecker;
        batch->WriteTexture(scene.checker, Span<const uint8_t>(texels.data(), texels.size()), dataLayout,
                            {kChecker, kChecker, 1}, 0, 0);
        // Checked with EXPECT, so the batch is destroyed even when the submit fails.
        EXPECT_EQ(batch->Submit(), 0);
        queue->DestroyTransferBatch(batch);
    }

    // Undoes Open in dependency order. The device has to be idle before anything goes, the
    // instance must leave the material system before it is deleted, and the view goes before its
    // texture. The checks for null let it run after an Open that stopped early.
    void Close(Scene& scene)
    {
        rhi->WaitIdle();
        if (scene.instance)
        {
            // The system drops what it holds for the instance and the sink is cleared first, so
            // the instance is no longer tied to the system when it is deleted.
            scene.system.ReleaseInstance(scene.instance);
            scene.instance->SetSink(nullptr);
            core::DefaultAllocator().Delete(scene.instance);
        }
        core::DefaultAllocator().Delete(scene.cache);
        scene.system.Shutdown();
        if (scene.vertices)
            rhi->DestroyBuffer(scene.vertices);
        if (scene.layout)
            rhi->DestroyPipelineLayout(scene.layout);
        if (scene.checkerView)
            rhi->DestroyTextureView(scene.checkerView);
        if (scene.checker)
            rhi->DestroyTexture(scene.checker);
    }

    // One frame: prepare, draw the quad into a 64 x 64 target and read it back; empty on failure.
    std::vector<uint8_t> Frame(Scene& scene)
    {
        // Both retired lists age by one tick per frame, and they do so before this frame can
        // retire anything. A test that counts retired objects after a Frame depends on this order.
        scene.system.TickRetired();
        scene.cache->TickRetired();
        BindGroup* group = scene.system.PrepareInstance(*scene.instance, nullptr);
        // The material supplies the configuration, and two settings are replaced for this target:
        // the quad is drawn whichever way it faces, and depth is off because the pass has no depth
        // attachment.
        PipelineConfig config = scene.material->Pipeline();
        config.cullMode = CullModeConfig::None;
        config.depthMode = DepthMode::Disabled;
        RenderPipeline* pipeline = scene.cache->GetPipeline(config, scene.layout, TextureFormat::RGBA8Unorm);
        EXPECT_NE(group, nullptr);
        EXPECT_NE(pipeline, nullptr);
        // Nothing has been created at this point, so leaving early needs no cleanup.
        if (!group || !pipeline)
            return {};

        TextureDesc targetDesc;
        targetDesc.format = TextureFormat::RGBA8Unorm;
        targetDesc.width = targetDesc.height = kSize;
        // Drawn into first and then copied from, so both usages are needed.
        targetDesc.usage = TextureUsage::RenderTarget | TextureUsage::CopySrc;
        Texture* target = nullptr;
        TextureView* targetView = nullptr;
        EXPECT_EQ(rhi->CreateTexture(targetDesc, target), kStatusOk);
        EXPECT_EQ(rhi->CreateTextureView(target, {}, targetView), kStatusOk);
        BufferDesc readBackDesc;
        // 64 * 64 pixels of 4 bytes make 16384 bytes, the size the tests expect of a good frame.
        readBackDesc.size = kSize * kSize * 4;
        readBackDesc.usage = BufferUsage::CopyDst;
        readBackDesc.memory = MemoryLocation::GpuToCpu;
        Buffer* readBack = nullptr;
        EXPECT_EQ(rhi->CreateBuffer(readBackDesc, readBack), kStatusOk);
        CommandPool* pool = nullptr;
        CommandEncoder* encoder = nullptr;
        EXPECT_EQ(rhi->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        Fence* fence = nullptr;
        EXPECT_EQ(rhi->CreateFence(0, fence), kStatusOk);

        std::vector<uint8_t> pixels;
        if (readBack && encoder && fence)
        {
            const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            rendergraph::RenderGraph graph(core::DefaultAllocator(), rhi, {1});
            graph.BeginFrame(0);
            graph.SetOutputSize(kSize, kSize);
            // The graph takes the target with undefined contents and leaves it in CopySource, so
            // the copy after Execute needs no transition of its own.
            const rendergraph::RGHandle output =
                graph.ImportTarget(u8"output", target, targetView, ResourceState::CopySource, ResourceState::Undefined);
            // The callbacks capture local variables by reference, so Execute has to run while this
            // block's locals are alive.
            graph.AddPass(u8"quad", rendergraph::RGPassType::Render, [&](rendergraph::PassBuilder& pass) {
                pass.SetColorTarget(0, output).SetExecute([&](RenderPassEncoder& render) {
                    render.SetPipeline(pipeline);
                    render.SetBindGroup(0, group, {});
                    render.SetPushConstants(rhi::ShaderStage::Vertex, 0, sizeof(identity), identity);
                    render.SetVertexBuffer(0, scene.vertices, 0);
                    render.Draw(6, 1, 0, 0);
                });
            });
            EXPECT_EQ(graph.Execute(encoder), 0);
            BufferTextureCopyRegion region;
            region.width = region.height = kSize;
            region.depth = 1;
            encoder->CopyTextureToBuffer(target, readBack, region);
            // The copy wrote to the buffer, so it is moved out of CopyDest before the CPU maps it.
            encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
            graph.EndFrame();
            CommandBuffer* commands = encoder->Finish();
            EXPECT_NE(commands, nullptr);
            CommandBuffer* const list[] = {commands};
            Queue* queue = rhi->GetQueue(QueueType::Graphics, 0);
            EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(list, 1), fence, 1), kStatusOk);
            // The fence starts at 0 and the submit signals 1, so this wait ends only when the copy
            // has finished and the bytes are there to read.
            EXPECT_TRUE(fence->Wait(1, kNoTimeout));
            rhi->WaitIdle();
            const auto* mapped = static_cast<const uint8_t*>(readBack->Map());
            // The rows are taken as tightly packed, 256 bytes each, so pixel x, y starts at byte
            // (y * 64 + x) * 4.
            if (mapped)
                pixels.assign(mapped, mapped + kSize * kSize * 4);
        }
        // The waits above mean the GPU has finished with these objects. The encoder goes back to
        // its pool before the pool goes, and the view goes before the texture.
        pool->DestroyEncoder(encoder);
        rhi->DestroyCommandPool(pool);
        rhi->DestroyFence(fence);
        rhi->DestroyBuffer(readBack);
        rhi->DestroyTextureView(targetView);
        rhi->DestroyTexture(target);
        return pixels;
    }

    // Draws one frame in a scene of its own. A fatal failure in Open skips the frame but not
    // Close, and the empty result then fails the caller's size check.
    std::vector<uint8_t> DrawOnce(shaders::ShaderSystemHost& host)
    {
        Scene scene;
        Open(scene, *host.System(), true);
        std::vector<uint8_t> pixels = HasFatalFailure() ? std::vector<uint8_t>() : Frame(scene);
        Close(scene);
        return pixels;
    }
};

// What the checkerboard times the linear base colour must give, channel by channel.
uint8_t ExpectedChannel(uint32_t x, uint32_t y, int channel)
{
    // Each texel covers 16 pixels. Pixel 16, 0 falls on an odd texel, so t is 64 / 255: red
    // becomes 64, and green 0.214 * 64, rounded to 14. Alpha is 255 everywhere, whatever the
    // texel.
    const uint32_t texel = kSize / kChecker;
    const float t = ((x / texel + y / texel) % 2 == 0 ? kLight : kDark) / 255.0f;
    const float base[4] = {1.0f, Linear(0.5f), Linear(0.5f), 1.0f};
    return static_cast<uint8_t>(std::lround(channel == 3 ? 255.0f : base[channel] * t * 255.0f));
}

// Both buffers must hold 64 * 64 * 4 = 16384 bytes, since only pointers are passed on; callers
// check the vector's size first.
int CountOff(const std::vector<uint8_t>& pixels, const uint8_t* golden)
{
    return test::CountChannelsOff(pixels.data(), golden, size_t(kSize) * kSize * 4, 2);
}

// The same scene is drawn under two shader hosts, one compiling and one reading the pack, and the
// results are compared with each other before the golden. The scopes end the first host before the
// second one starts.
TEST_P(UnlitQuadTest, TheMaterialQuadMatchesTheGoldenCompiledAndFromThePack)
{
    vfs::NativeFileSystem data(u8"" ENGINE_DATA_DIR, core::DefaultAllocator());
    std::vector<uint8_t> compiled, cooked;
    {
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        host.SetCompilerLibraryPath(CompilerPath());
        ASSERT_TRUE(host.Initialize(*rhi, data, shaders::ShaderPackPolicy::CompileOnly));
        ASSERT_FALSE(host.UsingPack());
        compiled = DrawOnce(host);
    }
    {
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        // With no compiler at this path, the Auto policy has to take its variants from the pack,
        // which UsingPack confirms.
        host.SetCompilerLibraryPath(u8"/nonexistent/libshadercompiler.so");
        ::testing::internal::CaptureStderr();
        // What Initialize writes to stderr is captured and dropped, so the missing compiler adds
        // no noise to the test's output.
        ASSERT_TRUE(host.Initialize(*rhi, data, shaders::ShaderPackPolicy::Auto));
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(host.UsingPack());
        cooked = DrawOnce(host);
    }
    // An empty frame must stop the test here, before CountOff reads through raw pointers.
    ASSERT_EQ(compiled.size(), size_t(kSize * kSize * 4));
    ASSERT_EQ(cooked.size(), compiled.size());
    EXPECT_EQ(CountOff(cooked, compiled.data()), 0) << "the pack's variant draws differently";

    const std::vector<uint8_t> goldenImage =
        test::ReadGolden(kGolden, kSize, kSize, compiled.data(), "ENGINE_WRITE_SHADER_GOLDENS");
    ASSERT_FALSE(goldenImage.empty());
    const uint8_t* golden = goldenImage.data();
    EXPECT_EQ(CountOff(compiled, golden), 0);
    // What a person sees: the checkerboard tinted by the linear base colour, texel for texel.
    int wrong = 0;
    // The golden itself is held against the computed colours, so a wrong stored image fails even
    // when the drawing agrees with it. A difference of up to 2 steps per channel is allowed for
    // rounding.
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
            for (int c = 0; c < 4; ++c)
                wrong += std::abs(int(golden[(y * kSize + x) * 4 + c]) - int(ExpectedChannel(x, y, c))) > 2 ? 1 : 0;
    EXPECT_EQ(wrong, 0);
}

// No texture, sampler or colour is set on the instance, so the picture comes from the template's
// defaults alone. White times white must be exactly 255 in all 16384 channels, with no tolerance.
TEST_P(UnlitQuadTest, TheWhiteDefaultTextureSamplesWhite)
{
    vfs::NativeFileSystem data(u8"" ENGINE_DATA_DIR, core::DefaultAllocator());
    shaders::ShaderSystemHost host(core::DefaultAllocator());
    host.SetCompilerLibraryPath(CompilerPath());
    ASSERT_TRUE(host.Initialize(*rhi, data, shaders::ShaderPackPolicy::CompileOnly));
    Scene scene;
    Open(scene, *host.System(), false);
    const std::vector<uint8_t> pixels = Frame(scene);
    ASSERT_EQ(pixels.size(), size_t(kSize * kSize * 4));
    int notWhite = 0;
    for (uint8_t value : pixels)
        notWhite += value != 255 ? 1 : 0;
    EXPECT_EQ(notWhite, 0);
    Close(scene);
}

TEST_P(UnlitQuadTest, AChangedColourAndAReloadedPixelShaderShowOnTheNextFrame)
{
    test::TempTree tree;
    // The shader files are copied to a temporary tree and the host reads them there, so the edit
    // below never touches the engine's own data.
    std::filesystem::create_directories(tree.Path("Shaders/Include"));
    for (const char* name : {"unlit.vs.hlsl", "unlit.ps.hlsl", "Include/PushConstants.hlsli"})
        std::filesystem::copy_file(ENGINE_DATA_DIR "/Shaders/" + std::string(name), tree.Path("Shaders/") + name);
    vfs::NativeFileSystem files(test::View(tree.Root()), core::DefaultAllocator());
    shaders::ShaderSystemHost host(core::DefaultAllocator());
    host.SetCompilerLibraryPath(CompilerPath());
    ASSERT_TRUE(host.Initialize(*rhi, files, shaders::ShaderPackPolicy::CompileOnly));
    shaders::ShaderSystem& shaders = *host.System();
    Scene scene;
    Open(scene, shaders, true);
    const std::vector<uint8_t> before = Frame(scene);
    ASSERT_EQ(before.size(), size_t(kSize * kSize * 4));
    // The first pixel is a light texel under a base red of 1.0, so it starts at 255.
    EXPECT_EQ(before[0], ExpectedChannel(0, 0, 0));

    // A new colour between two frames goes to a new buffer; the old one lives three more ticks.
    scene.instance->SetColor(u8"BaseColor", core::Float4(0.5f, 0.5f, 0.5f, 1.0f));
    // Red drops from 1.0 to 0.5 on the same light texel, so the first byte goes from 255 to about
    // 55.
    const std::vector<uint8_t> recoloured = Frame(scene);
    ASSERT_EQ(recoloured.size(), before.size());
    EXPECT_NEAR(recoloured[0], std::lround(Linear(0.5f) * 255.0f), 2);
    // One change of colour retires two objects, and both are still held after the frame that
    // replaced them.
    EXPECT_EQ(scene.system.RetiredCount(), 2u);

    // The edited pixel stage swaps red and blue.
    std::string text;
    {
        std::ifstream in(tree.Path("Shaders/unlit.ps.hlsl"));
        std::stringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }
    // The search text must match the shader source exactly, leading spaces included; if that line
    // changes, the ASSERT stops the test before a useless edit.
    const size_t at = text.find("    return color;");
    ASSERT_NE(at, std::string::npos);
    // Red takes the old blue, and blue becomes a constant 1.0. The third byte therefore moves from
    // about 55 to 255, which only the edited shader can give with this tint.
    text.replace(at, std::strlen("    return color;"), "    return float4(color.b, color.g, 1.0, color.a);");
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before the polling starts.
    std::ofstream(tree.Path("Shaders/unlit.ps.hlsl"), std::ios::trunc) << text;
    // The change is noticed some time after the write, so PumpReloads is called until it reports a
    // reload.
    ASSERT_TRUE(test::WaitUntil([&] { return shaders.PumpReloads() != 0; }, "the edited shader's reload"));
    rhi->WaitIdle();
    const std::vector<uint8_t> reloaded = Frame(scene);
    ASSERT_EQ(reloaded.size(), before.size());
    EXPECT_EQ(reloaded[2], 255);
    // The reload gave the shader a new version, so Frame's GetPipeline built a replacement and
    // retired the first pipeline.
    EXPECT_EQ(scene.cache->RetiredCount(), 1u);
    Close(scene);
}

TEST_P(UnlitQuadTest, AMaterialAssetsTextureThatLoadsLateDrawsInTheNextPreparedFrame)
{
    vfs::NativeFileSystem data(u8"" ENGINE_DATA_DIR, core::DefaultAllocator());
    shaders::ShaderSystemHost host(core::DefaultAllocator());
    host.SetCompilerLibraryPath(CompilerPath());
    ASSERT_TRUE(host.Initialize(*rhi, data, shaders::ShaderPackPolicy::CompileOnly));

    material_fixture::RegisterTypes();
    texture_fixture::AssetWorld assets;
    texture::TextureResource checker = texture_fixture::Record(kChecker, kChecker, 1);
    // The same texels as MakeChecker uploads, so the asset's picture can be held against the same
    // golden.
    const std::vector<uint8_t> texels = CheckerTexels();
    content::Instance* textureAsset = assets.Add("checker", checker, u8"data", &texels);
    MaterialSource record = material_fixture::UnlitRecord(u8"quad");
    // Names and ids are parallel lists: the slot name at index 0 goes with the texture id at index
    // 0.
    record.textureSlots.PushBack(core::String(u8"AlbedoMap"));
    record.textureIds.PushBack(textureAsset->Id());
    content::Instance* materialAsset = assets.Add("quad", record);
    ASSERT_TRUE(textureAsset && materialAsset);

    core::JobSystem jobs(core::DefaultAllocator(), 2);
    MaterialFactory materials;
    texture::TextureFactory textures(core::DefaultAllocator(), *rhi);
    // The manager is declared after the job system and the factories it uses, so it is destroyed
    // before them.
    resource::ResourceManager manager(core::DefaultAllocator(), *assets.db, &jobs);
    manager.AddFactory(&materials);
    manager.AddFactory(&textures);
    core::RefPtr<resource::ResourceHandle> handle;
    {
        // Inside this scope the material comes back usable while its texture is still loading; the
        // two ASSERTs below check both halves of that.
        resource::AsyncBindScope async(manager);
        handle = manager.Bind(Material::StaticType(), materialAsset->Id());
    }
    auto* material = handle ? core::Cast<Material>(handle->Get()) : nullptr;
    ASSERT_NE(material, nullptr);
    ASSERT_TRUE(material->HasPendingTextures());

    Scene scene;
    Open(scene, *host.System(), false, RefPtr<Material>(material));
    // The asset supplies the texture only. The golden's colour and sampler are set by hand, as
    // Open does when it makes the checker itself.
    TintAndSampleNearest(scene);
    const core::RefPtr<resource::ResourceHandle> texture = manager.Bind(texture::Texture::StaticType(), textureAsset->Id());
    // The load may or may not be over by now, so the fallback is checked only while the texture is
    // still pending.
    if (texture->State() == resource::ResourceState::Pending)
    {
        // Still loading: the slot draws the white fallback, tinted.
        const std::vector<uint8_t> early = Frame(scene);
        ASSERT_EQ(early.size(), size_t(kSize * kSize * 4));
        EXPECT_EQ(early[0], 255);
    }
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // The build is finished by pumping the manager on this thread, so waiting without Pump
            // might never see the Ready state.
            manager.Pump(1.0);
            return texture->State() == resource::ResourceState::Ready;
        },
        "the texture's asynchronous build"));
    // Nothing is set on the material or the instance between the two states; preparing the
    // instance in this frame has to pick up the loaded texture.
    const std::vector<uint8_t> late = Frame(scene);
    ASSERT_EQ(late.size(), size_t(kSize * kSize * 4));
    const std::vector<uint8_t> goldenImage = test::ReadGolden(kGolden, kSize, kSize, late.data(), "ENGINE_WRITE_SHADER_GOLDENS");
    ASSERT_FALSE(goldenImage.empty());
    EXPECT_EQ(CountOff(late, goldenImage.data()), 0);
    Close(scene);
}

// A cooked "unlit" material with its base colour only: the shader still samples AlbedoMap with
// MainSampler, so without them the pipeline's layout would leave both slots unbound. The material
// takes the white texture and the linear sampler, says so once per property, and draws its colour.
TEST_P(UnlitQuadTest, AnUnlitAssetWithoutItsTextureAndSamplerDrawsTheDefaultsGolden)
{
    vfs::NativeFileSystem data(u8"" ENGINE_DATA_DIR, core::DefaultAllocator());
    shaders::ShaderSystemHost host(core::DefaultAllocator());
    host.SetCompilerLibraryPath(CompilerPath());
    ASSERT_TRUE(host.Initialize(*rhi, data, shaders::ShaderPackPolicy::CompileOnly));

    material_fixture::RegisterTypes();
    texture_fixture::AssetWorld assets;
    MaterialSource record = material_fixture::BareUnlitRecord();
    content::Instance* asset = assets.Add("bare", record);
    ASSERT_NE(asset, nullptr);

    MaterialFactory materials;
    texture::TextureFactory textures(core::DefaultAllocator(), *rhi);
    // There is no job system here, unlike in the late-loading test, and the material is used as
    // soon as Bind returns.
    resource::ResourceManager manager(core::DefaultAllocator(), *assets.db, nullptr);
    manager.AddFactory(&materials);
    manager.AddFactory(&textures);
    // The recorder has to exist before Bind, because the warnings are logged while the material is
    // being built.
    test::LogRecorder log;
    const core::RefPtr<resource::ResourceHandle> handle = manager.Bind(Material::StaticType(), asset->Id());
    auto* material = handle ? core::Cast<Material>(handle->Get()) : nullptr;
    ASSERT_NE(material, nullptr);
    std::vector<std::string> warnings;
    for (const test::LogRecorder::Entry& entry : log.entries)
        if (entry.level == core::LogLevel::Warning)
            warnings.push_back(entry.category + ": " + entry.message);
    const std::vector<std::string> expected = {
        "Materials: material 'bare' lacks the texture 'AlbedoMap' its shader 'unlit' binds - it draws with the white "
        "texture",
        "Materials: material 'bare' lacks the sampler 'MainSampler' its shader 'unlit' binds - it draws with the "
        "linear sampler",
    };
    // The whole list is compared, so a repeated warning, an extra one or the sampler's coming
    // before the texture's would fail.
    EXPECT_EQ(warnings, expected);

    Scene scene;
    Open(scene, *host.System(), false, RefPtr<Material>(material));
    // The scene is closed before the results are asserted, so a bad frame cannot skip the cleanup.
    // The instance sets nothing of its own, leaving the material's values to decide the picture.
    const std::vector<uint8_t> pixels = HasFatalFailure() ? std::vector<uint8_t>() : Frame(scene);
    Close(scene);
    ASSERT_EQ(pixels.size(), size_t(kSize * kSize * 4));
    const std::vector<uint8_t> goldenImage =
        test::ReadGolden(kDefaultsGolden, kSize, kSize, pixels.data(), "ENGINE_WRITE_SHADER_GOLDENS");
    ASSERT_FALSE(goldenImage.empty());
    EXPECT_EQ(CountOff(pixels, goldenImage.data()), 0);
    // What a person sees: the whole quad in the record's base colour, made linear.
    const float base[4] = {Linear(0.25f), Linear(0.5f), Linear(0.75f), 1.0f};
    // In bytes the expected pixel is 13, 55, 133, 255. The white texture multiplies by 1, so all
    // pixels are alike and the filter makes no difference.
    int wrong = 0;
    for (uint32_t p = 0; p < kSize * kSize; ++p)
        for (int c = 0; c < 4; ++c)
            wrong += std::abs(int(goldenImage[p * 4 + c]) - int(std::lround(base[c] * 255.0f))) > 2 ? 1 : 0;
    EXPECT_EQ(wrong, 0);
}

// Bool() yields false and true, so each test above runs once as Direct and once as Validated.
INSTANTIATE_TEST_SUITE_P(Devices, UnlitQuadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Validated" : "Direct"; });

} // namespace
} // namespace foundation::materials
