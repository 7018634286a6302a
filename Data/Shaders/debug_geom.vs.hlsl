// World-space debug lines and triangles: the position as a row vector times the view-projection
// pushed by the pass (stored row-major, so the column-major load sees its transpose), the colour
// passed through.
#include "Include/PushConstants.hlsli"

struct PushConstants
{
    float4x4 viewProjection;
};
PUSH_CONSTANTS(0) ConstantBuffer<PushConstants> Push;

struct VSInput
{
    [[vk::location(0)]] float3 position : POSITION;
    [[vk::location(1)]] float4 color : COLOR0;
};

struct VSOutput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR0;
};

VSOutput main(VSInput input)
{
    VSOutput output;
    output.position = mul(Push.viewProjection, float4(input.position, 1.0));
    output.color = input.color;
    return output;
}
