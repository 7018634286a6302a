// Mesh shading and ray tracing on the Vulkan backend: mesh pipelines drawn directly and
// indirectly, acceleration structures built from triangles and instances, and rays traced through
// a shader binding table filled from the pipeline's group handles. Each test asks for the feature
// at device creation and skips where the adapter does not offer it.

#include "Support/GoldenImage.h"

#include "Foundation/RhiVulkan/AccelStruct.h"
#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/RayTracingPipeline.h"

#include "VulkanFixture.h"

#include "Shaders/fill.rgen.h"
#include "Shaders/solid.frag.h"
#include "Shaders/trace.rchit.h"
#include "Shaders/trace.rgen.h"
#include "Shaders/trace.rmiss.h"
#include "Shaders/triangle.mesh.h"
#include "Shaders/triangle.vert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace foundation::rhi::vulkan {
namespace {

// Renders small scenes into a 64 by 64 image, reads the bytes back and compares them with stored
// pictures or fixed channel values; other tests check only status codes, filled Vulkan structures
// or log lines. ExtensionTest makes the device, shader modules and target views, and
// RayTracingTest adds the pipeline, shader table and acceleration structures on top. A drawing
// test creates its objects, records one encoder, and lets ReadBack add the copy, submit and wait
// before mapping. Objects the fixtures record in their members are destroyed in TearDown after the
// device is idle, while pipelines and layouts made inside a test body are destroyed there.
constexpr uint32_t kImageSize = 64;
const char* const kMeshGolden = ENGINE_TEST_DATA_DIR "/Foundation/RhiVulkan/Golden/mesh_triangle.png";
const char* const kTraceGolden = ENGINE_TEST_DATA_DIR "/Foundation/RhiVulkan/Golden/traced_triangle.png";
const char* const kWriteGoldens = "ENGINE_WRITE_RHI_VULKAN_GOLDENS";

// Looks for the text anywhere inside a logged line, so a test can name the fixed part of a message
// and leave out sizes that vary by driver. It takes the log's mutex itself, so a caller must not
// already hold it: std::mutex is not recursive.
bool LogMentions(const char* text)
{
    std::lock_guard<std::mutex> lock(testing_support::g_log.mutex);
    for (const std::string& line : testing_support::g_log.all)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The fixture's device with mesh shading and ray tracing requested; the objects each test makes
// are released with it.
class ExtensionTest : public testing_support::VulkanRecordingTest
{
protected:
    // Asking for a feature does not guarantee it: on an adapter without it the device is still
    // expected to exist with the flag false, which is what NeedMesh and NeedRayTracing test before
    // a body goes on.
    DeviceDesc RequestedDevice() const override
    {
        DeviceDesc desc;
        desc.requestedFeatures.meshShader = true;
        desc.requestedFeatures.rayTracing = true;
        return desc;
    }

    void TearDown() override
    {
        if (device)
        {
            // The wait comes first because submitted work may still use the views and modules. The
            // base TearDown runs last, since the destroy calls here still need the device.
            device->WaitIdle();
            for (TextureView*& view : views)
                device->DestroyTextureView(view);
            for (ShaderModule*& module : modules)
                device->DestroyShaderModule(module);
        }
        VulkanRecordingTest::TearDown();
    }

    // The null check lets a test skip instead of crash when the fixture has no device.
    bool NeedMesh() const { return device && device->features.meshShader; }
    bool NeedRayTracing() const { return device && device->features.rayTracing; }

    // Modules made here are recorded for TearDown, so a test must not destroy them itself; they
    // stay alive past every pipeline created from them.
    ShaderModule* ExtModule(const uint32_t* words, size_t bytes)
    {
        ShaderModule* module = Module(words, bytes);
        modules.push_back(module);
        return module;
    }

    TextureView* MakeTarget(TextureUsage usage, Texture*& texture)
    {
        // CopySrc is added to whatever usage the caller asks for, because ReadBack later copies
        // from this texture and Vulkan demands that usage at image creation.
        texture = MakeTexture(kImageSize, kImageSize, 1, usage | TextureUsage::CopySrc);
        TextureView* view = nullptr;
        EXPECT_EQ(device->CreateTextureView(texture, TextureViewDesc{}, view), kStatusOk);
        // The view is recorded even when creation failed, as the EXPECT above does not stop the
        // helper.
        views.push_back(view);
        return view;
    }

    // Copies the square image out and hands back its bytes.
    std::vector<uint8_t> ReadBack(CommandEncoder*& encoder, Texture* texture, ResourceState state)
    {
        // Four bytes per texel give 64 * 64 * 4 = 16384 bytes with rows packed at 256 bytes, so
        // only four-byte formats fit this helper.
        Buffer* readBack = MakeBuffer(kImageSize * kImageSize * 4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
        CopyOut(encoder, texture, state, readBack, kImageSize);
        // The wait must come before Map is read: until the copy has finished on the GPU, the
        // buffer does not hold the image.
        SubmitAndWait(encoder);
        const auto* bytes = static_cast<const uint8_t*>(readBack->Map());
        // The bytes are copied out of the mapping, and a failed Map gives an empty vector, which
        // is why callers assert the size before indexing.
        return bytes ? std::vector<uint8_t>(bytes, bytes + kImageSize * kImageSize * 4) : std::vector<uint8_t>();
    }

    std::vector<TextureView*> views;
    std::vector<ShaderModule*> modules;
};

// Compares two devices of one adapter: the fixture's, which asked for both features, and one
// created from a default description, which asked for none. Support in the adapter alone must not
// switch a feature on.
TEST_F(ExtensionTest, DeviceWithoutTheRequestReportsNeitherFeatureAndRefusesEveryCreation)
{
    if (!device)
        return;
    Device* plain = nullptr;
    ASSERT_EQ(adapter->CreateDevice(DeviceDesc{}, plain), kStatusOk);
    // A local guard destroys the second device however the body is left, as the fixture knows
    // nothing of it.
    struct Release
    {
        Device* d;
        ~Release() { d->Destroy(); }
    } release{plain};
    // Since the fixture asked for both features, its flags must equal what the adapter supports,
    // whether that is true or false.
    EXPECT_EQ(device->features.meshShader, adapter->supportsMeshShader());
    EXPECT_EQ(device->features.rayTracing, adapter->supportsRayTracing());
    EXPECT_FALSE(plain->features.meshShader);
    EXPECT_FALSE(plain->features.rayTracing);
    // The out pointers start at a non-null dummy value, so the null checks prove that a refused
    // creation overwrites them; starting from null would prove nothing.
    MeshPipeline* mesh = reinterpret_cast<MeshPipeline*>(1);
    EXPECT_EQ(plain->CreateMeshPipeline(MeshPipelineDesc{}, mesh), kStatusNotSupported);
    EXPECT_EQ(mesh, nullptr);
    AccelStruct* accel = reinterpret_cast<AccelStruct*>(1);
    EXPECT_EQ(plain->CreateAccelStruct(AccelStructDesc{}, accel), kStatusNotSupported);
    EXPECT_EQ(accel, nullptr);
    RayTracingPipeline* rt = reinterpret_cast<RayTracingPipeline*>(1);
    EXPECT_EQ(plain->CreateRayTracingPipeline(RayTracingPipelineDesc{}, rt), kStatusNotSupported);
    EXPECT_EQ(rt, nullptr);
    uint8_t handles[64];
    // The pipeline is null here, yet the expected status is that of the missing feature.
    EXPECT_EQ(plain->GetShaderGroupHandles(nullptr, 0, 1, Span<uint8_t>(handles, sizeof(handles))),
              kStatusNotSupported);
}

// Checks the translation into Vulkan create-info structures by reading their fields; no pipeline
// is created from them.
TEST_F(ExtensionTest, FixedFunctionStateMapsBiasBlendAndSampleMask)
{
    struct Case
    {
        int32_t bias;
        float slope;
        bool enabled;
        float constant;
    };
    // Bias is enabled when either value is non-zero: 0 and 0.0 leave it off, a constant of 2 turns
    // it on as 2.0f, and a slope of 1.5 turns it on by itself while the constant factor stays 0.
    const Case cases[] = {{0, 0.0f, false, 0.0f}, {2, 0.0f, true, 2.0f}, {0, 1.5f, true, 0.0f}};
    for (const Case& c : cases)
    {
        DepthStencilState ds;
        ds.format = TextureFormat::Depth32Float;
        ds.depthBias = c.bias;
        ds.depthBiasSlopeScale = c.slope;
        ColorTargetState target;
        target.format = TextureFormat::RGBA8Unorm;
        target.blendEnable = true;
        // Values 13 and 9 have no mapping, so they show the fallbacks: an unknown factor becomes
        // zero and an unknown operation becomes add.
        target.srcColor = BlendFactor(13);
        target.colorOp = BlendOperation(9);
        const VkGraphicsStates states(RasterizerState{}, true, ds, MultisampleState{64, 0xF0F0F0F0u, false},
                                      Span<const ColorTargetState>(&target, 1));
        EXPECT_EQ(states.raster.depthBiasEnable, c.enabled ? VK_TRUE : VK_FALSE) << c.bias;
        EXPECT_EQ(states.raster.depthBiasConstantFactor, c.constant) << c.bias;
        ASSERT_EQ(states.blend.attachmentCount, 1u);
        EXPECT_EQ(states.blend.pAttachments[0].srcColorBlendFactor, VK_BLEND_FACTOR_ZERO);
        EXPECT_EQ(states.blend.pAttachments[0].colorBlendOp, VK_BLEND_OP_ADD);
        // 64 samples read a second mask word.
        EXPECT_EQ(states.multisample.rasterizationSamples, VK_SAMPLE_COUNT_64_BIT);
        // A VkSampleMask word covers 32 samples, so Vulkan reads 64 / 32 = 2 words. The
        // description has a single 32-bit mask, which must therefore be repeated at index 1.
        EXPECT_EQ(states.multisample.pSampleMask[1], 0xF0F0F0F0u);
    }
}

// Draws the same triangle by a direct call and by indirect records, with a description full of
// values that need correcting, so a match also shows that the corrected pipeline draws properly.
TEST_F(ExtensionTest, MeshTriangleMatchesTheGoldenDrawnDirectlyAndIndirectly)
{
    if (!NeedMesh())
        GTEST_SKIP() << "the adapter offers no mesh shading";
    ShaderModule* meshModule = ExtModule(k_triangle_mesh, sizeof(k_triangle_mesh));
    ShaderModule* fragment = ExtModule(k_solid_frag, sizeof(k_solid_frag));
    ShaderModule* vertex = ExtModule(k_triangle_vert, sizeof(k_triangle_vert));

    // The render pipeline's layout holds 16 bytes of push constants, the mesh pipeline's 32: a
    // 32-byte push through the render layout would be refused by the layer.
    PushConstantRange range;
    range.stages = ShaderStage::Fragment;
    range.size = 16;
    PipelineLayoutDesc renderLayoutDesc;
    renderLayoutDesc.pushConstantRanges = {&range, 1};
    PipelineLayout* renderLayout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(renderLayoutDesc, renderLayout), kStatusOk);
    // Copying the first range keeps the fragment stage, so the two layouts differ in size alone.
    PushConstantRange meshRange = range;
    meshRange.size = 32;
    PipelineLayoutDesc meshLayoutDesc;
    meshLayoutDesc.pushConstantRanges = {&meshRange, 1};
    PipelineLayout* meshLayout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(meshLayoutDesc, meshLayout), kStatusOk);

    const rhi::testing_support::TrianglePipelineDesc triangle(renderLayout, vertex, fragment);
    RenderPipeline* renderPipeline = nullptr;
    ASSERT_EQ(device->CreateRenderPipeline(triangle.desc, renderPipeline), kStatusOk);

    // A task flag without a module, sample count 3 against a single-sampled target, and a blend of
    // one times the source plus factor 13 (zero) under operation 9 (add): the layer accepts it only
    // when these come out as no task stage, one sample and a plain source write.
    rhi::testing_support::TriangleMeshPipelineDesc meshTriangle(meshLayout, meshModule, fragment);
    ColorTargetState& blended = meshTriangle.target;
    blended.blendEnable = true;
    blended.srcColor = BlendFactor::One;
    blended.dstColor = BlendFactor(13);
    blended.colorOp = BlendOperation(9);
    blended.srcAlpha = BlendFactor::One;
    blended.dstAlpha = BlendFactor(13);
    blended.alphaOp = BlendOperation(9);
    MeshPipelineDesc& meshDesc = meshTriangle.desc;
    meshDesc.hasTask = true;
    meshDesc.multisample = {3, 0xFFFFFFFFu, false};
    meshDesc.rasterizer.depthClip = true;
    MeshPipeline* meshPipeline = nullptr;
    ASSERT_EQ(device->CreateMeshPipeline(meshDesc, meshPipeline), kStatusOk);
    ASSERT_NE(meshPipeline, nullptr);

    // Only the mesh module is taken away from the description that was just accepted, so the
    // refusal can have no other cause. A task stage is optional, a mesh stage is not.
    MeshPipelineDesc noMesh = meshDesc;
    noMesh.mesh.module = nullptr;
    MeshPipeline* refused = nullptr;
    EXPECT_EQ(device->CreateMeshPipeline(noMesh, refused), kStatusBackendFailure);
    EXPECT_EQ(refused, nullptr);

    // Two tightly packed records of one group each: stride 0 must become 12.
    const uint32_t records[6] = {1, 1, 1, 1, 1, 1};
    // Each record is three 32-bit group counts, 12 bytes, so the buffer holds 24 bytes and the
    // second record begins at byte 12.
    Buffer* args = MakeBuffer(sizeof(records), BufferUsage::Indirect, MemoryLocation::CpuToGpu);
    std::memcpy(args->Map(), records, sizeof(records));

    Texture* texture = nullptr;
    TextureView* view = MakeTarget(TextureUsage::RenderTarget, texture);
    // Eight floats fill the 32 bytes of the mesh layout's range: the first four are opaque green
    // and the rest are zero padding that makes the push too large for the 16-byte layout.
    const float green[8] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<uint8_t> images[2];
    // Both passes use one texture. Transitioning from Undefined lets the old contents go and the
    // pass has its own clear colour, so the second image cannot pass by showing what the first one
    // left.
    for (int road = 0; road < 2; ++road)
    {
        CommandEncoder* encoder = Encoder();
        encoder->TransitionTexture(texture, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
        RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
        MeshShaderPassExt* mesh = passEncoder->AsMeshShaderExt();
        ASSERT_NE(mesh, nullptr);
        passEncoder->SetViewport(0, 0, kImageSize, kImageSize, 0, 1);
        passEncoder->SetScissor(0, 0, kImageSize, kImageSize);
        // The order matters: the render pipeline is bound first and the mesh pipeline after it, so
        // the push that follows must go through the layout of the pipeline bound last.
        passEncoder->SetPipeline(renderPipeline);
        mesh->SetMeshPipeline(meshPipeline);
        passEncoder->SetPushConstants(ShaderStage::Fragment, 0, sizeof(green), green);
        if (road == 0)
            mesh->DrawMeshTasks(1, 1, 1);
        else
        {
            // Both records draw the same single group. The second triangle lands on the first, and
            // as the blend comes down to a plain source write, the result equals one direct draw.
            mesh->DrawMeshTasksIndirect(args, 0, 2, 0);
            mesh->DrawMeshTasksIndirect(nullptr, 0, 1, 0); // nothing
        }
        passEncoder->End();
        images[road] = ReadBack(encoder, texture, ResourceState::RenderTarget);
    }
    // An empty read-back stops the test here, before its data pointer is used.
    ASSERT_EQ(images[0].size(), size_t(kImageSize) * kImageSize * 4);
    const std::vector<uint8_t> golden =
        test::ReadGolden(kMeshGolden, kImageSize, kImageSize, images[0].data(), kWriteGoldens);
    ASSERT_EQ(golden.size(), images[0].size());
    EXPECT_EQ(test::CountChannelsOff(images[0].data(), golden.data(), golden.size(), 1), 0);
    // The indirect image is held to the direct one byte for byte, so it needs no golden of its
    // own.
    EXPECT_EQ(images[1], images[0]);

    // Both submissions have been waited for by now, so nothing on the GPU still uses these.
    // Pipelines go before the layouts they were made with.
    device->DestroyMeshPipeline(meshPipeline);
    device->DestroyRenderPipeline(renderPipeline);
    device->DestroyPipelineLayout(meshLayout);
    device->DestroyPipelineLayout(renderLayout);
}

TEST_F(ExtensionTest, SixtyFourSampleMeshPipelineBuildsWhereTheDeviceHasThem)
{
    if (!NeedMesh())
        GTEST_SKIP() << "the adapter offers no mesh shading";
    // The limit is a bit mask of supported counts, so the 64-sample bit is tested by itself;
    // having mesh shading says nothing about it.
    if (!(adapter->properties().limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_64_BIT))
        GTEST_SKIP() << "the device has no 64-sample colour targets";
    ShaderModule* meshModule = ExtModule(k_triangle_mesh, sizeof(k_triangle_mesh));
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{}, layout), kStatusOk);
    rhi::testing_support::TriangleMeshPipelineDesc meshTriangle(layout, meshModule);
    // With 64 samples the pipeline needs two sample mask words, so creation goes through the path
    // that the structure test only inspects.
    meshTriangle.desc.multisample = {64, 0xFFFFFFFFu, false};
    MeshPipeline* pipeline = nullptr;
    // An EXPECT, not an ASSERT, so that the layout is still released when creation fails.
    EXPECT_EQ(device->CreateMeshPipeline(meshTriangle.desc, pipeline), kStatusOk);
    device->DestroyMeshPipeline(pipeline);
    device->DestroyPipelineLayout(layout);
}

// These conversions are plain functions of their arguments, so the test needs no device and runs
// on adapters without ray tracing too.
TEST(VulkanAccelGeometry, TrianglesWithoutIndicesCountVerticesAndGroupTypesFallBackToGeneral)
{
    AccelStructGeometryTriangles record;
    // Without an index buffer every three vertices make a triangle: 10 / 3 = 3, with the tenth
    // left over. The highest vertex index is still 10 - 1 = 9, as it follows the vertex count and
    // not the triangles.
    record.vertexCount = 10;
    record.vertexStride = 12;
    record.vertexFormat = VertexFormat::Float32x3;
    record.flags = 7; // only the low two bits survive
    VkAccelerationStructureGeometryKHR geometry;
    VkAccelerationStructureBuildRangeInfoKHR range;
    describeTriangles(record, 0x1000, 0, 0, geometry, range);
    EXPECT_EQ(range.primitiveCount, 3u);
    EXPECT_EQ(geometry.geometry.triangles.indexType, VK_INDEX_TYPE_NONE_KHR);
    EXPECT_EQ(geometry.geometry.triangles.indexData.deviceAddress, 0u);
    EXPECT_EQ(geometry.geometry.triangles.maxVertex, 9u);
    EXPECT_EQ(geometry.geometry.triangles.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
    EXPECT_EQ(geometry.flags, 3u);

    // This pointer refers to no object, so describeTriangles may test it for null but must not
    // follow it; the index address comes in as its own argument.
    Buffer* const anyBuffer = reinterpret_cast<Buffer*>(8);
    record.indexBuffer = anyBuffer;
    // With indices the count comes from them and no longer from the vertices: 7 / 3 = 2 triangles,
    // with the seventh index left over.
    record.indexCount = 7;
    record.indexFormat = IndexFormat::Uint16;
    describeTriangles(record, 0x1000, 0x2000, 0, geometry, range);
    EXPECT_EQ(range.primitiveCount, 2u);
    EXPECT_EQ(geometry.geometry.triangles.indexType, VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(geometry.geometry.triangles.indexData.deviceAddress, 0x2000u);

    // Unknown values fall back in different ways: a vertex format becomes undefined, while a group
    // type becomes general.
    EXPECT_EQ(toVkAccelVertexFormat(VertexFormat(30)), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(toVkShaderGroupType(5), VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
    EXPECT_EQ(toVkShaderGroupType(1), VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
    // A zero address stands for an absent table. The stride of 32 passed in must be dropped as
    // well, giving the all-zero region that a trace without that table hands to Vulkan.
    const VkStridedDeviceAddressRegionKHR empty = shaderTableRegion(0, 32);
    EXPECT_EQ(empty.deviceAddress, 0u);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.stride, 0u);
}

// The ray-tracing scene of the tests: a pipeline whose raygen writes the storage image of its one
// bind group, and a shader binding table of one record per region.
class RayTracingTest : public ExtensionTest
{
protected:
    // Users go before what they use: the pipeline and bind group first, then the pipeline layout,
    // then the bind group layout. The image view behind the bind group and the shader modules are
    // left to ExtensionTest::TearDown, which therefore runs last.
    void TearDown() override
    {
        if (device)
        {
            device->WaitIdle();
            device->DestroyRayTracingPipeline(pipeline);
            device->DestroyBindGroup(group);
            device->DestroyPipelineLayout(layout);
            device->DestroyBindGroupLayout(groupLayout);
            for (AccelStruct*& structure : structures)
                device->DestroyAccelStruct(structure);
        }
        ExtensionTest::TearDown();
    }

    // Type 1 is used for bottom-level structures and 0 for top-level ones. The storage size stays
    // at the description's default, which the oversized build below sees as 262144 bytes.
    AccelStruct* MakeAccelStruct(uint32_t type)
    {
        AccelStructDesc desc;
        desc.type = type;
        AccelStruct* structure = nullptr;
        EXPECT_EQ(device->CreateAccelStruct(desc, structure), kStatusOk);
        structures.push_back(structure);
        return structure;
    }

    // Stages: 0 the given raygen, then miss and closest hit when `withHits`.
    void MakePipeline(const uint32_t* raygen, size_t raygenBytes, bool withHits)
    {
        // An ASSERT that fails in this helper returns from the helper only, not from the test, so
        // callers check that the pipeline is non-null before they use it.
        const BindGroupLayoutEntry entry{0, ShaderStage::RayGen, BindingType::StorageTexture,
                                         TextureViewDimension::D2, TextureSampleType::Float, false, false,
                                         TextureFormat::RGBA8Unorm};
        BindGroupLayoutDesc groupLayoutDesc;
        groupLayoutDesc.entries = {&entry, 1};
        ASSERT_EQ(device->CreateBindGroupLayout(groupLayoutDesc, groupLayout), kStatusOk);
        PushConstantRange range;
        range.stages = ShaderStage::RayGen;
        // Eight bytes hold one 64-bit device address, which Trace pushes as two 32-bit words.
        range.size = 8;
        PipelineLayoutDesc layoutDesc;
        layoutDesc.bindGroupLayouts = {&groupLayout, 1};
        layoutDesc.pushConstantRanges = {&range, 1};
        ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);

        image = MakeTarget(TextureUsage::Storage, imageTexture);
        const BindGroupEntry bound = BindGroupEntry::TextureEntry(image);
        BindGroupDesc groupDesc;
        groupDesc.layout = groupLayout;
        groupDesc.entries = {&bound, 1};
        ASSERT_EQ(device->CreateBindGroup(groupDesc, group), kStatusOk);

        std::vector<ShaderStageDesc> stages = {{ExtModule(raygen, raygenBytes), u8"main", ShaderStage::RayGen}};
        // Group type 5 is not a type: it becomes a general group, as the raygen group it copies.
        std::vector<RayTracingShaderGroup> groups = {{0, 0}, {5, 0}};
        if (withHits)
        {
            stages.push_back({ExtModule(k_trace_rmiss, sizeof(k_trace_rmiss)), u8"main", ShaderStage::Miss});
            stages.push_back({ExtModule(k_trace_rchit, sizeof(k_trace_rchit)), u8"main", ShaderStage::ClosestHit});
            // The order of the groups fixes the table layout that Trace relies on: raygen at slot
            // 0, miss at 1, hit at 2. The hit group has no general shader and names stage 2, the
            // closest hit, so stages and groups must be kept in step. The odd group comes last and
            // leaves those slots alone.
            groups = {{0, 0}, {0, 1}, {1, kShaderUnused, 2}, {5, 0}};
        }
        RayTracingPipelineDesc desc;
        desc.layout = layout;
        // The spans point into the vectors, so they are taken only after the last push_back and
        // assignment, either of which may move the storage.
        desc.stages = {stages.data(), stages.size()};
        desc.groups = {groups.data(), groups.size()};
        desc.maxRecursionDepth = 1;
        ASSERT_EQ(device->CreateRayTracingPipeline(desc, pipeline), kStatusOk);

        // One record per group, each at the base alignment.
        const uint32_t handleSize = device->shaderGroupHandleSize;
        // A reported alignment of 0 is replaced by 1, since the next line divides by it.
        const uint32_t alignment = device->shaderGroupHandleAlignment ? device->shaderGroupHandleAlignment : 1;
        recordSize = (handleSize + alignment - 1) / alignment * alignment;
        // Records are rounded up to the handle alignment, and slots further up to the base
        // alignment, because Vulkan requires each table region to start on the latter. For
        // example, with a handle of 32 bytes, handle alignment 32 and base alignment 64, a record
        // is 32 bytes and a slot (32 + 63) / 64 * 64 = 64.
        slot = (recordSize + device->shaderGroupBaseAlignment - 1) / device->shaderGroupBaseAlignment *
               device->shaderGroupBaseAlignment;
        std::vector<uint8_t> handles(groups.size() * handleSize);
        ASSERT_EQ(device->GetShaderGroupHandles(pipeline, 0, uint32_t(groups.size()),
                                             Span<uint8_t>(handles.data(), handles.size())),
                  kStatusOk);
        uint8_t tooSmall[1];
        // One byte cannot hold even a single handle.
        EXPECT_EQ(device->GetShaderGroupHandles(pipeline, 0, 1, Span<uint8_t>(tooSmall, 1)), kStatusInvalidArgument);
        // The span is large enough for the count, so only the range is wrong: with four groups,
        // starting at 1 and asking for 4 would end at 5.
        EXPECT_EQ(device->GetShaderGroupHandles(pipeline, 1, uint32_t(groups.size()),
                                                Span<uint8_t>(handles.data(), handles.size())),
                  kStatusInvalidArgument);
        table = MakeBuffer(slot * groups.size(), BufferUsage::ShaderBindingTable, MemoryLocation::CpuToGpu);
        auto* bytes = static_cast<uint8_t*>(table->Map());
        // Handles arrive packed at handleSize but are stored a slot apart. With 32-byte handles
        // and 64-byte slots, group 2 moves from byte 64 to byte 128.
        for (size_t i = 0; i < groups.size(); ++i)
            std::memcpy(bytes + i * slot, handles.data() + i * handleSize, handleSize);
    }

    // Binds the pipeline with its image and the scene address, and traces the whole image.
    void Trace(RayTracingEncoderExt* rt, uint64_t tlasAddress, bool withHits)
    {
        // The pipeline is bound first because the bind group and push constant calls name no
        // layout and depend on the bound pipeline for it.
        rt->SetRayTracingPipeline(pipeline);
        rt->SetBindGroup(0, group, {});
        // The low word goes first, so the shader has to join the two in the same order.
        const uint32_t address[2] = {uint32_t(tlasAddress), uint32_t(tlasAddress >> 32)};
        rt->SetPushConstants(ShaderStage::RayGen, 0, sizeof(address), address);
        // Each region starts at its group's slot: raygen at 0, miss at slot, hit at 2 * slot. The
        // stride is recordSize, not slot, since each region holds one record.
        if (withHits)
            rt->TraceRays(table, 0, recordSize, table, slot, recordSize, table, 2 * slot, recordSize, kImageSize,
                          kImageSize, 1);
        else
            rt->TraceRays(table, 0, recordSize, nullptr, 0, 0, nullptr, 0, 0, kImageSize, kImageSize, 1);
    }

    BindGroupLayout* groupLayout = nullptr;
    PipelineLayout* layout = nullptr;
    BindGroup* group = nullptr;
    RayTracingPipeline* pipeline = nullptr;
    Texture* imageTexture = nullptr;
    TextureView* image = nullptr;
    Buffer* table = nullptr;
    // Stride of a table record in bytes; zero until MakePipeline has run.
    uint64_t recordSize = 0;
    // Distance in bytes between the starts of two groups in the table, never less than recordSize.
    uint64_t slot = 0;
    std::vector<AccelStruct*> structures;
};

TEST_F(RayTracingTest, TracedTriangleMatchesTheGoldenHitInsideMissOutside)
{
    if (!NeedRayTracing())
        GTEST_SKIP() << "the adapter offers no ray tracing";
    MakePipeline(k_trace_rgen, sizeof(k_trace_rgen), true);
    ASSERT_NE(pipeline, nullptr);

    const float positions[9] = {-0.5f, -0.5f, 0.0f, 0.5f, -0.5f, 0.0f, 0.0f, 0.5f, 0.0f};
    Buffer* vertices = MakeBuffer(sizeof(positions), BufferUsage::AccelStructInput, MemoryLocation::CpuToGpu);
    std::memcpy(vertices->Map(), positions, sizeof(positions));
    AccelStruct* blas = MakeAccelStruct(1);
    AccelStruct* tlas = MakeAccelStruct(0);
    // The address exists from creation, before any build, so the instance record can be filled in
    // now. The build of the bottom level must still run before the top level reads it.
    ASSERT_NE(blas->DeviceAddress(), 0u);
    EXPECT_EQ(blas->Type(), 1u);
    EXPECT_EQ(tlas->Type(), 0u);

    // The instance starts zeroed, so the three ones on the diagonal make an identity transform
    // without translation and the triangle stays where its vertices put it.
    VkAccelerationStructureInstanceKHR instance{};
    instance.transform.matrix[0][0] = 1.0f;
    instance.transform.matrix[1][1] = 1.0f;
    instance.transform.matrix[2][2] = 1.0f;
    // A full mask keeps the instance visible to any ray whose cull mask is not zero, and with
    // facing culling disabled the winding of the triangle cannot turn a hit into a miss.
    instance.mask = 0xFF;
    instance.flags = VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR;
    instance.accelerationStructureReference = blas->DeviceAddress();
    Buffer* instances = MakeBuffer(sizeof(instance), BufferUsage::AccelStructInput, MemoryLocation::CpuToGpu);
    std::memcpy(instances->Map(), &instance, sizeof(instance));
    // One scratch buffer serves both builds, which works because the first build has finished
    // before the second is submitted.
    Buffer* scratch = MakeBuffer(1 << 20, BufferUsage::AccelStructScratch, MemoryLocation::GpuOnly);

    AccelStructGeometryTriangles triangle;
    triangle.vertexBuffer = vertices;
    triangle.vertexCount = 3;
    triangle.vertexStride = 12;
    triangle.vertexFormat = VertexFormat::Float32x3;
    // Bit 0 is Vulkan's opaque flag, so hits are accepted without an any-hit shader; the pipeline
    // has none.
    triangle.flags = 1;
    // Each build is its own submission: the host wait orders it before what reads it.
    CommandEncoder* encoder = Encoder();
    ASSERT_NE(encoder->AsRayTracingExt(), nullptr);
    encoder->AsRayTracingExt()->BuildBottomLevelAccelStruct(blas, scratch, 0, {&triangle, 1}, {});
    SubmitAndWait(encoder);
    encoder = Encoder();
    encoder->AsRayTracingExt()->BuildTopLevelAccelStruct(tlas, scratch, 0, instances, 0, 1);
    SubmitAndWait(encoder);

    encoder = Encoder();
    // Storage image writes need the General state, and ReadBack is told the same state so that its
    // copy starts from the right layout.
    encoder->TransitionTexture(imageTexture, ResourceState::Undefined, ResourceState::General);
    Trace(encoder->AsRayTracingExt(), tlas->DeviceAddress(), true);
    const std::vector<uint8_t> traced = ReadBack(encoder, imageTexture, ResourceState::General);
    ASSERT_EQ(traced.size(), size_t(kImageSize) * kImageSize * 4);
    const std::vector<uint8_t> golden =
        test::ReadGolden(kTraceGolden, kImageSize, kImageSize, traced.data(), kWriteGoldens);
    ASSERT_EQ(golden.size(), traced.size());
    EXPECT_EQ(test::CountChannelsOff(traced.data(), golden.data(), golden.size(), 0), 0);
    // Texel (32, 32) starts at byte (32 * 64 + 32) * 4 = 8320. A hit is expected to have full red
    // there, while byte 2, the blue of the first texel, is full for a miss.
    const uint8_t* centre = traced.data() + ((kImageSize / 2) * kImageSize + kImageSize / 2) * 4;
    EXPECT_EQ(centre[0], 255); // hit
    EXPECT_EQ(traced[2], 255); // the corner misses
}

// Goes through build requests that must be turned down with a message, then through ones that must
// stay silent, all on one encoder that has to remain fit for submission at the end.
TEST_F(RayTracingTest, BuildsThatDoNotFitOrLackAddressesRecordNothingAndSay)
{
    if (!NeedRayTracing())
        GTEST_SKIP() << "the adapter offers no ray tracing";
    // 100000 separate triangles take 3600000 bytes of vertices and need far more structure storage
    // than the default 262144 bytes.
    constexpr uint32_t kTriangles = 100000;
    Buffer* vertices = MakeBuffer(uint64_t(kTriangles) * 3 * 12, BufferUsage::AccelStructInput,
                                  MemoryLocation::GpuOnly);
    Buffer* scratch = MakeBuffer(1 << 16, BufferUsage::AccelStructScratch, MemoryLocation::GpuOnly);
    // Vertex usage alone gives no device address, so this buffer serves as the bad scratch and as
    // the bad vertex input. Its 36 bytes hold three 12-byte vertices.
    Buffer* plain = MakeBuffer(36, BufferUsage::Vertex, MemoryLocation::CpuToGpu);
    AccelStruct* blas = MakeAccelStruct(1);

    AccelStructGeometryTriangles big;
    big.vertexBuffer = vertices;
    big.vertexCount = kTriangles * 3;
    big.vertexStride = 12;
    big.vertexFormat = VertexFormat::Float32x3;
    AccelStructGeometryTriangles unaddressed = big;
    unaddressed.vertexBuffer = plain;
    unaddressed.vertexCount = 3;
    // These records have vertex counts but no vertex buffer, so they add no geometry; a complaint
    // from a build that uses them must be about its other arguments.
    AccelStructGeometryTriangles empty[2];
    empty[0].vertexCount = 3;
    empty[1].vertexCount = 6;

    CommandEncoder* encoder = Encoder();
    RayTracingEncoderExt* rt = encoder->AsRayTracingExt();
    rt->BuildBottomLevelAccelStruct(blas, scratch, 0, {&big, 1}, {});
    EXPECT_TRUE(LogMentions("bytes of structure storage but the structure has 262144"));
    rt->BuildBottomLevelAccelStruct(blas, plain, 0, {empty, 2}, {});
    EXPECT_TRUE(LogMentions("without a usage that gives it a device address"));
    {
        // The same address message is expected again below, for the vertex buffer, and the earlier
        // line would satisfy that check if it stayed. The inner block releases the mutex before
        // LogMentions locks it.
        std::lock_guard<std::mutex> lock(testing_support::g_log.mutex);
        testing_support::g_log.all.clear();
    }
    // The offset 1 << 16 equals the size of the scratch buffer, so 65536 - 65536 = 0 bytes remain.
    rt->BuildBottomLevelAccelStruct(blas, scratch, 1 << 16, {empty, 2}, {});
    EXPECT_TRUE(LogMentions("bytes of scratch but the range holds 0"));
    rt->BuildBottomLevelAccelStruct(blas, scratch, 0, {&unaddressed, 1}, {});
    EXPECT_TRUE(LogMentions("without a usage that gives it a device address"));
    {
        // Cleared again so that the search for the bare prefix below covers only the three calls
        // that follow.
        std::lock_guard<std::mutex> lock(testing_support::g_log.mutex);
        testing_support::g_log.all.clear();
    }
    // Records whose vertex buffers are all null leave a build of no geometry, which is recorded.
    rt->BuildBottomLevelAccelStruct(blas, scratch, 0, {empty, 2}, {});
    // A null destination, and a top-level build with null instances, are passed over without a log
    // line.
    rt->BuildBottomLevelAccelStruct(nullptr, scratch, 0, {empty, 2}, {});
    rt->BuildTopLevelAccelStruct(blas, scratch, 0, nullptr, 0, 1);
    EXPECT_FALSE(LogMentions("[Vulkan]"));
    SubmitAndWait(encoder);
}

// Uses a raygen that needs no scene, so no acceleration structure is built and the miss and hit
// tables stay null.
TEST_F(RayTracingTest, TraceWithoutMissOrHitTablesRunsTheRaygenAlone)
{
    if (!NeedRayTracing())
        GTEST_SKIP() << "the adapter offers no ray tracing";
    MakePipeline(k_fill_rgen, sizeof(k_fill_rgen), false);
    ASSERT_NE(pipeline, nullptr);
    CommandEncoder* encoder = Encoder();
    encoder->TransitionTexture(imageTexture, ResourceState::Undefined, ResourceState::General);
    RayTracingEncoderExt* rt = encoder->AsRayTracingExt();
    // At this point no pipeline is bound and the raygen table is null. The call must leave the
    // encoder usable for the real trace below.
    rt->TraceRays(nullptr, 0, recordSize, nullptr, 0, 0, nullptr, 0, 0, kImageSize, kImageSize, 1); // nothing
    // The calls are written out here because Trace would also push a scene address, and this test
    // has no scene.
    rt->SetRayTracingPipeline(pipeline);
    rt->SetBindGroup(0, group, {});
    rt->TraceRays(table, 0, recordSize, nullptr, 0, 0, nullptr, 0, 0, kImageSize, kImageSize, 1);
    const std::vector<uint8_t> filled = ReadBack(encoder, imageTexture, ResourceState::General);
    ASSERT_EQ(filled.size(), size_t(kImageSize) * kImageSize * 4);
    // Every texel must have full green. The failure message gives the texel index, so byte 256 is
    // reported as 64, the first texel of the second row.
    for (size_t i = 0; i < filled.size(); i += 4)
        ASSERT_EQ(filled[i + 1], 255) << i / 4;
}

} // namespace
} // namespace foundation::rhi::vulkan
