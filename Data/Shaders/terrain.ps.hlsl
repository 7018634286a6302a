// variants: HOLES
// The terrain's forward fragment stage: the base layer and up to four palette layers per texel,
// blended by the splat weights (sharpened by the layers' heights with the height-blend contrast),
// lit by the main light through the shadow cascades, written to the five forward targets.
// preserve-interface: every varying of the vertex stage stays declared.
#include "Include/TerrainCommon.hlsli"

Texture2DArray<float> cascadeShadowMap : register(t1, space0);
SamplerComparisonState shadowSampler : register(s0, space0);

#ifdef HOLES
Texture2D<float> holeMap : register(t1, space2);
SamplerState holeSampler : register(s0, space2);
#endif

Texture2D<uint4> splatIndices : register(t0, space3);
Texture2D<float4> splatWeights : register(t1, space3);
Texture2D baseAlbedo : register(t2, space3);
Texture2DArray paletteAlbedo : register(t3, space3);
StructuredBuffer<float> paletteTileScales : register(t4, space3);
Texture2D baseNormal : register(t5, space3);
Texture2DArray paletteNormal : register(t6, space3);
Texture2D baseOrm : register(t7, space3);
Texture2DArray paletteOrm : register(t8, space3);
Texture2D baseHeight : register(t9, space3);
Texture2DArray paletteHeight : register(t10, space3);
Texture2DArray paletteMask : register(t11, space3);
SamplerState albedoSampler : register(s0, space3);

struct TerrainVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float3 worldPosition : TEXCOORD0;
    [[vk::location(1)]] float2 sampleUv : TEXCOORD1;
    [[vk::location(2)]] float3 normal : NORMAL;
    [[vk::location(3)]] float4 currentClip : TEXCOORD2;
    [[vk::location(4)]] float4 previousClip : TEXCOORD3;
};

struct ForwardTargets
{
    float4 color : SV_Target0;
    float2 normal : SV_Target1;   // octahedral, signed
    float2 velocity : SV_Target2; // current minus previous, in UV units
    float2 material : SV_Target3; // metallic, roughness
    float4 albedo : SV_Target4;   // albedo, occlusion
};

struct LayerSample
{
    float3 albedo;
    float3 normal; // tangent space: x along world x, y along world z
    float3 orm;
    float height;
};

float2 OctahedralEncode(float3 n)
{
    n /= abs(n.x) + abs(n.y) + abs(n.z);
    float2 e = n.xy;
    if (n.z < 0.0)
        e = (1.0 - abs(n.yx)) * float2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return e;
}

LayerSample SampleBase(float2 uv)
{
    LayerSample s;
    s.albedo = hasBaseAlbedo > 0.5 ? baseAlbedo.Sample(albedoSampler, uv).rgb : float3(1.0, 1.0, 1.0);
    s.normal = baseNormal.Sample(albedoSampler, uv).xyz * 2.0 - 1.0;
    s.orm = baseOrm.Sample(albedoSampler, uv).rgb;
    s.height = baseHeight.Sample(albedoSampler, uv).r;
    return s;
}

// Palette layers are sampled where the texel's own weights say, which differs between neighbouring
// pixels: the derivatives are taken once, before any such branch, and passed in (WebGPU allows
// implicit-derivative sampling only in uniform control flow).
LayerSample SamplePalette(float2 sampleUv, uint layer, float2 dx, float2 dy)
{
    float scale = paletteTileScales[layer];
    float3 uvw = float3(sampleUv * scale, float(layer));
    float2 gx = dx * scale;
    float2 gy = dy * scale;
    LayerSample s;
    s.albedo = paletteAlbedo.SampleGrad(albedoSampler, uvw, gx, gy).rgb;
    s.normal = paletteNormal.SampleGrad(albedoSampler, uvw, gx, gy).xyz * 2.0 - 1.0;
    s.orm = paletteOrm.SampleGrad(albedoSampler, uvw, gx, gy).rgb;
    s.height = paletteHeight.SampleGrad(albedoSampler, uvw, gx, gy).r;
    return s;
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
    float lit = cascadeShadowMap.SampleCmpLevelZero(shadowSampler, float3(uv, cascadeBaseLayer + float(cascade)),
                                                    ndc.z + cascadeBias.y);
    float fade = saturate((fadeDistance - viewDepth) / max(fadeDistance * 0.1, 0.001));
    return lerp(1.0, lerp(1.0, lit, shadowStrength), fade);
}

ForwardTargets main(TerrainVaryings input)
{
#ifdef HOLES
    clip(0.5 - holeMap.SampleLevel(holeSampler, input.sampleUv, 0.0));
#endif
    LayerSample layers[5];
    float weights[5];
    layers[0] = SampleBase(input.sampleUv * baseTileScale);
    weights[0] = 1.0;
    for (uint k = 1; k < 5; ++k)
    {
        layers[k] = layers[0];
        weights[k] = 0.0;
    }
    if (paletteEnabled > 0.5)
    {
        uint width, height;
        splatWeights.GetDimensions(width, height);
        int2 texel = int2(min(input.sampleUv * float2(width, height), float2(width, height) - 1.0));
        float4 w = splatWeights.Load(int3(texel, 0));
        uint4 index = splatIndices.Load(int3(texel, 0));
        float sum = 0.0;
        float2 dx = ddx(input.sampleUv);
        float2 dy = ddy(input.sampleUv);
        for (uint slot = 0; slot < 4; ++slot)
        {
            uint layer = index[slot];
            if (w[slot] <= 0.0 || float(layer) >= paletteLayerCount)
                continue;
            float scale = paletteTileScales[layer];
            float3 uvw = float3(input.sampleUv * scale, float(layer));
            float mask = hasPaletteMask > 0.5 ? paletteMask.SampleGrad(albedoSampler, uvw, dx * scale, dy * scale).r : 1.0;
            layers[slot + 1] = SamplePalette(input.sampleUv, layer, dx, dy);
            weights[slot + 1] = w[slot] * mask;
            sum += weights[slot + 1];
        }
        weights[0] = saturate(1.0 - sum);
    }
    if (hasHeightMaps > 0.5)
    {
        // Taller layers win where weights meet; the contrast sets how wide the seam is.
        float top = 0.0;
        for (uint i = 0; i < 5; ++i)
            top = max(top, weights[i] > 0.0 ? layers[i].height + weights[i] : 0.0);
        float floorLevel = top - max(heightBlendContrast, 1e-3);
        for (uint j = 0; j < 5; ++j)
            weights[j] = weights[j] > 0.0 ? max(layers[j].height + weights[j] - floorLevel, 0.0) : 0.0;
    }
    float total = 0.0;
    LayerSample blended;
    blended.albedo = float3(0.0, 0.0, 0.0);
    blended.normal = float3(0.0, 0.0, 0.0);
    blended.orm = float3(0.0, 0.0, 0.0);
    blended.height = 0.0;
    for (uint m = 0; m < 5; ++m)
    {
        blended.albedo += layers[m].albedo * weights[m];
        blended.normal += layers[m].normal * weights[m];
        blended.orm += layers[m].orm * weights[m];
        total += weights[m];
    }
    total = max(total, 1e-4);
    blended.albedo /= total;
    blended.orm /= total;

    float3 up = normalize(input.normal);
    float3 tangent = normalize(float3(1.0, 0.0, 0.0) - up * up.x);
    float3 bitangent = cross(tangent, up);
    float3 mapped = blended.normal / total;
    float3 normal = normalize(tangent * mapped.x + bitangent * mapped.y + up * max(mapped.z, 1e-3));

    float occlusion = blended.orm.r;
    float roughness = clamp(blended.orm.g, 0.04, 1.0);
    float metallic = saturate(blended.orm.b);
    float viewDepth = -mul(float4(input.worldPosition, 1.0), cameraView).z;
    float3 toLight = normalize(lightDirection.xyz);
    float lit = saturate(dot(normal, toLight)) * CascadeShadow(input.worldPosition, normal, viewDepth);
    float3 diffuse = blended.albedo * (1.0 - metallic);
    float3 color = diffuse * (lit + 0.15 * occlusion);

    ForwardTargets output;
    output.color = float4(color, 1.0);
    float2 current = input.currentClip.xy / input.currentClip.w - jitter.xy;
    float2 previous = input.previousClip.xy / input.previousClip.w - jitter.zw;
    output.normal = OctahedralEncode(normal);
    output.velocity = (current - previous) * float2(0.5, -0.5);
    output.material = float2(metallic, roughness);
    output.albedo = float4(blended.albedo, occlusion);
    return output;
}
