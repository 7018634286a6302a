// The validating wrapper over the Vulkan backend on the machine's device (lavapipe in CI) with the
// validation layer on: any layer message fails the test, and so does any "[Validation]" line the
// test does not expect.
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/RhiVulkan/Backend.h"

#include "ValidationTestSupport.h"

#include "Shaders/solid.frag.h"
#include "Shaders/triangle.mesh.h"
#include "Shaders/triangle.vert.h"

#include <cstdlib>
#include <functional>
#include <cstring>

namespace foundation::rhi::validation {
namespace {

using namespace testing_support;

class WrappedVulkanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if !defined(__SANITIZE_ADDRESS__) // see EnableSynchronizationValidation in the RHI's Vulkan tests
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
#endif
        vulkan::VkBackendDesc desc;
        desc.validation = true;
        Backend* real = nullptr;
        ASSERT_EQ(vulkan::CreateBackend(desc, real, core::DefaultAllocator()), kStatusOk);
        backend = CreateValidatedBackend(real, core::DefaultAllocator());
        ASSERT_NE(backend, nullptr);
        if (backend->EnumerateAdapters().Size() == 0)
            GTEST_SKIP() << "no Vulkan device on this machine";
        ASSERT_EQ(backend->EnumerateAdapters()[0]->CreateDevice(RequestedDevice(), device), kStatusOk);
        queue = device->GetQueue(QueueType::Graphics, 0);
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        log.Take(); // the backend's own start-up lines
    }

    void TearDown() override
    {
        if (device)
        {
            device->WaitIdle();
            for (Buffer*& buffer : buffers)
                device->DestroyBuffer(buffer);
            device->DestroyCommandPool(pool);
            device->Destroy();
        }
        if (backend)
            backend->Destroy();
        for (const Line& line : log.lines)
            if (line.second.rfind("[Vulkan ERROR]", 0) == 0 || line.second.rfind("[Vulkan WARN]", 0) == 0 ||
                line.second.rfind("[Validation]", 0) == 0)
                ADD_FAILURE() << line.second;
    }

    virtual DeviceDesc RequestedDevice() const { return DeviceDesc{}; }

    // A square RGBA8 colour target that can be copied out.
    void MakeColourTarget(uint32_t size, Texture*& texture, TextureView*& view)
    {
        TextureDesc desc = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, size, size, 1, u8"colour");
        desc.usage = desc.usage | TextureUsage::CopySrc;
        ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
        ASSERT_EQ(device->CreateTextureView(texture, {}, view), kStatusOk);
    }

    // Copies the rendered target out, runs the encoder's work and hands back its centre texel.
    std::vector<int> SubmitAndReadCentre(CommandEncoder* encoder, Texture* colour, uint32_t size)
    {
        Buffer* readBack = MakeBuffer(size * size * 4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
        encoder->TransitionTexture(colour, ResourceState::RenderTarget, ResourceState::CopySource);
        BufferTextureCopyRegion region;
        region.width = region.height = size;
        region.depth = 1;
        encoder->CopyTextureToBuffer(colour, readBack, region);
        encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
        CommandBuffer* commands = encoder->Finish();
        if (!commands || queue->Submit(Span<CommandBuffer* const>(&commands, 1)) != kStatusOk)
            return {};
        queue->WaitIdle();
        const auto* centre = static_cast<const uint8_t*>(readBack->Map()) + ((size / 2) * size + size / 2) * 4;
        return std::vector<int>(centre, centre + 4);
    }

    Buffer* MakeBuffer(uint64_t size, BufferUsage usage, MemoryLocation memory)
    {
        BufferDesc desc;
        desc.size = size;
        desc.usage = usage;
        desc.memory = memory;
        Buffer* buffer = nullptr;
        EXPECT_EQ(device->CreateBuffer(desc, buffer), kStatusOk);
        buffers.push_back(buffer);
        return buffer;
    }

    LogCapture log;
    Backend* backend = nullptr;
    Device* device = nullptr;
    Queue* queue = nullptr;
    CommandPool* pool = nullptr;
    std::vector<Buffer*> buffers;
};

TEST_F(WrappedVulkanTest, ACopySubmittedWithANullSignalFenceIsReportedAndStillExecuted)
{
    constexpr uint64_t kSize = 256;
    Buffer* source = MakeBuffer(kSize, BufferUsage::CopySrc, MemoryLocation::CpuToGpu);
    Buffer* target = MakeBuffer(kSize, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
    ASSERT_TRUE(source && target);
    std::memset(source->Map(), 0xA7, kSize);
    std::memset(target->Map(), 0, kSize);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    encoder->CopyBufferToBuffer(source, 0, target, 0, kSize);
    encoder->TransitionBuffer(target, ResourceState::CopyDest, ResourceState::General);
    CommandBuffer* commands = encoder->Finish();
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), nullptr, 1), kStatusOk);
    EXPECT_EQ(log.Take(), std::vector<Line>{E("[Validation] Queue::submit: signalFence is null")});
    queue->WaitIdle();
    const auto* bytes = static_cast<const uint8_t*>(target->Map());
    for (uint64_t i = 0; i < kSize; ++i)
        ASSERT_EQ(bytes[i], 0xA7) << "byte " << i;
    pool->DestroyEncoder(encoder);
}

TEST_F(WrappedVulkanTest, FencesAreUnwrappedForTheRealQueue)
{
    Fence* fence = nullptr;
    ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    CommandBuffer* commands = encoder->Finish();
    ASSERT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, 1), kStatusOk);
    EXPECT_TRUE(fence->Wait(1, kNoTimeout));
    EXPECT_EQ(fence->CompletedValue(), 1u);
    pool->DestroyEncoder(encoder);
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    commands = encoder->Finish();
    Fence* const waits[] = {fence};
    const uint64_t values[] = {1};
    ASSERT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), {waits, 1}, {values, 1}, fence, 2), kStatusOk);
    EXPECT_TRUE(fence->Wait(2, kNoTimeout));
    pool->DestroyEncoder(encoder);
    device->DestroyFence(fence);
}

// Vulkan bundles inherit no viewport from their pass: one without a rectangle is refused by both
// roads to a bundle encoder; one with a rectangle draws through the wrappers, unwrapped for the
// real pass, with the two inheritance warnings of a pass that set neither viewport nor scissor.
TEST_F(WrappedVulkanTest, BundlesNeedARectangleAndDrawThroughTheWrappers)
{
    constexpr uint32_t kSize = 16;
    RenderBundleDesc bundleDesc;
    bundleDesc.colorFormats[0] = TextureFormat::RGBA8Unorm;
    bundleDesc.colorFormatCount = 1;
    const Line refused = E("[Validation] createRenderBundleEncoder: bundle has no viewport rectangle (Vulkan "
                           "bundles do not inherit the pass viewport)");
    EXPECT_EQ(pool->CreateRenderBundleEncoder(bundleDesc), nullptr);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    EXPECT_EQ(encoder->CreateRenderBundleEncoder(bundleDesc), nullptr);
    EXPECT_EQ(log.Take(), (std::vector<Line>{refused, refused}));

    ShaderModule* vertex = nullptr;
    ShaderModule* fragment = nullptr;
    ASSERT_EQ(device->CreateShaderModule({k_triangle_vert, sizeof(k_triangle_vert)}, vertex), kStatusOk);
    ASSERT_EQ(device->CreateShaderModule({k_solid_frag, sizeof(k_solid_frag)}, fragment), kStatusOk);
    PushConstantRange range;
    range.stages = ShaderStage::Fragment;
    range.size = 16;
    PipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = {&range, 1};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
    const VertexAttribute attribute{VertexFormat::Float32x2, 0, 0};
    VertexBufferLayout vertexLayout;
    vertexLayout.arrayStride = 8;
    vertexLayout.attributes = {&attribute, 1};
    ColorTargetState target;
    target.format = TextureFormat::RGBA8Unorm;
    target.writeMask = ColorWriteMask::All;
    RenderPipelineDesc pipelineDesc;
    pipelineDesc.layout = layout;
    pipelineDesc.vertex = {vertex, u8"main", ShaderStage::Vertex};
    pipelineDesc.vertexBuffers = {&vertexLayout, 1};
    pipelineDesc.hasFragment = true;
    pipelineDesc.fragment = {fragment, u8"main", ShaderStage::Fragment};
    pipelineDesc.colorTargets = {&target, 1};
    pipelineDesc.topology = PrimitiveTopology::TriangleList;
    pipelineDesc.multisample = {1, 0xFFFFFFFFu, false};
    RenderPipeline* pipeline = nullptr;
    ASSERT_EQ(device->CreateRenderPipeline(pipelineDesc, pipeline), kStatusOk);
    const float positions[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
    Buffer* vertices = MakeBuffer(sizeof(positions), BufferUsage::Vertex, MemoryLocation::CpuToGpu);
    std::memcpy(vertices->Map(), positions, sizeof(positions));
    Texture* colour = nullptr;
    TextureView* view = nullptr;
    MakeColourTarget(kSize, colour, view);

    bundleDesc.width = bundleDesc.height = kSize;
    RenderBundleEncoder* bundleEncoder = encoder->CreateRenderBundleEncoder(bundleDesc);
    ASSERT_NE(bundleEncoder, nullptr);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    bundleEncoder->SetPipeline(pipeline);
    bundleEncoder->SetPushConstants(ShaderStage::Fragment, 0, sizeof(green), green);
    bundleEncoder->SetVertexBuffer(0, vertices, 0);
    bundleEncoder->Draw(3, 1, 0, 0);
    RenderBundle* bundle = bundleEncoder->Finish();
    ASSERT_NE(bundle, nullptr);
    encoder->TransitionTexture(colour, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    pass.bundleContents = true;
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    passEncoder->ExecuteBundles(Span<RenderBundle* const>(&bundle, 1));
    passEncoder->End();
    // On Vulkan the bundle's own rectangle is what draws (a bundle pass records nothing else), so
    // the pass without a viewport or scissor is not warned about.
    EXPECT_EQ(log.Take(), std::vector<Line>{});
    EXPECT_EQ(SubmitAndReadCentre(encoder, colour, kSize), (std::vector<int>{0, 255, 0, 255}));
    pool->DestroyEncoder(encoder);
    EXPECT_EQ(pool->Reset(), kStatusOk);
    device->DestroyTextureView(view);
    device->DestroyTexture(colour);
    device->DestroyRenderPipeline(pipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyShaderModule(vertex);
    device->DestroyShaderModule(fragment);
}

// The wrapper over a device with mesh shading and ray tracing enabled.
class WrappedExtensionsTest : public WrappedVulkanTest
{
protected:
    DeviceDesc RequestedDevice() const override
    {
        DeviceDesc desc;
        desc.requestedFeatures.meshShader = true;
        desc.requestedFeatures.rayTracing = true;
        return desc;
    }
};

// The mesh-shading and ray-tracing rows on the real device: refused calls say their line and never
// reach the layer, and the mesh draw the wrapper lets through reaches the real extension and
// draws.
TEST_F(WrappedExtensionsTest, MeshAndRayTracingRowsOnTheRealDevice)
{
    if (!device->features.meshShader || !device->features.rayTracing)
        GTEST_SKIP() << "the device did not enable mesh shading and ray tracing (mesh " << device->features.meshShader
                     << ", ray tracing " << device->features.rayTracing << ")";
    constexpr uint32_t kSize = 16;
    ShaderModule* meshModule = nullptr;
    ShaderModule* fragment = nullptr;
    ASSERT_EQ(device->CreateShaderModule({k_triangle_mesh, sizeof(k_triangle_mesh)}, meshModule), kStatusOk);
    ASSERT_EQ(device->CreateShaderModule({k_solid_frag, sizeof(k_solid_frag)}, fragment), kStatusOk);
    PushConstantRange range;
    range.stages = ShaderStage::Fragment;
    range.size = 32;
    PipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = {&range, 1};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
    ColorTargetState target;
    target.format = TextureFormat::RGBA8Unorm;
    target.writeMask = ColorWriteMask::All;
    MeshPipelineDesc meshDesc;
    meshDesc.layout = layout;
    meshDesc.mesh = {meshModule, u8"main", ShaderStage::Mesh};
    meshDesc.hasFragment = true;
    meshDesc.fragment = {fragment, u8"main", ShaderStage::Fragment};
    meshDesc.colorTargets = {&target, 1};
    meshDesc.multisample = {1, 0xFFFFFFFFu, false};
    MeshPipeline* meshPipeline = nullptr;
    ASSERT_EQ(device->CreateMeshPipeline(meshDesc, meshPipeline), kStatusOk);
    ASSERT_NE(meshPipeline, nullptr);

    Buffer* scratch = MakeBuffer(256, BufferUsage::Storage, MemoryLocation::GpuOnly);
    Texture* colour = nullptr;
    TextureView* view = nullptr;
    MakeColourTarget(kSize, colour, view);

    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    RayTracingEncoderExt* rt = encoder->AsRayTracingExt();
    ASSERT_NE(rt, nullptr);
    encoder->TransitionTexture(colour, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    ASSERT_NE(passEncoder, nullptr);
    MeshShaderPassExt* mesh = passEncoder->AsMeshShaderExt();
    ASSERT_NE(mesh, nullptr);
    const float green[8] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    struct Row
    {
        const char* what;
        std::function<void()> calls;
        std::vector<Line> lines;
    };
    const Row rows[] = {
        {"a build inside a pass", [&] { rt->BuildBottomLevelAccelStruct(nullptr, scratch, 0, {}, {}); },
         {E("[Validation] buildBLAS: wrong state (expected Recording, got InRenderPass)")}},
        {"no mesh pipeline", [&] { mesh->SetMeshPipeline(nullptr); },
         {E("[Validation] setMeshPipeline: pipeline is null")}},
        {"indirect mesh draws without buffers",
         [&] {
             passEncoder->SetViewport(0, 0, kSize, kSize, 0, 1);
             passEncoder->SetScissor(0, 0, kSize, kSize);
             mesh->SetMeshPipeline(meshPipeline);
             mesh->DrawMeshTasksIndirect(nullptr, 0, 1, 0);
             mesh->DrawMeshTasksIndirectCount(scratch, 0, nullptr, 0, 1, 0);
         },
         {E("[Validation] drawMeshTasksIndirect: buffer is null"),
          E("[Validation] drawMeshTasksIndirectCount: buffer is null")}},
        {"a mesh draw",
         [&] {
             passEncoder->SetPushConstants(ShaderStage::Fragment, 0, sizeof(green), green);
             mesh->DrawMeshTasks(1, 1, 1);
             passEncoder->End();
         },
         {}},
        {"a mesh pipeline in an ended pass",
         [&] {
             mesh->SetMeshPipeline(meshPipeline);
             mesh->DrawMeshTasks(1, 1, 1);
         },
         {E("[Validation] setMeshPipeline: render pass ended"), E("[Validation] drawMeshTasks: render pass ended")}},
        {"a bottom-level build without a destination", [&] { rt->BuildBottomLevelAccelStruct(nullptr, scratch, 0, {}, {}); },
         {E("[Validation] buildBLAS: dst is null")}},
        {"a top-level build without instances", [&] { rt->BuildTopLevelAccelStruct(nullptr, scratch, 0, nullptr, 0, 1); },
         {E("[Validation] buildTLAS: null argument")}},
        {"no ray-tracing pipeline", [&] { rt->SetRayTracingPipeline(nullptr); },
         {E("[Validation] setRayTracingPipeline: pipeline is null")}},
        {"rays without a pipeline",
         [&] { rt->TraceRays(scratch, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1); },
         {E("[Validation] traceRays: no RT pipeline bound")}},
    };
    for (const Row& row : rows)
    {
        row.calls();
        EXPECT_EQ(log.Take(), row.lines) << row.what;
    }
    EXPECT_EQ(SubmitAndReadCentre(encoder, colour, kSize), (std::vector<int>{0, 255, 0, 255}));
    pool->DestroyEncoder(encoder);
    device->DestroyTextureView(view);
    device->DestroyTexture(colour);
    device->DestroyMeshPipeline(meshPipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyShaderModule(meshModule);
    device->DestroyShaderModule(fragment);
}

// The ray-tracing recording path reaches the real extension only where the device and the backend
// have one; on the software device it is skipped.
TEST(WrappedVulkanFeatures, RayTracingReachesTheRealExtension)
{
    LogCapture log;
    vulkan::VkBackendDesc backendDesc;
    backendDesc.validation = true;
    Backend* real = nullptr;
    ASSERT_EQ(vulkan::CreateBackend(backendDesc, real, core::DefaultAllocator()), kStatusOk);
    Backend* backend = CreateValidatedBackend(real, core::DefaultAllocator());
    ASSERT_NE(backend, nullptr);
    const bool hasAdapter = backend->EnumerateAdapters().Size() > 0;
    const AdapterInfo info = hasAdapter ? backend->EnumerateAdapters()[0]->Info() : AdapterInfo{};
    if (!info.features.meshShader || !info.features.rayTracing)
    {
        backend->Destroy();
        GTEST_SKIP() << "the adapter lacks mesh shading or ray tracing (mesh " << info.features.meshShader
                     << ", ray tracing " << info.features.rayTracing << ")";
    }
    DeviceDesc desc;
    desc.requestedFeatures.meshShader = true;
    desc.requestedFeatures.rayTracing = true;
    Device* device = nullptr;
    ASSERT_EQ(backend->EnumerateAdapters()[0]->CreateDevice(desc, device), kStatusOk);
    if (!device->features.meshShader || !device->features.rayTracing)
    {
        const bool mesh = device->features.meshShader;
        device->Destroy();
        backend->Destroy();
        GTEST_SKIP() << "the device did not enable mesh shading and ray tracing (mesh " << mesh << ")";
    }
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    auto* wrapper = static_cast<ValidatedCommandEncoder*>(encoder);
    if (!wrapper->inner()->AsRayTracingExt())
    {
        pool->DestroyEncoder(encoder);
        device->DestroyCommandPool(pool);
        device->Destroy();
        backend->Destroy();
        GTEST_SKIP() << "the backend's encoders have no ray-tracing interface on this device";
    }
    log.Take();
    encoder->AsRayTracingExt()->BuildBottomLevelAccelStruct(nullptr, nullptr, 0, {}, {});
    EXPECT_EQ(log.Take(), std::vector<Line>{E("[Validation] buildBLAS: dst is null")});
    encoder->Finish();
    pool->DestroyEncoder(encoder);
    device->DestroyCommandPool(pool);
    device->Destroy();
    backend->Destroy();
}

// The null device is never wrapped: it checks nothing and has nothing to leak.
TEST(GraphicsDeviceValidation, OnlyARealBackendIsWrapped)
{
    graphics::GraphicsDeviceDesc desc;
    desc.backend = graphics::BackendType::Null;
    desc.validation = true;
    auto created = graphics::CreateGraphicsDevice(desc);
    ASSERT_TRUE(created.HasValue());
    EXPECT_EQ(dynamic_cast<ValidatedDevice*>(created.Value()->Raw()), nullptr);
}

} // namespace
} // namespace foundation::rhi::validation
