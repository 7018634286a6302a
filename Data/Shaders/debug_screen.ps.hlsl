// The text colour where the font atlas has a glyph texel, transparent elsewhere; the atlas's solid
// cell makes rectangles opaque in their own colour.
Texture2D FontAtlas : register(t0);
SamplerState FontSampler : register(s0);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR0;
};

float4 main(PSInput input) : SV_Target0
{
    const float coverage = FontAtlas.Sample(FontSampler, input.uv).r;
    return float4(input.color.rgb, input.color.a * coverage);
}
