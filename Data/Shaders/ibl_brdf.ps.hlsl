// The split-sum BRDF table: for N.V across (u) and roughness down (v), the scale and bias the
// specular reflectance at normal incidence gets from GGX with Smith (Schlick-GGX, k = a^2 / 2).
#include "Include/fullscreen.hlsli"
#include "Include/IblSampling.hlsli"

static const uint kBrdfSamples = 32;

float GeometrySchlick(float nx, float k)
{
    return nx / (nx * (1.0 - k) + k);
}

float2 main(FullscreenVaryings input) : SV_Target0
{
    float nv = max(input.uv.x, 1e-3);
    float roughness = max(input.uv.y, 0.02);
    float alpha = roughness * roughness;
    float3 v = float3(sqrt(1.0 - nv * nv), 0.0, nv);
    float3 n = float3(0.0, 0.0, 1.0);
    float k = alpha / 2.0;
    float scale = 0.0;
    float bias = 0.0;
    for (uint i = 0; i < kBrdfSamples; ++i)
    {
        float3 h = ImportanceSampleGgx(Hammersley(i, kBrdfSamples), n, alpha);
        float3 l = normalize(2.0 * dot(v, h) * h - v);
        float nl = saturate(l.z);
        float nh = saturate(h.z);
        float vh = saturate(dot(v, h));
        if (nl <= 0.0)
            continue;
        float g = GeometrySchlick(nv, k) * GeometrySchlick(nl, k);
        float visibility = g * vh / max(nh * nv, 1e-4);
        float fresnel = pow(1.0 - vh, 5.0);
        scale += (1.0 - fresnel) * visibility;
        bias += fresnel * visibility;
    }
    return float2(scale, bias) / float(kBrdfSamples);
}
