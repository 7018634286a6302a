// variants: SKINNED INSTANCED WIND ALPHA_TEST
// The vertex stage of depth-only mesh draws (depth prepass and shadow maps). Opaque draws run it
// without a fragment stage; alpha-tested ones hand the UV and tint to shadow_depth.ps.
// preserve-interface: every input of the mesh layouts stays declared, so a pipeline built with the
// whole layout has no attribute the shader lacks.
#include "Include/MeshDepthVertex.hlsli"

struct DepthVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float alpha : TEXCOORD1;
};

DepthVaryings main(MeshVertexInput input)
{
    MeshDrawInputs draw = LoadMeshDraw(input);
    DepthVaryings output;
    output.position = DepthClipPosition(input, draw, shadowParams.x);
    output.uv = input.uv;
    output.alpha = draw.tint.a;
    // A fading multi-mesh set's range comes in y and z (0 for every other draw).
    if (MultiMeshInstanceFadedOut(draw, shadowParams.y, shadowParams.z, shadowCameraPosition))
        output.position = kDroppedClipPosition;
    return output;
}
