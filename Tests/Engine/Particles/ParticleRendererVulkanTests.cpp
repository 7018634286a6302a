// The particle renderer on the machine's Vulkan device (lavapipe in CI) through the validating
// wrapper, with the validation layer and its synchronization checks on: any message fails the test.
// One frame of every kind of particle over a lit scene, compared with a golden image: the four blend
// modes over a lit quad, a soft billboard cut by a box (the scene depth sampled from a read-only
// depth attachment), stretched and oriented billboards and a trail. And ten frames with two in
// flight, the rings and the view bind group growing on frame 5 while frame 4 is still on the GPU.
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "Engine/Particles/ParticleRenderer.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace foundation::rhi {
namespace {

using engine::particles::ParticleBillboardInstance;
using engine::particles::ParticleBlendMode;
using engine::particles::ParticleRenderData;
using engine::particles::ParticleRenderer;
using engine::particles::ParticleTrailRenderData;
using engine::particles::TrailVertex;
using vulkan::testing_support::VulkanTest;

// At four bytes a pixel a row is 640 * 4 = 2560 bytes and the whole frame 921600. The read-back
// buffer, the copy of the pixels and the golden comparison all rely on that size with no padding
// between rows.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
constexpr const char* kGoldenSwitch = "ENGINE_WRITE_PARTICLE_GOLDENS";
constexpr const char* kUpdateScript = "Tests/Engine/Particles/update-goldens.sh";

// The opaque scene is drawn by the test itself: clip-space positions and lit colours made on the
// CPU, passed through.
constexpr const char* kSceneVs = R"(
struct VSInput
{
    [[vk::location(0)]] float4 position : POSITION0;
    [[vk::location(1)]] float4 color : COLOR0;
};
struct VSOutput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR0;
};
VSOutput main(VSInput input)
{
    VSOutput output;
    output.position = input.position;
    output.color = input.color;
    return output;
}
)";
constexpr const char* kScenePs = R"(
struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR0;
};
float4 main(PSInput input) : SV_Target0
{
    return input.color;
}
)";

// The layout is shared with the golden test's vertex attributes: the position at byte 0, the
// colour at byte 16 and a stride of 32. A change here needs the same change in the offsets there
// and in the shader's locations 0 and 1.
struct SceneVertex
{
    float clip[4];
    float color[4];
};

// Divides by the length without a check, so a zero vector would give NaN. The callers here keep
// clear of that: the sun is a constant, the face edges are not parallel and the lamp lies on none
// of the faces.
core::Float3 Normalize(core::Float3 v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// The fixture owns the textures and views made through MakeTexture and MakeView, and frees them in
// TearDown. Other device objects, such as buffers, pools, pipelines and fences, are destroyed by
// the test that made them.
class ParticleRendererVulkanTest : public VulkanTest
{
protected:
    Backend* WrapBackend(Backend* real) override { return validation::CreateValidatedBackend(real, core::DefaultAllocator()); }

    // The order follows the dependencies: the renderer takes the host's shader system, so the host
    // is initialized first, and the retire queue is handed over before the renderer initializes.
    void SetUp() override
    {
        VulkanTest::SetUp();
        // Without a device the renderer, host and queue stay null. That is why each test checks
        // rhi before it touches them and skips itself.
        if (!rhi)
            return;
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        ASSERT_TRUE(host->Initialize(*rhi, files, shaders::ShaderPackPolicy::CompileOnly));
        // Two frames in flight. The renderer below is given the same number, and the ring growth
        // test cycles through as many slots; the three must agree.
        retire.Initialize(rhi, 2);
        renderer = std::make_unique<ParticleRenderer>(*rhi, *host->System(), 2);
        renderer->SetRetireQueue(&retire);
        ASSERT_EQ(renderer->Initialize(), 0);
        queue = rhi->GetQueue(QueueType::Graphics, 0);
    }
    // googletest also runs this after a fatal failure in SetUp, so any part of the setup may be
    // absent here; hence the checks on rhi and the renderer.
    void TearDown() override
    {
        if (rhi)
        {
            // The GPU has to be idle before anything is destroyed, since a test that stopped at a
            // failed ASSERT may have left work running.
            rhi->WaitIdle();
            if (renderer)
                renderer->Shutdown();
            // The renderer goes before the retire queue is flushed, so nothing it handed to the
            // queue is destroyed while it still exists. Views are then destroyed before the
            // textures they look into, and the host goes after the renderer that was built on its
            // shader system.
            renderer.reset();
            retire.Flush();
            for (TextureView*& view : views)
                rhi->DestroyTextureView(view);
            for (Texture*& texture : textures)
                rhi->DestroyTexture(texture);
            host.reset();
        }
        VulkanTest::TearDown();
    }

    // Uses EXPECT because googletest's ASSERT macros return without a value and so cannot stand in
    // a function that returns one. A failed creation is recorded and the caller carries on with
    // whatever pointer was left. The caller must not destroy the texture itself, as TearDown does
    // so.
    Texture* MakeTexture(const TextureDesc& desc)
    {
        Texture* texture = nullptr;
        EXPECT_EQ(rhi->CreateTexture(desc, texture), kStatusOk);
        textures.push_back(texture);
        return texture;
    }
    // Depth textures are viewed with DepthOnly, which lets one view serve both as the depth
    // attachment and as the scene depth that shaders sample. As with textures, TearDown destroys
    // the view.
    TextureView* MakeView(Texture* texture, TextureAspect aspect = TextureAspect::All)
    {
        TextureViewDesc desc;
        desc.aspect = aspect;
        TextureView* view = nullptr;
        EXPECT_EQ(rhi->CreateTextureView(texture, desc, view), kStatusOk);
        views.push_back(view);
        return view;
    }

    // A 64 x 64 dot from the soft dot's alpha: premultiplied (colour times alpha), or for Multiply
    // white at the rim turning to `tint` at the centre, opaque.
    TextureView* DotTexture(bool premultiplied, const float (&tint)[3])
    {
        // 64 * 64 * 4 = 16384 bytes. Only the alpha of the soft dot is read below; its colour
        // bytes are overwritten.
        uint8_t texels[64 * 64 * 4];
        ParticleRenderer::SoftDotTexels(texels);
        for (uint32_t i = 0; i < 64 * 64; ++i)
        {
            // Alpha is read before the colours are written and replaced only after them, so each
            // texel can be converted in place.
            const float a = texels[i * 4 + 3] / 255.0f;
            // With an alpha byte of 51, a is 0.2. Premultiplied with a tint of 0.25 gives 255 *
            // 0.05 = 12.75, stored as 13. For Multiply a tint of 0.1 gives 255 * (1 - 0.9 * 0.2) =
            // 209.1, stored as 209. At alpha 0 the Multiply texel is 255, which leaves what is
            // behind it unchanged.
            for (uint32_t c = 0; c < 3; ++c)
                texels[i * 4 + c] = uint8_t(std::lround(255.0f * (premultiplied ? a * tint[c] : 1.0f + (tint[c] - 1.0f) * a)));
            if (!premultiplied)
                texels[i * 4 + 3] = 255;
        }
        TextureDesc desc;
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = desc.height = 64;
        desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
        Texture* texture = MakeTexture(desc);
        TransferBatch* batch = nullptr;
        EXPECT_EQ(queue->CreateTransferBatch(batch), kStatusOk);
        TextureDataLayout layout;
        // 64 texels of four bytes make a row of 256 bytes, and 64 rows make the 16384 bytes of the
        // array.
        layout.bytesPerRow = 256;
        layout.rowsPerImage = 64;
        batch->WriteTexture(texture, core::Span<const uint8_t>(texels, sizeof(texels)), layout, {64, 64, 1}, 0, 0);
        EXPECT_EQ(batch->Submit(), kStatusOk);
        queue->DestroyTransferBatch(batch);
        return MakeView(texture);
    }

    // Declared before the host, which is initialized with it: members are destroyed in reverse
    // order, so the file system outlives its user even if TearDown never reset the host.
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    std::unique_ptr<shaders::ShaderSystemHost> host;
    render::GpuRetireQueue retire;
    std::unique_ptr<ParticleRenderer> renderer;
    Queue* queue = nullptr;
    std::vector<Texture*> textures;
    std::vector<TextureView*> views;
};

// The camera and the opaque scene of the golden frame.
struct GoldenScene
{
    render::ViewCamera camera;
    std::vector<SceneVertex> vertices;
    std::vector<uint16_t> indices;

    // Shades and projects each vertex on the CPU, using the same camera the test later gives to
    // the particle renderer. The two must stay the same, or the depth written by the scene would
    // not match the depth the particles are tested and faded against.
    GoldenScene()
    {
        camera.view = core::Float4x4::LookAtRH({0.0f, 2.2f, 7.0f}, {0.0f, 0.9f, 0.0f}, {0.0f, 1.0f, 0.0f});
        camera.projection = core::Float4x4::PerspectiveFovRH(0.9f, float(kWidth) / float(kHeight), 0.1f, 100.0f);
        camera.position = {0.0f, 2.2f, 7.0f};
        const core::Float4x4 viewProj = camera.ViewProjection();
        const core::Float3 sun = Normalize({0.5f, 0.8f, 0.6f});
        const core::Float3 lamp{-1.0f, 3.0f, 2.5f};
        // A lit quad: a face subdivided so that the lamp's falloff shades it smoothly.
        auto face = [&](core::Float3 origin, core::Float3 u, core::Float3 v, core::Float3 albedo, uint32_t steps) {
            // The normal is u cross v, so swapping the two edges flips the side the sun and lamp
            // count as lit. For the box's front, u = (1, 0, 0) and v = (0, 1, 0) give (0, 0, 1),
            // towards the camera.
            const core::Float3 n = Normalize({u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x});
            // Indices are 16 bits wide, so all faces together may hold at most 65536 vertices. Two
            // faces of 25 * 25 and four of 3 * 3 make 1286; raising the step counts a lot would
            // wrap the indices.
            const uint16_t base = uint16_t(vertices.size());
            for (uint32_t j = 0; j <= steps; ++j)
                for (uint32_t i = 0; i <= steps; ++i)
                {
                    // Both loops run up to and including steps, so s and t reach exactly 1 and
                    // neighbouring faces meet at their edges without a gap.
                    const float s = float(i) / float(steps), t = float(j) / float(steps);
                    const core::Float3 p{origin.x + u.x * s + v.x * t, origin.y + u.y * s + v.y * t,
                                         origin.z + u.z * s + v.z * t};
                    const core::Float3 toLamp{lamp.x - p.x, lamp.y - p.y, lamp.z - p.z};
                    const float distance2 = toLamp.x * toLamp.x + toLamp.y * toLamp.y + toLamp.z * toLamp.z;
                    const core::Float3 l = Normalize(toLamp);
                    // Each max drops light that comes from behind the face. The sun adds at most
                    // 0.45. The lamp falls off with the squared distance: at distance2 = 8 its
                    // factor is 9 / (1 + 8) = 1 before the cosine.
                    const float diffuse = std::max(0.0f, n.x * sun.x + n.y * sun.y + n.z * sun.z) * 0.45f +
                                          std::max(0.0f, n.x * l.x + n.y * l.y + n.z * l.z) * 9.0f / (1.0f + distance2);
                    const float light = 0.3f + diffuse;
                    SceneVertex vertex{};
                    // A row vector times the matrix, with the translation in row 3. The result is
                    // not divided by w: the GPU does that after the vertex stage, which also keeps
                    // the colours interpolated in perspective.
                    for (uint32_t c = 0; c < 4; ++c)
                        vertex.clip[c] = p.x * viewProj.m[0][c] + p.y * viewProj.m[1][c] + p.z * viewProj.m[2][c] +
                                         viewProj.m[3][c];
                    // Clamped at the vertex, before interpolation. Leaving it to the render target
                    // would clamp after interpolation and change the gradient near overlit
                    // vertices, and with it the golden image.
                    vertex.color[0] = std::min(1.0f, albedo.x * light);
                    vertex.color[1] = std::min(1.0f, albedo.y * light);
                    vertex.color[2] = std::min(1.0f, albedo.z * light);
                    vertex.color[3] = 1.0f;
                    vertices.push_back(vertex);
                }
            for (uint32_t j = 0; j < steps; ++j)
                for (uint32_t i = 0; i < steps; ++i)
                {
                    // Vertices were pushed with i, along u, running fastest, so the next row along
                    // v starts steps + 1 later. With steps = 2, base = 0, j = 1 and i = 0 this
                    // gives a = 3, b = 4, c = 6 and d = 7, and the two triangles share the
                    // diagonal from 3 to 7. Their winding does not matter, because the scene
                    // pipeline culls nothing.
                    const uint16_t a = uint16_t(base + j * (steps + 1) + i);
                    const uint16_t b = uint16_t(a + 1), c = uint16_t(a + steps + 1), d = uint16_t(c + 1);
                    indices.insert(indices.end(), {a, b, d, a, d, c});
                }
        };
        face({-6.0f, 0.0f, -2.0f}, {0.0f, 4.5f, 0.0f}, {12.0f, 0.0f, 0.0f}, {0.75f, 0.78f, 0.85f}, 24); // wall
        face({-6.0f, 0.0f, 3.5f}, {0.0f, 0.0f, -5.5f}, {12.0f, 0.0f, 0.0f}, {0.7f, 0.65f, 0.55f}, 24); // floor
        // The box: a unit cube standing on the floor.
        const core::Float3 o{2.0f, 0.0f, -0.2f};
        const core::Float3 albedo{0.8f, 0.35f, 0.25f};
        // Only four faces are made. The back and the underside cannot be seen from a camera in
        // front of the box and above the floor.
        face({o.x, o.y, o.z + 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, albedo, 2);                // front
        face({o.x, o.y + 1.0f, o.z + 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, albedo, 2);        // top
        face({o.x, o.y, o.z}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, albedo, 2);                       // left
        face({o.x + 1.0f, o.y, o.z + 1.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, albedo, 2);        // right
    }
};

// Fills in what every billboard here needs, with the uv rectangle covering the whole texture.
// Softness, orientation, velocity, stretch and rotation keep the defaults of the struct until a
// test sets them.
ParticleBillboardInstance Billboard(core::Float3 position, core::Float2 size, core::Float4 color)
{
    ParticleBillboardInstance instance;
    instance.position = position;
    instance.size = size;
    instance.color = color;
    instance.uvRect = {0.0f, 0.0f, 1.0f, 1.0f};
    return instance;
}

// The test resolves the particles into draws on the CPU first, then records the opaque pass, the
// particle pass and the copy to a buffer in one command buffer, waits for it and compares the
// pixels.
TEST_F(ParticleRendererVulkanTest, EveryKindOfParticleOverALitSceneMatchesTheGolden)
{
    if (!rhi)
        GTEST_SKIP() << "no Vulkan device";
    const GoldenScene scene;

    // Targets: the colour, a depth buffer written by the scene and then sampled as scene depth.
    TextureDesc colourDesc = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, kWidth, kHeight);
    // Replaces the usage chosen by the helper: CopySrc is needed because the finished frame is
    // copied into a buffer.
    colourDesc.usage = TextureUsage::RenderTarget | TextureUsage::CopySrc;
    Texture* colour = MakeTexture(colourDesc);
    TextureView* colourView = MakeView(colour);
    TextureDesc depthDesc = TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kWidth, kHeight);
    // Both usages are needed, since the particle pass tests against this depth and samples it for
    // the soft billboard.
    depthDesc.usage = TextureUsage::DepthStencil | TextureUsage::Sampled;
    Texture* depth = MakeTexture(depthDesc);
    TextureView* depthView = MakeView(depth, TextureAspect::DepthOnly);

    // The scene's pipeline and geometry.
    ShaderModule* sceneVs = host->System()->Compile(core::StringView(reinterpret_cast<const char8_t*>(kSceneVs)),
                                                    shaders::ShaderStage::Vertex, shaders::ShaderFlags::None);
    ShaderModule* scenePs = host->System()->Compile(core::StringView(reinterpret_cast<const char8_t*>(kScenePs)),
                                                    shaders::ShaderStage::Pixel, shaders::ShaderFlags::None);
    ASSERT_NE(sceneVs, nullptr);
    ASSERT_NE(scenePs, nullptr);
    // The scene shaders read only vertex inputs, so their pipeline layout has no bind groups at
    // all.
    PipelineLayout* emptyLayout = nullptr;
    ASSERT_EQ(rhi->CreatePipelineLayout(PipelineLayoutDesc{}, emptyLayout), kStatusOk);
    // The second number of each entry is the byte offset in SceneVertex and the third the shader
    // location. The descriptors below hold spans onto this array, vertexLayout and opaque, so
    // these locals must stay alive until the pipeline is created.
    const VertexAttribute attributes[2] = {{VertexFormat::Float32x4, 0, 0}, {VertexFormat::Float32x4, 16, 1}};
    VertexBufferLayout vertexLayout;
    vertexLayout.arrayStride = sizeof(SceneVertex);
    vertexLayout.stepMode = VertexStepMode::Vertex;
    vertexLayout.attributes = core::Span<const VertexAttribute>(attributes, 2);
    ColorTargetState opaque;
    opaque.format = TextureFormat::RGBA8Unorm;
    opaque.writeMask = ColorWriteMask::All;
    RenderPipelineDesc pipelineDesc;
    pipelineDesc.layout = emptyLayout;
    pipelineDesc.vertex = {sceneVs, u8"main", ShaderStage::Vertex};
    pipelineDesc.vertexBuffers = core::Span<const VertexBufferLayout>(&vertexLayout, 1);
    pipelineDesc.hasFragment = true;
    pipelineDesc.fragment = {scenePs, u8"main", ShaderStage::Fragment};
    pipelineDesc.colorTargets = core::Span<const ColorTargetState>(&opaque, 1);
    pipelineDesc.topology = PrimitiveTopology::TriangleList;
    pipelineDesc.rasterizer = {FrontFace::Ccw, CullMode::None, FillMode::Solid, true};
    pipelineDesc.hasDepthStencil = true;
    pipelineDesc.depthStencil.format = TextureFormat::Depth32Float;
    pipelineDesc.depthStencil.depthTest = true;
    pipelineDesc.depthStencil.depthWrite = true;
    // A larger depth wins, and the opaque pass clears to 0: depth grows towards the camera.
    // Changing the comparison, the clear value or the projection alone would make the scene vanish
    // or sort the wrong way round.
    pipelineDesc.depthStencil.depthCompare = CompareFunction::Greater;
    pipelineDesc.depthStencil.stencilReadMask = pipelineDesc.depthStencil.stencilWriteMask = 0xFF;
    pipelineDesc.depthStencil.stencilFront = pipelineDesc.depthStencil.stencilBack = {
        CompareFunction::Always, StencilOperation::Keep, StencilOperation::Keep, StencilOperation::Keep};
    pipelineDesc.multisample = {1, 0xFFFFFFFFu, false};
    RenderPipeline* scenePipeline = nullptr;
    ASSERT_EQ(rhi->CreateRenderPipeline(pipelineDesc, scenePipeline), kStatusOk);
    Buffer* sceneVertices = testing_support::CreateTestBuffer(*rhi, scene.vertices.size() * sizeof(SceneVertex),
                                                              BufferUsage::Vertex, MemoryLocation::CpuToGpu);
    Buffer* sceneIndices = testing_support::CreateTestBuffer(*rhi, scene.indices.size() * 2, BufferUsage::Index,
                                                             MemoryLocation::CpuToGpu);
    // The flush comes between the write and the unmap: it makes the data visible to the GPU even
    // when the memory is not host-coherent, and in Vulkan a range can be flushed only while it is
    // mapped.
    std::memcpy(sceneVertices->Map(), scene.vertices.data(), scene.vertices.size() * sizeof(SceneVertex));
    sceneVertices->FlushRange(0, scene.vertices.size() * sizeof(SceneVertex));
    sceneVertices->Unmap();
    std::memcpy(sceneIndices->Map(), scene.indices.data(), scene.indices.size() * 2);
    sceneIndices->FlushRange(0, scene.indices.size() * 2);
    sceneIndices->Unmap();

    // The particles, back to front.
    const float premultipliedTint[3] = {0.25f, 0.45f, 1.0f};
    const float multiplyTint[3] = {0.9f, 0.45f, 0.1f};
    TextureView* premultipliedDot = DotTexture(true, premultipliedTint);
    TextureView* multiplyDot = DotTexture(false, multiplyTint);

    // 32 segments of two triangles each, 192 vertices in all, written out in full because the
    // trail is drawn from a plain vertex list.
    std::vector<TrailVertex> ribbon;
    for (uint32_t i = 0; i < 32; ++i)
    {
        auto point = [](uint32_t k) {
            const float s = float(k) / 32.0f;
            return core::Float3{-4.5f + 9.0f * s, 3.3f + 0.35f * std::sin(s * 9.0f), -1.6f};
        };
        // Segment i ends at point(i + 1), which is exactly where the next segment starts, so the
        // quads join without cracks. The ribbon hangs at z = -1.6, just in front of the wall at z
        // = -2.
        const core::Float3 a = point(i), b = point(i + 1);
        // Alpha rises along the ribbon from 0 at the first point to 1 at the last. Neighbouring
        // segments share the value at their joint, so the fade has no steps.
        const float alphaA = float(i) / 32.0f, alphaB = float(i + 1) / 32.0f;
        // Corners 0 and 1 are the upper and lower ends at a, 2 and 3 those at b. The v coordinate
        // runs from 0 to 1 across the ribbon while u stays at 0.5, so every segment samples the
        // same middle column of the texture.
        const TrailVertex corners[4] = {
            {{a.x, a.y + 0.18f, a.z}, {0.5f, 0.0f}, {1.0f, 0.55f, 0.15f, alphaA}},
            {{a.x, a.y - 0.18f, a.z}, {0.5f, 1.0f}, {1.0f, 0.55f, 0.15f, alphaA}},
            {{b.x, b.y + 0.18f, b.z}, {0.5f, 0.0f}, {1.0f, 0.55f, 0.15f, alphaB}},
            {{b.x, b.y - 0.18f, b.z}, {0.5f, 1.0f}, {1.0f, 0.55f, 0.15f, alphaB}},
        };
        // Two triangles, 0-1-3 and 0-3-2, split the quad along the diagonal from 0 to 3.
        for (const uint32_t k : {0u, 1u, 3u, 0u, 3u, 2u})
            ribbon.push_back(corners[k]);
    }
    ParticleTrailRenderData trail;
    // Only a pointer into ribbon is stored, so the vector must not grow from here until the trail
    // has been resolved.
    trail.data = ribbon.data();
    trail.count = uint32_t(ribbon.size());
    trail.blendMode = ParticleBlendMode::Additive;

    // Owns the instances of one particle record. The render data built below only points into
    // these vectors, so they must stay unchanged until the last Resolve.
    struct Record
    {
        std::vector<ParticleBillboardInstance> instances;
        TextureView* texture;
        ParticleBlendMode blend;
    };
    std::vector<Record> records;
    // The four blend modes in a row over the wall.
    records.push_back({{Billboard({-3.3f, 2.2f, -1.0f}, {1.6f, 1.6f}, {1.0f, 0.15f, 0.1f, 0.85f})}, nullptr,
                       ParticleBlendMode::Alpha});
    records.push_back({{Billboard({-1.4f, 2.2f, -1.0f}, {1.6f, 1.6f}, {0.2f, 1.0f, 0.3f, 0.9f})}, nullptr,
                       ParticleBlendMode::Additive});
    records.push_back({{Billboard({0.5f, 2.2f, -1.0f}, {1.6f, 1.6f}, {1.0f, 1.0f, 1.0f, 1.0f})}, premultipliedDot,
                       ParticleBlendMode::Premultiplied});
    records.push_back({{Billboard({2.4f, 2.2f, -1.0f}, {1.6f, 1.6f}, {1.0f, 1.0f, 1.0f, 1.0f})}, multiplyDot,
                       ParticleBlendMode::Multiply});
    // A soft billboard through the box: it fades where it meets the box and the floor.
    ParticleBillboardInstance soft = Billboard({2.4f, 0.9f, 0.45f}, {2.2f, 2.2f}, {0.3f, 0.6f, 1.0f, 1.0f});
    // The centre (2.4, 0.9, 0.45) lies inside the box, which spans x 2 to 3, y 0 to 1 and z -0.2
    // to 0.8. The billboard therefore cuts through its faces, and the fade is tested right at the
    // cut.
    soft.softDistance = 0.6f;
    records.push_back({{soft}, nullptr, ParticleBlendMode::Alpha});
    // Oriented: turned about Y only (a tall flame), and lying flat on the floor.
    ParticleBillboardInstance upright = Billboard({-0.9f, 0.55f, 1.4f}, {0.5f, 1.1f}, {0.2f, 0.9f, 1.0f, 1.0f});
    upright.orientation = 1.0f;
    // Raised 0.02 above the floor at y = 0, so that the two surfaces do not compete for the same
    // depth.
    ParticleBillboardInstance flat = Billboard({0.7f, 0.02f, 1.2f}, {1.6f, 1.6f}, {1.0f, 0.2f, 0.9f, 1.0f});
    flat.orientation = 2.0f;
    // Texture and blend mode belong to the record, not to the instance, so two orientations can
    // share one record and one draw.
    records.push_back({{upright, flat}, nullptr, ParticleBlendMode::Additive});
    // Stretched along its velocity, and a camera-facing one turned by its rotation (a square texel
    // pattern shows the turn: the premultiplied dot's square frame is drawn as a tinted square).
    ParticleBillboardInstance streak = Billboard({-2.6f, 0.9f, 1.5f}, {0.25f, 0.25f}, {1.0f, 0.9f, 0.3f, 1.0f});
    streak.velocity = {4.0f, 2.0f, 0.0f};
    streak.stretch = 0.3f;
    records.push_back({{streak}, nullptr, ParticleBlendMode::Additive});
    ParticleBillboardInstance turned = Billboard({-1.9f, 0.5f, 2.2f}, {0.6f, 0.6f}, {1.0f, 1.0f, 1.0f, 1.0f});
    turned.rotation = 0.6f;
    turned.uvRect = {0.0f, 0.0f, 0.5f, 0.5f}; // the dot's upper-left quarter: a corner shape
    records.push_back({{turned}, premultipliedDot, ParticleBlendMode::Premultiplied});

    // Sized in full up front: items keeps pointers to the elements, and growing the vector later
    // would leave them dangling.
    std::vector<ParticleRenderData> data(records.size());
    std::vector<render::DrawItem> items;
    // The trail comes first because it lies furthest back of all the particles, at z = -1.6. The
    // order of the items becomes the order of the draws.
    items.push_back({0, &trail});
    for (size_t i = 0; i < records.size(); ++i)
    {
        data[i].data = records[i].instances.data();
        data[i].count = uint32_t(records[i].instances.size());
        data[i].textureView = records[i].texture;
        data[i].blendMode = records[i].blend;
        items.push_back({0, &data[i]});
    }

    render::RenderView view;
    view.Bind(nullptr, scene.camera, render::ViewSettings{}, colourView, TextureFormat::RGBA8Unorm, kWidth, kHeight);
    render::RenderRecordContext context;
    context.view = &view;
    // The same matrix that projected the opaque vertices, so particle depths can be compared with
    // those in the depth buffer.
    context.viewProj = scene.camera.ViewProjection();
    context.cameraView = scene.camera.view;
    context.colorFormat = TextureFormat::RGBA8Unorm;
    context.depthFormat = TextureFormat::Depth32Float;
    // Lets the soft billboard compare its own depth with the scene behind it. The view must be the
    // one attached to the particle pass, which is why that pass keeps depth read-only.
    context.sceneDepth = depthView;
    // The first frame teaches the rings their sizes; the second is the one drawn.
    core::Array<render::ResolvedDraw> draws;
    for (uint32_t frame = 0; frame < 2; ++frame)
    {
        // Resolve appends, so without the clear the draws of the first round would remain and be
        // emitted too. Nothing is submitted between the two rounds, which is why no fence wait is
        // needed here.
        draws.Clear();
        renderer->PrepareFrame(1, frame);
        renderer->Resolve(context, core::Span<const render::DrawItem>(items.data(), items.size()), draws);
        renderer->FinishFrame();
    }
    // The trail, then one draw per record, except the streak, which shares the oriented pair's
    // texture and blend and joins its draw.
    ASSERT_EQ(draws.Size(), records.size());
    // Draw 0 is the trail, 1 to 4 are the blend modes and 5 is the soft billboard. Draw 6 holds
    // the upright and flat billboards plus the streak, hence three instances, and draw 7 is the
    // turned one: eight draws for a trail and eight records.
    EXPECT_EQ(draws[6].instanceCount, 3u);

    Buffer* readBack = testing_support::CreateTestBuffer(*rhi, kWidth * kHeight * 4, BufferUsage::CopyDst,
                                                         MemoryLocation::GpuToCpu);
    CommandPool* pool = nullptr;
    ASSERT_EQ(rhi->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    // Undefined lets the old contents be dropped, which is fine because the opaque pass clears
    // both attachments.
    encoder->TransitionTexture(colour, ResourceState::Undefined, ResourceState::RenderTarget);
    encoder->TransitionTexture(depth, ResourceState::Undefined, ResourceState::DepthWrite);
    {
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colourView;
        pass.colorAttachments[0].loadOp = LoadOp::Clear;
        pass.colorAttachments[0].clearColor = {0.02f, 0.02f, 0.04f, 1.0f};
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = depthView;
        pass.depthStencilAttachment.depthLoadOp = LoadOp::Clear;
        // 0 is the far end of the depth range here, so with the Greater test any geometry in front
        // of it passes.
        pass.depthStencilAttachment.clearDepth = 0.0f;
        RenderPassEncoder* opaquePass = encoder->BeginRenderPass(pass);
        ASSERT_NE(opaquePass, nullptr);
        opaquePass->SetViewport(0, 0, kWidth, kHeight, 0, 1);
        opaquePass->SetScissor(0, 0, kWidth, kHeight);
        opaquePass->SetPipeline(scenePipeline);
        opaquePass->SetVertexBuffer(0, sceneVertices, 0);
        opaquePass->SetIndexBuffer(sceneIndices, IndexFormat::Uint16, 0);
        opaquePass->DrawIndexed(uint32_t(scene.indices.size()), 1, 0, 0, 0);
        opaquePass->End();
    }
    // The transparent pass tests against the depth and samples it at once: read-only.
    encoder->TransitionTexture(depth, ResourceState::DepthWrite, ResourceState::DepthRead | ResourceState::ShaderRead);
    {
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colourView;
        // Colour and depth are both loaded: the particles blend over the lit scene and are hidden
        // by its depth.
        pass.colorAttachments[0].loadOp = LoadOp::Load;
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = depthView;
        pass.depthStencilAttachment.depthLoadOp = LoadOp::Load;
        pass.depthStencilAttachment.depthReadOnly = true;
        RenderPassEncoder* transparent = encoder->BeginRenderPass(pass);
        ASSERT_NE(transparent, nullptr);
        transparent->SetViewport(0, 0, kWidth, kHeight, 0, 1);
        transparent->SetScissor(0, 0, kWidth, kHeight);
        // The order must be kept, since Alpha, Premultiplied and Multiply blending depend on what
        // has already been drawn behind them.
        for (const render::ResolvedDraw& draw : draws)
            render::EmitDraw(*transparent, draw);
        transparent->End();
    }
    encoder->TransitionTexture(colour, ResourceState::RenderTarget, ResourceState::CopySource);
    BufferTextureCopyRegion region;
    region.width = kWidth;
    region.height = kHeight;
    region.depth = 1;
    encoder->CopyTextureToBuffer(colour, readBack, region);
    // Orders the copy's write before later uses of the buffer. The CPU maps it only after
    // SubmitAndWaitFor has returned.
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    testing_support::SubmitAndWaitFor(*queue, *pool, encoder);

    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    std::memcpy(pixels.data(), readBack->Map(), pixels.size());
    readBack->Unmap();
    test::GoldenTolerance tolerance;
    tolerance.close = 2;
    tolerance.edge = 24;
    tolerance.edgePerMille = 5;
    const std::string golden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Particles/Golden/particle-modes.png";
    const std::string problem = test::CompareWithGolden(golden, pixels.data(), pixels.size(), kWidth, kHeight,
                                                        kGoldenSwitch, kUpdateScript, tolerance);
    // An empty string means the image matched. On a mismatch the rendered frame is saved only if
    // ENGINE_TEST_TMP is set, and ADD_FAILURE does not leave the test, so the cleanup below still
    // runs.
    if (!problem.empty())
    {
        if (const char* tmp = std::getenv("ENGINE_TEST_TMP"))
            test::WritePng(std::string(tmp) + "/particle-modes.actual.png", kWidth, kHeight, pixels.data());
        ADD_FAILURE() << problem;
    }

    // The colour, depth and dot textures are missing from this list on purpose: they came from
    // MakeTexture and are freed in TearDown.
    rhi->WaitIdle();
    rhi->DestroyBuffer(readBack);
    rhi->DestroyCommandPool(pool);
    rhi->DestroyRenderPipeline(scenePipeline);
    rhi->DestroyPipelineLayout(emptyLayout);
    rhi->DestroyShaderModule(sceneVs);
    rhi->DestroyShaderModule(scenePs);
    rhi->DestroyBuffer(sceneVertices);
    rhi->DestroyBuffer(sceneIndices);
}

// Two frames in flight, each slot with its own command pool and targets, a timeline fence between
// them. Frame 4 asks for more instances, trail vertices and view blocks than the rings hold, so frame
// 5 grows every ring (and remakes the view bind group) while frame 4 still runs: what is replaced
// must wait in the retire queue, or the validation layer reports its use after destruction.
TEST_F(ParticleRendererVulkanTest, TwoFramesInFlightRunTenFramesThroughRingGrowth)
{
    if (!rhi)
        GTEST_SKIP() << "no Vulkan device";
    // Must equal the number of frames in flight that SetUp gave to the renderer and the retire
    // queue.
    constexpr uint32_t kSlots = 2;
    constexpr uint32_t kSize = 64;
    // The fence starts at 0 and frame N signals N when it completes, so frames are counted from 1
    // and waiting for a value means waiting for that frame.
    Fence* fence = nullptr;
    ASSERT_EQ(rhi->CreateFence(0, fence), kStatusOk);
    CommandPool* pools[kSlots] = {};
    Texture* colour[kSlots] = {};
    TextureView* colourView[kSlots] = {};
    Texture* depth[kSlots] = {};
    TextureView* depthView[kSlots] = {};
    for (uint32_t s = 0; s < kSlots; ++s)
    {
        ASSERT_EQ(rhi->CreateCommandPool(QueueType::Graphics, pools[s]), kStatusOk);
        colour[s] = MakeTexture(TextureDesc::RenderTarget(TextureFormat::RGBA16Float, kSize, kSize));
        colourView[s] = MakeView(colour[s]);
        TextureDesc depthDesc = TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kSize, kSize);
        depthDesc.usage = TextureUsage::DepthStencil | TextureUsage::Sampled;
        depth[s] = MakeTexture(depthDesc);
        depthView[s] = MakeView(depth[s], TextureAspect::DepthOnly);
    }

    std::vector<ParticleBillboardInstance> many(12000, Billboard({0.0f, 0.0f, 0.5f}, {0.05f, 0.05f}, {1, 1, 1, 0.1f}));
    std::vector<TrailVertex> ribbon(9000);
    // The two remainders spread every three consecutive vertices into a real triangle: the first
    // one has its corners at (0, 0), (0.01, 0.01) and (0.02, 0).
    for (uint32_t i = 0; i < ribbon.size(); ++i)
        ribbon[i] = TrailVertex{{float(i % 3) * 0.01f, float(i % 2) * 0.01f, 0.5f}, {0.5f, 0.5f}, {1, 1, 1, 0.1f}};
    ParticleRenderData small;
    small.data = many.data();
    small.count = 100;
    small.blendMode = ParticleBlendMode::Additive;
    // Shares the instance pointer of the small record; only the count differs, 12000 against 100.
    // The trails are set up the same way with 9000 and 60 vertices.
    ParticleRenderData large = small;
    large.count = uint32_t(many.size());
    ParticleTrailRenderData trail;
    trail.data = ribbon.data();
    trail.count = 60;
    ParticleTrailRenderData longTrail = trail;
    longTrail.count = uint32_t(ribbon.size());

    // Indexed by the frame number, 1 to 10, so entry 0 stays unused.
    uint32_t drawsSeen[11] = {};
    for (uint32_t frame = 1; frame <= 10; ++frame)
    {
        const uint32_t slot = frame % kSlots;
        // A slot was last used two frames ago: frame 3 waits for frame 1, and frame 5 waits for
        // frame 3 but not for frame 4. That leaves frame 4 free to be still running while the
        // rings grow. Frames 1 and 2 have nothing to wait for.
        if (frame > kSlots)
        {
            ASSERT_TRUE(fence->Wait(frame - kSlots, 10'000'000'000ull));
        }
        // The queue is given no fence and can only count ticks, so it must tick once a frame and
        // after the wait. A tick before the wait could release a buffer that the GPU is still
        // reading.
        retire.Tick();
        // The pool may be reset only now that the wait has shown its previous command buffer to be
        // complete.
        ASSERT_EQ(pools[slot]->Reset(), kStatusOk);

        render::RenderRecordContext context;
        context.colorFormat = TextureFormat::RGBA16Float;
        context.depthFormat = TextureFormat::Depth32Float;
        context.sceneDepth = depthView[slot];
        // Frame 4 asks for twelve runs and large batches; from frame 5 on the rings hold them.
        const bool big = frame >= 4;
        // Each run is a separate Resolve call and needs its own view block, so twelve runs ask for
        // more than the eight that exist at first.
        const uint32_t runs = big ? 12 : 3;
        renderer->PrepareFrame(1, slot);
        core::Array<render::ResolvedDraw> draws;
        // Only the first big run uses the large records. A big frame therefore asks for 12000 + 11
        // * 100 = 13100 instances and 9000 + 11 * 60 = 9660 trail vertices.
        for (uint32_t r = 0; r < runs; ++r)
        {
            const render::DrawItem items[] = {{0, big && r == 0 ? &large : &small},
                                              {0, big && r == 0 ? &longTrail : &trail}};
            renderer->Resolve(context, core::Span<const render::DrawItem>(items, 2), draws);
        }
        renderer->FinishFrame();
        drawsSeen[frame] = uint32_t(draws.Size());

        CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pools[slot]->CreateEncoder(encoder), kStatusOk);
        // The old state must match what the slot's previous frame left behind: ShaderRead, set by
        // the transitions after the pass. In frames 1 and 2 each slot's textures are used for the
        // first time, so their state is still Undefined.
        encoder->TransitionTexture(colour[slot], frame <= kSlots ? ResourceState::Undefined : ResourceState::ShaderRead,
                                   ResourceState::RenderTarget);
        encoder->TransitionTexture(depth[slot], frame <= kSlots ? ResourceState::Undefined : ResourceState::ShaderRead,
                                   ResourceState::DepthRead | ResourceState::ShaderRead);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colourView[slot];
        pass.colorAttachments[0].loadOp = LoadOp::Clear;
        pass.hasDepthStencil = true;
        pass.depthStencilAttachment.view = depthView[slot];
        pass.depthStencilAttachment.depthLoadOp = LoadOp::Load;
        pass.depthStencilAttachment.depthReadOnly = true;
        RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
        ASSERT_NE(passEncoder, nullptr);
        passEncoder->SetViewport(0, 0, kSize, kSize, 0, 1);
        passEncoder->SetScissor(0, 0, kSize, kSize);
        for (const render::ResolvedDraw& draw : draws)
            render::EmitDraw(*passEncoder, draw);
        passEncoder->End();
        encoder->TransitionTexture(colour[slot], ResourceState::RenderTarget, ResourceState::ShaderRead);
        encoder->TransitionTexture(depth[slot], ResourceState::DepthRead | ResourceState::ShaderRead,
                                   ResourceState::ShaderRead);
        CommandBuffer* commands = encoder->Finish();
        ASSERT_NE(commands, nullptr);
        CommandBuffer* const list[] = {commands};
        // Does not wait: the fence reaches the frame's number when the GPU is done, and the loop
        // goes straight on to the next slot. This is what keeps two frames in flight.
        ASSERT_EQ(queue->Submit(core::Span<CommandBuffer* const>(list, 1), fence, frame), kStatusOk);
        pools[slot]->DestroyEncoder(encoder);
    }
    // Frame 10 is the last value signalled, so every frame has finished before the results are
    // checked.
    ASSERT_TRUE(fence->Wait(10, 10'000'000'000ull));
    // Frames 1 to 3: six draws each (frame 1 has no ring room yet). Frame 4 loses what the rings
    // and the eight view blocks cannot hold; from frame 5 on all twelve runs draw both records.
    EXPECT_EQ(drawsSeen[2], 6u);
    EXPECT_LT(drawsSeen[4], 24u);
    // Each of the twelve runs gives one billboard draw and one trail draw, 24 in all. The trail
    // between two billboard records keeps them from being joined. Checking each frame shows that
    // both slots gained the room, not just the first one used after the growth.
    for (uint32_t frame = 5; frame <= 10; ++frame)
        EXPECT_EQ(drawsSeen[frame], 24u) << "frame " << frame;
    EXPECT_GE(renderer->ViewRing().SlotsPerFrame(), 12u);
    // The total of one big frame, 13100 instances, must fit in the share of a single frame in
    // flight.
    EXPECT_GE(renderer->InstanceRing().SlotsPerFrame(), 12000u + 11u * 100u);

    rhi->WaitIdle();
    for (uint32_t s = 0; s < kSlots; ++s)
        rhi->DestroyCommandPool(pools[s]);
    rhi->DestroyFence(fence);
}

// Without a scene-depth view the soft dot stands in for group 2; its texels read as the near plane,
// which the pixel stage takes as "nothing behind", so a soft billboard draws unfaded.
TEST_F(ParticleRendererVulkanTest, ASoftBillboardWithoutSceneDepthStillDraws)
{
    if (!rhi)
        GTEST_SKIP() << "no Vulkan device";
    constexpr uint32_t kSize = 64;
    TextureDesc colourDesc = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, kSize, kSize);
    colourDesc.usage = TextureUsage::RenderTarget | TextureUsage::CopySrc;
    Texture* colour = MakeTexture(colourDesc);
    TextureView* colourView = MakeView(colour);
    // This depth texture serves only as an attachment. It is not given to the context, whose
    // sceneDepth stays unset, and that is the case under test.
    Texture* depth = MakeTexture(TextureDesc::DepthBuffer(TextureFormat::Depth32Float, kSize, kSize));
    TextureView* depthView = MakeView(depth, TextureAspect::DepthOnly);

    render::ViewCamera camera;
    // At a distance of 5 half the view height is 5 * tan(0.45), about 2.4 units. The billboard at
    // the origin, 2 units in size, thus covers the middle pixel and leaves the corners free for
    // the check of the clear colour.
    camera.view = core::Float4x4::LookAtRH({0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    camera.projection = core::Float4x4::PerspectiveFovRH(0.9f, 1.0f, 0.1f, 100.0f);
    render::RenderView view;
    view.Bind(nullptr, camera, render::ViewSettings{}, colourView, TextureFormat::RGBA8Unorm, kSize, kSize);
    render::RenderRecordContext context;
    context.view = &view;
    context.viewProj = camera.ViewProjection();
    context.cameraView = camera.view;
    context.colorFormat = TextureFormat::RGBA8Unorm;
    ParticleBillboardInstance soft = Billboard({0.0f, 0.0f, 0.0f}, {2.0f, 2.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
    // Must not be zero: the billboard has to ask for fading, or the test would not reach the case
    // of a missing scene depth.
    soft.softDistance = 1.0f;
    ParticleRenderData record;
    record.data = &soft;
    record.count = 1;
    const render::DrawItem item{0, &record};
    core::Array<render::ResolvedDraw> draws;
    renderer->PrepareFrame(1, 0);
    renderer->Resolve(context, core::Span<const render::DrawItem>(&item, 1), draws);
    renderer->FinishFrame();
    ASSERT_EQ(draws.Size(), 1u);
    // The bind group has to be there even without a scene depth, because the draw still binds
    // something in its place.
    EXPECT_NE(draws[0].group2, nullptr);

    Buffer* readBack = testing_support::CreateTestBuffer(*rhi, kSize * kSize * 4, BufferUsage::CopyDst,
                                                         MemoryLocation::GpuToCpu);
    CommandPool* pool = nullptr;
    ASSERT_EQ(rhi->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    encoder->TransitionTexture(colour, ResourceState::Undefined, ResourceState::RenderTarget);
    // The pass clears the depth, which is a write, so it needs DepthWrite rather than the
    // read-only states used when depth is sampled in the same pass.
    encoder->TransitionTexture(depth, ResourceState::Undefined, ResourceState::DepthWrite);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = colourView;
    pass.colorAttachments[0].loadOp = LoadOp::Clear;
    pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 0.0f, 1.0f};
    pass.hasDepthStencil = true;
    pass.depthStencilAttachment.view = depthView;
    pass.depthStencilAttachment.depthLoadOp = LoadOp::Clear;
    // The far end of the range, so nothing hides the billboard.
    pass.depthStencilAttachment.clearDepth = 0.0f;
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    ASSERT_NE(passEncoder, nullptr);
    passEncoder->SetViewport(0, 0, kSize, kSize, 0, 1);
    passEncoder->SetScissor(0, 0, kSize, kSize);
    render::EmitDraw(*passEncoder, draws[0]);
    passEncoder->End();
    encoder->TransitionTexture(colour, ResourceState::RenderTarget, ResourceState::CopySource);
    BufferTextureCopyRegion region;
    region.width = kSize;
    region.height = kSize;
    region.depth = 1;
    encoder->CopyTextureToBuffer(colour, readBack, region);
    encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
    testing_support::SubmitAndWaitFor(*queue, *pool, encoder);
    // The pixels are read straight from the mapped buffer, so both checks have to come before
    // Unmap.
    const auto* pixels = static_cast<const uint8_t*>(readBack->Map());
    // The dot's centre: white at alpha 243/255 over black.
    const uint8_t* centre = pixels + ((kSize / 2) * kSize + kSize / 2) * 4;
    EXPECT_GE(centre[0], 200);
    EXPECT_EQ(pixels[0], 0); // the corner stays clear
    readBack->Unmap();
    rhi->WaitIdle();
    rhi->DestroyBuffer(readBack);
    rhi->DestroyCommandPool(pool);
}

} // namespace
} // namespace foundation::rhi
