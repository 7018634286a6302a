// Pipeline layouts, pipeline caches and the render and compute pipelines (dynamic rendering: the
// attachment formats are part of the pipeline; viewport, scissor, blend constants and stencil
// reference are dynamic state). Private to the backend.
#pragma once

#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

VkFormat toVkVertexFormat(VertexFormat format);
VkBlendFactor toVkBlendFactor(BlendFactor factor);
VkBlendOp toVkBlendOp(BlendOperation op);
VkStencilOp toVkStencilOp(StencilOperation op);

class VkPipelineLayoutImpl final : public PipelineLayout
{
public:
    int init(VkDevice device, const PipelineLayoutDesc& desc);
    void cleanup(VkDevice device);
    VkPipelineLayout handle() const { return m_layout; }

private:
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

private:
    VkPipeline m_pipeline = VK_NULL_HANDLE;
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
