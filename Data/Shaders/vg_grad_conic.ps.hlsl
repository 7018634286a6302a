// Per-pixel conic gradients: uv is the offset from the centre, turned so that the start angle lies
// along +x; the angle in whole turns, in [0, 1), looks up the bound colour ramp.
#include "Include/vg.hlsli"

float4 main(VGVaryings input) : SV_Target0
{
    const float kTwoPi = 6.28318530718;
    float turns = atan2(input.uv.y, input.uv.x) / kTwoPi;
    turns = turns - floor(turns);
    const float4 ramp = VGTexture.Sample(VGSampler, VGRampCoord(turns));
    float4 color = ramp * VGVertexColor(input.color);
    color.a *= input.coverage;
    return VGPremultiply(color);
}
