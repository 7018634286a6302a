// WebGPU render and compute pipelines: what reaches the library from each part of the RHI's
// description, on the stand-in library; then the drawing tests' triangle pipeline and the fill
// compute pipeline on the machine's device (lavapipe in CI) through the engine's shim.
#include "Foundation/RhiVulkan/TrianglePipeline.h"
#include "Foundation/RhiWebGpu/Pipelines.h"
#include "Foundation/RhiWebGpu/Resources.h"
#include "StandInFixtures.h"

#include "Shaders/fill.comp.h"
#include "Shaders/triangle.frag.h"
#include "Shaders/triangle.vert.h"

namespace foundation::rhi::webgpu {
namespace {

// Both halves of the tests drive the RHI's pipeline calls, and differ in what answers them. The
// tests on this fixture build a description, hand it to the device and then read back from the
// control object what the library was given, so the module's text is never the point. SetUp makes
// one shader module and one pipeline layout that each test borrows, and TearDown destroys them
// before the base class takes the device away. The last test uses the other fixture and real
// compiled shaders, where success of the creation calls is the result.
class StandInPipelines : public StandInDevice
{
protected:
    void SetUp() override
    {
        StandInDevice::SetUp();
        ASSERT_EQ(Create(), kStatusOk);
        static const char kWgsl[] = "fn main() {}";
        // The size leaves out the string's terminator: the array holds 13 bytes and 12 are passed
        // as shader text.
        ASSERT_EQ(device->CreateShaderModule(ShaderModuleDesc{kWgsl, sizeof kWgsl - 1, {}}, module), kStatusOk);
        // This single 16-byte vertex range is what the tests later look for as push constant group
        // 0 with a block size of 16, so changing it here changes those expectations.
        const PushConstantRange range[] = {{ShaderStage::Vertex, 0, 16, 0}};
        ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{{}, Span<const PushConstantRange>(range, 1), {}}, layout),
            kStatusOk);
    }
    void TearDown() override
    {
        // SetUp can stop before there is a device, and TearDown still runs then, so the two
        // objects are only given back when a device exists.
        if (device != nullptr)
        {
            device->DestroyPipelineLayout(layout);
            device->DestroyShaderModule(module);
        }
        StandInDevice::TearDown();
    }
    ShaderModule* module = nullptr;
    PipelineLayout* layout = nullptr;
};

// Each row starts from a fresh copy of the shared triangle description, changes a few fields and
// checks only the fields it cares about. A new case therefore needs no edits to the others.
TEST_F(StandInPipelines, RenderPipelineStates)
{
    using testing_support::TrianglePipelineDesc;
    struct Row
    {
        const char* what;
        // Plain function pointers are enough because the lambdas capture nothing; both get all
        // they need through their parameter.
        void (*change)(TrianglePipelineDesc&);
        void (*check)(const StandInControl&);
    };
    const Row rows[] = {
        {"the shared triangle", [](TrianglePipelineDesc&) {},
            [](const StandInControl& c) {
                EXPECT_EQ(c.primitive.topology, WGPUPrimitiveTopology_TriangleList);
                // WebGPU accepts a strip index format only for strip topologies, so a triangle
                // list has to leave it undefined.
                EXPECT_EQ(c.primitive.stripIndexFormat, WGPUIndexFormat_Undefined);
                EXPECT_EQ(c.primitive.cullMode, WGPUCullMode_None);
                EXPECT_EQ(c.primitive.frontFace, WGPUFrontFace_CCW);
                // The sense is inverted between the two APIs: the RHI says whether depth is
                // clipped, WebGPU whether it is unclipped. The shared triangle expects 1 here, and
                // the row that sets depthClip to true expects 0.
                EXPECT_EQ(c.primitive.unclippedDepth, 1u);
                EXPECT_FALSE(c.hadDepthStencil);
                EXPECT_EQ(c.sampleCount, 1u);
                EXPECT_EQ(c.targetFormat, WGPUTextureFormat_RGBA8Unorm);
                EXPECT_EQ(c.writeMask, 0xFu);
                EXPECT_EQ(c.vertexBuffers, 1u);
                EXPECT_EQ(c.attribute.format, WGPUVertexFormat_Float32x2);
                EXPECT_EQ(c.stepMode, WGPUVertexStepMode_Vertex);
                EXPECT_STREQ(c.entryPoint, "main");
            }},
        {"strip, culled, clipped", [](TrianglePipelineDesc& p) {
             p.desc.topology = PrimitiveTopology::TriangleStrip;
             p.desc.rasterizer.cullMode = CullMode::Back;
             p.desc.rasterizer.frontFace = FrontFace::Cw;
             p.desc.rasterizer.depthClip = true;
         },
            [](const StandInControl& c) {
                EXPECT_EQ(c.primitive.topology, WGPUPrimitiveTopology_TriangleStrip);
                // With a strip the index format has to be named when the pipeline is made, and the
                // translation is expected to name the 32-bit one.
                EXPECT_EQ(c.primitive.stripIndexFormat, WGPUIndexFormat_Uint32);
                EXPECT_EQ(c.primitive.cullMode, WGPUCullMode_Back);
                EXPECT_EQ(c.primitive.frontFace, WGPUFrontFace_CW);
                EXPECT_EQ(c.primitive.unclippedDepth, 0u);
            }},
        {"vertex format 30, per instance, topology 9", [](TrianglePipelineDesc& p) {
             // The attribute is static because the layout keeps a view of it, and the pipeline is
             // created only after this lambda has returned; a local would be gone by then.
             static const VertexAttribute odd{static_cast<VertexFormat>(30), 0, 0};
             p.vertexLayout.attributes = {&odd, 1};
             p.vertexLayout.stepMode = VertexStepMode::Instance;
             // Raw numbers are cast into the enums to pin down what they turn into: format 30 must
             // arrive as Float32 and topology 9 as a triangle list.
             p.desc.topology = static_cast<PrimitiveTopology>(9);
         },
            [](const StandInControl& c) {
                EXPECT_EQ(c.attribute.format, WGPUVertexFormat_Float32);
                EXPECT_EQ(c.stepMode, WGPUVertexStepMode_Instance);
                EXPECT_EQ(c.primitive.topology, WGPUPrimitiveTopology_TriangleList);
            }},
        {"depth test off, stencil off", [](TrianglePipelineDesc& p) {
             p.desc.hasDepthStencil = true;
             p.desc.depthStencil.format = TextureFormat::Depth24PlusStencil8;
             // WebGPU has no separate switch for the depth test. With depthTest left unset, the
             // Less asked for here must arrive as Always, while the depth write flag and the bias
             // still pass through unchanged.
             p.desc.depthStencil.depthCompare = CompareFunction::Less;
             p.desc.depthStencil.depthWrite = true;
             // With stencil not enabled, the read mask of 0xF0 must arrive as 0. The face
             // operations are still expected as given, because this format does have a stencil
             // part.
             p.desc.depthStencil.stencilReadMask = 0xF0;
             p.desc.depthStencil.stencilFront = {CompareFunction::Equal, StencilOperation::Invert,
                 StencilOperation::IncrementClamp, StencilOperation::DecrementWrap};
             p.desc.depthStencil.depthBias = 3;
         },
            [](const StandInControl& c) {
                // A fatal assertion leaves only this lambda, so a failure here skips the remaining
                // checks of the row, and the loop still destroys the pipeline and goes on to the
                // next row.
                ASSERT_TRUE(c.hadDepthStencil);
                EXPECT_EQ(c.depthStencil.format, WGPUTextureFormat_Depth24PlusStencil8);
                EXPECT_EQ(c.depthStencil.depthCompare, WGPUCompareFunction_Always);
                EXPECT_EQ(c.depthStencil.depthWriteEnabled, WGPUOptionalBool_True);
                EXPECT_EQ(c.depthStencil.stencilReadMask, 0u);
                EXPECT_EQ(c.depthStencil.stencilFront.compare, WGPUCompareFunction_Equal);
                EXPECT_EQ(c.depthStencil.stencilFront.failOp, WGPUStencilOperation_Invert);
                EXPECT_EQ(c.depthStencil.stencilFront.depthFailOp, WGPUStencilOperation_IncrementClamp);
                EXPECT_EQ(c.depthStencil.stencilFront.passOp, WGPUStencilOperation_DecrementWrap);
                EXPECT_EQ(c.depthStencil.depthBias, 3);
            }},
        {"depth test and stencil on", [](TrianglePipelineDesc& p) {
             p.desc.hasDepthStencil = true;
             p.desc.depthStencil.format = TextureFormat::Depth32Float;
             p.desc.depthStencil.depthTest = true;
             // The cast pins the numeric value: 3 must come out as LessEqual now that the depth
             // test is on. Depth write is not set in this row, so it is expected to be False.
             p.desc.depthStencil.depthCompare = static_cast<CompareFunction>(3);
             p.desc.depthStencil.stencilEnable = true;
             // With stencil enabled both masks must come through as given, 0xF0 for reading and
             // 0x0F for writing, in contrast to the row above where the read mask became 0.
             p.desc.depthStencil.stencilReadMask = 0xF0;
             p.desc.depthStencil.stencilWriteMask = 0x0F;
             p.desc.depthStencil.stencilBack.failOp = static_cast<StencilOperation>(12);
         },
            [](const StandInControl& c) {
                EXPECT_EQ(c.depthStencil.depthCompare, WGPUCompareFunction_LessEqual);
                EXPECT_EQ(c.depthStencil.depthWriteEnabled, WGPUOptionalBool_False);
                EXPECT_EQ(c.depthStencil.stencilReadMask, 0xF0u);
                EXPECT_EQ(c.depthStencil.stencilWriteMask, 0x0Fu);
                EXPECT_EQ(c.depthStencil.stencilBack.failOp, WGPUStencilOperation_Keep);
            }},
        {"a depth format without stencil and the default faces", [](TrianglePipelineDesc& p) {
             p.desc.hasDepthStencil = true;
             p.desc.depthStencil.format = TextureFormat::Depth32Float;
             // WebGPU validation refuses stencil work on a format that has no stencil, so Never
             // and Zero must be replaced by the neutral Always and Keep before the library sees
             // them.
             p.desc.depthStencil.stencilFront = {CompareFunction::Never, StencilOperation::Zero, StencilOperation::Keep,
                 StencilOperation::Keep};
         },
            [](const StandInControl& c) {
                EXPECT_EQ(c.depthStencil.stencilFront.compare, WGPUCompareFunction_Always);
                EXPECT_EQ(c.depthStencil.stencilFront.failOp, WGPUStencilOperation_Keep);
                EXPECT_EQ(c.depthStencil.stencilBack.compare, WGPUCompareFunction_Always);
            }},
        {"blend off, mask 0xFF", [](TrianglePipelineDesc& p) {
             // Only the four colour channel bits exist in WebGPU's mask, so the upper half of 0xFF
             // has to be dropped, leaving 0xF.
             p.target.writeMask = static_cast<ColorWriteMask>(0xFF);
             p.desc.multisample.sampleCount = 0;
         },
            [](const StandInControl& c) {
                EXPECT_FALSE(c.targetBlend);
                EXPECT_EQ(c.writeMask, 0xFu);
                EXPECT_EQ(c.sampleCount, 1u) << "the RHI's 0 is one sample";
            }},
        {"blend on", [](TrianglePipelineDesc& p) {
             p.target.blendEnable = true;
             p.target.srcColor = BlendFactor::SrcAlpha;
             p.target.dstColor = BlendFactor::OneMinusSrcAlpha;
             p.target.colorOp = BlendOperation::ReverseSubtract;
             p.target.srcAlpha = BlendFactor::OneMinusConstant;
             // Colour and alpha get different factors and operations so that a mix-up between the
             // two would show. The raw alpha values are pinned as well: factor 13 must arrive as
             // One and operation 5 as Add.
             p.target.dstAlpha = static_cast<BlendFactor>(13);
             p.target.alphaOp = static_cast<BlendOperation>(5);
             p.desc.multisample.sampleCount = 4;
         },
            [](const StandInControl& c) {
                ASSERT_TRUE(c.targetBlend);
                EXPECT_EQ(c.blend.color.srcFactor, WGPUBlendFactor_SrcAlpha);
                EXPECT_EQ(c.blend.color.dstFactor, WGPUBlendFactor_OneMinusSrcAlpha);
                EXPECT_EQ(c.blend.color.operation, WGPUBlendOperation_ReverseSubtract);
                EXPECT_EQ(c.blend.alpha.srcFactor, WGPUBlendFactor_OneMinusConstant);
                EXPECT_EQ(c.blend.alpha.dstFactor, WGPUBlendFactor_One);
                EXPECT_EQ(c.blend.alpha.operation, WGPUBlendOperation_Add);
                EXPECT_EQ(c.sampleCount, 4u);
            }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Built anew for every row, since the change edits the description together with the
        // vertex layout and colour target beside it, and nothing may leak into the next row.
        TrianglePipelineDesc pipeline(layout, module, module);
        row.change(pipeline);
        RenderPipeline* made = nullptr;
        ASSERT_EQ(device->CreateRenderPipeline(pipeline.desc, made), kStatusOk);
        EXPECT_EQ(made->layout, layout);
        EXPECT_EQ(static_cast<WebGpuRenderPipeline*>(made)->PushConstants().group, 0) << "the layout's emulation";
        EXPECT_EQ(static_cast<WebGpuRenderPipeline*>(made)->PushConstants().blockSize, 16u);
        // The control object holds what the latest creation call passed, so the check has to run
        // before another pipeline is made.
        row.check(*control);
        device->DestroyRenderPipeline(made);
    }
}

TEST_F(StandInPipelines, RefusedDescriptionsNeverReachTheLibrary)
{
    using testing_support::TrianglePipelineDesc;
    const struct
    {
        const char* what;
        bool layout, vertex, fragment;
        FillMode fill;
        int status;
    } rows[] = {
        {"no layout, wireframe", false, true, true, FillMode::Wireframe, kStatusInvalidArgument},
        {"no vertex module", true, false, true, FillMode::Solid, kStatusInvalidArgument},
        {"no fragment module", true, true, false, FillMode::Solid, kStatusInvalidArgument},
        {"wireframe", true, true, true, FillMode::Wireframe, kStatusNotSupported},
    };
    for (const auto& row : rows)
    {
        TrianglePipelineDesc pipeline(row.layout ? layout : nullptr, row.vertex ? module : nullptr, row.fragment ? module : nullptr);
        pipeline.desc.rasterizer.fillMode = row.fill;
        // The out pointer starts as a non-null dummy, so finding null afterwards proves that the
        // failing call cleared it rather than left it alone.
        RenderPipeline* made = reinterpret_cast<RenderPipeline*>(1);
        EXPECT_EQ(device->CreateRenderPipeline(pipeline.desc, made), row.status) << row.what;
        EXPECT_EQ(made, nullptr) << row.what;
    }
    // The counter is the real proof of refusal: after four failed calls the library must not have
    // been asked for a render pipeline even once.
    EXPECT_EQ(control->renderPipelines, 0);

    ComputePipelineDesc compute;
    // The compute description is refused twice, first with a layout but no module, then with a
    // module but no layout, and is completed only for the third attempt.
    compute.layout = layout;
    ComputePipeline* pipeline = reinterpret_cast<ComputePipeline*>(1);
    EXPECT_EQ(device->CreateComputePipeline(compute, pipeline), kStatusInvalidArgument);
    compute.layout = nullptr;
    compute.module = module;
    EXPECT_EQ(device->CreateComputePipeline(compute, pipeline), kStatusInvalidArgument);
    EXPECT_EQ(pipeline, nullptr);
    compute.layout = layout;
    compute.entryPoint = u8"main";
    ASSERT_EQ(device->CreateComputePipeline(compute, pipeline), kStatusOk);
    EXPECT_EQ(static_cast<WebGpuComputePipeline*>(pipeline)->PushConstants().group, 0);
    // A count of one after three attempts shows that the two refused ones never got as far as the
    // library.
    EXPECT_EQ(control->computePipelines, 1);
    device->DestroyComputePipeline(pipeline);
}

TEST_F(WebGpuOnTheMachine, TheTriangleAndFillPipelinesAreMade)
{
    ShaderModule* vertex = nullptr;
    ShaderModule* fragment = nullptr;
    ShaderModule* fill = nullptr;
    ASSERT_EQ(device->CreateShaderModule(ShaderModuleDesc{k_triangle_vert, sizeof k_triangle_vert, {}}, vertex), kStatusOk);
    ASSERT_EQ(device->CreateShaderModule(ShaderModuleDesc{k_triangle_frag, sizeof k_triangle_frag, {}}, fragment), kStatusOk);
    ASSERT_EQ(device->CreateShaderModule(ShaderModuleDesc{k_fill_comp, sizeof k_fill_comp, {}}, fill), kStatusOk);
    // triangle.frag samples a texture at t2 and a sampler at s2 of set 0, numbered as the shader
    // system compiles them (102, 302): the layout names them by their own numbers.
    const BindGroupLayoutEntry drawEntries[] = {BindGroupLayoutEntry::SampledTexture(2, ShaderStage::Fragment),
        BindGroupLayoutEntry::Sampler(2, ShaderStage::Fragment)};
    BindGroupLayout* drawGroup = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(BindGroupLayoutDesc{Span<const BindGroupLayoutEntry>(drawEntries, 2), {}}, drawGroup),
        kStatusOk);
    PipelineLayout* empty = nullptr;
    // This layout holds the one draw group and no push constant ranges, which is what the
    // triangle's two shaders need here.
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{Span<BindGroupLayout* const>(&drawGroup, 1), {}, {}}, empty),
        kStatusOk);
    testing_support::TrianglePipelineDesc triangle(empty, vertex, fragment);
    RenderPipeline* render = nullptr;
    // The pipeline checks do not stop the test, so a failure here still lets the compute half run
    // and the clean-up below be reached.
    EXPECT_EQ(device->CreateRenderPipeline(triangle.desc, render), kStatusOk);

    // fill.comp writes a storage buffer at u2 of set 0 (202).
    const BindGroupLayoutEntry storage = BindGroupLayoutEntry::StorageBuffer(2, ShaderStage::Compute, false, 4);
    BindGroupLayout* groupLayout = nullptr;
    ASSERT_EQ(device->CreateBindGroupLayout(BindGroupLayoutDesc{Span<const BindGroupLayoutEntry>(&storage, 1), {}}, groupLayout),
        kStatusOk);
    PipelineLayout* computeLayout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{Span<BindGroupLayout* const>(&groupLayout, 1), {}, {}}, computeLayout),
        kStatusOk);
    ComputePipelineDesc computeDesc;
    computeDesc.layout = computeLayout;
    computeDesc.module = fill;
    computeDesc.entryPoint = u8"main";
    ComputePipeline* compute = nullptr;
    EXPECT_EQ(device->CreateComputePipeline(computeDesc, compute), kStatusOk);

    // Objects go in the reverse order of their making: pipelines before their layouts, layouts
    // before their bind group layouts, and the shader modules last.
    device->DestroyComputePipeline(compute);
    device->DestroyPipelineLayout(computeLayout);
    device->DestroyBindGroupLayout(groupLayout);
    device->DestroyRenderPipeline(render);
    device->DestroyPipelineLayout(empty);
    device->DestroyBindGroupLayout(drawGroup);
    device->DestroyShaderModule(fill);
    device->DestroyShaderModule(fragment);
    device->DestroyShaderModule(vertex);
}

} // namespace
} // namespace foundation::rhi::webgpu
