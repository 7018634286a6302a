// One face from an equirectangular HDR image (longitude across, latitude down), turned by the
// sky's yaw; the sampler repeats across the seam.
#include "Include/IblCommon.hlsli"

Texture2D equirect : register(t0);
SamplerState equirectSampler : register(s0);

float4 main(FullscreenVaryings input) : SV_Target0
{
    float3 d = RotateSkyYaw(CubeFaceDirection(face, input.uv), skyRotation);
    float2 uv = float2(atan2(d.x, -d.z) / (2.0 * kIblPi) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / kIblPi);
    float3 color = equirect.SampleLevel(equirectSampler, uv, 0.0).rgb;
    return float4(max(color, 0.0) * intensity, 1.0);
}
