/*
 * Draws one texture over another with a full-screen triangle in a render pass of its own, and
 * keeps the library objects this takes. Blit asks PipelineForFormat for the pipeline of the
 * destination's format; a miss there runs EnsureCommon for the shared shader module, sampler and
 * layouts, then builds and stores the pipeline. The bind group lives for one blit, while the rest
 * stays until Release. Initialize must come before the first blit, because every library call goes
 * through the pointers it stores.
 */
#include "Foundation/RhiWebGpu/BlitHelper.h"

#include "Foundation/RhiWebGpu/Resources.h"

#include <cstring>

namespace foundation::rhi::webgpu {

// Indices 0, 1 and 2 give uv (0,0), (2,0) and (0,2), so the corners land at (-1,-1), (3,-1) and
// (-1,3): one triangle that covers the whole -1..1 square, with the excess clipped. The v
// coordinate is flipped because clip space has y pointing up while texture rows run down.
const char kBlitWgsl[] = R"(@group(0) @binding(0) var sourceTexture : texture_2d<f32>;
@group(0) @binding(1) var sourceSampler : sampler;

struct VertexOutput {
    @builtin(position) position : vec4<f32>,
    @location(0) uv : vec2<f32>,
};

@vertex
fn vertexMain(@builtin(vertex_index) index : u32) -> VertexOutput {
    let uv = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
    var output : VertexOutput;
    output.position = vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
    output.uv = vec2<f32>(uv.x, 1.0 - uv.y);
    return output;
}

@fragment
fn fragmentMain(input : VertexOutput) -> @location(0) vec4<f32> {
    return textureSampleLevel(sourceTexture, sourceSampler, input.uv, 0.0);
}
)";

namespace {

// The view borrows the characters, so the text must outlive the library call that reads it; the
// callers here pass literals.
WGPUStringView Text(const char* text)
{
    return WGPUStringView{text, std::strlen(text)};
}

} // namespace

bool IsBlitSampleable(TextureFormat format, bool float32Filterable) noexcept
{
    switch (format)
    {
    case TextureFormat::R8Unorm:
    case TextureFormat::RG8Unorm:
    case TextureFormat::RGBA8Unorm:
    case TextureFormat::RGBA8UnormSrgb:
    case TextureFormat::BGRA8Unorm:
    case TextureFormat::BGRA8UnormSrgb:
    case TextureFormat::RGB10A2Unorm:
    case TextureFormat::R16Float:
    case TextureFormat::RG16Float:
    case TextureFormat::RGBA16Float: return true;
    case TextureFormat::R32Float:
    case TextureFormat::RG32Float:
    case TextureFormat::RGBA32Float: return float32Filterable;
    // A format not listed is refused, so a new one has to be added above before it can be scaled.
    default: return false;
    }
}

bool IsBlitTarget(TextureFormat format, bool float32Filterable) noexcept
{
    // The 32-bit float formats are named again because the first test says false for them when
    // filtering was not granted.
    return IsBlitSampleable(format, float32Filterable) || format == TextureFormat::R32Float ||
        format == TextureFormat::RG32Float || format == TextureFormat::RGBA32Float;
}

void WebGpuBlitHelper::Initialize(const WebGpuApi* api, WGPUDevice device) noexcept
{
    // Creates nothing and drops nothing: objects made for an earlier device stay until Release.
    m_api = api;
    m_device = device;
}

void WebGpuBlitHelper::EnsureCommon()
{
    // Each object has its own null test, so a call after a partial failure makes just what is
    // still missing.
    if (m_module == nullptr)
    {
        WGPUShaderSourceWGSL source{};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        // The size less 1 leaves out the literal's terminating zero.
        source.code = WGPUStringView{kBlitWgsl, sizeof kBlitWgsl - 1};
        WGPUShaderModuleDescriptor descriptor{};
        descriptor.nextInChain = &source.chain;
        descriptor.label = Text("blit");
        m_module = m_api->wgpuDeviceCreateShaderModule(m_device, &descriptor);
    }
    if (m_sampler == nullptr)
    {
        WGPUSamplerDescriptor descriptor{};
        descriptor.label = NoWgpuLabel();
        descriptor.minFilter = WGPUFilterMode_Linear;
        descriptor.magFilter = WGPUFilterMode_Linear;
        descriptor.lodMinClamp = 0.0f;
        descriptor.lodMaxClamp = 32.0f;
        // WebGPU requires at least 1 here, and the zeroed descriptor would hold 0.
        descriptor.maxAnisotropy = 1;
        m_sampler = m_api->wgpuDeviceCreateSampler(m_device, &descriptor);
    }
    if (m_bindGroupLayout == nullptr)
    {
        // These two entries must agree with the bindings in kBlitWgsl and with the bind group made
        // in Blit. Float together with Filtering is what limits the source formats to those of
        // IsBlitSampleable.
        WGPUBindGroupLayoutEntry entries[2]{};
        entries[0].binding = 0;
        entries[0].visibility = WGPUShaderStage_Fragment;
        entries[0].texture.sampleType = WGPUTextureSampleType_Float;
        entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
        entries[1].binding = 1;
        entries[1].visibility = WGPUShaderStage_Fragment;
        entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
        WGPUBindGroupLayoutDescriptor descriptor{};
        descriptor.label = NoWgpuLabel();
        descriptor.entryCount = 2;
        descriptor.entries = entries;
        m_bindGroupLayout = m_api->wgpuDeviceCreateBindGroupLayout(m_device, &descriptor);
    }
    if (m_pipelineLayout == nullptr && m_bindGroupLayout != nullptr)
    {
        WGPUPipelineLayoutDescriptor descriptor{};
        descriptor.label = NoWgpuLabel();
        descriptor.bindGroupLayoutCount = 1;
        descriptor.bindGroupLayouts = &m_bindGroupLayout;
        m_pipelineLayout = m_api->wgpuDeviceCreatePipelineLayout(m_device, &descriptor);
    }
}

WGPURenderPipeline WebGpuBlitHelper::PipelineForFormat(WGPUTextureFormat format)
{
    if (format == WGPUTextureFormat_Undefined)
        return nullptr;
    // A linear search suffices, since the list holds one entry per destination format. Failures
    // are not stored, so the next call for that format tries again.
    for (const FormatPipeline& entry : m_pipelines)
    {
        if (entry.format == format)
            return entry.pipeline;
    }
    EnsureCommon();
    if (m_module == nullptr || m_pipelineLayout == nullptr)
        return nullptr;
    // Blending stays unset, so the sampled colour replaces what the destination held.
    WGPUColorTargetState target{};
    target.format = format;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = m_module;
    fragment.entryPoint = Text("fragmentMain");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = Text("blit");
    descriptor.layout = m_pipelineLayout;
    descriptor.vertex.module = m_module;
    descriptor.vertex.entryPoint = Text("vertexMain");
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    // One sample per pixel: the destination view must not be multisampled.
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFFu;
    descriptor.fragment = &fragment;
    WGPURenderPipeline pipeline = m_api->wgpuDeviceCreateRenderPipeline(m_device, &descriptor);
    if (pipeline == nullptr)
        return nullptr;
    // A push that found no room shows only as an unchanged size.
    const uint64_t before = m_pipelines.Size();
    m_pipelines.PushBack(FormatPipeline{format, pipeline});
    if (m_pipelines.Size() == before)
    {
        // No room to keep it: it would be made again for every blit, and never released.
        m_api->wgpuRenderPipelineRelease(pipeline);
        return nullptr;
    }
    return pipeline;
}

bool WebGpuBlitHelper::Blit(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView destination,
    WGPUTextureFormat format)
{
    // This has to come first: on first use it creates the sampler and bind group layout that are
    // read below.
    WGPURenderPipeline pipeline = PipelineForFormat(format);
    if (pipeline == nullptr || encoder == nullptr)
        return false;
    WGPUBindGroupEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].textureView = source;
    entries[1].binding = 1;
    entries[1].sampler = m_sampler;
    WGPUBindGroupDescriptor groupDescriptor{};
    groupDescriptor.label = NoWgpuLabel();
    groupDescriptor.layout = m_bindGroupLayout;
    groupDescriptor.entryCount = 2;
    groupDescriptor.entries = entries;
    WGPUBindGroup group = m_api->wgpuDeviceCreateBindGroup(m_device, &groupDescriptor);
    if (group == nullptr)
        return false;

    WGPURenderPassColorAttachment attachment{};
    attachment.view = destination;
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    // The triangle covers every pixel, so the old contents need not be loaded.
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = WGPUColor{0.0, 0.0, 0.0, 0.0};
    WGPURenderPassDescriptor passDescriptor{};
    passDescriptor.label = NoWgpuLabel();
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &attachment;
    WGPURenderPassEncoder pass = m_api->wgpuCommandEncoderBeginRenderPass(encoder, &passDescriptor);
    if (pass != nullptr)
    {
        m_api->wgpuRenderPassEncoderSetPipeline(pass, pipeline);
        m_api->wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
        // Three vertices and no vertex buffer; the shader works from the index alone.
        m_api->wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
        m_api->wgpuRenderPassEncoderEnd(pass);
        m_api->wgpuRenderPassEncoderRelease(pass);
    }
    // The recorded pass holds its own reference to the group, so ours can go before the commands
    // are submitted.
    m_api->wgpuBindGroupRelease(group);
    return pass != nullptr;
}

void WebGpuBlitHelper::Release() noexcept
{
    // Without Initialize there is no function table to call, and nothing was made.
    if (m_api == nullptr)
        return;
    for (FormatPipeline& entry : m_pipelines)
    {
        if (entry.pipeline != nullptr)
            m_api->wgpuRenderPipelineRelease(entry.pipeline);
    }
    m_pipelines.Destroy();
    if (m_pipelineLayout != nullptr)
        m_api->wgpuPipelineLayoutRelease(m_pipelineLayout);
    if (m_bindGroupLayout != nullptr)
        m_api->wgpuBindGroupLayoutRelease(m_bindGroupLayout);
    if (m_sampler != nullptr)
        m_api->wgpuSamplerRelease(m_sampler);
    if (m_module != nullptr)
        m_api->wgpuShaderModuleRelease(m_module);
    // EnsureCommon tests these for null, so clearing them makes it build new objects on the next
    // blit. The api and device pointers stay, so no second Initialize is needed.
    m_pipelineLayout = nullptr;
    m_bindGroupLayout = nullptr;
    m_sampler = nullptr;
    m_module = nullptr;
}

} // namespace foundation::rhi::webgpu
