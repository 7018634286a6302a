// Pipeline layouts, pipeline caches and the render and compute pipelines (dynamic rendering: the
// attachment formats are part of the pipeline; viewport, scissor, blend constants and stencil
// reference are dynamic state). Private to the backend.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiVulkan/ObjectSerial.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

VkFormat toVkVertexFormat(VertexFormat format);
VkBlendFactor toVkBlendFactor(BlendFactor factor);
VkBlendOp toVkBlendOp(BlendOperation op);
VkStencilOp toVkStencilOp(StencilOperation op);

// The fixed-function state shared by render and mesh pipelines: one dynamic viewport and scissor,
// rasterizer, multisampling, one blend state per colour target, depth-stencil and the dynamic
// rendering formats. apply() points a create info into it, so it outlives the creation call.
class VkGraphicsStates
{
public:
    VkGraphicsStates(const RasterizerState& rasterizer, bool hasDepthStencil, const DepthStencilState& depthStencil,
                     const MultisampleState& multisample, Span<const ColorTargetState> colorTargets);
    VkGraphicsStates(const VkGraphicsStates&) = delete;
    VkGraphicsStates& operator=(const VkGraphicsStates&) = delete;

    void apply(VkGraphicsPipelineCreateInfo& info) const;

    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    VkSampleMask sampleMask[2] = {};
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};

private:
    bool m_hasDepthStencil;
    core::Array<VkPipelineColorBlendAttachmentState> m_blends;
    core::Array<VkFormat> m_colorFormats;
    VkDynamicState m_dynamicStates[4] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                         VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
};

// The Vulkan layout of an RHI pipeline layout; null for null.
VkPipelineLayout vkLayoutOf(PipelineLayout* layout);
// The serial of an RHI pipeline layout; 0 for null.
uint64_t layoutSerialOf(PipelineLayout* layout);
// The Vulkan cache of an RHI pipeline cache; null for null.
VkPipelineCache vkCacheOf(PipelineCache* cache);

class VkPipelineLayoutImpl final : public PipelineLayout
{
public:
    int init(VkDevice device, const PipelineLayoutDesc& desc);
    void cleanup(VkDevice device);
    VkPipelineLayout handle() const { return m_layout; }
    uint64_t serial() const { return m_serial.value; }

private:
    ObjectSerial m_serial;
    VkPipelineLayout m_layout = VK_NULL_HANDLE;
};

class VkPipelineCacheImpl final : public PipelineCache
{
public:
    int init(VkDevice device, const PipelineCacheDesc& desc);
    void cleanup(VkDevice device);
    uint64_t GetDataSize() override;
    int GetData(Span<uint8_t> out) override;
    VkPipelineCache handle() const { return m_cache; }

private:
    VkPipelineCache m_cache = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE;
};

class VkRenderPipelineImpl final : public RenderPipeline
{
public:
    int init(VkDevice device, const RenderPipelineDesc& desc);
    void cleanup(VkDevice device);
    VkPipeline handle() const { return m_pipeline; }
    VkPipelineLayout vkLayout() const;
    uint64_t serial() const { return m_serial.value; }
    uint64_t layoutSerial() const { return layoutSerialOf(layout); }

    // What a draw needs to know to read a vertex slot at another offset through the draw's vertex
    // offset: the slot's stride, 0 when the slot cannot be moved that way (instance rate, stride
    // 0, or a slot past those the pipeline reads), and whether that is allowed at all (it is not
    // when the vertex stage reads the vertex index, which the vertex offset changes).
    static constexpr uint32_t kFoldSlots = 8;
    bool foldsVertexOffset() const { return m_foldsVertexOffset; }
    uint32_t vertexSlotCount() const { return m_vertexSlotCount; }
    uint32_t foldStride(uint32_t slot) const { return slot < kFoldSlots ? m_foldStrides[slot] : 0; }

private:
    ObjectSerial m_serial;
    VkPipeline m_pipeline = VK_NULL_HANDLE;
    uint32_t m_foldStrides[kFoldSlots] = {};
    uint32_t m_vertexSlotCount = 0;
    bool m_foldsVertexOffset = false;
};

class VkComputePipelineImpl final : public ComputePipeline
{
public:
    int init(VkDevice device, const ComputePipelineDesc& desc);
    void cleanup(VkDevice device);
    VkPipeline handle() const { return m_pipeline; }
    VkPipelineLayout vkLayout() const;

private:
    VkPipeline m_pipeline = VK_NULL_HANDLE;
};

} // namespace foundation::rhi::vulkan
