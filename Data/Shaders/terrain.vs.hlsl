// variants: HOLES
// The terrain's vertex stage: a unit grid vertex placed on the heightfield from the R16_UINT height
// texture, skirt copies lowered by the chunk's skirt depth. Shared by the forward pipelines and the
// depth pipelines that are not shadow casters (their layouts have no material group).
#include "Include/TerrainCommon.hlsli"

struct TerrainVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float3 worldPosition : TEXCOORD0;
    [[vk::location(1)]] float2 sampleUv : TEXCOORD1;
    [[vk::location(2)]] float3 normal : NORMAL;
    [[vk::location(3)]] float4 currentClip : TEXCOORD2;
    [[vk::location(4)]] float4 previousClip : TEXCOORD3;
};

TerrainVaryings main(TerrainVertexInput input)
{
    TerrainPoint p = PlaceTerrainVertex(input.grid);
    float4 worldPosition = mul(float4(p.local, 1.0), world);
    TerrainVaryings output;
    output.position = mul(worldPosition, viewProj);
    output.worldPosition = worldPosition.xyz;
    output.sampleUv = p.sampleUv;
    output.normal = normalize(mul(float4(p.normal, 0.0), world).xyz);
    output.currentClip = output.position;
    output.previousClip = mul(worldPosition, prevViewProj);
    return output;
}
