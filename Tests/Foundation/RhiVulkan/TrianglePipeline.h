// The pipelines the RHI's drawing tests share: one float2 position at stride 8, one RGBA8 target
// written in full, triangles, one sample; and the mesh-shading one into the same target. A test
// sets what it needs beyond that on `desc` or `target` before creating the pipeline; the
// description points into its object, so the object is never copied or moved.
#pragma once

#include "Foundation/Rhi/ExtDescriptors.h"

namespace foundation::rhi::testing_support {

struct TrianglePipelineDesc
{
    TrianglePipelineDesc(PipelineLayout* layout, ShaderModule* vertex, ShaderModule* fragment)
    {
        vertexLayout.arrayStride = 8;
        vertexLayout.attributes = {&attribute, 1};
        target.format = TextureFormat::RGBA8Unorm;
        target.writeMask = ColorWriteMask::All;
        desc.layout = layout;
        desc.vertex = {vertex, u8"main", ShaderStage::Vertex};
        desc.vertexBuffers = {&vertexLayout, 1};
        desc.hasFragment = true;
        desc.fragment = {fragment, u8"main", ShaderStage::Fragment};
        desc.colorTargets = {&target, 1};
        desc.topology = PrimitiveTopology::TriangleList;
        desc.multisample = {1, 0xFFFFFFFFu, false};
    }
    TrianglePipelineDesc(const TrianglePipelineDesc&) = delete;
    TrianglePipelineDesc& operator=(const TrianglePipelineDesc&) = delete;

    const VertexAttribute attribute{VertexFormat::Float32x2, 0, 0};
    VertexBufferLayout vertexLayout;
    ColorTargetState target;
    RenderPipelineDesc desc;
};

// Without a fragment stage when `fragment` is null.
struct TriangleMeshPipelineDesc
{
    TriangleMeshPipelineDesc(PipelineLayout* layout, ShaderModule* mesh, ShaderModule* fragment = nullptr)
    {
        target.format = TextureFormat::RGBA8Unorm;
        target.writeMask = ColorWriteMask::All;
        desc.layout = layout;
        desc.mesh = {mesh, u8"main", ShaderStage::Mesh};
        if (fragment)
        {
            desc.hasFragment = true;
            desc.fragment = {fragment, u8"main", ShaderStage::Fragment};
        }
        desc.colorTargets = {&target, 1};
        desc.multisample = {1, 0xFFFFFFFFu, false};
    }
    TriangleMeshPipelineDesc(const TriangleMeshPipelineDesc&) = delete;
    TriangleMeshPipelineDesc& operator=(const TriangleMeshPipelineDesc&) = delete;

    ColorTargetState target;
    MeshPipelineDesc desc;
};

} // namespace foundation::rhi::testing_support
