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
    float3 direction = normalize(input.nearPoint.xyz / input.nearPoint.w - cameraPosition);

    float3 color = environment.SampleLevel(skySampler, direction, 0.0).rgb * backgroundIntensity;
    if (sunIntensity > 0.0)
    {
        float cosine = dot(direction, input.toSun.xyz);
        float disc = smoothstep(input.sunEdgeStart, input.toSun.w, cosine);
        color += sunColor * sunIntensity * disc * 20.0;
    }

    float4 previousClip = mul(float4(direction, 0.0), motionViewProjection);
    float2 previous = previousClip.xy / (abs(previousClip.w) > 1e-6 ? previousClip.w : 1e-6) - jitter.zw;
    float2 current = input.ndc - jitter.xy;

    SkyTargets output;
    // An 8-bit unorm target without a tonemap after it shows what is written: clamp and encode.
    if (skyEncodeSrgb != 0)
    {
        // The curve's power from three square roots (within a quarter of an 8-bit step of it): the
        // software rasterisers' pow is a logarithm and an exponential per channel, the sky's
        // costliest step over a whole window.
        float3 c = saturate(color);
        float3 s1 = sqrt(c);
        float3 s2 = sqrt(s1);
        float3 s3 = sqrt(s2);
        float3 curve = 0.662002687 * s1 + 0.684122060 * s2 - 0.323583601 * s3 - 0.0225411470 * c;
        color = lerp(curve, c * 12.92, step(c, 0.0031308));
    }
    output.color = float4(color, 1.0);
    output.velocity = (current - previous) * float2(0.5, -0.5);
    return output;
}
