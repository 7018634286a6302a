// The particle renderer's trail pixel stage: texture x vertex colour; blending is the pipeline's.
Texture2D TrailTexture : register(t0, space1);
SamplerState TrailSampler : register(s0, space1);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR0;
};

float4 main(PSInput input) : SV_Target0
{
    return TrailTexture.Sample(TrailSampler, input.uv) * input.color;
}
