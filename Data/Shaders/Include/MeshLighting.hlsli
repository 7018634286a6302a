// Forward lighting of meshes: a metallic-roughness model (GGX distribution, Smith visibility,
// Schlick Fresnel) over the lights of the pixel's cluster (the whole view list without clusters),
// with cascaded and local-atlas shadows, then ambient and image-based lighting. Bindings are group 0 (the mesh renderer's view layout) and group 3
// (the light clusters). Depth is reversed: a shadow texel passes when the receiver's depth is
// greater than or equal to the stored one.
#ifndef MESH_LIGHTING_HLSLI
#define MESH_LIGHTING_HLSLI

#include "Include/MeshView.hlsli"

struct GpuLight
{
    float3 position;
    float range;
    float3 color;
    float intensity;
    float3 direction;
    float type; // 0 directional, 1 point, 2 spot
    float cosInner;
    float cosOuter;
    float shadowIndex; // -1 none; 0 the cascades; else the first local shadow entry
    float shadowStrength;
};

struct GpuLocalShadow
{
    row_major float4x4 viewProj;
    float4 uvScaleOffset; // scale xy, offset zw
    float depthBias;
    float layer;
    float normalBias;
    uint reserved;
};

struct GpuProbe
{
    float4 positionIntensity;
    float4 boxMinBlend;
    float4 boxMaxSlot;
    float4 mipsPriorityParallax;
};

StructuredBuffer<GpuLight> viewLights : register(t0, space0);
Texture2DArray<float> cascadeShadowMap : register(t1, space0);
Texture2DArray<float> localShadowAtlas : register(t2, space0);
StructuredBuffer<GpuLocalShadow> localShadows : register(t3, space0);
SamplerComparisonState shadowSampler : register(s0, space0);
StructuredBuffer<float4> iblSH : register(t5, space0);
TextureCube iblPrefiltered : register(t6, space0);
Texture2D iblBrdf : register(t7, space0);
SamplerState envSampler : register(s1, space0);
TextureCubeArray probeCubes : register(t8, space0);
StructuredBuffer<GpuProbe> probes : register(t9, space0);

// Light clusters: per cluster (offset, count) into the index list.
StructuredBuffer<uint2> clusterOffsets : register(t0, space3);
StructuredBuffer<uint> clusterIndices : register(t1, space3);

static const float kPi = 3.14159265;

float DistributionGgx(float nh, float alpha)
{
    float a2 = alpha * alpha;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    return a2 / max(kPi * d * d, 1e-6);
}

float VisibilitySmith(float nv, float nl, float alpha)
{
    float k = alpha * 0.5;
    float gv = nv / (nv * (1.0 - k) + k);
    float gl = nl / (nl * (1.0 - k) + k);
    return gv * gl / max(4.0 * nv * nl, 1e-4);
}

float3 FresnelSchlick(float vh, float3 f0)
{
    return f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);
}

// 2x2 comparison taps around the texel; 1 lit, 0 shadowed.
float SampleShadowArray(Texture2DArray<float> map, float2 uv, float layer, float depth)
{
    return map.SampleCmpLevelZero(shadowSampler, float3(uv, layer), depth);
}

float CascadeShadow(float3 worldPosition, float3 normal, float viewDepth)
{
    if (cascadeCount < 0.5 || viewDepth > fadeDistance)
        return 1.0;
    uint cascade = 3;
    if (viewDepth < cascadeSplitFar.x)
        cascade = 0;
    else if (viewDepth < cascadeSplitFar.y)
        cascade = 1;
    else if (viewDepth < cascadeSplitFar.z)
        cascade = 2;
    float texel = cascadeTexelWorldSize[cascade];
    float4 clip = mul(float4(worldPosition + normal * (cascadeBias.x * texel * 100.0), 1.0), cascadeViewProj[cascade]);
    float3 ndc = clip.xyz / clip.w;
    float2 uv = float2(ndc.x * 0.5 + 0.5, ndc.y * -0.5 + 0.5);
    if (any(uv < 0.0) || any(uv > 1.0))
        return 1.0;
    float lit = SampleShadowArray(cascadeShadowMap, uv, cascadeBaseLayer + float(cascade), ndc.z + cascadeBias.y);
    // Fade out towards the shadow distance so the edge of the shadowed area does not pop.
    float fade = saturate((fadeDistance - viewDepth) / max(fadeDistance * 0.1, 0.001));
    return lerp(1.0, lit, fade);
}

// The face of a point light's six atlas tiles that looks at the receiver (+X, -X, +Y, -Y, +Z, -Z).
uint CubeFace(float3 fromLight)
{
    float3 a = abs(fromLight);
    if (a.x >= a.y && a.x >= a.z)
        return fromLight.x > 0.0 ? 0u : 1u;
    if (a.y >= a.z)
        return fromLight.y > 0.0 ? 2u : 3u;
    return fromLight.z > 0.0 ? 4u : 5u;
}

float LocalShadow(GpuLight light, float3 worldPosition, float3 normal)
{
    uint entry = localShadowFirst + uint(light.shadowIndex);
    if (light.type < 1.5)
        entry += CubeFace(worldPosition - light.position);
    GpuLocalShadow tile = localShadows[entry];
    if (tile.uvScaleOffset.x <= 0.0)
        return 1.0;
    float distanceToLight = length(worldPosition - light.position);
    float4 clip = mul(float4(worldPosition + normal * (tile.normalBias * distanceToLight), 1.0), tile.viewProj);
    if (clip.w <= 0.0)
        return 1.0;
    float3 ndc = clip.xyz / clip.w;
    float2 local = float2(ndc.x * 0.5 + 0.5, ndc.y * -0.5 + 0.5);
    if (any(local < 0.0) || any(local > 1.0))
        return 1.0;
    float2 uv = tile.uvScaleOffset.zw + local * tile.uvScaleOffset.xy;
    return SampleShadowArray(localShadowAtlas, uv, tile.layer, ndc.z + tile.depthBias);
}

struct SurfaceSample
{
    float3 position;
    float3 normal;
    float3 albedo;
    float metallic;
    float roughness;
    float occlusion;
    float viewDepth;
    float2 pixel; // SV_Position: where in the target, for the light cluster
};

float3 ShadeLight(GpuLight light, SurfaceSample s, float3 v, float3 f0, float alpha)
{
    float3 l;
    float attenuation = 1.0;
    if (light.type < 0.5)
    {
        l = -light.direction;
    }
    else
    {
        float3 toLight = light.position - s.position;
        float distanceSq = max(dot(toLight, toLight), 1e-4);
        l = toLight * rsqrt(distanceSq);
        float ratio = distanceSq / max(light.range * light.range, 1e-4);
        float window = saturate(1.0 - ratio * ratio);
        attenuation = window * window / (distanceSq + 1.0);
        if (light.type > 1.5)
        {
            float cosAngle = dot(-l, light.direction);
            attenuation *= saturate((cosAngle - light.cosOuter) / max(light.cosInner - light.cosOuter, 1e-4));
        }
    }
    float nl = saturate(dot(s.normal, l));
    if (nl <= 0.0 || attenuation <= 0.0)
        return float3(0.0, 0.0, 0.0);
    if (light.shadowIndex >= 0.0)
    {
        float lit = light.type < 0.5 ? CascadeShadow(s.position, s.normal, s.viewDepth)
                                     : LocalShadow(light, s.position, s.normal);
        attenuation *= lerp(1.0, lit, saturate(light.shadowStrength));
    }
    float3 h = normalize(l + v);
    float nv = max(dot(s.normal, v), 1e-3);
    float nh = saturate(dot(s.normal, h));
    float vh = saturate(dot(v, h));
    float3 f = FresnelSchlick(vh, f0);
    float3 specular = f * (DistributionGgx(nh, alpha) * VisibilitySmith(nv, nl, alpha));
    float3 diffuse = (1.0 - f) * (1.0 - s.metallic) * s.albedo / kPi;
    return (diffuse + specular) * light.color * (light.intensity * attenuation * nl);
}

// Irradiance from the nine SH coefficients (band 0, 1, 2 in the usual order).
float3 EvaluateSH(float3 n)
{
    float3 r = iblSH[0].rgb * 0.282095;
    r += iblSH[1].rgb * (0.488603 * n.y) + iblSH[2].rgb * (0.488603 * n.z) + iblSH[3].rgb * (0.488603 * n.x);
    r += iblSH[4].rgb * (1.092548 * n.x * n.y) + iblSH[5].rgb * (1.092548 * n.y * n.z);
    r += iblSH[6].rgb * (0.315392 * (3.0 * n.z * n.z - 1.0)) + iblSH[7].rgb * (1.092548 * n.x * n.z);
    r += iblSH[8].rgb * (0.546274 * (n.x * n.x - n.y * n.y));
    return max(r, 0.0);
}

// How far inside the probe's box a point is, faded over the blend distance: 0 outside, 1 deeper
// in than the blend distance.
float ProbeWeight(GpuProbe probe, float3 position)
{
    float3 inside = min(position - probe.boxMinBlend.xyz, probe.boxMaxSlot.xyz - position);
    float depth = min(inside.x, min(inside.y, inside.z));
    if (depth < 0.0)
        return 0.0;
    float blend = probe.boxMinBlend.w;
    return blend > 0.0 ? saturate(depth / blend) : 1.0;
}

// The direction to look the probe's cube up along: with parallax correction the reflected ray is
// cut with the probe's box and the hit point seen from the probe's centre, so reflections of the
// box's walls line up with the walls.
float3 ProbeLookup(GpuProbe probe, float3 position, float3 r)
{
    if (probe.mipsPriorityParallax.z < 0.5)
        return r;
    float3 safe = float3(abs(r.x) < 1e-5 ? 1e-5 : r.x, abs(r.y) < 1e-5 ? 1e-5 : r.y, abs(r.z) < 1e-5 ? 1e-5 : r.z);
    float3 toMax = (probe.boxMaxSlot.xyz - position) / safe;
    float3 toMin = (probe.boxMinBlend.xyz - position) / safe;
    float3 exits = max(toMax, toMin);
    float t = min(exits.x, min(exits.y, exits.z));
    return position + r * max(t, 0.0) - probe.positionIntensity.xyz;
}

// The view's probes (higher priority first, then record order) layered over the sky's specular
// light: each takes its weight of what the probes before it left.
float3 BlendProbes(float3 position, float3 r, float roughness, float3 sky)
{
    uint count = uint(probeCount);
    if (count == 0)
        return sky;
    uint first = uint(probeFirst);
    float3 light = float3(0.0, 0.0, 0.0);
    float left = 1.0;
    float ceiling = 4294967296.0;
    // Priorities are few and probes at most 16: one sweep per distinct priority, highest first.
    for (uint pass = 0; pass < count && left > 0.0; ++pass)
    {
        float best = -1.0;
        for (uint i = 0; i < count; ++i)
        {
            float priority = probes[first + i].mipsPriorityParallax.y;
            if (priority < ceiling && priority > best)
                best = priority;
        }
        if (best < 0.0)
            break;
        for (uint j = 0; j < count; ++j)
        {
            GpuProbe probe = probes[first + j];
            if (probe.mipsPriorityParallax.y != best)
                continue;
            float w = ProbeWeight(probe, position) * left;
            if (w <= 0.0)
                continue;
            float lod = roughness * max(probe.mipsPriorityParallax.x - 1.0, 0.0);
            float4 at = float4(ProbeLookup(probe, position, r), probe.boxMaxSlot.w);
            light += probeCubes.SampleLevel(envSampler, at, lod).rgb * (probe.positionIntensity.w * w);
            left -= w;
        }
        ceiling = best;
    }
    return light + sky * max(left, 0.0);
}

float3 ShadeSurface(SurfaceSample s)
{
    float3 v = normalize(cameraPosition - s.position);
    float3 f0 = lerp(float3(0.04, 0.04, 0.04), s.albedo, s.metallic);
    float alpha = max(s.roughness * s.roughness, 0.002);
    float3 color = float3(0.0, 0.0, 0.0);
    uint count = uint(lightCount);
    if (clusterGrid.x > 0 && count > 0)
    {
        // Only the lights the cluster pass found for this pixel's cluster; its indices count
        // from the view's first light, uploaded in the same order here.
        uint2 tile = uint2(max(s.pixel - float2(clusterOriginX, clusterOriginY), 0.0)) / max(clusterGrid.w, 1u);
        tile = min(tile, clusterGrid.xy - 1u);
        float slice = floor(log(max(s.viewDepth, clusterDepth.x)) * clusterDepth.z + clusterDepth.w);
        uint z = uint(clamp(slice, 0.0, float(clusterGrid.z - 1u)));
        uint2 run = clusterOffsets[tile.x + clusterGrid.x * (tile.y + clusterGrid.y * z)];
        for (uint i = 0; i < run.y; ++i)
        {
            uint index = clusterIndices[run.x + i];
            if (index < count)
                color += ShadeLight(viewLights[lightFirst + index], s, v, f0, alpha);
        }
    }
    else
    {
        for (uint i = 0; i < count; ++i)
            color += ShadeLight(viewLights[lightFirst + i], s, v, f0, alpha);
    }

    float nv = saturate(dot(s.normal, v));
    float3 diffuseColor = s.albedo * (1.0 - s.metallic);
    float3 ambientLight = diffuseColor * ambient;
    if (iblMaxLod >= 0.0)
    {
        float2 brdf = iblBrdf.SampleLevel(envSampler, float2(nv, s.roughness), 0.0).rg;
        float3 r = reflect(-v, s.normal);
        float3 prefiltered = iblPrefiltered.SampleLevel(envSampler, r, s.roughness * iblMaxLod).rgb * iblParams.y;
        ambientLight += diffuseColor * EvaluateSH(s.normal) * iblParams.x;
        ambientLight += BlendProbes(s.position, r, s.roughness, prefiltered) * (f0 * brdf.x + brdf.y);
    }
    return color + ambientLight * s.occlusion;
}

#endif
