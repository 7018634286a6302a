// The vertex stage shared by the depth-like shaders: the draw's world position (skinned and
// swayed by wind when asked), projected by the shadow-view record.
#ifndef MESH_DEPTH_VERTEX_HLSLI
#define MESH_DEPTH_VERTEX_HLSLI

#include "Include/MeshShadowView.hlsli"
#include "Include/MeshObject.hlsli"
#ifdef WIND
#include "Include/MeshMaterial.hlsli"
#endif

float4 DepthClipPosition(MeshVertexInput input, MeshDrawInputs draw, float time)
{
    float4 local = float4(input.position, 1.0);
#ifdef SKINNED
    local = mul(local, SkinMatrix(input, draw.boneBase));
#endif
    float3 world = mul(local, draw.world).xyz;
#ifdef WIND
    world = ApplyWind(world, draw.world[3].xyz, time);
#endif
    return mul(float4(world, 1.0), shadowViewProj);
}

#endif
