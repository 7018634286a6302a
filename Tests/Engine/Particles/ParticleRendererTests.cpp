// The particle renderer on a recording null device, with the particle shaders compiled from the data
// root: what Initialize makes and in which order, the soft dot's texels, how records batch into
// draws, ring exhaustion and growth, the pipeline and bind-group caches (and what they retire), the
// two one-time error lines, and that a steady frame makes no device object.
#include "ParticleRecordingDevice.h"

#include "Engine/Particles/ParticleRenderer.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace particle_test;
using engine::particles::ParticleBillboardInstance;
using engine::particles::ParticleBlendMode;
using engine::particles::ParticleRenderData;
using engine::particles::ParticleRenderer;
using engine::particles::ParticleTrailRenderData;
using engine::particles::TrailVertex;
using Format = rhi::TextureFormat;

std::vector<std::string>* g_lines = nullptr;

bool Capture(void*, bool, const char* text)
{
    if (g_lines != nullptr)
        g_lines->emplace_back(text);
    return true;
}

// Billboards of one record, each telling its index by its position.
struct Billboards
{
    std::vector<ParticleBillboardInstance> instances;
    ParticleRenderData record;

    Billboards(uint32_t count, rhi::TextureView* texture = nullptr, ParticleBlendMode blend = ParticleBlendMode::Alpha,
               float tag = 0.0f)
        : instances(count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            instances[i].position = {tag, float(i), 0.0f};
            instances[i].size = {1.0f, 1.0f};
            instances[i].color = {1.0f, 1.0f, 1.0f, 1.0f};
            instances[i].uvRect = {0.0f, 0.0f, 1.0f, 1.0f};
        }
        record.rendererId = 1;
        record.category = render::category::kTransparent;
        record.data = instances.data();
        record.count = count;
        record.textureView = texture;
        record.blendMode = blend;
    }
    Billboards(const Billboards&) = delete;
};

struct TrailRecord
{
    std::vector<TrailVertex> vertices;
    ParticleTrailRenderData record;

    explicit TrailRecord(uint32_t count, ParticleBlendMode blend = ParticleBlendMode::Additive) : vertices(count)
    {
        for (uint32_t i = 0; i < count; ++i)
            vertices[i].position = {float(i), 0.0f, 0.0f};
        record.rendererId = 1;
        record.category = render::category::kTransparent;
        record.data = vertices.data();
        record.count = count;
        record.blendMode = blend;
    }
    TrailRecord(const TrailRecord&) = delete;
};

class ParticleRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_lines = &lines;
        rhi::SetLogSink(Capture, nullptr);
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        ASSERT_TRUE(host->Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly));
        retire.Initialize(&device, 2);
        renderer = std::make_unique<ParticleRenderer>(device, *host->System(), 2);
    }
    void TearDown() override
    {
        renderer.reset();
        retire.Flush();
        EXPECT_EQ(device.live, 0) << "the renderer left objects behind";
        host.reset();
        rhi::SetLogSink(nullptr, nullptr);
        g_lines = nullptr;
    }

    // Initialize, with the retire queue handed over.
    void Start()
    {
        renderer->SetRetireQueue(&retire);
        ASSERT_EQ(renderer->Initialize(), 0);
    }

    // One frame: PrepareFrame with `hint`, one Resolve of every record as a single run, FinishFrame.
    std::vector<render::ResolvedDraw> Frame(const std::vector<const ParticleRenderData*>& records, uint32_t hint = 64,
                                            render::RenderRecordContext context = {})
    {
        std::vector<render::DrawItem> items;
        for (const ParticleRenderData* record : records)
            items.push_back(render::DrawItem{0, record});
        renderer->PrepareFrame(hint, frame++ % 2);
        core::Array<render::ResolvedDraw> out;
        renderer->Resolve(context, core::Span<const render::DrawItem>(items.data(), items.size()), out);
        renderer->FinishFrame();
        retire.Tick();
        return std::vector<render::ResolvedDraw>(out.begin(), out.end());
    }

    rhi::TextureView* GroupView(rhi::BindGroup* group) const
    {
        const auto found = device.groups.find(group);
        return found == device.groups.end() || found->second.entries.empty() ? nullptr
                                                                              : found->second.entries[0].textureView;
    }

    // A small RGBA8 texture and its view, destroyed by the test.
    rhi::TextureView* MakeView(rhi::Texture*& texture)
    {
        rhi::TextureDesc desc;
        desc.format = Format::RGBA8Unorm;
        desc.usage = rhi::TextureUsage::Sampled;
        EXPECT_EQ(device.CreateTexture(desc, texture), rhi::kStatusOk);
        rhi::TextureView* view = nullptr;
        EXPECT_EQ(device.CreateTextureView(texture, {}, view), rhi::kStatusOk);
        return view;
    }

    RecordingDevice device;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    render::GpuRetireQueue retire;
    std::unique_ptr<ParticleRenderer> renderer;
    std::vector<std::string> lines;
    uint32_t frame = 0;
};

TEST_F(ParticleRendererTest, InitializeMakesItsObjectsInOrderAndTheSoftDot)
{
    ASSERT_EQ(renderer->Initialize(), 0);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"bindGroupLayout", "particle.viewLayout"}, {"bindGroupLayout", "particle.textureLayout"},
        {"bindGroupLayout", "particle.depthLayout"}, {"pipelineLayout", "particle.layout"},
        {"sampler", "particle.sampler"},            {"buffer", "particle.indices"},
        {"texture", "particle.softdot"},            {"view", "particle.softdot"},
        {"pipelineLayout", "particle.trailLayout"}, {"buffer", "particle.trailindices"},
    };
    ASSERT_EQ(device.log.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(device.log[i].kind, expected[i].first) << i;
        EXPECT_EQ(device.log[i].label, expected[i].second) << i;
    }

    // The three group layouts and the two pipeline layouts over them.
    const auto& view = device.layouts[renderer->ViewLayout()];
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0].type, rhi::BindingType::UniformBuffer);
    EXPECT_TRUE(view[0].hasDynamicOffset);
    EXPECT_EQ(view[0].visibility, rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment);
    const auto& texture = device.layouts[renderer->TextureLayout()];
    ASSERT_EQ(texture.size(), 2u);
    EXPECT_EQ(texture[0].type, rhi::BindingType::SampledTexture);
    EXPECT_EQ(texture[0].sampleType, rhi::TextureSampleType::Float);
    EXPECT_EQ(texture[1].type, rhi::BindingType::Sampler);
    EXPECT_EQ(texture[1].binding, 0u);
    const auto& depth = device.layouts[renderer->DepthLayout()];
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_EQ(depth[0].sampleType, rhi::TextureSampleType::UnfilterableFloat);
    EXPECT_EQ(depth[0].visibility, rhi::ShaderStage::Fragment);
    EXPECT_EQ(device.pipelineLayouts[renderer->Layout()],
              (std::vector<rhi::BindGroupLayout*>{renderer->ViewLayout(), renderer->TextureLayout(),
                                                  renderer->DepthLayout()}));
    EXPECT_EQ(device.pipelineLayouts[renderer->TrailLayout()],
              (std::vector<rhi::BindGroupLayout*>{renderer->ViewLayout(), renderer->TextureLayout()}));

    const rhi::SamplerDesc& sampler = renderer->SamplerObject()->desc;
    EXPECT_EQ(sampler.minFilter, rhi::FilterMode::Linear);
    EXPECT_EQ(sampler.mipmapFilter, rhi::MipmapFilterMode::Linear);
    EXPECT_EQ(sampler.addressModeW, rhi::AddressMode::ClampToEdge);
    EXPECT_EQ(sampler.lodMaxClamp, 1000.0f);
    EXPECT_FALSE(sampler.compare.HasValue());

    const uint16_t quad[6] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(renderer->QuadIndices()->desc.size, 12u);
    EXPECT_EQ(std::memcmp(renderer->QuadIndices()->Map(), quad, 12), 0);
    ASSERT_EQ(renderer->TrailIndices()->desc.size, 1u << 20);
    const auto* trail = static_cast<const uint32_t*>(renderer->TrailIndices()->Map());
    EXPECT_EQ(trail[0], 0u);
    EXPECT_EQ(trail[1000], 1000u);
    EXPECT_EQ(trail[262143], 262143u);

    // The soft dot: one write of 64 rows of 256 bytes, white, alpha 243 at the four centre texels and
    // 0 from the inscribed circle outwards, never rising towards the rim.
    const rhi::TextureDesc& dot = renderer->SoftDotTexture()->desc;
    EXPECT_EQ(dot.width, 64u);
    EXPECT_EQ(dot.format, Format::RGBA8Unorm);
    EXPECT_EQ(dot.usage, rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled);
    ASSERT_EQ(device.queue.batch.writes.size(), 1u);
    EXPECT_EQ(device.queue.batch.submits, 1);
    EXPECT_EQ(device.queue.destroyed, 1);
    const RecordingBatch::Write& write = device.queue.batch.writes[0];
    EXPECT_EQ(write.texture, renderer->SoftDotTexture());
    EXPECT_EQ(write.layout.bytesPerRow, 256u);
    EXPECT_EQ(write.extent.width, 64u);
    EXPECT_EQ(write.extent.height, 64u);
    ASSERT_EQ(write.bytes.size(), 16384u);
    auto alpha = [&](uint32_t x, uint32_t y) { return write.bytes[(y * 64 + x) * 4 + 3]; };
    for (const auto& [x, y] : {std::pair{31u, 31u}, {32u, 31u}, {31u, 32u}, {32u, 32u}})
        EXPECT_EQ(alpha(x, y), 243) << x << "," << y;
    uint32_t outside = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
        {
            const uint8_t* texel = &write.bytes[(y * 64 + x) * 4];
            EXPECT_EQ(texel[0] & texel[1] & texel[2], 255);
            const float u = (x + 0.5f) / 32.0f - 1.0f, v = (y + 0.5f) / 32.0f - 1.0f;
            if (std::sqrt(u * u + v * v) >= 1.0f)
            {
                ++outside;
                EXPECT_EQ(texel[3], 0) << x << "," << y;
            }
            if (x >= 32)
            {
                EXPECT_LE(texel[3], alpha(x - 1, y)) << x << "," << y;
            }
        }
    EXPECT_EQ(outside, 64u * 64u - 3228u); // the texel centres inside the unit circle
    EXPECT_EQ(alpha(0, 31), 0);

    renderer->Shutdown();
    EXPECT_EQ(device.live, 0);
    renderer->Shutdown();
    EXPECT_EQ(device.live, 0);
}

TEST_F(ParticleRendererTest, RecordsOfOneTextureAndBlendModeBatchIntoOneDraw)
{
    Start();
    rhi::Texture* textureA = nullptr;
    rhi::Texture* textureB = nullptr;
    rhi::TextureView* a = MakeView(textureA);
    rhi::TextureView* b = MakeView(textureB);
    {
        Billboards first(3, a, ParticleBlendMode::Alpha, 1.0f);
        Billboards second(5, a, ParticleBlendMode::Alpha, 2.0f);
        Billboards otherTexture(2, b);
        Billboards additive(4, a, ParticleBlendMode::Additive);
        Billboards dotted(6, nullptr);
        Billboards empty(0, a);
        TrailRecord trail(9);
        struct Case
        {
            const char* name;
            std::vector<const ParticleRenderData*> records;
            std::vector<uint32_t> instances; // 0: the trail's draw
        };
        const Case cases[] = {
            {"same texture and blend", {&first.record, &second.record}, {8}},
            {"an empty record joins", {&first.record, &empty.record, &second.record}, {8}},
            {"another texture", {&first.record, &otherTexture.record, &second.record}, {3, 2, 5}},
            {"another blend mode", {&first.record, &additive.record}, {3, 4}},
            {"a trail ends the batch", {&first.record, &trail.record, &second.record}, {3, 0, 5}},
            {"no texture", {&dotted.record}, {6}},
        };
        Frame({&trail.record}); // the trail ring learns its size
        for (const Case& test : cases)
        {
            SCOPED_TRACE(test.name);
            const std::vector<render::ResolvedDraw> draws = Frame(test.records);
            ASSERT_EQ(draws.size(), test.instances.size());
            for (size_t i = 0; i < draws.size(); ++i)
            {
                const render::ResolvedDraw& draw = draws[i];
                EXPECT_NE(draw.pipeline, nullptr);
                EXPECT_EQ(draw.group0HasOffset, 1);
                EXPECT_EQ(draw.group0Offset % 256, 0u);
                EXPECT_EQ(draw.group1HasOffset, 0);
                EXPECT_EQ(draw.group3, nullptr);
                if (test.instances[i] == 0)
                {
                    EXPECT_EQ(draw.group2, nullptr);
                    EXPECT_EQ(draw.indexBuffer, renderer->TrailIndices());
                    EXPECT_EQ(draw.indexCount, 9u);
                    EXPECT_EQ(draw.instanceCount, 1u);
                    EXPECT_EQ(draw.indexFormat, rhi::IndexFormat::Uint32);
                    EXPECT_EQ(draw.vertexBuffer0, renderer->TrailRing().Buffer());
                    EXPECT_EQ(device.pipelines[draw.pipeline].label, "particle.additive");
                    continue;
                }
                EXPECT_EQ(draw.instanceCount, test.instances[i]);
                EXPECT_EQ(draw.indexCount, 6u);
                EXPECT_EQ(draw.indexFormat, rhi::IndexFormat::Uint16);
                EXPECT_EQ(draw.indexBuffer, renderer->QuadIndices());
                EXPECT_EQ(draw.vertexBuffer0, renderer->InstanceRing().Buffer());
                EXPECT_EQ(draw.vertexOffset0 % 80, 0u);
                EXPECT_NE(draw.group2, nullptr);
            }
        }
        // The copied instances, one record after the other.
        const std::vector<render::ResolvedDraw> joined = Frame({&first.record, &second.record});
        ASSERT_EQ(joined.size(), 1u);
        const auto* copied = reinterpret_cast<const ParticleBillboardInstance*>(
            static_cast<const uint8_t*>(renderer->InstanceRing().Buffer()->Map()) + joined[0].vertexOffset0);
        EXPECT_EQ(std::memcmp(copied, first.instances.data(), 3 * 80), 0);
        EXPECT_EQ(std::memcmp(copied + 3, second.instances.data(), 5 * 80), 0);
        EXPECT_EQ(GroupView(joined[0].group1), a);
        // Without a texture the soft dot is bound.
        const std::vector<render::ResolvedDraw> dot = Frame({&dotted.record});
        ASSERT_EQ(dot.size(), 1u);
        EXPECT_EQ(GroupView(dot[0].group1), renderer->SoftDotView());
    }
    renderer->Shutdown();
    device.DestroyTextureView(a);
    device.DestroyTextureView(b);
    device.DestroyTexture(textureA);
    device.DestroyTexture(textureB);
}

TEST_F(ParticleRendererTest, AFrameBeyondTheRingIsSkippedAndTheNextReservesWholeSteps)
{
    Start();
    Billboards history(8000);
    Billboards burst(20000);
    // The very first frame has no history either: the ring holds the item hint's one slot.
    EXPECT_TRUE(Frame({&history.record}).empty());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Frame({&history.record}).size(), 1u);
    EXPECT_EQ(renderer->InstanceRing().SlotsPerFrame(), 8192u);
    EXPECT_TRUE(Frame({&burst.record}, 5).empty());
    const std::vector<render::ResolvedDraw> next = Frame({&burst.record}, 5);
    EXPECT_EQ(renderer->InstanceRing().SlotsPerFrame(), 24576u);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].instanceCount, 20000u);
    EXPECT_EQ(renderer->InstanceHighWater(), 20000u);
    // A large item hint reserves at least that many.
    Frame({&history.record}, 30000);
    EXPECT_EQ(renderer->InstanceRing().SlotsPerFrame(), 30000u);
}

TEST_F(ParticleRendererTest, GroupTwoBindsTheSceneDepthOrTheSoftDotAndStaysCached)
{
    Start();
    Billboards soft(4);
    std::vector<render::ResolvedDraw> draws = Frame({&soft.record});
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(GroupView(draws[0].group2), renderer->SoftDotView());
    EXPECT_EQ(device.groups[draws[0].group2].layout, renderer->DepthLayout());

    rhi::Texture* depthTexture = nullptr;
    rhi::TextureView* depth = MakeView(depthTexture);
    render::RenderRecordContext context;
    context.sceneDepth = depth;
    draws = Frame({&soft.record}, 1, context);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(GroupView(draws[0].group2), depth);
    rhi::BindGroup* group = draws[0].group2;
    // Steady frames make no bind group: the depth group is cached per view.
    const uint64_t groups = device.CountOf("bindGroup");
    const uint64_t made = renderer->FrameObjectsMade();
    for (int i = 0; i < 5; ++i)
    {
        draws = Frame({&soft.record}, 1, context);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].group2, group);
    }
    EXPECT_EQ(device.CountOf("bindGroup"), groups);
    EXPECT_EQ(renderer->FrameObjectsMade(), made);
    EXPECT_EQ(renderer->DepthGroupCount(), 2u);

    // A new view at the same address (another unique id) gets a new group; the old one is retired.
    const uint64_t pending = retire.PendingCount();
    depth->uniqueId = rhi::NextTextureViewUniqueId();
    draws = Frame({&soft.record}, 1, context);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(draws[0].group2, group);
    EXPECT_EQ(retire.PendingCount(), pending + 1);
    renderer->Shutdown();
    retire.Flush();
    device.DestroyTextureView(depth);
    device.DestroyTexture(depthTexture);
}

// Each resolve writes its pass's matrices and the projection elements of the view's camera, or
// (1, 0, 0) for a pass without a view, into a slot of its own.
TEST_F(ParticleRendererTest, EachResolveWritesTheViewBlockOfItsPass)
{
    Start();
    Billboards one(1);
    render::ViewCamera camera;
    camera.view = core::Float4x4::LookAtRH({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 1.5f, 0.1f, 50.0f);
    render::RenderView view;
    view.Bind(nullptr, camera, render::ViewSettings{}, nullptr, Format::RGBA16Float, 64, 64);
    render::RenderRecordContext withView;
    withView.view = &view;
    withView.viewProj = camera.ViewProjection();
    withView.cameraView = camera.view;

    const render::DrawItem item{0, &one.record};
    renderer->PrepareFrame(64, 0);
    core::Array<render::ResolvedDraw> out;
    renderer->Resolve(withView, core::Span<const render::DrawItem>(&item, 1), out);
    renderer->Resolve(render::RenderRecordContext{}, core::Span<const render::DrawItem>(&item, 1), out);
    renderer->FinishFrame();
    ASSERT_EQ(out.Size(), 2u);
    EXPECT_NE(out[0].group0Offset, out[1].group0Offset);
    EXPECT_EQ(out[0].group0, out[1].group0);
    const auto* ring = static_cast<const uint8_t*>(renderer->ViewRing().Buffer()->Map());
    engine::particles::ParticleViewBlock block;
    std::memcpy(&block, ring + out[0].group0Offset, sizeof(block));
    EXPECT_EQ(std::memcmp(block.viewProj, withView.viewProj.Data(), 64), 0);
    EXPECT_EQ(std::memcmp(block.cameraView, camera.view.Data(), 64), 0);
    EXPECT_EQ(block.proj22, camera.projection.m[2][2]);
    EXPECT_EQ(block.proj32, camera.projection.m[3][2]);
    EXPECT_EQ(block.proj23, -1.0f);
    EXPECT_EQ(block.zero, 0.0f);
    std::memcpy(&block, ring + out[1].group0Offset, sizeof(block));
    EXPECT_EQ(block.proj22, 1.0f);
    EXPECT_EQ(block.proj32, 0.0f);
    EXPECT_EQ(block.proj23, 0.0f);
    EXPECT_EQ(std::memcmp(block.viewProj, core::Float4x4::Identity().Data(), 64), 0);
}

TEST_F(ParticleRendererTest, PipelinesFollowTheBlendTableAndRebuildOnFormatOrShaderChange)
{
    Start();
    struct Expected
    {
        ParticleBlendMode mode;
        const char* label;
        uint32_t factors[4]; // colour source, destination, alpha source, destination
    };
    const Expected table[] = {
        {ParticleBlendMode::Alpha, "particle.alpha", {4, 5, 1, 5}},
        {ParticleBlendMode::Additive, "particle.additive", {4, 1, 1, 1}},
        {ParticleBlendMode::Premultiplied, "particle.premultiplied", {1, 5, 1, 5}},
        {ParticleBlendMode::Multiply, "particle.multiply", {6, 0, 8, 0}},
        {static_cast<ParticleBlendMode>(9), "particle.alpha", {4, 5, 1, 5}},
    };
    for (const bool trail : {false, true})
        for (const Expected& row : table)
        {
            SCOPED_TRACE(testing::Message() << row.label << (trail ? " trail" : ""));
            rhi::RenderPipeline* pipeline = trail ? renderer->EnsureTrailPipeline(Format::RGBA16Float, row.mode)
                                                  : renderer->EnsurePipeline(Format::RGBA16Float, row.mode);
            ASSERT_NE(pipeline, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(engine::particles::BlendLabel(row.mode))), row.label);
            const RecordingDevice::Pipeline& made = device.pipelines[pipeline];
            EXPECT_EQ(made.label, row.label);
            EXPECT_TRUE(made.target.blendEnable);
            EXPECT_EQ(made.target.format, Format::RGBA16Float);
            EXPECT_EQ(uint32_t(made.target.srcColor), row.factors[0]);
            EXPECT_EQ(uint32_t(made.target.dstColor), row.factors[1]);
            EXPECT_EQ(uint32_t(made.target.srcAlpha), row.factors[2]);
            EXPECT_EQ(uint32_t(made.target.dstAlpha), row.factors[3]);
            EXPECT_EQ(made.target.writeMask, rhi::ColorWriteMask::All);
            EXPECT_EQ(made.depth.depthCompare, rhi::CompareFunction::GreaterEqual);
            EXPECT_TRUE(made.depth.depthTest);
            EXPECT_FALSE(made.depth.depthWrite);
            EXPECT_EQ(made.rasterizer.cullMode, rhi::CullMode::None);
            EXPECT_TRUE(made.rasterizer.depthClip);
            EXPECT_EQ(made.multisample.sampleCount, 1u);
            EXPECT_EQ(made.layout, trail ? renderer->TrailLayout() : renderer->Layout());
            EXPECT_EQ(made.stride, trail ? 36u : 80u);
            EXPECT_EQ(made.step, trail ? rhi::VertexStepMode::Vertex : rhi::VertexStepMode::Instance);
            ASSERT_EQ(made.attributes.size(), trail ? 3u : 5u);
            if (trail)
            {
                EXPECT_EQ(made.attributes[1].format, rhi::VertexFormat::Float32x2);
                EXPECT_EQ(made.attributes[1].offset, 12u);
                EXPECT_EQ(made.attributes[2].offset, 20u);
            }
            else
            {
                EXPECT_EQ(made.attributes[4].offset, 64u);
            }
        }
    // Blend 9 used the Alpha slot: the same pipeline.
    EXPECT_EQ(renderer->EnsurePipeline(Format::RGBA16Float, static_cast<ParticleBlendMode>(9)),
              renderer->Pipeline(0).pipeline);
    EXPECT_EQ(device.CountOf("pipeline"), 8u);

    // A colour-format change and a shader reload each rebuild, retiring the replaced pipeline.
    rhi::RenderPipeline* hdr = renderer->EnsurePipeline(Format::RGBA16Float, ParticleBlendMode::Additive);
    const uint64_t pending = retire.PendingCount();
    rhi::RenderPipeline* ldr = renderer->EnsurePipeline(Format::RGBA8Unorm, ParticleBlendMode::Additive);
    EXPECT_NE(ldr, nullptr);
    EXPECT_EQ(renderer->Pipeline(1).format, Format::RGBA8Unorm);
    EXPECT_EQ(retire.PendingCount(), pending + 1);
    EXPECT_EQ(renderer->EnsurePipeline(Format::RGBA8Unorm, ParticleBlendMode::Additive), ldr);
    (void)hdr;
    host->System()->InvalidateShader(u8"particle");
    rhi::RenderPipeline* reloaded = renderer->EnsurePipeline(Format::RGBA8Unorm, ParticleBlendMode::Additive);
    EXPECT_NE(reloaded, nullptr);
    EXPECT_EQ(renderer->Pipeline(1).version, host->System()->Version(u8"particle"));
    EXPECT_EQ(retire.PendingCount(), pending + 2);
    // The trail pipelines do not depend on the billboard shader.
    rhi::RenderPipeline* trail = renderer->TrailPipeline(1).pipeline;
    EXPECT_EQ(renderer->EnsureTrailPipeline(Format::RGBA16Float, ParticleBlendMode::Additive), trail);

    // Blend 9 through Resolve: drawn with the Alpha pipeline.
    Billboards nine(2, nullptr, static_cast<ParticleBlendMode>(9));
    render::RenderRecordContext context;
    context.colorFormat = Format::RGBA16Float;
    const std::vector<render::ResolvedDraw> draws = Frame({&nine.record}, 64, context);
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].pipeline, renderer->Pipeline(0).pipeline);
    EXPECT_EQ(device.pipelines[draws[0].pipeline].label, "particle.alpha");
}

TEST_F(ParticleRendererTest, ALongTrailDrawsItsFirst262144Vertices)
{
    Start();
    TrailRecord longest(262145);
    Frame({&longest.record});
    const std::vector<render::ResolvedDraw> draws = Frame({&longest.record});
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].indexCount, 262144u);
    EXPECT_EQ(draws[0].instanceCount, 1u);
    EXPECT_EQ(renderer->TrailHighWater(), 262144u);
    EXPECT_EQ(renderer->TrailRing().SlotsPerFrame(), 262144u);
    EXPECT_EQ(GroupView(draws[0].group1), renderer->SoftDotView());
    const auto* copied = reinterpret_cast<const TrailVertex*>(
        static_cast<const uint8_t*>(renderer->TrailRing().Buffer()->Map()) + draws[0].vertexOffset0);
    EXPECT_EQ(copied[262143].position.x, 262143.0f);
    renderer->Shutdown();
    renderer->Shutdown();
    retire.Flush(); // the rings' outgrown buffers
    // Only the three rings' buffers remain; the destructor releases them.
    EXPECT_EQ(device.live, 3);
}

TEST_F(ParticleRendererTest, EachErrorLineAppearsOnceVerbatim)
{
    const std::string shaderLine =
        "ParticleRenderer: 'particle' shaders unresolved - billboard particles will not draw";
    const std::string trailLine = "ParticleRenderer: trail pipeline unavailable - trails will not draw (see the "
                                  "backend's shader/layout errors above)";
    const std::string groupLine = "ParticleRenderer: trail pipeline's texture bind group unavailable - trails will "
                                  "not draw (see the backend's shader/layout errors above)";
    auto count = [&](const std::string& line) {
        uint64_t n = 0;
        for (const std::string& seen : lines)
            n += seen.find(line) != std::string::npos ? 1 : 0;
        return n;
    };
    Billboards billboards(3);
    TrailRecord trail(6);
    {
        // No compiler and no pack: neither shader resolves.
        shaders::ShaderSystem none(device);
        ParticleRenderer blind(device, none, 2);
        ASSERT_EQ(blind.Initialize(), 0);
        for (uint32_t i = 0; i < 3; ++i)
        {
            const render::DrawItem items[] = {{0, &billboards.record}, {0, &trail.record}};
            blind.PrepareFrame(1, i % 2);
            core::Array<render::ResolvedDraw> out;
            blind.Resolve({}, core::Span<const render::DrawItem>(items, 2), out);
            blind.FinishFrame();
            EXPECT_TRUE(out.IsEmpty());
        }
        blind.Shutdown();
    }
    EXPECT_EQ(count(shaderLine), 1u);
    EXPECT_EQ(count(trailLine), 1u);
    EXPECT_EQ(count(groupLine), 0u);

    // Shaders there, but the texture group refused: the other form of the trail line.
    Start();
    device.refuseGroups = "particle.texture";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Frame({&trail.record, &billboards.record}).empty());
    EXPECT_EQ(count(groupLine), 1u);
    EXPECT_EQ(count(shaderLine), 1u);
    // Once it can be made, it draws.
    device.refuseGroups.clear();
    EXPECT_EQ(Frame({&trail.record, &billboards.record}).size(), 2u);
}

// Back-to-front lists interleave particles with sprites, one resolve per particle run: the view ring
// grows to the frame's runs, so after one frame that drops the runs beyond its 8 blocks (logged
// once), all 12 draw.
TEST_F(ParticleRendererTest, TwelveRunsInterleavedWithSpritesAllDrawFromTheSecondFrame)
{
    Start();
    render::SpriteRenderer sprites(device, *host->System(), 2);
    ASSERT_EQ(sprites.Initialize(), 0);
    render::RendererRegistry registry;
    registry.Register(&sprites);
    registry.Register(renderer.get());
    rhi::Texture* texture = nullptr;
    rhi::TextureView* view = MakeView(texture);

    constexpr uint32_t kRuns = 12;
    std::vector<std::unique_ptr<Billboards>> particles;
    std::vector<render::SpriteRenderData> sprite(kRuns);
    std::vector<render::DrawItem> items;
    for (uint32_t k = 0; k < kRuns; ++k)
    {
        sprite[k].rendererId = 0;
        sprite[k].texture = view;
        particles.push_back(std::make_unique<Billboards>(2, nullptr, ParticleBlendMode::Additive, float(k)));
        items.push_back({0, &sprite[k]});
        items.push_back({0, &particles.back()->record});
    }
    auto run = [&](uint32_t frameIndex) {
        sprites.PrepareFrame(uint32_t(items.size()), frameIndex);
        renderer->PrepareFrame(uint32_t(items.size()), frameIndex);
        core::Array<render::ResolvedDraw> draws;
        render::ResolveRuns(registry, render::RenderRecordContext{},
                            core::Span<const render::DrawItem>(items.data(), items.size()), render::ResolveKind::Draw,
                            true, [](const render::RenderData&) { return true; }, draws);
        sprites.FinishFrame();
        renderer->FinishFrame();
        retire.Tick();
        uint32_t particleDraws = 0;
        for (const render::ResolvedDraw& draw : draws)
            particleDraws += draw.indexBuffer == renderer->QuadIndices() ? 1 : 0;
        return particleDraws;
    };
    EXPECT_EQ(run(0), 8u);
    uint64_t dropped = 0;
    for (const std::string& line : lines)
        dropped += line.find("ParticleRenderer: more particle runs") != std::string::npos ? 1 : 0;
    EXPECT_EQ(dropped, 1u);
    for (uint32_t f = 1; f < 4; ++f)
        EXPECT_EQ(run(f % 2), kRuns) << "frame " << f;
    EXPECT_EQ(renderer->ViewRing().SlotsPerFrame(), 16u);
    EXPECT_EQ(renderer->ViewHighWater(), kRuns);

    sprites.Shutdown();
    renderer->Shutdown();
    retire.Flush();
    device.DestroyTextureView(view);
    device.DestroyTexture(texture);
}

TEST_F(ParticleRendererTest, TextureGroupsUnusedFor300FramesAreRetired)
{
    Start();
    rhi::Texture* textureA = nullptr;
    rhi::Texture* textureB = nullptr;
    rhi::TextureView* a = MakeView(textureA);
    rhi::TextureView* b = MakeView(textureB);
    {
        Billboards onA(1, a);
        Billboards onB(1, b);
        ASSERT_EQ(Frame({&onA.record, &onB.record}).size(), 2u); // frame 1 uses both
        EXPECT_EQ(renderer->TextureGroupCount(), 2u);
        const uint64_t groups = device.CountOf("bindGroup");
        std::vector<uint64_t> counts;
        for (uint32_t f = 2; f <= 301; ++f)
        {
            ASSERT_EQ(Frame({&onA.record}).size(), 1u);
            counts.push_back(renderer->TextureGroupCount());
        }
        // B's group lasts through frame 300 (299 frames unused) and goes at the 301st PrepareFrame.
        EXPECT_EQ(counts[298], 2u);
        EXPECT_EQ(counts[299], 1u);
        EXPECT_EQ(renderer->FrameCounter(), 301u);
        // Nothing was made in the steady frames; B's group went through the retire queue.
        EXPECT_EQ(device.CountOf("bindGroup"), groups);
        EXPECT_EQ(retire.PendingCount(), 1u);
        // Used again, it is made again.
        ASSERT_EQ(Frame({&onA.record, &onB.record}).size(), 2u);
        EXPECT_EQ(renderer->TextureGroupCount(), 2u);
    }
    renderer->Shutdown();
    retire.Flush();
    device.DestroyTextureView(a);
    device.DestroyTextureView(b);
    device.DestroyTexture(textureA);
    device.DestroyTexture(textureB);
}

} // namespace
