// variants: SKINNED INSTANCED WIND ALPHA_TEST
// The vertex stage of pick-id draws: the draw's pick id (entity slot + 1) and entity generation
// come from the object record, or from the last two words of the instance-offset stream.
// preserve-interface: every input of the mesh layouts stays declared, so a pipeline built with the
// whole layout has no attribute the shader lacks.
#include "Include/MeshDepthVertex.hlsli"

struct PickVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float alpha : TEXCOORD1;
    [[vk::location(2)]] nointerpolation uint2 pick : TEXCOORD2;
};

PickVaryings main(MeshVertexInput input)
{
    MeshDrawInputs draw = LoadMeshDraw(input);
    PickVaryings output;
    output.position = DepthClipPosition(input, draw, shadowParams.z);
    output.uv = input.uv;
    output.alpha = draw.tint.a;
#ifdef INSTANCED
    output.pick = uint2(input.instanceOffsets.w, input.instanceOffsets.z);
#else
    output.pick = uint2(objectPickId, objectGeneration);
#endif
    return output;
}
