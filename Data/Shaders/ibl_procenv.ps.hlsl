// One face of the procedural sky: ground, horizon and zenith colours blended by elevation, with a
// soft glow around the sun so that reflections and diffuse light see it; Color mode (2) is the
// zenith colour everywhere. The visible sun disc is the sky pass's.
#include "Include/IblCommon.hlsli"

float4 main(FullscreenVaryings input) : SV_Target0
{
    float3 d = CubeFaceDirection(face, input.uv);
    float3 color;
    if (skyMode == 2u)
    {
        color = zenithColor;
    }
    else
    {
        float y = d.y;
        if (y >= 0.0)
            color = lerp(horizonColor, zenithColor, pow(saturate(y), 0.5));
        else
            color = lerp(horizonColor, groundColor, pow(saturate(-y * 4.0), 0.5));
        float3 toSun = -normalize(sunDirection);
        float glow = pow(saturate(dot(d, toSun)), 64.0);
        color += glow * sunIntensity * float3(1.0, 0.9, 0.75) * 0.5;
    }
    return float4(color * intensity, 1.0);
}
