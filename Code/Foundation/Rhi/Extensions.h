// The optional recording interfaces for mesh shading (render pass encoders of devices that have
// it) and ray tracing (command encoders of devices that have it). Callers reach them through
// RenderPassEncoder::AsMeshShaderExt and CommandEncoder::AsRayTracingExt and test for null first.
#pragma once

#include "Foundation/Rhi/Commands.h"

#include <cstdint>

namespace foundation::rhi {

// Stride 0 in the indirect draws: tightly packed records of three u32 (12 bytes).
#define RHI_MESH_SHADER_RECORDING(X)                                                                             \
    /* Replaces any bound render pipeline. */                                                                    \
    X(SetMeshPipeline, (::foundation::rhi::MeshPipeline * pipeline), (pipeline))                                                    \
    X(DrawMeshTasks, (uint32_t x, uint32_t y, uint32_t z), (x, y, z))                                            \
    X(DrawMeshTasksIndirect, (::foundation::rhi::Buffer * args, uint64_t offset, uint32_t drawCount, uint32_t stride),              \
      (args, offset, drawCount, stride))                                                                         \
    X(DrawMeshTasksIndirectCount,                                                                                \
      (::foundation::rhi::Buffer * args, uint64_t offset, ::foundation::rhi::Buffer* countBuffer, uint64_t countOffset, uint32_t maxDrawCount,         \
       uint32_t stride),                                                                                         \
      (args, offset, countBuffer, countOffset, maxDrawCount, stride))

// Bind groups and push constants apply to the bound ray-tracing pipeline's layout; the ray
// generation table of TraceRays is required.
#define RHI_RAY_TRACING_RECORDING(X)                                                                             \
    X(BuildBottomLevelAccelStruct,                                                                               \
      (::foundation::rhi::AccelStruct * dst, ::foundation::rhi::Buffer* scratch, uint64_t scratchOffset, ::foundation::rhi::Span<const ::foundation::rhi::AccelStructGeometryTriangles> triangles, \
       ::foundation::rhi::Span<const ::foundation::rhi::AccelStructGeometryAABBs> boxes),                                                              \
      (dst, scratch, scratchOffset, triangles, boxes))                                                           \
    X(BuildTopLevelAccelStruct,                                                                                  \
      (::foundation::rhi::AccelStruct * dst, ::foundation::rhi::Buffer* scratch, uint64_t scratchOffset, ::foundation::rhi::Buffer* instances, uint64_t instancesOffset,  \
       uint32_t instanceCount),                                                                                  \
      (dst, scratch, scratchOffset, instances, instancesOffset, instanceCount))                                  \
    X(SetRayTracingPipeline, (::foundation::rhi::RayTracingPipeline * pipeline), (pipeline))                                        \
    X(SetBindGroup, (uint32_t index, ::foundation::rhi::BindGroup * group, ::foundation::rhi::Span<const uint32_t> dynamicOffsets),                    \
      (index, group, dynamicOffsets))                                                                            \
    X(SetPushConstants, (::foundation::rhi::ShaderStage stages, uint32_t offset, uint32_t size, const void* data),                  \
      (stages, offset, size, data))                                                                              \
    X(TraceRays,                                                                                                 \
      (::foundation::rhi::Buffer * raygenTable, uint64_t raygenOffset, uint64_t raygenStride, ::foundation::rhi::Buffer* missTable, uint64_t missOffset, \
       uint64_t missStride, ::foundation::rhi::Buffer* hitTable, uint64_t hitOffset, uint64_t hitStride, uint32_t width,            \
       uint32_t height, uint32_t depth),                                                                         \
      (raygenTable, raygenOffset, raygenStride, missTable, missOffset, missStride, hitTable, hitOffset,          \
       hitStride, width, height, depth))

class MeshShaderPassExt
{
public:
    virtual ~MeshShaderPassExt() = default;
    RHI_MESH_SHADER_RECORDING(RHI_DECLARE_PURE)
};

class RayTracingEncoderExt
{
public:
    virtual ~RayTracingEncoderExt() = default;
    RHI_RAY_TRACING_RECORDING(RHI_DECLARE_PURE)
};

} // namespace foundation::rhi
