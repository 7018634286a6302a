// variants: SKINNED INSTANCED WIND
// The forward vertex stage of meshes: the object record or the instance record picked by the
// instance-offset stream, optional skinning from the bone buffer (current and previous pose, for
// motion vectors) and optional wind sway from the material. Positions are row vectors: v x M.
// preserve-interface: every input of the mesh layouts stays declared, so a pipeline built with the
// whole layout has no attribute the shader lacks.
#include "Include/MeshView.hlsli"
#include "Include/MeshObject.hlsli"
#include "Include/MeshMaterial.hlsli"
#include "Include/MeshVaryings.hlsli"

ForwardVaryings main(MeshVertexInput input)
{
    MeshDrawInputs draw = LoadMeshDraw(input);
    float4 local = float4(input.position, 1.0);
    float4 previousLocal = local;
    float3 normal = input.normal;
    float3 tangent = input.tangent.xyz;
#ifdef SKINNED
    float4x4 skin = SkinMatrix(input, draw.boneBase);
    float4x4 previousSkin = SkinMatrix(input, draw.prevBoneBase);
    local = mul(local, skin);
    previousLocal = mul(previousLocal, previousSkin);
    normal = mul(normal, (float3x3)skin);
    tangent = mul(tangent, (float3x3)skin);
#endif
    float3 world = mul(local, draw.world).xyz;
    float3 previousWorld = mul(previousLocal, draw.prevWorld).xyz;
#ifdef WIND
    world = ApplyWind(world, draw.world[3].xyz, iblParams.z);
    previousWorld = ApplyWind(previousWorld, draw.prevWorld[3].xyz, iblParams.w);
#endif

    ForwardVaryings output;
    output.worldPosition = world;
    output.normal = normalize(mul(normal, (float3x3)draw.world));
    output.tangent = float4(normalize(mul(tangent, (float3x3)draw.world)), input.tangent.w);
    output.uv = input.uv;
    output.tint = draw.tint;
    output.currentClip = mul(float4(world, 1.0), viewProj);
    output.previousClip = mul(float4(previousWorld, 1.0), prevViewProj);
    output.fade = draw.fade;
    output.position = output.currentClip;
    if (MultiMeshInstanceFadedOut(draw, multiMeshFade.x, multiMeshFade.y, cameraPosition))
        output.position = kDroppedClipPosition;
    return output;
}
