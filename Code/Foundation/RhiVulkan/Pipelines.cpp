/*
 * Turns the RHI's layout, cache and pipeline descriptions into Vulkan objects and destroys them
 * again. Plain converters map RHI enums to Vulkan values and give out-of-range input a fixed
 * fallback. VkGraphicsStates gathers the fixed-function state in one object, and its apply() hooks
 * that state into a create info by pointer, so the object must outlive the creation call. The
 * pipeline init methods keep the layout they were built with, which later yields the handle for
 * binding. A failed creation leaves a null handle, which the matching cleanup skips.
 */
#include "Foundation/RhiVulkan/Pipelines.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Resources.h"

#include <algorithm>

namespace foundation::rhi::vulkan {

// The enum's numeric value is the table index, so the table must stay in the order of
// VertexFormat. Value 18, for example, gives VK_FORMAT_R32_SFLOAT.
VkFormat toVkVertexFormat(VertexFormat format)
{
    static constexpr VkFormat kFormats[] = {
        VK_FORMAT_R8G8_UINT,          VK_FORMAT_R8G8B8A8_UINT,       VK_FORMAT_R8G8_SINT,
        VK_FORMAT_R8G8B8A8_SINT,      VK_FORMAT_R8G8_UNORM,          VK_FORMAT_R8G8B8A8_UNORM,
        VK_FORMAT_R8G8_SNORM,         VK_FORMAT_R8G8B8A8_SNORM,      VK_FORMAT_R16G16_UINT,
        VK_FORMAT_R16G16B16A16_UINT,  VK_FORMAT_R16G16_SINT,         VK_FORMAT_R16G16B16A16_SINT,
        VK_FORMAT_R16G16_UNORM,       VK_FORMAT_R16G16B16A16_UNORM,  VK_FORMAT_R16G16_SNORM,
        VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16_SFLOAT,       VK_FORMAT_R16G16B16A16_SFLOAT,
        VK_FORMAT_R32_SFLOAT,         VK_FORMAT_R32G32_SFLOAT,       VK_FORMAT_R32G32B32_SFLOAT,
        VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_UINT,           VK_FORMAT_R32G32_UINT,
        VK_FORMAT_R32G32B32_UINT,     VK_FORMAT_R32G32B32A32_UINT,   VK_FORMAT_R32_SINT,
        VK_FORMAT_R32G32_SINT,        VK_FORMAT_R32G32B32_SINT,      VK_FORMAT_R32G32B32A32_SINT,
    };
    const uint32_t v = uint32_t(format);
    // The bound must equal the number of table entries. The cast to unsigned turns a negative
    // value into a large one, so it also ends as VK_FORMAT_UNDEFINED.
    return v < 30 ? kFormats[v] : VK_FORMAT_UNDEFINED;
}

// Indexed by the enum's value like the vertex formats: 4 gives VK_BLEND_FACTOR_SRC_ALPHA, and 13
// or more falls back to zero. A new factor needs both a table entry and a higher bound.
VkBlendFactor toVkBlendFactor(BlendFactor factor)
{
    static constexpr VkBlendFactor kFactors[] = {
        VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    };
    const uint32_t v = uint32_t(factor);
    return v < 13 ? kFactors[v] : VK_BLEND_FACTOR_ZERO;
}

VkBlendOp toVkBlendOp(BlendOperation op)
{
    switch (op)
    {
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
    // Takes addition itself as well as any value the cases above do not name.
    default: return VK_BLEND_OP_ADD;
    }
}

// Casts the value straight through up to 7, VK_STENCIL_OP_DECREMENT_AND_WRAP, the last core
// stencil operation. Anything above leaves the stencil value unchanged.
VkStencilOp toVkStencilOp(StencilOperation op)
{
    const uint32_t v = uint32_t(op);
    // The RHI numbering is Vulkan's own.
    return v <= 7 ? VkStencilOp(v) : VK_STENCIL_OP_KEEP;
}

// ---- Layouts and caches ---------------------------------------------------------------------------

int VkPipelineLayoutImpl::init(VkDevice device, const PipelineLayoutDesc& desc)
{
    // A layout's position in the list becomes its descriptor set number in the shaders, so the
    // order must be kept.
    core::Array<VkDescriptorSetLayout> sets;
    for (BindGroupLayout* layout : desc.bindGroupLayouts)
    {
        // Rejected before any Vulkan object exists, so this early return has nothing to release.
        if (!layout)
            return kStatusInvalidArgument;
        sets.PushBack(static_cast<VkBindGroupLayoutImpl*>(layout)->handle());
    }
    core::Array<VkPushConstantRange> ranges;
    for (const PushConstantRange& r : desc.pushConstantRanges)
        ranges.PushBack({toVkShaderStages(r.stages), r.offset, r.size});
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = uint32_t(sets.Size());
    info.pSetLayouts = sets.Data();
    info.pushConstantRangeCount = uint32_t(ranges.Size());
    info.pPushConstantRanges = ranges.Data();
    if (vkCreatePipelineLayout(device, &info, nullptr, &m_layout) != VK_SUCCESS)
    {
        // Vulkan's output is not relied on after a failure; the null handle makes cleanup skip the
        // destroy call.
        m_layout = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

// Resetting the handle makes a repeated call do nothing. Vulkan needs the same device here that
// created the layout.
void VkPipelineLayoutImpl::cleanup(VkDevice device)
{
    if (m_layout)
        vkDestroyPipelineLayout(device, m_layout, nullptr);
    m_layout = VK_NULL_HANDLE;
}

int VkPipelineCacheImpl::init(VkDevice device, const PipelineCacheDesc& desc)
{
    // Kept because GetDataSize and GetData receive no device of their own.
    m_device = device;
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    // Both a size and a pointer are needed; with either one missing the cache starts empty instead
    // of failing.
    if (desc.initialDataSize != 0 && desc.initialData)
    {
        info.initialDataSize = desc.initialDataSize;
        info.pInitialData = desc.initialData;
    }
    if (vkCreatePipelineCache(device, &info, nullptr, &m_cache) != VK_SUCCESS)
    {
        m_cache = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

void VkPipelineCacheImpl::cleanup(VkDevice device)
{
    if (m_cache)
        vkDestroyPipelineCache(device, m_cache, nullptr);
    m_cache = VK_NULL_HANDLE;
}

// With a null data pointer Vulkan only reports the number of bytes it would write. A failed query
// reads as 0.
uint64_t VkPipelineCacheImpl::GetDataSize()
{
    size_t size = 0;
    return vkGetPipelineCacheData(m_device, m_cache, &size, nullptr) == VK_SUCCESS ? size : 0;
}

// The size goes in as the capacity of `out`. A buffer that is too small makes Vulkan return
// VK_INCOMPLETE, which is not VK_SUCCESS and so counts as a failure here, though part of the data
// may have been written. The cache can grow as pipelines are created, so a size from GetDataSize
// may be outdated by then.
int VkPipelineCacheImpl::GetData(Span<uint8_t> out)
{
    size_t size = out.Size();
    return vkGetPipelineCacheData(m_device, m_cache, &size, out.Data()) == VK_SUCCESS ? kStatusOk
                                                                                       : kStatusBackendFailure;
}

// ---- Pipelines ------------------------------------------------------------------------------------

VkPipelineLayout vkLayoutOf(PipelineLayout* layout)
{
    return layout ? static_cast<VkPipelineLayoutImpl*>(layout)->handle() : VK_NULL_HANDLE;
}

// Gives 0 for no layout, the same value with which the pass encoders' m_boundLayout starts.
uint64_t layoutSerialOf(PipelineLayout* layout)
{
    return layout ? static_cast<VkPipelineLayoutImpl*>(layout)->serial() : 0;
}

// Vulkan accepts a null cache and then creates the pipeline without one.
VkPipelineCache vkCacheOf(PipelineCache* cache)
{
    return cache ? static_cast<VkPipelineCacheImpl*>(cache)->handle() : VK_NULL_HANDLE;
}

namespace {

// The operations and the comparison come from the face, but both faces share the read and write
// masks of the whole depth-stencil state. The reference value stays 0 here.
VkStencilOpState StencilFace(const StencilFaceState& s, const DepthStencilState& ds)
{
    VkStencilOpState state{};
    state.failOp = toVkStencilOp(s.failOp);
    state.passOp = toVkStencilOp(s.passOp);
    state.depthFailOp = toVkStencilOp(s.depthFailOp);
    state.compareOp = toVkCompareOp(s.compare);
    state.compareMask = ds.stencilReadMask;
    state.writeMask = ds.stencilWriteMask;
    return state;
}

} // namespace

// ---- Fixed-function state ------------------------------------------------------------------------

VkGraphicsStates::VkGraphicsStates(const RasterizerState& r, bool hasDepthStencil, const DepthStencilState& ds,
                                   const MultisampleState& ms, Span<const ColorTargetState> colorTargets)
    : m_hasDepthStencil(hasDepthStencil)
{
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    // The two flags are opposites: in Vulkan, enabling depth clamp turns off clipping against the
    // near and far planes. Clamping needs the device's depthClamp feature.
    raster.depthClampEnable = r.depthClip ? VK_FALSE : VK_TRUE;
    // Any mode other than Solid becomes lines, which needs the device's fillModeNonSolid feature.
    raster.polygonMode = r.fillMode != FillMode::Solid ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    raster.cullMode = r.cullMode == CullMode::Front  ? VK_CULL_MODE_FRONT_BIT
                      : r.cullMode == CullMode::Back ? VK_CULL_MODE_BACK_BIT
                                                     : VK_CULL_MODE_NONE;
    raster.frontFace = r.frontFace != FrontFace::Ccw ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // Vulkan demands exactly 1.0 unless the wideLines feature is enabled, so this cannot be left
    // at 0.
    raster.lineWidth = 1.0f;
    // A constant or a slope bias turns the feature on; a clamp alone does not, as it would have
    // nothing to limit. A depthBias of 2 with slope 0 gives a constant factor of 2.0.
    if (hasDepthStencil && (ds.depthBias != 0 || !(ds.depthBiasSlopeScale == 0.0f)))
    {
        raster.depthBiasEnable = VK_TRUE;
        raster.depthBiasConstantFactor = float(ds.depthBias);
        raster.depthBiasClamp = ds.depthBiasClamp;
        raster.depthBiasSlopeFactor = ds.depthBiasSlopeScale;
    }

    // Vulkan reads one mask word per 32 samples; 64 samples read two. The RHI's one word covers
    // samples 0 to 31 and is repeated for samples 32 to 63.
    sampleMask[0] = ms.sampleMask;
    sampleMask[1] = ms.sampleMask;
    // Counts that are not listed, such as 0 or 3, fall back to one sample.
    switch (ms.sampleCount)
    {
    case 2: multisample.rasterizationSamples = VK_SAMPLE_COUNT_2_BIT; break;
    case 4: multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT; break;
    case 8: multisample.rasterizationSamples = VK_SAMPLE_COUNT_8_BIT; break;
    case 16: multisample.rasterizationSamples = VK_SAMPLE_COUNT_16_BIT; break;
    case 32: multisample.rasterizationSamples = VK_SAMPLE_COUNT_32_BIT; break;
    case 64: multisample.rasterizationSamples = VK_SAMPLE_COUNT_64_BIT; break;
    default: multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT; break;
    }
    // Points into this object, so the object must stay in place until the pipeline has been
    // created.
    multisample.pSampleMask = sampleMask;
    multisample.alphaToCoverageEnable = ms.alphaToCoverage ? VK_TRUE : VK_FALSE;

    for (const ColorTargetState& t : colorTargets)
    {
        VkPipelineColorBlendAttachmentState b{};
        // Keeps the four channel bits red 1, green 2, blue 4 and alpha 8; a mask of 31 becomes 15.
        b.colorWriteMask = uint32_t(t.writeMask) & 15u;
        if (t.blendEnable)
        {
            b.blendEnable = VK_TRUE;
            b.srcColorBlendFactor = toVkBlendFactor(t.srcColor);
            b.dstColorBlendFactor = toVkBlendFactor(t.dstColor);
            b.colorBlendOp = toVkBlendOp(t.colorOp);
            b.srcAlphaBlendFactor = toVkBlendFactor(t.srcAlpha);
            b.dstAlphaBlendFactor = toVkBlendFactor(t.dstAlpha);
            b.alphaBlendOp = toVkBlendOp(t.alphaOp);
        }
        // Blend state and format are pushed together so that both arrays keep the same index for a
        // target.
        m_blends.PushBack(b);
        m_colorFormats.PushBack(toVkFormat(t.format));
    }
    // The array pointers are taken after the loop because growing an array may move its storage.
    blend.attachmentCount = uint32_t(m_blends.Size());
    blend.pAttachments = m_blends.Data();

    rendering.colorAttachmentCount = uint32_t(m_colorFormats.Size());
    rendering.pColorAttachmentFormats = m_colorFormats.Data();
    if (hasDepthStencil)
    {
        depth.depthTestEnable = ds.depthTest ? VK_TRUE : VK_FALSE;
        depth.depthWriteEnable = ds.depthWrite ? VK_TRUE : VK_FALSE;
        depth.depthCompareOp = toVkCompareOp(ds.depthCompare);
        depth.stencilTestEnable = ds.stencilEnable ? VK_TRUE : VK_FALSE;
        depth.front = StencilFace(ds.stencilFront, ds);
        depth.back = StencilFace(ds.stencilBack, ds);
        const VkFormat format = toVkFormat(ds.format);
        if (isDepthFormat(ds.format))
            rendering.depthAttachmentFormat = format;
        // A combined depth and stencil format must be named for both attachments, so this is a
        // separate test and not an else branch. The formats have to match those of the pass the
        // pipeline is used in.
        if (ds.format == TextureFormat::Depth24PlusStencil8 || ds.format == TextureFormat::Depth32FloatStencil8 ||
            ds.format == TextureFormat::Stencil8)
            rendering.stencilAttachmentFormat = format;
    }

    // Must match the number of entries in m_dynamicStates.
    dynamic.dynamicStateCount = 4;
    dynamic.pDynamicStates = m_dynamicStates;
}

// Stores addresses only and copies no state. It overwrites pNext, so any further extension
// structure has to be chained after this call. The chained rendering info replaces a render pass
// object, as dynamic rendering requires.
void VkGraphicsStates::apply(VkGraphicsPipelineCreateInfo& info) const
{
    info.pNext = &rendering;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = m_hasDepthStencil ? &depth : nullptr;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
}

VkPipelineLayout VkRenderPipelineImpl::vkLayout() const { return vkLayoutOf(layout); }
VkPipelineLayout VkComputePipelineImpl::vkLayout() const { return vkLayoutOf(layout); }

// Builds the stages, the vertex input and the fixed-function state as locals, then creates the
// pipeline from pointers to them. A layout and a vertex module are required; the fragment stage is
// optional, as for a pass that writes depth alone.
int VkRenderPipelineImpl::init(VkDevice device, const RenderPipelineDesc& desc)
{
    if (!desc.layout || !desc.vertex.module)
        return kStatusInvalidArgument;
    layout = desc.layout;

    // These strings own the terminated names that pName points to, so they must live until the
    // creation call.
    const core::String vertexEntry(desc.vertex.entryPoint);
    const core::String fragmentEntry(desc.fragment.entryPoint);
    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = static_cast<VkShaderModuleImpl*>(desc.vertex.module)->handle();
    stages[0].pName = reinterpret_cast<const char*>(vertexEntry.CStr());
    uint32_t stageCount = 1;
    if (desc.hasFragment && desc.fragment.module)
    {
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = static_cast<VkShaderModuleImpl*>(desc.fragment.module)->handle();
        stages[1].pName = reinterpret_cast<const char*>(fragmentEntry.CStr());
        stageCount = 2;
    }

    core::Array<VkVertexInputBindingDescription> bindings;
    core::Array<VkVertexInputAttributeDescription> attributes;
    for (uint64_t i = 0; i < desc.vertexBuffers.Size(); ++i)
    {
        const VertexBufferLayout& b = desc.vertexBuffers[i];
        // The slot index is the binding number, and the attributes below refer to their buffer by
        // it.
        bindings.PushBack({uint32_t(i), b.arrayStride,
                           b.stepMode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                  : VK_VERTEX_INPUT_RATE_VERTEX});
        for (const VertexAttribute& a : b.attributes)
            attributes.PushBack({a.shaderLocation, uint32_t(i), toVkVertexFormat(a.format), a.offset});
        // Strides are recorded for per-vertex slots only: a draw's vertex offset does not move
        // instance-rate data. With a stride of 32, a request 96 bytes past the bound offset is 3
        // elements, which a vertex offset can express.
        if (i < kFoldSlots && b.stepMode != VertexStepMode::Instance)
            m_foldStrides[i] = b.arrayStride;
    }
    m_vertexSlotCount = uint32_t(std::min<uint64_t>(desc.vertexBuffers.Size(), kFoldSlots));
    // The vertex index a shader reads includes the draw's vertex offset, so folding a buffer
    // offset into it would change what such a shader sees. Pipelines with more than kFoldSlots
    // buffers are excluded too, since the extra strides are not recorded.
    m_foldsVertexOffset = desc.vertexBuffers.Size() <= kFoldSlots &&
                          !static_cast<VkShaderModuleImpl*>(desc.vertex.module)->readsVertexIndex();
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = uint32_t(bindings.Size());
    vertexInput.pVertexBindingDescriptions = bindings.Data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(attributes.Size());
    vertexInput.pVertexAttributeDescriptions = attributes.Data();

    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    static constexpr VkPrimitiveTopology kTopologies[] = {
        VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
    const uint32_t topology = uint32_t(desc.topology);
    // The table follows the numbering of the RHI topology; 5 and above become a triangle list.
    // Primitive restart stays disabled for strips as well.
    assembly.topology = topology < 5 ? kTopologies[topology] : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    // Without a fragment stage the colour targets are dropped, so the pipeline declares no colour
    // attachments.
    const VkGraphicsStates states(desc.rasterizer, desc.hasDepthStencil, desc.depthStencil, desc.multisample,
                                  desc.hasFragment ? desc.colorTargets : Span<const ColorTargetState>());

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    states.apply(info);
    info.stageCount = stageCount;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.layout = vkLayoutOf(desc.layout);
    if (vkCreateGraphicsPipelines(device, vkCacheOf(desc.cache), 1, &info, nullptr, &m_pipeline) != VK_SUCCESS)
    {
        m_pipeline = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

// Vulkan requires that no pending command buffer still uses the pipeline when it is destroyed.
void VkRenderPipelineImpl::cleanup(VkDevice device)
{
    if (m_pipeline)
        vkDestroyPipeline(device, m_pipeline, nullptr);
    m_pipeline = VK_NULL_HANDLE;
}

// Follows the render pipeline's pattern with one stage and no fixed-function state. Layout and
// module are both required.
int VkComputePipelineImpl::init(VkDevice device, const ComputePipelineDesc& desc)
{
    if (!desc.layout || !desc.module)
        return kStatusInvalidArgument;
    layout = desc.layout;
    const core::String entry(desc.entryPoint);
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    // The stage is embedded in the create info by value, so the initialiser above does not set its
    // structure type.
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = static_cast<VkShaderModuleImpl*>(desc.module)->handle();
    info.stage.pName = reinterpret_cast<const char*>(entry.CStr());
    info.layout = vkLayoutOf(desc.layout);
    if (vkCreateComputePipelines(device, vkCacheOf(desc.cache), 1, &info, nullptr, &m_pipeline) != VK_SUCCESS)
    {
        m_pipeline = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

// Has the same precondition as the render pipeline's cleanup: the GPU must be done with the
// pipeline.
void VkComputePipelineImpl::cleanup(VkDevice device)
{
    if (m_pipeline)
        vkDestroyPipeline(device, m_pipeline, nullptr);
    m_pipeline = VK_NULL_HANDLE;
}

} // namespace foundation::rhi::vulkan
