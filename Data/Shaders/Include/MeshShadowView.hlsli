// The view record of the mesh renderer's depth-like draws (depth prepass, shadow maps, pick
// passes; bind group 0, uniform 0): 96 bytes, one shadow-view ring slot per resolve. Depth and
// shadow draws keep time in shadowParams.x, pick draws in shadowParams.z.
#ifndef MESH_SHADOW_VIEW_HLSLI
#define MESH_SHADOW_VIEW_HLSLI

cbuffer ShadowView : register(b0, space0)
{
    row_major float4x4 shadowViewProj; // 0x00
    float4 shadowParams;               // 0x40
    float3 shadowCameraPosition;       // 0x50
    float shadowFadeEnd;               // 0x5C
};

#endif
