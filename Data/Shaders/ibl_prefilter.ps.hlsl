// One face of one roughness level of the specular prefilter: GGX importance samples around the
// texel's direction (view = normal), each read from the environment mip whose texel matches the
// sample's solid angle so that few samples stay smooth. Roughness 0 is the environment itself.
#include "Include/IblCommon.hlsli"
#include "Include/IblSampling.hlsli"

TextureCube environment : register(t0);
SamplerState environmentSampler : register(s0);

static const uint kPrefilterSamples = 24;
static const float kEnvironmentSize = 256.0;

float4 main(FullscreenVaryings input) : SV_Target0
{
    float3 n = CubeFaceDirection(face, input.uv);
    if (roughness <= 0.0)
        return float4(environment.SampleLevel(environmentSampler, n, 0.0).rgb, 1.0);
    float alpha = roughness * roughness;
    float texelSolidAngle = 4.0 * kIblPi / (6.0 * kEnvironmentSize * kEnvironmentSize);
    float3 sum = 0.0;
    float weight = 0.0;
    for (uint i = 0; i < kPrefilterSamples; ++i)
    {
        float3 h = ImportanceSampleGgx(Hammersley(i, kPrefilterSamples), n, alpha);
        float3 l = normalize(2.0 * dot(n, h) * h - n);
        float nl = dot(n, l);
        if (nl <= 0.0)
            continue;
        float nh = saturate(dot(n, h));
        float a2 = alpha * alpha;
        float denominator = nh * nh * (a2 - 1.0) + 1.0;
        float distribution = a2 / (kIblPi * denominator * denominator);
        float pdf = distribution * 0.25 + 1e-4; // D * NdotH / (4 VdotH) with V = N
        float sampleSolidAngle = 1.0 / (float(kPrefilterSamples) * pdf);
        float lod = clamp(0.5 * log2(sampleSolidAngle / texelSolidAngle) + 1.0, 0.0, 4.0);
        sum += environment.SampleLevel(environmentSampler, l, lod).rgb * nl;
        weight += nl;
    }
    return float4(sum / max(weight, 1e-4), 1.0);
}
