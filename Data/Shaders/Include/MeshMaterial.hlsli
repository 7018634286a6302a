// The built-in PBR material's bind group (group 2): its uniform block in the material's property
// order (the material system packs it by the same rules), five textures and one sampler.
#ifndef MESH_MATERIAL_HLSLI
#define MESH_MATERIAL_HLSLI

cbuffer MeshMaterial : register(b0, space2)
{
    float4 BaseColor;     // linear
    float Metallic;
    float Roughness;
    float WindStrength;
    float WindSpeed;
    float4 EmissiveColor; // linear, HDR
    float OcclusionStrength;
    float NormalScale;
    float AlphaCutoff;
    float WindHeight;
};

Texture2D AlbedoMap : register(t0, space2);
Texture2D NormalMap : register(t1, space2);
Texture2D MetallicRoughnessMap : register(t2, space2);
Texture2D OcclusionMap : register(t3, space2);
Texture2D EmissiveMap : register(t4, space2);
SamplerState MainSampler : register(s0, space2);

// A sway along world X and Z that grows with the vertex's height above the object's origin, so
// roots stay put; phase from the object's position keeps neighbours out of step.
float3 ApplyWind(float3 worldPosition, float3 objectOrigin, float time)
{
    float height = saturate((worldPosition.y - objectOrigin.y) / max(WindHeight, 0.001));
    float phase = time * WindSpeed + dot(objectOrigin.xz, float2(0.37, 0.71));
    float2 sway = float2(sin(phase), cos(phase * 0.83)) * (WindStrength * height * height);
    return worldPosition + float3(sway.x, 0.0, sway.y);
}

#endif
