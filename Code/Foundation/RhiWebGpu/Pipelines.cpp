/*
 * Builds the library's render pipelines, compute pipelines and query sets from the RHI's
 * descriptions. Small converters turn RHI enums into library enums, and each Initialize fills a
 * descriptor on the stack, passes it to the library's create call and keeps the returned handle.
 * The descriptors hold plain pointers into local arrays and strings, so those locals must stay in
 * place until that call. Each Initialize reports a status and leaves the handle null on failure.
 * Each Release gives the handle back and clears it, so a second call does nothing.
 */
#include "Foundation/RhiWebGpu/Pipelines.h"

#include "Foundation/RhiWebGpu/Commands.h"

#include "Foundation/Core/Text/String.h"
#include "Foundation/RhiWebGpu/Resources.h"

namespace foundation::rhi::webgpu {

namespace {

// The valid values 0 to 7 become 1 to 8. Anything larger becomes Always, so the library never
// receives a number outside its enum.
WGPUCompareFunction ToWgpuCompare(CompareFunction compare)
{
    const uint32_t value = static_cast<uint32_t>(compare);
    // The library's functions are the RHI's in the same order, one higher (0 is its "undefined").
    return value > 7 ? WGPUCompareFunction_Always : static_cast<WGPUCompareFunction>(value + 1);
}

// Mapped by name, unlike the converters that add one, so the order of the RHI's enumerators does
// not matter here. Keep and any unknown value take the default branch.
WGPUStencilOperation ToWgpuStencilOperation(StencilOperation operation)
{
    switch (operation)
    {
    case StencilOperation::Zero: return WGPUStencilOperation_Zero;
    case StencilOperation::Replace: return WGPUStencilOperation_Replace;
    case StencilOperation::IncrementClamp: return WGPUStencilOperation_IncrementClamp;
    case StencilOperation::DecrementClamp: return WGPUStencilOperation_DecrementClamp;
    case StencilOperation::Invert: return WGPUStencilOperation_Invert;
    case StencilOperation::IncrementWrap: return WGPUStencilOperation_IncrementWrap;
    case StencilOperation::DecrementWrap: return WGPUStencilOperation_DecrementWrap;
    default: return WGPUStencilOperation_Keep;
    }
}

WGPUStencilFaceState ToWgpuStencilFace(const StencilFaceState& face)
{
    // The initializer is positional: the library's struct takes compare, fail, depth fail, pass,
    // in that order. Swapping two of the operations would still compile.
    return WGPUStencilFaceState{ToWgpuCompare(face.compare), ToWgpuStencilOperation(face.failOp),
        ToWgpuStencilOperation(face.depthFailOp), ToWgpuStencilOperation(face.passOp)};
}

// Both enums must list their values in the library's order, because the conversion only adds one
// to skip its "undefined" 0. Factors 0 to 12 become 1 to 13 and operations 0 to 4 become 1 to 5.
// Out of range, a factor reads as One and an operation as Add.
WGPUBlendComponent ToWgpuBlend(BlendOperation operation, BlendFactor source, BlendFactor destination)
{
    const auto factor = [](BlendFactor value) {
        const uint32_t raw = static_cast<uint32_t>(value);
        return raw > 12 ? WGPUBlendFactor_One : static_cast<WGPUBlendFactor>(raw + 1);
    };
    const uint32_t op = static_cast<uint32_t>(operation);
    return WGPUBlendComponent{op > 4 ? WGPUBlendOperation_Add : static_cast<WGPUBlendOperation>(op + 1), factor(source),
        factor(destination)};
}

// A NUL-terminated copy of an entry point for the library.
core::String EntryPoint(core::StringView name)
{
    return core::String(name);
}

// The view borrows the string's characters and copies nothing. Callers therefore keep the string
// in a named local that lives until the create call; a temporary would leave the view dangling.
WGPUStringView ToWgpuText(const core::String& text)
{
    return WGPUStringView{reinterpret_cast<const char*>(text.CStr()), static_cast<size_t>(text.Size())};
}

} // namespace

// The table is indexed by the enum's value, so its order must follow VertexFormat exactly, and a
// new format needs an entry at the matching place. It has 30 entries: value 18 gives Float32 and
// 20 gives Float32x3, while 30 and above fall back to Float32.
WGPUVertexFormat ToWgpuVertexFormat(VertexFormat format) noexcept
{
    static constexpr WGPUVertexFormat kFormats[] = {WGPUVertexFormat_Uint8x2, WGPUVertexFormat_Uint8x4,
        WGPUVertexFormat_Sint8x2, WGPUVertexFormat_Sint8x4, WGPUVertexFormat_Unorm8x2, WGPUVertexFormat_Unorm8x4,
        WGPUVertexFormat_Snorm8x2, WGPUVertexFormat_Snorm8x4, WGPUVertexFormat_Uint16x2, WGPUVertexFormat_Uint16x4,
        WGPUVertexFormat_Sint16x2, WGPUVertexFormat_Sint16x4, WGPUVertexFormat_Unorm16x2, WGPUVertexFormat_Unorm16x4,
        WGPUVertexFormat_Snorm16x2, WGPUVertexFormat_Snorm16x4, WGPUVertexFormat_Float16x2, WGPUVertexFormat_Float16x4,
        WGPUVertexFormat_Float32, WGPUVertexFormat_Float32x2, WGPUVertexFormat_Float32x3, WGPUVertexFormat_Float32x4,
        WGPUVertexFormat_Uint32, WGPUVertexFormat_Uint32x2, WGPUVertexFormat_Uint32x3, WGPUVertexFormat_Uint32x4,
        WGPUVertexFormat_Sint32, WGPUVertexFormat_Sint32x2, WGPUVertexFormat_Sint32x3, WGPUVertexFormat_Sint32x4};
    const uint32_t value = static_cast<uint32_t>(format);
    return value < sizeof kFormats / sizeof kFormats[0] ? kFormats[value] : WGPUVertexFormat_Float32;
}

// ---- render pipeline --------------------------------------------------------------------------

int WebGpuRenderPipeline::Initialize(const WebGpuApi* api, WGPUDevice device, const RenderPipelineDesc& desc)
{
    m_api = api;
    if (desc.layout == nullptr || desc.vertex.module == nullptr)
        return kStatusInvalidArgument;
    if (desc.rasterizer.fillMode == FillMode::Wireframe)
        return kStatusNotSupported;
    // A fragment stage is optional, but one that is announced must bring a module, since it is
    // dereferenced further down.
    if (desc.hasFragment && desc.fragment.module == nullptr)
        return kStatusInvalidArgument;
    layout = desc.layout;
    const WebGpuPipelineLayout* pipelineLayout = static_cast<const WebGpuPipelineLayout*>(desc.layout);
    // The pipeline keeps its own copy of the layout's push constant data, which PushConstants()
    // hands out later without going back to the layout.
    m_pushConstants = pipelineLayout->EmulationInfo();

    // Value-initialized, so every field not set below stays null or zero, including the fragment
    // and depth-stencil pointers that mark those parts as absent.
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.layout = pipelineLayout->Handle();

    const core::String vertexEntry = EntryPoint(desc.vertex.entryPoint);
    core::Array<WGPUVertexBufferLayout> buffers;
    core::Array<WGPUVertexAttribute> attributes;
    // The attributes of all buffers share one array, so they are counted first and reserved at
    // once. Growing the array during the loop could move it and break the pointers already stored
    // in earlier buffer layouts.
    uint64_t attributeCount = 0;
    for (const VertexBufferLayout& buffer : desc.vertexBuffers)
        attributeCount += buffer.attributes.Size();
    attributes.Reserve(attributeCount); // the buffer layouts point into it
    for (const VertexBufferLayout& buffer : desc.vertexBuffers)
    {
        // Marks where this buffer's slice of the shared array begins. With buffers of 3 and 2
        // attributes, the first slice starts at 0 with count 3 and the second at 3 with count 2.
        const uint64_t first = attributes.Size();
        for (const VertexAttribute& attribute : buffer.attributes)
            attributes.PushBack(WGPUVertexAttribute{nullptr, ToWgpuVertexFormat(attribute.format), attribute.offset,
                attribute.shaderLocation});
        WGPUVertexBufferLayout out{};
        out.stepMode = buffer.stepMode == VertexStepMode::Instance ? WGPUVertexStepMode_Instance : WGPUVertexStepMode_Vertex;
        out.arrayStride = buffer.arrayStride;
        out.attributeCount = static_cast<size_t>(attributes.Size() - first);
        out.attributes = out.attributeCount > 0 ? attributes.Data() + first : nullptr;
        buffers.PushBack(out);
    }
    // PushBack reports no failure itself, so a size short of the expected one is how a failed
    // allocation shows. This must come before the arrays are handed to the descriptor.
    if (attributes.Size() != attributeCount || buffers.Size() != desc.vertexBuffers.Size())
        return kStatusOutOfMemory;
    descriptor.vertex.module = static_cast<WebGpuShaderModule*>(desc.vertex.module)->Handle();
    descriptor.vertex.entryPoint = ToWgpuText(vertexEntry);
    descriptor.vertex.bufferCount = static_cast<size_t>(buffers.Size());
    descriptor.vertex.buffers = buffers.IsEmpty() ? nullptr : buffers.Data();

    const uint32_t topology = static_cast<uint32_t>(desc.topology);
    // Same shift by one as the compare functions: topology 3 becomes 4, the library's
    // TriangleList, which is also the fallback for values above 4.
    descriptor.primitive.topology =
        topology > 4 ? WGPUPrimitiveTopology_TriangleList : static_cast<WGPUPrimitiveTopology>(topology + 1);
    // WebGPU wants a strip index format for indexed strip draws, because it fixes the restart
    // value, and demands Undefined for list topologies.
    descriptor.primitive.stripIndexFormat =
        desc.topology == PrimitiveTopology::LineStrip || desc.topology == PrimitiveTopology::TriangleStrip
        ? WGPUIndexFormat_Uint32
        : WGPUIndexFormat_Undefined;
    descriptor.primitive.frontFace = desc.rasterizer.frontFace == FrontFace::Ccw ? WGPUFrontFace_CCW : WGPUFrontFace_CW;
    descriptor.primitive.cullMode = desc.rasterizer.cullMode == CullMode::Front ? WGPUCullMode_Front
                                    : desc.rasterizer.cullMode == CullMode::Back ? WGPUCullMode_Back
                                                                                 : WGPUCullMode_None;
    // The two flags have opposite senses: clipping switched off in the RHI means unclipped depth
    // in the library.
    descriptor.primitive.unclippedDepth = desc.rasterizer.depthClip ? 0 : 1;

    // Declared outside the branch because the descriptor points to it until the pipeline is
    // created.
    WGPUDepthStencilState depthStencil{};
    if (desc.hasDepthStencil)
    {
        const DepthStencilState& in = desc.depthStencil;
        depthStencil.format = ToWgpuTextureFormat(in.format);
        depthStencil.depthWriteEnabled = in.depthWrite ? WGPUOptionalBool_True : WGPUOptionalBool_False;
        // WebGPU has no switch for the depth test, so a disabled test becomes a comparison that
        // always passes. Depth writes are set separately from it.
        depthStencil.depthCompare = in.depthTest ? ToWgpuCompare(in.depthCompare) : WGPUCompareFunction_Always;
        depthStencil.stencilReadMask = in.stencilEnable ? in.stencilReadMask : 0;
        depthStencil.stencilWriteMask = in.stencilEnable ? in.stencilWriteMask : 0;
        // The RHI's default face compares with Never; the library refuses any face but its own
        // default (Always, Keep) on a format without stencil.
        if (HasStencil(in.format))
        {
            depthStencil.stencilFront = ToWgpuStencilFace(in.stencilFront);
            depthStencil.stencilBack = ToWgpuStencilFace(in.stencilBack);
        }
        else
        {
            const WGPUStencilFaceState unused{WGPUCompareFunction_Always, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
                WGPUStencilOperation_Keep};
            depthStencil.stencilFront = unused;
            depthStencil.stencilBack = unused;
        }
        depthStencil.depthBias = in.depthBias;
        depthStencil.depthBiasSlopeScale = in.depthBiasSlopeScale;
        depthStencil.depthBiasClamp = in.depthBiasClamp;
        descriptor.depthStencil = &depthStencil;
    }
    // The RHI reads a count that is not a power of two up to 64 as 1 (its default is 0).
    const uint32_t count = desc.multisample.sampleCount;
    // A power of two shares no bits with the number below it: 4 & 3 is 0, so 4 stays, while 6 & 5
    // is 4, so 6 becomes 1. Zero needs its own check because it would pass the bit test.
    descriptor.multisample.count = count != 0 && count <= 64 && (count & (count - 1)) == 0 ? count : 1;
    descriptor.multisample.mask = desc.multisample.sampleMask;
    descriptor.multisample.alphaToCoverageEnabled = desc.multisample.alphaToCoverage ? 1 : 0;

    const core::String fragmentEntry = EntryPoint(desc.fragment.entryPoint);
    core::Array<WGPUColorTargetState> targets;
    core::Array<WGPUBlendState> blends;
    WGPUFragmentState fragment{};
    // Without a fragment stage the color targets are not read and descriptor.fragment stays null,
    // which gives a pipeline that writes no color.
    if (desc.hasFragment)
    {
        blends.Reserve(desc.colorTargets.Size()); // the targets point into it
        for (const ColorTargetState& in : desc.colorTargets)
        {
            WGPUColorTargetState out{};
            out.format = ToWgpuTextureFormat(in.format);
            // Only the low four bits, one for each color channel, mean anything to the library.
            out.writeMask = static_cast<WGPUColorWriteMask>(static_cast<uint32_t>(in.writeMask) & 0xFu);
            // A target without blending keeps a null blend pointer, which makes the shader's
            // output replace the stored color.
            if (in.blendEnable)
            {
                blends.PushBack(WGPUBlendState{ToWgpuBlend(in.colorOp, in.srcColor, in.dstColor),
                    ToWgpuBlend(in.alphaOp, in.srcAlpha, in.dstAlpha)});
                out.blend = &blends.Back();
            }
            targets.PushBack(out);
        }
        if (targets.Size() != desc.colorTargets.Size())
            return kStatusOutOfMemory;
        fragment.module = static_cast<WebGpuShaderModule*>(desc.fragment.module)->Handle();
        fragment.entryPoint = ToWgpuText(fragmentEntry);
        fragment.targetCount = static_cast<size_t>(targets.Size());
        fragment.targets = targets.IsEmpty() ? nullptr : targets.Data();
        descriptor.fragment = &fragment;
    }
    // The last use of the descriptor. The entry point strings, arrays and nested structs above are
    // only needed up to here.
    m_pipeline = m_api->wgpuDeviceCreateRenderPipeline(device, &descriptor);
    return m_pipeline != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuRenderPipeline::Release() noexcept
{
    if (m_pipeline != nullptr)
        m_api->wgpuRenderPipelineRelease(m_pipeline);
    m_pipeline = nullptr;
}

// ---- compute pipeline -------------------------------------------------------------------------

int WebGpuComputePipeline::Initialize(const WebGpuApi* api, WGPUDevice device, const ComputePipelineDesc& desc)
{
    m_api = api;
    if (desc.layout == nullptr || desc.module == nullptr)
        return kStatusInvalidArgument;
    layout = desc.layout;
    const WebGpuPipelineLayout* pipelineLayout = static_cast<const WebGpuPipelineLayout*>(desc.layout);
    m_pushConstants = pipelineLayout->EmulationInfo();
    // A named local, because the descriptor's entry point is a view into it that must hold until
    // the create call.
    const core::String entry = EntryPoint(desc.entryPoint);
    WGPUComputePipelineDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.layout = pipelineLayout->Handle();
    descriptor.compute.module = static_cast<WebGpuShaderModule*>(desc.module)->Handle();
    descriptor.compute.entryPoint = ToWgpuText(entry);
    m_pipeline = m_api->wgpuDeviceCreateComputePipeline(device, &descriptor);
    return m_pipeline != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuComputePipeline::Release() noexcept
{
    if (m_pipeline != nullptr)
        m_api->wgpuComputePipelineRelease(m_pipeline);
    m_pipeline = nullptr;
}

int WebGpuQuerySet::Initialize(const WebGpuApi* api, WGPUDevice device, const QuerySetDesc& desc)
{
    m_type = desc.type;
    m_count = desc.count;
    m_api = api;
    WGPUQuerySetDescriptor descriptor{};
    // An unsupported type returns before a set is created, so the handle stays null and Release
    // has nothing to free. Type and count are already stored by then.
    switch (desc.type)
    {
    case QueryType::Timestamp: descriptor.type = WGPUQueryType_Timestamp; break;
    case QueryType::Occlusion: descriptor.type = WGPUQueryType_Occlusion; break;
    default: return kStatusNotSupported;
    }
    descriptor.count = desc.count;
    descriptor.label = ToWgpuLabel(desc.label);
    m_set = m_api->wgpuDeviceCreateQuerySet(device, &descriptor);
    return m_set != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuQuerySet::Release() noexcept
{
    if (m_set != nullptr)
        m_api->wgpuQuerySetRelease(m_set);
    m_set = nullptr;
}

} // namespace foundation::rhi::webgpu
