// variants: ALPHA_TEST VERTEX_COLORS
// The unlit material's vertex stage. It reads the engine's mesh layout (locations 0 to 4) and
// keeps every input in its interface (preserve-interface), so a pipeline built with the whole
// layout has no attribute the shader lacks. The transform is a push constant: one float4x4,
// column-major, multiplying the position as a column vector.
#include "Include/PushConstants.hlsli"

struct PushConstants
{
    float4x4 transform;
};
PUSH_CONSTANTS(1) ConstantBuffer<PushConstants> Push;

struct VSInput
{
    [[vk::location(0)]] float3 position : POSITION;
    [[vk::location(1)]] float3 normal : NORMAL;
    [[vk::location(2)]] float2 uv : TEXCOORD0;
    [[vk::location(3)]] float4 color : COLOR0;
    [[vk::location(4)]] float4 tangent : TANGENT;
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
    output.position = mul(Push.transform, float4(input.position, 1.0));
    output.uv = input.uv;
#ifdef VERTEX_COLORS
    output.color = input.color;
#else
    output.color = float4(1.0, 1.0, 1.0, 1.0);
#endif
    return output;
}
