// The sprite renderer's pixel stage: the texture (bind group 1) times the tint. Blending is the
// pipeline's: alpha over the target, or added to it. Kept to the product alone, the form the
// software rasterisers draw fastest; on a display-encoded target the vertex stage has encoded
// the tint, and the texels of an 8-bit unorm texture are taken as display colours already (the
// sprite_encode variant encodes those of an sRGB texture, which the sampler decodes).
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
