// The vector renderer's vertex stage: 36-byte vertices (position in target pixels, uv, straight
// colour, coverage), position times the batch's projection.
#include "Include/vg.hlsli"

struct VSInput
{
    [[vk::location(0)]] float2 position : POSITION0;
    [[vk::location(1)]] float2 uv : TEXCOORD0;
    [[vk::location(2)]] float4 color : COLOR0;
    [[vk::location(3)]] float coverage : TEXCOORD1;
};

VGVaryings main(VSInput input)
{
    VGVaryings output;
    output.position = mul(float4(input.position, 0.0, 1.0), projection);
    output.uv = input.uv;
    output.color = input.color;
    output.coverage = input.coverage;
    return output;
}
