// variants: HOLES
// The vertex stage of terrain pick draws: the grid vertex placed as "terrain" places it, with the
// pick id and generation of the view block's pick form handed on unchanged.
#include "Include/TerrainCommon.hlsli"

struct PickVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 sampleUv : TEXCOORD0;
    [[vk::location(1)]] nointerpolation uint2 pick : TEXCOORD1;
};

PickVaryings main(TerrainVertexInput input)
{
    TerrainPoint p = PlaceTerrainVertex(input.grid);
    PickVaryings output;
    output.position = mul(mul(float4(p.local, 1.0), world), viewProj);
    output.sampleUv = p.sampleUv;
    // The pick form stores two u32 at 128 and 132, where the forward form has the camera view.
    output.pick = uint2(asuint(cameraView[0].x), asuint(cameraView[0].y));
    return output;
}
