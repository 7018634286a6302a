// Per-pixel radial gradients: uv is the offset from the centre in radii; the distance looks up the
// bound colour ramp (its sampler wraps repeating and reflecting spreads).
#include "Include/vg.hlsli"

float4 main(VGVaryings input) : SV_Target0
{
    const float t = length(input.uv);
    const float4 ramp = VGTexture.Sample(VGSampler, VGRampCoord(t));
    float4 color = ramp * VGVertexColor(input.color);
    color.a *= input.coverage;
    return VGPremultiply(color);
}
