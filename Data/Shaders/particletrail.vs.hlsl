// The particle renderer's trail vertex stage: one world-space ribbon corner per vertex (36 bytes:
// position, uv, colour), drawn as a triangle list through an identity index buffer.
cbuffer ParticleView : register(b0, space0)
{
    row_major float4x4 viewProj;
    row_major float4x4 cameraView;
    float proj22;
    float proj32;
    float proj23;
    float viewZero;
};

struct VSInput
{
    [[vk::location(0)]] float3 position : POSITION0;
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
    output.position = mul(float4(input.position, 1.0), viewProj);
    output.uv = input.uv;
    output.color = input.color;
    return output;
}
