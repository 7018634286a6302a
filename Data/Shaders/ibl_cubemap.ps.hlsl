// One face from a source cube map, turned by the sky's yaw.
#include "Include/IblCommon.hlsli"

TextureCube sourceCube : register(t0);
SamplerState cubeSampler : register(s0);

float4 main(FullscreenVaryings input) : SV_Target0
{
    float3 d = RotateSkyYaw(CubeFaceDirection(face, input.uv), skyRotation);
    return float4(sourceCube.SampleLevel(cubeSampler, d, 0.0).rgb * intensity, 1.0);
}
