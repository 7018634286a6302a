// One face of one rougher mip of a probe: GGX importance samples around the texel's direction
// (view = normal) over the probe's unfiltered mip 0. The source is 128 texels a face, so a few
// dozen samples stay smooth enough for the blurred levels.
#include "Include/PushConstants.hlsli"
#include "Include/CubeFace.hlsli"
#include "Include/IblSampling.hlsli"
#include "Include/fullscreen.hlsli"

PUSH_CONSTANTS(1) cbuffer ProbePrefilterPush
{
    uint face;       // 0
    float roughness; // 4
    uint2 reserved;  // 8
};

TextureCubeArray source : register(t0);
SamplerState sourceSampler : register(s0);

static const uint kProbePrefilterSamples = 32;

float4 main(FullscreenVaryings input) : SV_Target0
{
    float3 n = CubeFaceDirection(int(face), input.uv);
    float alpha = max(roughness * roughness, 1e-3);
    float3 sum = 0.0;
    float weight = 0.0;
    for (uint i = 0; i < kProbePrefilterSamples; ++i)
    {
        float3 h = ImportanceSampleGgx(Hammersley(i, kProbePrefilterSamples), n, alpha);
        float3 l = normalize(2.0 * dot(n, h) * h - n);
        float nl = dot(n, l);
        if (nl <= 0.0)
            continue;
        sum += source.SampleLevel(sourceSampler, float4(l, 0.0), 0.0).rgb * nl;
        weight += nl;
    }
    return float4(sum / max(weight, 1e-4), 1.0);
}
