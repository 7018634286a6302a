// The pipeline cache over the real shader system and the engine's "unlit" shader: the shape of
// what it asks the device for (on a recording null device), and real pipelines on the machine's
// Vulkan device with the validation layer on.
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "CompilerPath.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace foundation::materials {
namespace {

using rhi::TextureFormat;
using shaders::ShaderStage;

// Builds pipeline descriptions from a PipelineConfig through PipelineStateCache and checks both
// what reaches the device and how long the results live. A fixture starts the shader host on its
// device and makes a pipeline layout; each fixture test then makes its own cache over that host
// and device and calls GetPipeline. On the recording device the evidence is the list of captured
// descriptions, while on Vulkan it is the returned pointers and the cache's live and retired
// counts. Each cache is a local of the test body, so it is gone before TearDown destroys the
// layouts and the host it was built on.
const char8_t* const kUnlit = u8"unlit";

using shader_paths::CompilerPath;

// What one CreateRenderPipeline call asked for.
struct Recorded
{
    bool hasFragment = false;
    std::vector<rhi::VertexBufferLayout> buffers;
    std::vector<rhi::ColorTargetState> targets;
    bool hasDepthStencil = false;
    rhi::DepthStencilState depth;
    rhi::RasterizerState rasterizer;
};

// The null device, recording every pipeline description. Its pipeline layouts all live in one
// slot, so a layout made after another was destroyed has the dead one's address.
class RecordingDevice final : public rhi::null::NullDevice
{
public:
    // The graphics API is set in the constructor, so it is already in place when SetUp hands the
    // device to the shader host.
    RecordingDevice() : NullDevice(core::DefaultAllocator()) { api = rhi::GraphicsApi::Vulkan; }
    // The description is recorded before the base class makes the pipeline, so records stand in
    // creation order and a request the cache answers itself adds none. The lists are copied into
    // vectors, which lets a test read them after the call has ended.
    int CreateRenderPipeline(const rhi::RenderPipelineDesc& desc, rhi::RenderPipeline*& out) override
    {
        Recorded record;
        record.hasFragment = desc.hasFragment;
        record.buffers.assign(desc.vertexBuffers.begin(), desc.vertexBuffers.end());
        record.targets.assign(desc.colorTargets.begin(), desc.colorTargets.end());
        record.hasDepthStencil = desc.hasDepthStencil;
        record.depth = desc.depthStencil;
        record.rasterizer = desc.rasterizer;
        pipelines.push_back(record);
        return NullDevice::CreateRenderPipeline(desc, out);
    }
    // Builds the layout by placement new in the member slot, so the address is the same each time.
    // Only one layout may be alive at once, because a second one would be constructed over the
    // first.
    int CreatePipelineLayout(const rhi::PipelineLayoutDesc&, rhi::PipelineLayout*& out) override
    {
        out = ::new (static_cast<void*>(m_layoutSlot)) rhi::PipelineLayout();
        return rhi::kStatusOk;
    }
    // Only the destructor runs, since the storage belongs to the device and is used again by the
    // next layout. Null is accepted, and the caller's pointer comes back null.
    void DestroyPipelineLayout(rhi::PipelineLayout*& layout) override
    {
        if (layout)
            layout->~PipelineLayout();
        layout = nullptr;
    }
    std::vector<Recorded> pipelines;

private:
    // Raw bytes with the layout's size and alignment, as placement new needs; no layout exists
    // here until CreatePipelineLayout runs.
    alignas(rhi::PipelineLayout) unsigned char m_layoutSlot[sizeof(rhi::PipelineLayout)];
};

class RecordingCacheTest : public ::testing::Test
{
protected:
    // The compiler path has to be set before Initialize. With CompileOnly the variants come from
    // the shader sources and not from a cooked pack.
    void SetUp() override
    {
        host.SetCompilerLibraryPath(CompilerPath());
        ASSERT_TRUE(host.Initialize(device, data, shaders::ShaderPackPolicy::CompileOnly));
        ASSERT_EQ(device.CreatePipelineLayout({}, layout), rhi::kStatusOk);
    }
    void TearDown() override { device.DestroyPipelineLayout(layout); }

    // The order of these members matters: the host was given the device and the file system, so it
    // is declared after them and destroyed before them.
    RecordingDevice device;
    vfs::NativeFileSystem data{u8"" ENGINE_DATA_DIR, core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    rhi::PipelineLayout* layout = nullptr;
};

// An Undefined format argument means that the configuration's own format counts, and any other
// value replaces it for target 0. The same configuration therefore gives RGBA8Unorm and then
// BGRA8Unorm, as two separate entries.
TEST_F(RecordingCacheTest, TargetFormatsFollowTheArgumentOrTheConfiguration)
{
    PipelineStateCache cache(*host.System(), device);
    PipelineConfig config = PipelineConfig::ForOpaqueMesh(kUnlit, shaders::ShaderFlags::None);
    config.colorFormats[0] = TextureFormat::RGBA8Unorm;
    ASSERT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    ASSERT_NE(cache.GetPipeline(config, layout, TextureFormat::BGRA8Unorm), nullptr);
    ASSERT_EQ(device.pipelines.size(), 2u);
    EXPECT_EQ(device.pipelines[0].targets.at(0).format, TextureFormat::RGBA8Unorm);
    EXPECT_EQ(device.pipelines[1].targets.at(0).format, TextureFormat::BGRA8Unorm);
    EXPECT_TRUE(device.pipelines[0].hasFragment);
    EXPECT_EQ(device.pipelines[0].rasterizer.cullMode, rhi::CullMode::Back);
    EXPECT_TRUE(device.pipelines[0].rasterizer.depthClip);
    EXPECT_EQ(cache.Size(), 2u);
}

// A depth-only pipeline has no pixel stage, so just one shader variant is compiled; a pixel
// variant would have made the count 2.
TEST_F(RecordingCacheTest, DepthOnlyAsksForTheVertexVariantAlone)
{
    PipelineStateCache cache(*host.System(), device);
    PipelineConfig config = PipelineConfig::ForOpaqueMesh(kUnlit, shaders::ShaderFlags::None);
    config.depthOnly = true;
    // Depth-only wins over the target count: three targets are asked for here and the recorded
    // list is still empty.
    config.colorTargetCount = 3;
    ASSERT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    EXPECT_EQ(host.System()->VariantCount(), 1u);
    ASSERT_EQ(device.pipelines.size(), 1u);
    EXPECT_FALSE(device.pipelines[0].hasFragment);
    EXPECT_TRUE(device.pipelines[0].targets.empty());
    EXPECT_TRUE(device.pipelines[0].hasDepthStencil);
    EXPECT_TRUE(device.pipelines[0].depth.depthTest);
    EXPECT_TRUE(device.pipelines[0].depth.depthWrite);
}

TEST_F(RecordingCacheTest, SkinnedInstancedGetsThreeStreamsAndExtraTargetsFollowTheMaskFlag)
{
    PipelineStateCache cache(*host.System(), device);
    PipelineConfig config = PipelineConfig::ForOpaqueMesh(kUnlit, shaders::ShaderFlags::None);
    config.vertexLayout = VertexLayoutType::SkinnedMesh;
    config.instanced = true;
    config.colorTargetCount = 3;
    config.colorFormats[1] = TextureFormat::RGBA16Float;
    config.colorFormats[2] = TextureFormat::RGBA8Unorm;
    // With the flag false, targets 1 and 2 keep their formats but get write mask None, so the
    // shader's output reaches target 0 alone. The flag is part of what tells pipelines apart:
    // setting it to true below makes a second pipeline that writes all channels of the extra
    // targets.
    config.maskExtraTargets = false;
    // Blending applies to target 0 only; target 1 stays unblended even though the blend mode is
    // set for the whole configuration.
    config.blendMode = BlendMode::Transparent;
    // Disabled depth leaves the depth-stencil state out of the description altogether, rather than
    // passing one with its test and write switched off.
    config.depthMode = DepthMode::Disabled;
    ASSERT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    config.maskExtraTargets = true;
    ASSERT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    ASSERT_EQ(device.pipelines.size(), 2u);

    const Recorded& masked = device.pipelines[0];
    ASSERT_EQ(masked.buffers.size(), 3u);
    // The stream order is part of the contract with whoever binds the buffers: the 52-byte mesh
    // vertex first, the 24-byte stream next and the 16-byte stream last. Only the last is checked
    // to advance per instance, and the first to advance per vertex.
    EXPECT_EQ(masked.buffers[0].arrayStride, 52u);
    EXPECT_EQ(masked.buffers[1].arrayStride, 24u);
    EXPECT_EQ(masked.buffers[2].arrayStride, 16u);
    EXPECT_EQ(masked.buffers[0].stepMode, rhi::VertexStepMode::Vertex);
    EXPECT_EQ(masked.buffers[2].stepMode, rhi::VertexStepMode::Instance);
    ASSERT_EQ(masked.targets.size(), 3u);
    EXPECT_TRUE(masked.targets[0].blendEnable);
    EXPECT_EQ(masked.targets[0].srcColor, rhi::BlendFactor::SrcAlpha);
    EXPECT_EQ(masked.targets[0].writeMask, rhi::ColorWriteMask::All);
    EXPECT_EQ(masked.targets[1].format, TextureFormat::RGBA16Float);
    EXPECT_FALSE(masked.targets[1].blendEnable);
    EXPECT_EQ(masked.targets[1].writeMask, rhi::ColorWriteMask::None);
    EXPECT_EQ(masked.targets[2].writeMask, rhi::ColorWriteMask::None);
    EXPECT_FALSE(masked.hasDepthStencil);
    EXPECT_EQ(device.pipelines[1].targets[2].writeMask, rhi::ColorWriteMask::All);
}

// KeyOf gives both configurations the same key although their slope scales differ, so an equal key
// does not prove an equal configuration. The cache has to compare more than the key, or the second
// request would get the first one's pipeline.
TEST_F(RecordingCacheTest, SlopeScaleAloneTellsTwoPipelinesApart)
{
    PipelineStateCache cache(*host.System(), device);
    PipelineConfig first = PipelineConfig::ForOpaqueMesh(kUnlit, shaders::ShaderFlags::None);
    PipelineConfig second = first;
    second.depthBiasSlopeScale = 2.0f;
    ASSERT_EQ(PipelineStateCache::KeyOf(first, layout, TextureFormat::Undefined),
              PipelineStateCache::KeyOf(second, layout, TextureFormat::Undefined));
    rhi::RenderPipeline* a = cache.GetPipeline(first, layout, TextureFormat::Undefined);
    rhi::RenderPipeline* b = cache.GetPipeline(second, layout, TextureFormat::Undefined);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(cache.Size(), 2u);
    // Asking again in the same order shows that two entries can share one key without pushing each
    // other out; the device is still asked only twice.
    EXPECT_EQ(cache.GetPipeline(first, layout, TextureFormat::Undefined), a);
    EXPECT_EQ(cache.GetPipeline(second, layout, TextureFormat::Undefined), b);
    ASSERT_EQ(device.pipelines.size(), 2u);
    EXPECT_EQ(device.pipelines[1].depth.depthBiasSlopeScale, 2.0f);
}

// A layout's address does not identify it. If the cache matched on the pointer alone, the second
// request would return a pipeline built for a layout that no longer exists.
TEST_F(RecordingCacheTest, ALayoutMadeAgainAtTheSameAddressGetsANewPipeline)
{
    PipelineStateCache cache(*host.System(), device);
    const PipelineConfig config = PipelineConfig::ForOpaqueMesh(kUnlit, shaders::ShaderFlags::None);
    rhi::RenderPipeline* before = cache.GetPipeline(config, layout, TextureFormat::Undefined);
    ASSERT_NE(before, nullptr);
    // Kept in a second variable because DestroyPipelineLayout sets layout to null.
    rhi::PipelineLayout* const oldAddress = layout;
    device.DestroyPipelineLayout(layout);
    ASSERT_EQ(device.CreatePipelineLayout({}, layout), rhi::kStatusOk);
    // The premise of the test: without the same address the last checks would pass for a cache
    // that compares pointers only.
    ASSERT_EQ(layout, oldAddress);
    rhi::RenderPipeline* after = cache.GetPipeline(config, layout, TextureFormat::Undefined);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(device.pipelines.size(), 2u);
}

// A failed request leaves its entry in the cache but never reaches the device. The next request
// must try that entry again, not remember the failure, so the size stays 1 from the null result to
// the finished pipeline.
TEST_F(RecordingCacheTest, AMissingPixelVariantIsTriedAgainOnTheNextRequest)
{
    shaders::ShaderSystem& system = *host.System();
    // Only the vertex stage is registered at first, while the fullscreen configuration needs a
    // pixel stage too.
    system.RegisterSource(u8"halfmade", ShaderStage::Vertex,
                          u8"float4 main(uint id : SV_VertexID) : SV_Position { return float4(0, 0, 0, 1); }\n");
    PipelineStateCache cache(system, device);
    PipelineConfig config = PipelineConfig::ForFullscreen(u8"halfmade");
    EXPECT_EQ(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_TRUE(device.pipelines.empty());
    system.RegisterSource(u8"halfmade", ShaderStage::Pixel,
                          u8"float4 main() : SV_Target0 { return float4(1, 1, 1, 1); }\n");
    EXPECT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(device.pipelines.size(), 1u);
}

TEST(PipelineStateCacheStatic, BlendAndCullTables)
{
    EXPECT_FALSE(PipelineStateCache::BlendFor(BlendMode::Opaque).HasValue());
    EXPECT_FALSE(PipelineStateCache::BlendFor(BlendMode::Masked).HasValue());
    // A raw value of 6 falls back to no blending, and the raw cull value 3 further down falls back
    // to no culling.
    EXPECT_FALSE(PipelineStateCache::BlendFor(static_cast<BlendMode>(6)).HasValue());
    using F = rhi::BlendFactor;
    // Each row gives source and destination factors, combined by Add. Transparent colour 1.0 with
    // alpha 0.25 over 0.5 gives 1.0 * 0.25 + 0.5 * 0.75 = 0.625. Its source alpha factor is One,
    // so alpha 0.25 over 1.0 stays 0.25 + 0.75 = 1.0.
    const struct
    {
        BlendMode mode;
        F srcColor, dstColor, srcAlpha, dstAlpha;
    } cases[] = {
        {BlendMode::Transparent, F::SrcAlpha, F::OneMinusSrcAlpha, F::One, F::OneMinusSrcAlpha},
        {BlendMode::Additive, F::One, F::One, F::One, F::One},
        {BlendMode::Multiply, F::Dst, F::Zero, F::Dst, F::Zero},
        {BlendMode::Premultiplied, F::One, F::OneMinusSrcAlpha, F::One, F::OneMinusSrcAlpha},
    };
    for (const auto& c : cases)
    {
        const core::Optional<BlendState> blend = PipelineStateCache::BlendFor(c.mode);
        ASSERT_TRUE(blend.HasValue());
        EXPECT_EQ(blend->srcColor, c.srcColor);
        EXPECT_EQ(blend->dstColor, c.dstColor);
        EXPECT_EQ(blend->srcAlpha, c.srcAlpha);
        EXPECT_EQ(blend->dstAlpha, c.dstAlpha);
        EXPECT_EQ(blend->colorOp, rhi::BlendOperation::Add);
        EXPECT_EQ(blend->alphaOp, rhi::BlendOperation::Add);
    }
    EXPECT_EQ(PipelineStateCache::CullFor(CullModeConfig::None), rhi::CullMode::None);
    EXPECT_EQ(PipelineStateCache::CullFor(CullModeConfig::Back), rhi::CullMode::Back);
    EXPECT_EQ(PipelineStateCache::CullFor(CullModeConfig::Front), rhi::CullMode::Front);
    EXPECT_EQ(PipelineStateCache::CullFor(static_cast<CullModeConfig>(3)), rhi::CullMode::None);
}

// Real pipelines of "unlit" on the Vulkan device, over a layout that matches the shader.
class VulkanCacheTest : public rhi::vulkan::testing_support::VulkanTest
{
protected:
    // Returns early when the base fixture has no device; the host and the layouts then stay
    // untouched, and TearDown tests the same pointer.
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        host.SetCompilerLibraryPath(CompilerPath());
        ASSERT_TRUE(host.Initialize(*device, data, shaders::ShaderPackPolicy::CompileOnly));
        MakeLayout(groupLayout, layout);
        MakeLayout(otherGroupLayout, otherLayout);
    }
    void TearDown() override
    {
        if (device)
        {
            // Pipeline layouts go before the bind group layouts they were made from. The null
            // checks cover a SetUp that stopped halfway.
            for (rhi::PipelineLayout* l : {layout, otherLayout})
                if (l)
                    device->DestroyPipelineLayout(l);
            for (rhi::BindGroupLayout* g : {groupLayout, otherGroupLayout})
                if (g)
                    device->DestroyBindGroupLayout(g);
            // Shut down by hand while the device is still there, as the host's own destructor runs
            // only after the base TearDown.
            host.Shutdown();
        }
        VulkanTest::TearDown();
    }
    // Makes one group with a uniform buffer, a texture and a sampler, each numbered 0 because the
    // kinds are numbered separately. The 64 push-constant bytes hold 16 floats, one 4 x 4 matrix.
    // A failed ASSERT leaves this helper only, not SetUp.
    void MakeLayout(rhi::BindGroupLayout*& group, rhi::PipelineLayout*& pipelineLayout)
    {
        using rhi::BindGroupLayoutEntry;
        const BindGroupLayoutEntry entries[] = {
            BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment),
            BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment),
            BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
        ASSERT_EQ(device->CreateBindGroupLayout({core::Span<const BindGroupLayoutEntry>(entries, 3)}, group),
                  rhi::kStatusOk);
        const rhi::PushConstantRange push{rhi::ShaderStage::Vertex, 0, 64, 0};
        rhi::PipelineLayoutDesc desc;
        desc.bindGroupLayouts = {&group, 1};
        desc.pushConstantRanges = {&push, 1};
        ASSERT_EQ(device->CreatePipelineLayout(desc, pipelineLayout), rhi::kStatusOk);
    }
    // The tests on this fixture pass an Undefined format, so target 0 takes the one set here.
    // Depth is off, so no depth format is involved.
    PipelineConfig Unlit() const
    {
        PipelineConfig config = PipelineConfig::ForOpaqueMesh(kUnlit, shaders::ShaderFlags::None);
        config.colorFormats[0] = TextureFormat::RGBA8Unorm;
        config.depthMode = DepthMode::Disabled;
        return config;
    }

    vfs::NativeFileSystem data{u8"" ENGINE_DATA_DIR, core::DefaultAllocator()};
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    rhi::BindGroupLayout* groupLayout = nullptr;
    rhi::BindGroupLayout* otherGroupLayout = nullptr;
    rhi::PipelineLayout* layout = nullptr;
    rhi::PipelineLayout* otherLayout = nullptr;
};

// Both layouts are built from identical descriptions, so the cache separates them by identity and
// not by content.
TEST_F(VulkanCacheTest, OneEntryPerLayoutAndClearRebuilds)
{
    PipelineStateCache cache(*host.System(), *device);
    const PipelineConfig config = Unlit();
    rhi::RenderPipeline* a = cache.GetPipeline(config, layout, TextureFormat::Undefined);
    rhi::RenderPipeline* b = cache.GetPipeline(config, otherLayout, TextureFormat::Undefined);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(cache.GetPipeline(config, layout, TextureFormat::Undefined), a);
    EXPECT_EQ(cache.Size(), 2u);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    EXPECT_EQ(cache.Size(), 1u);
}

// Invalidating the shader does not touch the cache at once; the next GetPipeline sees the change,
// builds a replacement in the same entry and retires the old pipeline. Later requests return the
// replacement without retiring anything more.
TEST_F(VulkanCacheTest, AVersionBumpRebuildsOnceAndRetiresTheOldPipeline)
{
    shaders::ShaderSystem& system = *host.System();
    PipelineStateCache cache(system, *device);
    const PipelineConfig config = Unlit();
    rhi::RenderPipeline* first = cache.GetPipeline(config, layout, TextureFormat::Undefined);
    ASSERT_NE(first, nullptr);
    system.InvalidateShader(kUnlit);
    rhi::RenderPipeline* second = cache.GetPipeline(config, layout, TextureFormat::Undefined);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(cache.RetiredCount(), 1u);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.GetPipeline(config, layout, TextureFormat::Undefined), second);
    EXPECT_EQ(cache.RetiredCount(), 1u);
    // Clear empties the entries but leaves the retired pipeline waiting; ReleaseRetired drops it
    // without any ticks.
    cache.Clear();
    EXPECT_EQ(cache.RetiredCount(), 1u);
    cache.ReleaseRetired();
    EXPECT_EQ(cache.RetiredCount(), 0u);
}

TEST_F(VulkanCacheTest, RetiredPipelinesGoThreeTicksAfterTheirRetirement)
{
    shaders::ShaderSystem& system = *host.System();
    PipelineStateCache cache(system, *device);
    const PipelineConfig config = Unlit();
    ASSERT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    system.InvalidateShader(kUnlit);
    ASSERT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
    cache.TickRetired();
    cache.TickRetired();
    EXPECT_EQ(cache.RetiredCount(), 1u);
    cache.TickRetired();
    EXPECT_EQ(cache.RetiredCount(), 0u);

    // Each round retires one pipeline and then ticks once. A pipeline retired in round n goes at
    // the tick of round n + 2, so the count runs 1, 2, 2 and so on, within the limit of 3; without
    // ageing it would reach 10.
    for (int reload = 0; reload < 10; ++reload)
    {
        system.InvalidateShader(kUnlit);
        ASSERT_NE(cache.GetPipeline(config, layout, TextureFormat::Undefined), nullptr);
        cache.TickRetired();
        EXPECT_LE(cache.RetiredCount(), 3u);
    }
}

} // namespace
} // namespace foundation::materials
