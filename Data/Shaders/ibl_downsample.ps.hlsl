// The next environment mip from the previous one: the bilinear tap at the centre of each new
// texel averages the four texels beneath it.
#include "Include/IblCommon.hlsli"

TextureCube previousMip : register(t0);
SamplerState mipSampler : register(s0);

float4 main(FullscreenVaryings input) : SV_Target0
{
    float3 d = CubeFaceDirection(face, input.uv);
    return float4(previousMip.SampleLevel(mipSampler, d, 0.0).rgb, 1.0);
}
