// The triangle the drawing cases draw in a pass and through bundles: the suite's triangle vertex
// shader and its solid fragment shader, coloured by a 16-byte fragment push constant, over a
// vertex buffer around the target's centre. What it makes is destroyed with it.
#pragma once

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/RhiVulkan/TrianglePipeline.h"

#include "Shaders/solid.frag.h"
#include "Shaders/triangle.vert.h"

#include <cstring>

namespace foundation::rhi::testing_support {

class SolidTriangle
{
public:
    explicit SolidTriangle(Device& device) : m_device(device) {}
    SolidTriangle(const SolidTriangle&) = delete;
    SolidTriangle& operator=(const SolidTriangle&) = delete;
    ~SolidTriangle()
    {
        m_device.DestroyBuffer(m_vertices);
        m_device.DestroyRenderPipeline(m_pipeline);
        m_device.DestroyPipelineLayout(m_layout);
        m_device.DestroyShaderModule(m_vertex);
        m_device.DestroyShaderModule(m_fragment);
    }

    // kStatusOk once everything is made.
    int Create()
    {
        int status = m_device.CreateShaderModule({k_triangle_vert, sizeof(k_triangle_vert)}, m_vertex);
        if (status == kStatusOk)
            status = m_device.CreateShaderModule({k_solid_frag, sizeof(k_solid_frag)}, m_fragment);
        PushConstantRange range;
        range.stages = ShaderStage::Fragment;
        range.size = 16;
        range.emulationGroup = 1; // where the shader's block is on a backend without push constants
        PipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = {&range, 1};
        if (status == kStatusOk)
            status = m_device.CreatePipelineLayout(layoutDesc, m_layout);
        const TrianglePipelineDesc triangle(m_layout, m_vertex, m_fragment);
        if (status == kStatusOk)
            status = m_device.CreateRenderPipeline(triangle.desc, m_pipeline);
        const float positions[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
        BufferDesc vertexDesc;
        vertexDesc.size = sizeof(positions);
        vertexDesc.usage = BufferUsage::Vertex;
        vertexDesc.memory = MemoryLocation::CpuToGpu;
        if (status == kStatusOk)
            status = m_device.CreateBuffer(vertexDesc, m_vertices);
        if (status == kStatusOk)
        {
            std::memcpy(m_vertices->Map(), positions, sizeof(positions));
            m_vertices->Unmap();
        }
        return status;
    }

    // Records the draw in `colour` (RGBA, 0 to 1).
    void Draw(RenderCommandEncoder* commands, const float (&colour)[4]) const
    {
        commands->SetPipeline(m_pipeline);
        commands->SetPushConstants(ShaderStage::Fragment, 0, sizeof(colour), colour);
        commands->SetVertexBuffer(0, m_vertices, 0);
        commands->Draw(3, 1, 0, 0);
    }

private:
    Device& m_device;
    ShaderModule* m_vertex = nullptr;
    ShaderModule* m_fragment = nullptr;
    PipelineLayout* m_layout = nullptr;
    RenderPipeline* m_pipeline = nullptr;
    Buffer* m_vertices = nullptr;
};

} // namespace foundation::rhi::testing_support
