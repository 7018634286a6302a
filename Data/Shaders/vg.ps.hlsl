// Textured or solid vector fills: the bound image (white for solid colour) times the vertex
// colour, alpha times coverage, premultiplied.
#include "Include/vg.hlsli"

float4 main(VGVaryings input) : SV_Target0
{
    const float4 texel = VGTexture.Sample(VGSampler, input.uv);
    float4 color = texel * VGVertexColor(input.color);
    color.a *= input.coverage;
    return VGPremultiply(color);
}
