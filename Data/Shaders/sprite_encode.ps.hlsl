// The sprite pixel stage for an sRGB texture drawn into a display-encoded target (8-bit unorm, no
// tonemap after it): the sampler hands back linear texels, encoded here before they meet the
// tint the vertex stage ("sprite") has already encoded.
Texture2D SpriteTexture : register(t0, space1);
SamplerState SpriteSampler : register(s0, space1);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 tint : COLOR0;
};

float3 LinearToSrgb(float3 c)
{
    c = saturate(c);
    float3 low = c * 12.92;
    float3 high = 1.055 * pow(c, 1.0 / 2.4) - 0.055;
    return lerp(high, low, step(c, 0.0031308));
}

float4 main(PSInput input) : SV_Target0
{
    float4 texel = SpriteTexture.Sample(SpriteSampler, input.uv);
    return float4(LinearToSrgb(texel.rgb), texel.a) * input.tint;
}
