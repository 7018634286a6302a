// The optional recording interfaces for mesh shading (render pass encoders of devices that have
// it) and ray tracing (command encoders of devices that have it). Callers reach them through
// RenderPassEncoder::AsMeshShaderExt and CommandEncoder::AsRayTracingExt and test for null first.
#pragma once

#include "Foundation/Rhi/Commands.h"

#include <cstdint>

namespace foundation::rhi {

// Stride 0 in the indirect draws: tightly packed records of three u32 (12 bytes).
#define RHI_MESH_SHADER_RECORDING(X)                                                                                  \
    /* Replaces any bound render pipeline. */                                                                         \
    X(SetMeshPipeline, (MeshPipeline* pipeline), (pipeline))                                                          \
    X(DrawMeshTasks, (uint32_t x, uint32_t y, uint32_t z), (x, y, z))                                                 \
    X(DrawMeshTasksIndirect, (Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride),                    \
      (args, offset, drawCount, stride))                                                                              \
    X(DrawMeshTasksIndirectCount,                                                                                     \
      (Buffer* args, uint64_t offset, Buffer* countBuffer, uint64_t countOffset, uint32_t maxDrawCount,               \
       uint32_t stride),                                                                                              \
      (args, offset, countBuffer, countOffset, maxDrawCount, stride))

// Bind groups and push constants apply to the bound ray-tracing pipeline's layout; the ray
// generation table of TraceRays is required.
#define RHI_RAY_TRACING_RECORDING(X)                                                                                  \
    X(BuildBottomLevelAccelStruct,                                                                                    \
      (AccelStruct* dst, Buffer* scratch, uint64_t scratchOffset, Span<const AccelStructGeometryTriangles> triangles, \
       Span<const AccelStructGeometryAABBs> boxes),                                                                   \
      (dst, scratch, scratchOffset, triangles, boxes))                                                                \
    X(BuildTopLevelAccelStruct,                                                                                       \
      (AccelStruct* dst, Buffer* scratch, uint64_t scratchOffset, Buffer* instances, uint64_t instancesOffset,        \
       uint32_t instanceCount),                                                                                       \
      (dst, scratch, scratchOffset, instances, instancesOffset, instanceCount))                                       \
    X(SetRayTracingPipeline, (RayTracingPipeline* pipeline), (pipeline))                                              \
    X(SetBindGroup, (uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets),                          \
      (index, group, dynamicOffsets))                                                                                 \
    X(SetPushConstants, (ShaderStage stages, uint32_t offset, uint32_t size, const void* data),                       \
      (stages, offset, size, data))                                                                                   \
    X(TraceRays,                                                                                                      \
      (Buffer* raygenTable, uint64_t raygenOffset, uint64_t raygenStride, Buffer* missTable, uint64_t missOffset,     \
       uint64_t missStride, Buffer* hitTable, uint64_t hitOffset, uint64_t hitStride, uint32_t width,                 \
       uint32_t height, uint32_t depth),                                                                              \
      (raygenTable, raygenOffset, raygenStride, missTable, missOffset, missStride, hitTable, hitOffset,               \
       hitStride, width, height, depth))

// Records mesh draws inside a render pass. SetMeshPipeline comes before the draws, which run with
// the pipeline bound at that moment. DrawMeshTasks(8, 4, 1) launches 32 workgroups, of the task
// stage if the pipeline has one and of the mesh stage otherwise. The indirect forms read those
// three counts from a buffer: with offset 24, stride 0 and three draws, the records start at bytes
// 24, 36 and 48. The count form takes its number of draws from countBuffer, capped at
// maxDrawCount.
class MeshShaderPassExt
{
public:
    virtual ~MeshShaderPassExt() = default;
    // An entry of the list gives a method name, its parameters and the same parameters as call
    // arguments, so the two parenthesised parts must stay in the same order. Changing the list
    // changes this interface.
    RHI_MESH_SHADER_RECORDING(RHI_DECLARE_PURE)
};

// Records acceleration-structure builds and ray dispatches. Bottom-level structures are built
// first, with a barrier before the top-level build, which reads them through its instances. A
// bottom-level dst needs a non-zero AccelStructDesc type, since the default 0 means top level.
// SetRayTracingPipeline precedes SetBindGroup and SetPushConstants because those two use the bound
// pipeline's layout.
class RayTracingEncoderExt
{
public:
    virtual ~RayTracingEncoderExt() = default;
    // The tables given to TraceRays hold shader handles obtained from
    // Device::GetShaderGroupHandles, spaced by the stride passed with each table. With a hit
    // stride of 64, record 2 starts at hitOffset + 128. One ray generation call runs per grid
    // cell, so 1920 by 1080 by 1 makes 2073600 calls.
    RHI_RAY_TRACING_RECORDING(RHI_DECLARE_PURE)
};

} // namespace foundation::rhi
