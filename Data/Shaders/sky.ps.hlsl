// The visible sky: the ray through the pixel (unjittered) samples the environment cube, scaled by
// the background intensity, plus the sun disc with a soft edge; the motion vector is that of a
// point at infinity, so camera rotation moves the sky and camera travel does not.
#include "Include/SkyUniform.hlsli"

TextureCube environment : register(t0);
SamplerState skySampler : register(s0);

struct SkyTargets
{
    float4 color : SV_Target0;
    float2 velocity : SV_Target1;
};

SkyTargets main(SkyVaryings input)
{
    float4 nearPoint = mul(float4(input.ndc, 1.0, 1.0), inverseViewProjection);
    float3 direction = normalize(nearPoint.xyz / nearPoint.w - cameraPosition);

    float3 color = environment.SampleLevel(skySampler, direction, 0.0).rgb * backgroundIntensity;
    if (sunIntensity > 0.0)
    {
        float3 toSun = -normalize(sunDirection);
        float radius = radians(max(sunAngularSize, 0.01)) * 0.5;
        float cosine = dot(direction, toSun);
        float edge = cos(radius);
        float disc = smoothstep(edge - (1.0 - edge) * 0.5, edge, cosine);
        color += sunColor * sunIntensity * disc * 20.0;
    }

    float4 previousClip = mul(float4(direction, 0.0), motionViewProjection);
    float2 previous = previousClip.xy / (abs(previousClip.w) > 1e-6 ? previousClip.w : 1e-6) - jitter.zw;
    float2 current = input.ndc - jitter.xy;

    SkyTargets output;
    // An 8-bit unorm target without a tonemap after it shows what is written: clamp and encode.
    if (skyEncodeSrgb != 0)
    {
        float3 c = saturate(color);
        color = lerp(1.055 * pow(c, 1.0 / 2.4) - 0.055, c * 12.92, step(c, 0.0031308));
    }
    output.color = float4(color, 1.0);
    output.velocity = (current - previous) * float2(0.5, -0.5);
    return output;
}
