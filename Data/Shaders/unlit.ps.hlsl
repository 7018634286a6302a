// variants: ALPHA_TEST VERTEX_COLORS
// The unlit material's pixel stage, laid out as the built-in "unlit" material template binds it:
// the uniform block (b0) with BaseColor (linear), AlbedoMap (t0) and MainSampler (s0). With
// ALPHA_TEST, texels below half coverage are discarded. preserve-interface keeps the colour input
// the vertex stage always writes.
cbuffer Material : register(b0)
{
    float4 BaseColor;
};
Texture2D AlbedoMap : register(t0);
SamplerState MainSampler : register(s0);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR0;
};

float4 main(PSInput input) : SV_Target0
{
    float4 color = BaseColor * AlbedoMap.Sample(MainSampler, input.uv);
#ifdef VERTEX_COLORS
    color *= input.color;
#endif
#ifdef ALPHA_TEST
    clip(color.a - 0.5);
#endif
    return color;
}
