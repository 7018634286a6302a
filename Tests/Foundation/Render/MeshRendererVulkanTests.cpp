// The mesh renderer on the machine's Vulkan device (lavapipe in CI) with the validation layer and
// its synchronization checks on: its layouts, dummies and view record against the real "forward"
// shader. Every configuration the forward rules give builds a pipeline over the renderer's
// layouts, and one opaque draw of an uploaded mesh into the five forward targets runs with the
// dummies bound, so a binding the shader reads that the renderer does not supply, a dummy left in
// the wrong state or an upload hazard fails the test. The layer reports every object still alive
// when the device goes, so Shutdown must leave nothing behind.
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Instance.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "LitCubeScene.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace foundation::render {
namespace {

using shaders::ShaderFlags;

// The targets can be tiny because no pixel is read back; the test relies on the validation layer
// and on the returned status values.
constexpr uint32_t kTargetSize = 8;

using lit_cube::PbrWithBlend;

using MeshRendererVulkanTest = lit_cube::MeshRigVulkanTest;

// Checks each configuration against a real pipeline build, which fails when the shader and the
// layout do not agree. ConfigFor picks the variant, the material system and the renderer supply
// the layouts, and the pipeline cache joins them.
TEST_F(MeshRendererVulkanTest, EveryForwardConfigurationBuildsOverTheRendererLayouts)
{
    if (!device)
        return;
    const core::RefPtr<materials::Material> masked = PbrWithBlend(u8"leaf", materials::BlendMode::Masked);
    const core::RefPtr<materials::Material> glass = PbrWithBlend(u8"glass", materials::BlendMode::Transparent);
    const core::RefPtr<materials::Material> windy =
        materials::CreatePBR(u8"grass", core::Float4(1, 1, 1, 1), 0.0f, 0.5f, u8"forward");
    ASSERT_TRUE(masked && windy && glass);
    // The strength has to be above zero before ConfigFor runs. Otherwise this material would give
    // the same variant as the opaque one and wind would go untested.
    windy->SetDefaultFloat(u8"WindStrength", 0.4f);
    ASSERT_TRUE(MeshRenderer::MaterialWantsWind(windy.Get()));

    RenderRecordContext context;
    // The null entry takes the path of a draw without a material, for which ConfigFor falls back
    // to its opaque defaults.
    materials::Material* const cases[] = {nullptr, masked.Get(), windy.Get(), glass.Get()};
    int built = 0;
    for (materials::Material* material : cases)
        for (const bool instanced : {false, true})
            for (const bool skinned : {false, true})
                for (const float fade : {0.0f, 0.5f})
                {
                    MeshRenderData data;
                    data.material = material;
                    data.fade = fade;
                    materials::PipelineConfig config = rig->renderer->ConfigFor(data, context, instanced);
                    if (skinned)
                    {
                        // ConfigFor is not told about skinning, so the test adds it. Vertex layout
                        // and flag have to change together, because the skinned shader reads
                        // attributes that the plain mesh layout does not have.
                        config.vertexLayout = materials::VertexLayoutType::SkinnedMesh;
                        config.flags |= ShaderFlags::Skinned;
                    }
                    // A draw without a material is bound with the default material, so its layout
                    // must be the one used.
                    materials::Material& drawn = material != nullptr ? *material : *rig->renderer->DefaultMaterial();
                    rhi::BindGroupLayout* materialLayout = rig->materialSystem.GetOrCreateLayout(drawn);
                    ASSERT_NE(materialLayout, nullptr);
                    // Takes the same instanced value as ConfigFor. The two kinds have different
                    // pipeline layouts, and a variant built over the wrong one would not find its
                    // per-object data.
                    rhi::PipelineLayout* layout = rig->renderer->GetOrCreatePipelineLayout(materialLayout, instanced);
                    ASSERT_NE(layout, nullptr);
                    EXPECT_NE(rig->pipelineCache->GetPipeline(config, layout, context.colorFormat), nullptr)
                        << "flags " << shaders::ToBits(config.flags);
                    ++built;
                }
    // Four materials, instanced or not, skinned or not, and two fade values: 4 * 2 * 2 * 2 = 32
    // pipelines.
    EXPECT_EQ(built, 32);
}

// Follows one draw from upload to submission. The mesh is uploaded, the frame is prepared, and the
// view and object records are written before FinishFrame; only then are the commands recorded,
// submitted and waited for. The draw structure carries the groups and offsets from the first half
// to the second.
TEST_F(MeshRendererVulkanTest, AnOpaqueDrawReadsEveryBindingWithTheDummiesBound)
{
    if (!device)
        return;
    geometry::StaticMesh mesh;
    mesh.name = u8"triangle";
    mesh.vertices.Resize(3);
    mesh.vertices[0].position = {-0.5f, -0.5f, 0.5f};
    mesh.vertices[1].position = {0.5f, -0.5f, 0.5f};
    mesh.vertices[2].position = {0.0f, 0.5f, 0.5f};
    for (geometry::StaticMeshVertex& vertex : mesh.vertices)
        vertex.normal = {0.0f, 0.0f, -1.0f};
    mesh.indices.Resize(3);
    mesh.indices.AddTriangle(0, 1, 2);

    // Targets of the forward pass: colour, normal, velocity, material, albedo, and depth.
    const rhi::TextureFormat formats[] = {rhi::TextureFormat::BGRA8Unorm, rhi::TextureFormat::RG16Float,
                                          rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG8Unorm,
                                          rhi::TextureFormat::RGBA8Unorm};
    rhi::Texture* targets[5] = {};
    rhi::TextureView* views[5] = {};
    for (uint32_t i = 0; i < 5; ++i)
    {
        // The order matters: target i becomes colour attachment i, so the formats must follow the
        // order of the forward configuration's colour formats. The first must also match the
        // context's colour format, for which the pipeline is built.
        ASSERT_EQ(device->CreateTexture(rhi::TextureDesc::RenderTarget(formats[i], kTargetSize, kTargetSize), targets[i]),
                  rhi::kStatusOk);
        ASSERT_EQ(device->CreateTextureView(targets[i], rhi::TextureViewDesc{}, views[i]), rhi::kStatusOk);
    }
    rhi::Texture* depth = nullptr;
    rhi::TextureView* depthView = nullptr;
    ASSERT_EQ(device->CreateTexture(rhi::TextureDesc::DepthBuffer(rhi::TextureFormat::Depth32Float, kTargetSize,
                                                                  kTargetSize),
                                    depth),
              rhi::kStatusOk);
    rhi::TextureViewDesc depthViewDesc;
    depthViewDesc.aspect = rhi::TextureAspect::DepthOnly;
    ASSERT_EQ(device->CreateTextureView(depth, depthViewDesc, depthView), rhi::kStatusOk);
    rhi::CommandPool* pool = nullptr;
    ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);

    const GpuMesh* gpu = rig->renderer->MeshCache().GetOrUpload(&mesh);
    ASSERT_NE(gpu, nullptr);
    // Clears all three optional inputs, so the view group built below can only contain the
    // dummies.
    rig->renderer->SetShadowMap(nullptr, 0);
    rig->renderer->SetShadowAtlas(nullptr, 0, 0);
    rig->renderer->SetProbes(nullptr, nullptr, 0);
    // Reserves ring space for one draw. The object record allocated further down depends on this,
    // and so does the view resolve.
    rig->renderer->PrepareFrame(1, 0);
    ASSERT_TRUE(rig->renderer->IsReady());

    GpuLight light;
    light.type = 0.0f;
    // Points against the triangle's normals, which face along negative z.
    light.direction = {0.0f, 0.0f, 1.0f};
    light.color = {1.0f, 1.0f, 1.0f};
    light.intensity = 2.0f;
    light.shadowIndex = 0.0f; // asks for the cascades, which are the dummy here
    RenderRecordContext context;
    context.lights = core::Span<const GpuLight>(&light, 1);
    uint32_t viewOffset = 0;
    rhi::BindGroup* clusterGroup = nullptr;
    // Writes the view record and builds the view group. Its two outputs are needed later: the
    // offset goes with group 0, and the cluster group becomes group 3.
    ASSERT_TRUE(rig->renderer->BeginForwardResolve(context, viewOffset, clusterGroup));

    MeshRenderData data;
    data.mesh = &mesh;
    const materials::PipelineConfig config = rig->renderer->ConfigFor(data, context, false);
    materials::Material& material = *rig->renderer->DefaultMaterial();
    rhi::BindGroupLayout* materialLayout = rig->materialSystem.GetOrCreateLayout(material);
    rhi::PipelineLayout* layout = rig->renderer->GetOrCreatePipelineLayout(materialLayout, false);
    ASSERT_NE(layout, nullptr);
    ResolvedDraw draw;
    // Uses the same configuration, layout and colour format as the pass below; a pipeline made for
    // other formats would not be compatible with its attachments.
    draw.pipeline = rig->pipelineCache->GetPipeline(config, layout, context.colorFormat);
    ASSERT_NE(draw.pipeline, nullptr);
    // Gives a pointer to write through and the matching byte offset for the bind group. Without
    // the ok flag neither may be used.
    const DynamicUniformRing::Allocation object = rig->renderer->ObjectRing().Allocate();
    ASSERT_TRUE(object.ok);
    const core::Float4x4 identity;
    // Clears the whole record first, because the writes below fill only 64 + 64 + 16 = 144 bytes:
    // two matrices and a tint.
    std::memset(object.data, 0, MeshRenderer::kObjectRecordBytes);
    std::memcpy(object.data, identity.Data(), 64);
    std::memcpy(static_cast<uint8_t*>(object.data) + 64, identity.Data(), 64);
    const float tint[4] = {1, 1, 1, 1};
    std::memcpy(static_cast<uint8_t*>(object.data) + 128, tint, 16);
    // Groups 0 and 1 read from rings and need a dynamic offset, as their layouts declare. The
    // flags tell EmitDraw to pass one; groups 2 and 3 are bound without.
    draw.group0 = rig->renderer->ViewBindGroup();
    draw.group0Offset = viewOffset;
    draw.group0HasOffset = 1;
    draw.group1 = rig->renderer->ObjectBindGroup();
    draw.group1Offset = object.offset;
    draw.group1HasOffset = 1;
    // The group is made for the same material layout that went into the pipeline layout, which is
    // what makes it compatible with the pipeline.
    draw.group2 = rig->materialSystem.PrepareInstance(*rig->renderer->InstanceFor(&material), materialLayout);
    ASSERT_NE(draw.group2, nullptr);
    draw.group3 = clusterGroup;
    draw.vertexBuffer0 = gpu->vertexBuffer;
    draw.vertexOffset0 = gpu->vertexOffset;
    draw.indexBuffer = gpu->indexBuffer;
    draw.indexOffset = gpu->indexOffset;
    // The mesh cache may store indices in either width, so the format has to come from the
    // uploaded mesh; the wrong one would read other vertices.
    draw.indexFormat = gpu->index32 ? rhi::IndexFormat::Uint32 : rhi::IndexFormat::Uint16;
    draw.indexCount = gpu->indexCount;
    draw.instanceCount = 1;
    // All ring allocations are done. The draw already holds its groups and offsets, so recording
    // the commands needs nothing more from the frame.
    rig->renderer->FinishFrame();

    rhi::CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);
    // Undefined as the old state is right for new textures, whose contents do not need to be kept.
    for (rhi::Texture* target : targets)
        encoder->TransitionTexture(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
    encoder->TransitionTexture(depth, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
    rhi::RenderPassDesc pass;
    pass.colorAttachmentCount = 5;
    for (uint32_t i = 0; i < 5; ++i)
        pass.colorAttachments[i].view = views[i];
    pass.hasDepthStencil = true;
    pass.depthStencilAttachment.view = depthView;
    pass.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
    // Zero is the farthest depth when larger values are nearer, so the triangle at 0.5 can pass
    // the test. A clear to 1 would reject it.
    pass.depthStencilAttachment.clearDepth = 0.0f;
    rhi::RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    ASSERT_NE(passEncoder, nullptr);
    passEncoder->SetViewport(0, 0, kTargetSize, kTargetSize, 0, 1);
    passEncoder->SetScissor(0, 0, kTargetSize, kTargetSize);
    EmitDraw(*passEncoder, draw);
    passEncoder->End();
    rhi::CommandBuffer* commands = encoder->Finish();
    ASSERT_NE(commands, nullptr);
    rhi::CommandBuffer* const list[] = {commands};
    rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
    EXPECT_EQ(queue->Submit(core::Span<rhi::CommandBuffer* const>(list, 1)), rhi::kStatusOk);
    // The GPU must be finished before the encoder, the pool and the targets are destroyed, since
    // the submitted commands use them all.
    queue->WaitIdle();
    pool->DestroyEncoder(encoder);
    device->DestroyCommandPool(pool);
    // Each view goes before the texture it was made from. The renderer's own objects are not
    // touched here, because the rig owns the renderer.
    for (uint32_t i = 0; i < 5; ++i)
    {
        device->DestroyTextureView(views[i]);
        device->DestroyTexture(targets[i]);
    }
    device->DestroyTextureView(depthView);
    device->DestroyTexture(depth);
}

} // namespace
} // namespace foundation::render
