// The validating wrapper over the Vulkan backend on the machine's device (lavapipe in CI) with the
// validation layer on: any layer message fails the test, and so does any "[Validation]" line the
// test does not expect.
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/RhiVulkan/Backend.h"

#include "Foundation/RhiVulkan/TrianglePipeline.h"
#include "Support/RhiTestResources.h"
#include "ValidationTestSupport.h"

#include "Shaders/colour.rchit.h"
#include "Shaders/colour.rmiss.h"
#include "Shaders/scene.rgen.h"
#include "Shaders/solid.frag.h"
#include "Shaders/triangle.mesh.h"
#include "Shaders/triangle.vert.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace foundation::rhi::validation {
namespace {

using namespace testing_support;

// Runs real Vulkan work through the validating wrapper and checks both the log lines it produces
// and the pixels it draws. The fixture builds backend, device, queue and pool in that order, and
// its log sink collects messages from the wrapper and the Vulkan layer alike. A test records on an
// encoder from the pool, takes the log to compare it with the lines it expects, then submits
// through the read-back helpers. Lines still in the log at teardown are scanned, so whatever a
// test leaves untaken can fail it. The plain tests at the end create and release their own
// objects.
class WrappedVulkanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if !defined(__SANITIZE_ADDRESS__) // see EnableSynchronizationValidation in the RHI's Vulkan tests
        // The layers read the environment when a Vulkan instance is made, so this comes before the
        // backend is created. The final 0 keeps a value that is already set.
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
#endif
        vulkan::VkBackendDesc desc;
        desc.validation = true;
        Backend* real = nullptr;
        ASSERT_EQ(vulkan::CreateBackend(desc, real, core::DefaultAllocator()), kStatusOk);
        backend = CreateValidatedBackend(real, core::DefaultAllocator());
        ASSERT_NE(backend, nullptr);
        // A skip or fatal failure in SetUp skips the test body but not TearDown, which is why
        // TearDown checks device and backend for null.
        if (backend->EnumerateAdapters().Size() == 0)
            GTEST_SKIP() << "no Vulkan device on this machine";
        ASSERT_EQ(backend->EnumerateAdapters()[0]->CreateDevice(RequestedDevice(), device), kStatusOk);
        queue = device->GetQueue(QueueType::Graphics, 0);
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        // Dropped here so that a test's first Take() returns only what its own calls produced.
        log.Take(); // the backend's own start-up lines
    }

    void TearDown() override
    {
        // The GPU must be idle before anything it may still use is destroyed. Then children go
        // before parents: buffers and pool, the device, and last the backend.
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
        // Scanned after the destroys so that messages from tearing down the device and backend
        // count too. rfind with position 0 is a prefix test: a line that merely contains one of
        // the tags further in does not match. Lines a test has already taken are gone from here,
        // so the test has to compare them itself.
        for (const Line& line : log.lines)
            if (line.second.rfind("[Vulkan ERROR]", 0) == 0 || line.second.rfind("[Vulkan WARN]", 0) == 0 ||
                line.second.rfind("[Validation]", 0) == 0)
                ADD_FAILURE() << line.second;
    }

    // Called from SetUp, after construction is complete, so an override in a derived fixture takes
    // effect. A constructor would still see this version.
    virtual DeviceDesc RequestedDevice() const { return DeviceDesc{}; }

    // A square RGBA8 colour target that can be copied out.
    void MakeColourTarget(uint32_t size, Texture*& texture, TextureView*& view)
    {
        TextureDesc desc = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, size, size, 1, u8"colour");
        // The copy usage is added to the render-target usage because SubmitAndReadBack moves the
        // texture to CopySource, which Vulkan allows only for images created for copying from.
        desc.usage = desc.usage | TextureUsage::CopySrc;
        ASSERT_EQ(device->CreateTexture(desc, texture), kStatusOk);
        ASSERT_EQ(device->CreateTextureView(texture, {}, view), kStatusOk);
    }

    // Copies the square image out of `state`, runs the encoder's work and hands back its RGBA8
    // texels (none when the work did not run).
    std::vector<uint8_t> SubmitAndReadBack(CommandEncoder* encoder, Texture* texture, ResourceState state,
                                           uint32_t size)
    {
        // Four bytes per texel with no row padding: a 16 by 16 image takes 1024 bytes. The buffer
        // joins the fixture's list and lives until TearDown.
        Buffer* readBack = MakeBuffer(size * size * 4, BufferUsage::CopyDst, MemoryLocation::GpuToCpu);
        // `state` must be the state the texture is really in at this point of the recording, since
        // the barrier starts from it. The texture is left in CopySource.
        encoder->TransitionTexture(texture, state, ResourceState::CopySource);
        BufferTextureCopyRegion region;
        region.width = region.height = size;
        region.depth = 1;
        encoder->CopyTextureToBuffer(texture, readBack, region);
        encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
        // Finish ends the recording, so a caller can add nothing to the encoder afterwards. A null
        // command buffer short-circuits the submit, and either failure gives an empty vector that
        // callers must check before indexing.
        CommandBuffer* commands = encoder->Finish();
        if (!commands || queue->Submit(Span<CommandBuffer* const>(&commands, 1)) != kStatusOk)
            return {};
        // The texels are on the CPU side only once the copy has run, so the wait must come before
        // Map. The result is a copy and does not depend on the mapped memory.
        queue->WaitIdle();
        const auto* texels = static_cast<const uint8_t*>(readBack->Map());
        return std::vector<uint8_t>(texels, texels + size * size * 4);
    }

    // The centre texel of a rendered target.
    std::vector<int> SubmitAndReadCentre(CommandEncoder* encoder, Texture* colour, uint32_t size)
    {
        // Expects the target to be in RenderTarget state still, as it is after a pass with no
        // further transition.
        const std::vector<uint8_t> texels = SubmitAndReadBack(encoder, colour, ResourceState::RenderTarget, size);
        if (texels.empty())
            return {};
        // Row size/2, column size/2, four bytes per texel: for size 16 that is (8 * 16 + 8) * 4 =
        // byte 544. The bytes are widened to int, so a failed comparison prints numbers instead of
        // characters.
        const uint8_t* centre = texels.data() + ((size / 2) * size + size / 2) * 4;
        return std::vector<int>(centre, centre + 4);
    }

    // The fixture owns the buffer and destroys it in TearDown, so a test must not destroy it as
    // well.
    Buffer* MakeBuffer(uint64_t size, BufferUsage usage, MemoryLocation memory)
    {
        buffers.push_back(rhi::testing_support::CreateTestBuffer(*device, size, usage, memory));
        return buffers.back();
    }

    LogCapture log;
    Backend* backend = nullptr;
    Device* device = nullptr;
    Queue* queue = nullptr;
    CommandPool* pool = nullptr;
    std::vector<Buffer*> buffers;
};

// The wrapper over a device with mesh shading and ray tracing enabled.
class WrappedExtensionsTest : public WrappedVulkanTest
{
protected:
    DeviceDesc RequestedDevice() const override
    {
        // A request is not a promise: each test on this fixture checks device->features and skips
        // when what it needs was not enabled.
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
    // 32 bytes are the eight floats pushed below: green in the first four, zeros in the rest.
    range.size = 32;
    PipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = {&range, 1};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
    const rhi::testing_support::TriangleMeshPipelineDesc meshTriangle(layout, meshModule, fragment);
    MeshPipeline* meshPipeline = nullptr;
    ASSERT_EQ(device->CreateMeshPipeline(meshTriangle.desc, meshPipeline), kStatusOk);
    ASSERT_NE(meshPipeline, nullptr);

    // Only fills argument slots in calls that are refused for another reason, so its size and
    // contents never matter.
    Buffer* scratch = MakeBuffer(256, BufferUsage::Storage, MemoryLocation::GpuOnly);
    Texture* colour = nullptr;
    TextureView* view = nullptr;
    MakeColourTarget(kSize, colour, view);

    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    // Fetched before the pass begins, because the first row calls it while the pass is open.
    RayTracingEncoderExt* rt = encoder->AsRayTracingExt();
    ASSERT_NE(rt, nullptr);
    encoder->TransitionTexture(colour, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    // Blue, so the green read at the end can only come from the mesh draw; without that draw the
    // centre would read 0, 0, 255, 255.
    pass.colorAttachments[0].clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
    ASSERT_NE(passEncoder, nullptr);
    MeshShaderPassExt* mesh = passEncoder->AsMeshShaderExt();
    ASSERT_NE(mesh, nullptr);
    const float green[8] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // The calls are stored as lambdas so that nothing is recorded until the loop runs the row;
    // `lines` is the exact log that row must leave, in order.
    struct Row
    {
        const char* what;
        std::function<void()> calls;
        std::vector<Line> lines;
    };
    // The rows share one encoder and run in order, so they cannot be shuffled: the first four need
    // the open pass, the fourth ends it, and the rest rely on it having ended. The first row also
    // passes a null destination, yet only the state is reported; the same call after the pass
    // gives "dst is null". So the state is checked before the arguments, and a refused call yields
    // one line.
    const Row rows[] = {
        {"a build inside a pass", [&] { rt->BuildBottomLevelAccelStruct(nullptr, scratch, 0, {}, {}); },
         {E("[Validation] buildBLAS: wrong state (expected Recording, got InRenderPass)")}},
        {"no mesh pipeline", [&] { mesh->SetMeshPipeline(nullptr); },
         {E("[Validation] setMeshPipeline: pipeline is null")}},
        {"indirect mesh draws without buffers",
         [&] {
             // Viewport, scissor and pipeline are valid calls that log nothing and stay set for
             // the mesh draw in the next row.
             passEncoder->SetViewport(0, 0, kSize, kSize, 0, 1);
             passEncoder->SetScissor(0, 0, kSize, kSize);
             mesh->SetMeshPipeline(meshPipeline);
             // The first call lacks its argument buffer; the second has one but lacks the count
             // buffer. Both are reported with the same wording.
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
             // The pass encoder is still called after End, and each call is answered with its own
             // line.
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
        // Take() empties the log, so each row is compared with its own lines only, and an extra
        // message from the Vulkan layer breaks the equality too. EXPECT lets the remaining rows
        // run after a mismatch.
        row.calls();
        EXPECT_EQ(log.Take(), row.lines) << row.what;
    }
    // Also shows that the refused calls did not spoil the recording: Finish and Submit must still
    // succeed, or the result is empty and the comparison fails.
    EXPECT_EQ(SubmitAndReadCentre(encoder, colour, kSize), (std::vector<int>{0, 255, 0, 255}));
    // The read-back has waited for the queue, so nothing here is in use. The encoder goes before
    // the objects its commands refer to, and the view before its texture.
    pool->DestroyEncoder(encoder);
    device->DestroyTextureView(view);
    device->DestroyTexture(colour);
    device->DestroyMeshPipeline(meshPipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyShaderModule(meshModule);
    device->DestroyShaderModule(fragment);
}

// A triangle built into a bottom- and a top-level structure and traced, every call through the
// wrapper: the scene and the storage image reach the raygen through one bind group, the hit and
// miss colours through push constants, and one encoder orders the builds and the trace with memory
// barriers. Texels whose centre is clearly inside the triangle read the hit colour, those clearly
// outside the miss colour, and the wrapper and the layer say nothing.
TEST_F(WrappedExtensionsTest, ATriangleBuiltAndTracedThroughTheWrapperIsHitInsideAndMissedOutside)
{
    if (!device->features.rayTracing)
        GTEST_SKIP() << "the device did not enable ray tracing (the adapter offers it: "
                     << backend->EnumerateAdapters()[0]->Info().features.rayTracing << ")";
    constexpr uint32_t kSize = 32;
    std::vector<ShaderModule*> modules;
    for (const auto& [words, bytes] : {std::pair{k_scene_rgen, sizeof(k_scene_rgen)},
                                       std::pair{k_colour_rmiss, sizeof(k_colour_rmiss)},
                                       std::pair{k_colour_rchit, sizeof(k_colour_rchit)}})
    {
        // Modules are kept in the order ray generation, miss, closest hit, and the stage list
        // below indexes them that way. The shader arrays decay to pointers inside the pairs, so
        // each byte size has to be taken beside its array.
        modules.push_back(nullptr);
        ASSERT_EQ(device->CreateShaderModule({words, bytes}, modules.back()), kStatusOk);
    }
    BindGroupLayoutEntry slots[2];
    // Only the ray generation shader sees these two slots: the scene first, the image second, the
    // same order as the entries bound further down.
    slots[0].visibility = slots[1].visibility = ShaderStage::RayGen;
    slots[0].type = BindingType::AccelStruct;
    slots[1].type = BindingType::StorageTexture;
    slots[1].storageFormat = TextureFormat::RGBA8Unorm;
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout({{slots, 2}}, groupLayout), kStatusOk);
    PushConstantRange range;
    range.stages = ShaderStage::ClosestHit | ShaderStage::Miss;
    range.size = 32;
    PipelineLayoutDesc layoutDesc;
    layoutDesc.bindGroupLayouts = {&groupLayout, 1};
    layoutDesc.pushConstantRanges = {&range, 1};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, layout), kStatusOk);
    const ShaderStageDesc stages[] = {{modules[0], u8"main", ShaderStage::RayGen},
                                      {modules[1], u8"main", ShaderStage::Miss},
                                      {modules[2], u8"main", ShaderStage::ClosestHit}};
    // The numbers after the first are indices into `stages`. The first two groups each name one
    // stage, 0 for ray generation and 1 for miss; the third leaves that place unused and names
    // stage 2, the closest hit. The group order fixes the order of handles and table records.
    const RayTracingShaderGroup groups[] = {{0, 0}, {0, 1}, {1, kShaderUnused, 2}};
    RayTracingPipelineDesc pipelineDesc;
    pipelineDesc.layout = layout;
    pipelineDesc.stages = {stages, 3};
    pipelineDesc.groups = {groups, 3};
    pipelineDesc.maxRecursionDepth = 1;
    RayTracingPipeline* pipeline = nullptr;
    ASSERT_EQ(device->CreateRayTracingPipeline(pipelineDesc, pipeline), kStatusOk);

    // The binding table: one record per group, each at the base alignment.
    const uint32_t handleSize = device->shaderGroupHandleSize;
    // A reported alignment of 0 is raised to 1, since both roundings below divide by it.
    const uint64_t alignment = std::max(device->shaderGroupHandleAlignment, 1u);
    const uint64_t base = std::max(device->shaderGroupBaseAlignment, 1u);
    // Rounds the handle up to the handle alignment, then the record up to the base alignment. With
    // a handle of 32, alignment 32 and base 64, record is 32 and slot is 64, so the table takes
    // 192 bytes with records at 0, 64 and 128.
    const uint64_t record = (handleSize + alignment - 1) / alignment * alignment;
    const uint64_t slot = (record + base - 1) / base * base;
    std::vector<uint8_t> handles(3 * handleSize);
    // Handles come back packed handleSize apart, while the table needs them a slot apart, so they
    // are copied one at a time.
    ASSERT_EQ(device->GetShaderGroupHandles(pipeline, 0, 3, {handles.data(), handles.size()}), kStatusOk);
    Buffer* table = MakeBuffer(3 * slot, BufferUsage::ShaderBindingTable, MemoryLocation::CpuToGpu);
    for (uint64_t i = 0; i < 3; ++i)
        std::memcpy(static_cast<uint8_t*>(table->Map()) + i * slot, handles.data() + i * handleSize, handleSize);

    const float positions[9] = {-0.5f, -0.5f, 0.0f, 0.5f, -0.5f, 0.0f, 0.0f, 0.5f, 0.0f};
    Buffer* vertices = MakeBuffer(sizeof(positions), BufferUsage::AccelStructInput, MemoryLocation::CpuToGpu);
    std::memcpy(vertices->Map(), positions, sizeof(positions));
    AccelStruct* blas = nullptr;
    AccelStruct* tlas = nullptr;
    ASSERT_EQ(device->CreateAccelStruct({1}, blas), kStatusOk);
    ASSERT_EQ(device->CreateAccelStruct({0}, tlas), kStatusOk);
    VkAccelerationStructureInstanceKHR instance{};
    // An identity rotation with zero translation, so the triangle keeps its coordinates in the
    // scene.
    instance.transform.matrix[0][0] = instance.transform.matrix[1][1] = instance.transform.matrix[2][2] = 1.0f;
    instance.mask = 0xFF;
    // With facing culling off, the winding of the three vertices does not decide whether a ray
    // hits.
    instance.flags = VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR;
    // The address exists from creation on, so it can be written here although the bottom level is
    // built later in the encoder. The bottom level must outlive every trace that goes through this
    // instance.
    instance.accelerationStructureReference = blas->DeviceAddress();
    Buffer* instances = MakeBuffer(sizeof(instance), BufferUsage::AccelStructInput, MemoryLocation::CpuToGpu);
    std::memcpy(instances->Map(), &instance, sizeof(instance));
    // Both builds use this memory from offset 0, so they must not overlap; the barrier between
    // them ensures that.
    Buffer* scratch = MakeBuffer(1 << 20, BufferUsage::AccelStructScratch, MemoryLocation::GpuOnly);

    TextureDesc imageDesc = TextureDesc::RenderTarget(TextureFormat::RGBA8Unorm, kSize, kSize, 1, u8"traced");
    // Replaces the render-target usage instead of adding to it: the image is written as storage
    // and then copied out.
    imageDesc.usage = TextureUsage::Storage | TextureUsage::CopySrc;
    Texture* image = nullptr;
    TextureView* imageView = nullptr;
    ASSERT_EQ(device->CreateTexture(imageDesc, image), kStatusOk);
    ASSERT_EQ(device->CreateTextureView(image, {}, imageView), kStatusOk);
    // The top level is bound before it is built, which is enough as long as its build executes
    // before the trace.
    const BindGroupEntry bound[] = {BindGroupEntry::AccelStructEntry(tlas), BindGroupEntry::TextureEntry(imageView)};
    BindGroup* group = nullptr;
    ASSERT_EQ(device->CreateBindGroup({groupLayout, {bound, 2}}, group), kStatusOk);

    AccelStructGeometryTriangles triangle;
    triangle.vertexBuffer = vertices;
    triangle.vertexCount = 3;
    // Three 4-byte floats per vertex, tightly packed as in `positions`.
    triangle.vertexStride = 12;
    triangle.vertexFormat = VertexFormat::Float32x3;
    triangle.flags = 1;
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    RayTracingEncoderExt* rt = encoder->AsRayTracingExt();
    ASSERT_NE(rt, nullptr);
    // The top-level build reads the bottom level and reuses the scratch; the trace reads the top.
    const MemoryBarrier afterBottom{ResourceState::AccelStructWrite,
                                    ResourceState::AccelStructRead | ResourceState::AccelStructWrite};
    const MemoryBarrier afterTop{ResourceState::AccelStructWrite, ResourceState::AccelStructRead};
    rt->BuildBottomLevelAccelStruct(blas, scratch, 0, {&triangle, 1}, {});
    encoder->Barrier({{}, {}, {&afterBottom, 1}});
    rt->BuildTopLevelAccelStruct(tlas, scratch, 0, instances, 0, 1);
    encoder->Barrier({{}, {}, {&afterTop, 1}});
    // Storage writes need the General layout. Starting from Undefined may discard old contents,
    // which is fine for a new image.
    encoder->TransitionTexture(image, ResourceState::Undefined, ResourceState::General);
    const float colours[8] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}; // hit green, miss blue
    rt->SetRayTracingPipeline(pipeline);
    rt->SetBindGroup(0, group, {});
    rt->SetPushConstants(ShaderStage::ClosestHit | ShaderStage::Miss, 0, sizeof(colours), colours);
    // Ray generation, miss and hit records sit at 0, slot and 2 * slot, matching the group order.
    // The size 32 by 32 by 1 launches one ray per texel.
    rt->TraceRays(table, 0, record, table, slot, record, table, 2 * slot, record, kSize, kSize, 1);
    // Taken before the read-back, so a mismatch here points at the builds or the trace; later
    // messages are left for TearDown.
    EXPECT_EQ(log.Take(), std::vector<Line>{});

    const std::vector<uint8_t> texels = SubmitAndReadBack(encoder, image, ResourceState::General, kSize);
    // Stops the test if the submission gave nothing, because the loop below indexes the full
    // image.
    ASSERT_EQ(texels.size(), size_t(kSize) * kSize * 4);

    // Signed distances in pixels of a texel centre from the triangle's three edges (positive
    // inside): within a pixel of an edge either colour may stand.
    const auto inside = [&](uint32_t x, uint32_t y) {
        // Maps the texel centre to the -1 to 1 square: x = 16 gives 16.5 / 32 * 2 - 1 = 0.03125.
        // One pixel is 2 / 32 = 0.0625 wide there, so dividing by it turns distances into pixels.
        const float px = (float(x) + 0.5f) / kSize * 2.0f - 1.0f;
        const float py = (float(y) + 0.5f) / kSize * 2.0f - 1.0f;
        const float pixel = 2.0f / kSize;
        const float toSlope = 1.0f / std::sqrt(5.0f); // the slanted edges' normals are (±2, -1) / sqrt(5)
        const float edges[3] = {(py + 0.5f) / pixel, (-2.0f * px - py + 0.5f) * toSlope / pixel,
                                (2.0f * px - py + 0.5f) * toSlope / pixel};
        const float nearest = std::min({edges[0], edges[1], edges[2]});
        // Returns 1 for clearly inside, 0 for clearly outside and -1 for too close to call. Texel
        // (16, 16) has distances of about 8.5, 2.9 and 3.8, so it gives 1; texel (0, 0) is 7.5
        // pixels below the bottom edge and gives 0.
        return nearest > 1.0f ? 1 : nearest < -1.0f ? 0 : -1;
    };
    int hits = 0;
    int misses = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            const uint8_t* at = texels.data() + (y * kSize + x) * 4;
            const std::vector<int> texel(at, at + 4);
            const bool hit = texel == std::vector<int>{0, 255, 0, 255};
            // Even near an edge a texel must be exactly one of the two colours, so a blend or an
            // unwritten texel fails.
            ASSERT_TRUE(hit || texel == (std::vector<int>{0, 0, 255, 255})) << "texel " << x << ", " << y;
            const int expected = inside(x, y);
            if (expected >= 0)
            {
                ASSERT_EQ(hit, expected == 1) << "texel " << x << ", " << y;
            }
            // Counts texels near the edges as well. Of 1024 texels an eighth is 128, and the check
            // below accepts 64 either way, which leaves room for those undecided ones.
            hits += hit;
            misses += !hit;
        }
    // The triangle covers an eighth of the square.
    EXPECT_NEAR(hits, kSize * kSize / 8, kSize * 2);
    EXPECT_GT(misses, 0);

    // Users go before what they use: the bind group before the view and the top level it holds,
    // the top level before the bottom level it refers to. Buffers and pool are left to TearDown.
    pool->DestroyEncoder(encoder);
    device->DestroyBindGroup(group);
    device->DestroyTextureView(imageView);
    device->DestroyTexture(image);
    device->DestroyAccelStruct(tlas);
    device->DestroyAccelStruct(blas);
    device->DestroyRayTracingPipeline(pipeline);
    device->DestroyPipelineLayout(layout);
    device->DestroyBindGroupLayout(groupLayout);
    for (ShaderModule*& module : modules)
        device->DestroyShaderModule(module);
}

// The ray-tracing recording path reaches the real extension only where the device and the backend
// have one; on the software device it is skipped.
TEST(WrappedVulkanFeatures, RayTracingReachesTheRealExtension)
{
    // Declared first so that it is destroyed last and the sink outlives the backend. There is no
    // fixture here, so each way out of the test below the first checks has to release what was
    // made so far.
    LogCapture log;
    vulkan::VkBackendDesc backendDesc;
    backendDesc.validation = true;
    Backend* real = nullptr;
    ASSERT_EQ(vulkan::CreateBackend(backendDesc, real, core::DefaultAllocator()), kStatusOk);
    Backend* backend = CreateValidatedBackend(real, core::DefaultAllocator());
    ASSERT_NE(backend, nullptr);
    const bool hasAdapter = backend->EnumerateAdapters().Size() > 0;
    // Held by value, because the skip message reads it after the backend has been destroyed. With
    // no adapter the list is not indexed and a default info is used.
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
        // Saved before the device goes, since the skip message needs it afterwards.
        const bool mesh = device->features.meshShader;
        device->Destroy();
        backend->Destroy();
        GTEST_SKIP() << "the device did not enable mesh shading and ray tracing (mesh " << mesh << ")";
    }
    CommandPool* pool = nullptr;
    ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    // The cast relies on the pool coming from the wrapped device, whose encoders are wrappers.
    // inner() is asked instead of the wrapper, because the question is whether the real encoder
    // offers the interface.
    auto* wrapper = static_cast<ValidatedCommandEncoder*>(encoder);
    if (!wrapper->inner()->AsRayTracingExt())
    {
        pool->DestroyEncoder(encoder);
        device->DestroyCommandPool(pool);
        device->Destroy();
        backend->Destroy();
        GTEST_SKIP() << "the backend's encoders have no ray-tracing interface on this device";
    }
    // Drops the start-up lines, so the comparison below sees the build call alone.
    log.Take();
    encoder->AsRayTracingExt()->BuildBottomLevelAccelStruct(nullptr, nullptr, 0, {}, {});
    EXPECT_EQ(log.Take(), std::vector<Line>{E("[Validation] buildBLAS: dst is null")});
    // Closes the recording before the encoder is destroyed; the command buffer is never submitted.
    encoder->Finish();
    pool->DestroyEncoder(encoder);
    device->DestroyCommandPool(pool);
    device->Destroy();
    backend->Destroy();
}

// The null device is never wrapped: it checks nothing and has nothing to leak. WebGPU (from the
// library the build links beside this program) is wrapped as Vulkan is.
TEST(GraphicsDeviceValidation, OnlyARealBackendIsWrapped)
{
    const struct
    {
        graphics::BackendType backend;
        bool wrapped;
    } cases[] = {{graphics::BackendType::Null, false}, {graphics::BackendType::WebGpu, true}};
    for (const auto& c : cases)
    {
        graphics::GraphicsDeviceDesc desc;
        desc.backend = c.backend;
        // Validation is requested in both cases, so the backend type alone decides whether the
        // device is wrapped.
        desc.validation = true;
        auto created = graphics::CreateGraphicsDevice(desc);
        ASSERT_TRUE(created.HasValue()) << static_cast<int>(c.backend);
        // The cast gives null when the raw device is not the wrapper type, which turns "is it
        // wrapped" into a comparison with the table.
        EXPECT_EQ(dynamic_cast<ValidatedDevice*>(created.Value()->Raw()) != nullptr, c.wrapped)
            << static_cast<int>(c.backend);
    }
}

} // namespace
} // namespace foundation::rhi::validation
