// variants: GBUFFER ALPHA_TEST DITHER
// The forward pixel stage of meshes: the built-in PBR material lit by the view's lights, shadows,
// ambient and image-based lighting. GBUFFER adds the forward pass's extra targets (normal,
// velocity, material, albedo); ALPHA_TEST cuts below the material's cutoff; DITHER cuts the
// draw's fade amount away in a 4x4 ordered pattern. A multi-mesh set with a fade range carries
// each instance's threshold in the tint's alpha. preserve-interface: every varying the vertex
// stage writes stays declared.
#include "Include/MeshLighting.hlsli"
#include "Include/MeshMaterial.hlsli"
#include "Include/MeshVaryings.hlsli"

struct ForwardTargets
{
    float4 color : SV_Target0;
#ifdef GBUFFER
    float2 normal : SV_Target1;   // octahedral, signed
    float2 velocity : SV_Target2; // current minus previous, in UV units
    float2 material : SV_Target3; // metallic, roughness
    float4 albedo : SV_Target4;   // albedo, occlusion
#endif
};

float OrderedThreshold(float2 pixel)
{
    static const float4 kBayer[4] = {float4(0.0, 8.0, 2.0, 10.0), float4(12.0, 4.0, 14.0, 6.0),
                                     float4(3.0, 11.0, 1.0, 9.0), float4(15.0, 7.0, 13.0, 5.0)};
    uint2 p = uint2(pixel) & 3u;
    return (kBayer[p.y][p.x] + 0.5) / 16.0;
}

float2 OctahedralEncode(float3 n)
{
    n /= abs(n.x) + abs(n.y) + abs(n.z);
    float2 e = n.xy;
    if (n.z < 0.0)
        e = (1.0 - abs(n.yx)) * float2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return e;
}

ForwardTargets main(ForwardVaryings input, bool frontFacing : SV_IsFrontFace)
{
    float4 albedo = BaseColor * AlbedoMap.Sample(MainSampler, input.uv);
    albedo.rgb *= input.tint.rgb;
    // A fading multi-mesh set's tint alpha is each instance's share, which drops it in the vertex
    // stage (MultiMeshInstanceFadedOut), not a transparency.
    if (!(multiMeshFade.y > 0.0))
        albedo.a *= input.tint.a;
#ifdef ALPHA_TEST
    clip(albedo.a - AlphaCutoff);
#endif
#ifdef DITHER
    clip(OrderedThreshold(input.position.xy) - input.fade);
#endif

    float3 normal = normalize(input.normal) * (frontFacing ? 1.0 : -1.0);
    float3 tangent = normalize(input.tangent.xyz - normal * dot(normal, input.tangent.xyz));
    float3 bitangent = cross(normal, tangent) * input.tangent.w;
    float3 mapped = NormalMap.Sample(MainSampler, input.uv).xyz * 2.0 - 1.0;
    mapped.xy *= NormalScale;
    normal = normalize(tangent * mapped.x + bitangent * mapped.y + normal * max(mapped.z, 1e-3));

    float4 mr = MetallicRoughnessMap.Sample(MainSampler, input.uv);
    SurfaceSample s;
    s.position = input.worldPosition;
    s.normal = normal;
    s.albedo = albedo.rgb;
    s.metallic = saturate(Metallic * mr.b);
    s.roughness = clamp(Roughness * mr.g, 0.04, 1.0);
    s.occlusion = lerp(1.0, OcclusionMap.Sample(MainSampler, input.uv).r, OcclusionStrength);
    s.viewDepth = -mul(float4(input.worldPosition, 1.0), cameraView).z;
    s.pixel = input.position.xy;

    float3 emissive = EmissiveColor.rgb * EmissiveMap.Sample(MainSampler, input.uv).rgb;
    ForwardTargets output;
    output.color = float4(ShadeSurface(s) + emissive, albedo.a);
#ifdef GBUFFER
    // Opaque surfaces cover the background whatever their albedo's alpha.
    output.color.a = 1.0;
    float2 current = input.currentClip.xy / input.currentClip.w - jitter.xy;
    float2 previous = input.previousClip.xy / input.previousClip.w - jitter.zw;
    output.normal = OctahedralEncode(normal);
    output.velocity = (current - previous) * float2(0.5, -0.5);
    output.material = float2(s.metallic, s.roughness);
    output.albedo = float4(s.albedo, s.occlusion);
#endif
    return output;
}
