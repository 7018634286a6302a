// Screen-space debug text and rectangles: pixel positions (origin top-left, y down) mapped to clip
// space with the reciprocal viewport size the pass pushes; clip-space y points up.
#include "Include/PushConstants.hlsli"

struct PushConstants
{
    float2 inverseViewport;
    float2 unused;
};
PUSH_CONSTANTS(1) ConstantBuffer<PushConstants> Push;

struct VSInput
{
    [[vk::location(0)]] float3 position : POSITION;
    [[vk::location(1)]] float2 uv : TEXCOORD0;
    [[vk::location(2)]] float4 color : COLOR0;
};

struct VSOutput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR0;
};

VSOutput main(VSInput input)
{
    VSOutput output;
    const float2 ndc = input.position.xy * Push.inverseViewport * 2.0 - 1.0;
    output.position = float4(ndc.x, -ndc.y, 0.0, 1.0);
    output.uv = input.uv;
    output.color = input.color;
    return output;
}
