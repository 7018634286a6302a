// The sprite renderer's pixel stage: the texture (bind group 1) times the linear tint. Blending is
// the pipeline's: alpha over the target, or added to it.
Texture2D SpriteTexture : register(t0, space1);
SamplerState SpriteSampler : register(s0, space1);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 tint : COLOR0;
};

float4 main(PSInput input) : SV_Target0
{
    return SpriteTexture.Sample(SpriteSampler, input.uv) * input.tint;
}
