// variants: SKINNED INSTANCED WIND ALPHA_TEST
// The vertex stage of pick-id draws: the draw's pick id (entity slot + 1) and entity generation
// come from the object record, or from the last two words of the instance-offset stream, or for
// multi-mesh sets from the shadow-view record.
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
    // A fading multi-mesh set's range comes in w and the record's last word (0 for every other draw).
    if (MultiMeshInstanceFadedOut(draw, shadowParams.w, shadowFadeEnd, shadowCameraPosition))
        output.position = kDroppedClipPosition;
#ifdef INSTANCED
    // A multi-mesh set is one entity: its id comes with its own shadow-view record, and its
    // offset stream carries no pick words (the last word is 0).
    output.pick = input.instanceOffsets.w != 0u ? uint2(input.instanceOffsets.w, input.instanceOffsets.z)
                                                : asuint(shadowParams.xy);
#else
    output.pick = uint2(objectPickId, objectGeneration);
#endif
    return output;
}
