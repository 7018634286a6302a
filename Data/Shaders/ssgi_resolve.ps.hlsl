// Indirect-light resolve: the filtered trace blends with the slot's history (found through the
// motion vectors, dropped where the view moved too far or the history is not valid) and is
// clamped against fireflies. Where the gathered rays hit something they stand in for the ambient
// light the forward pass already gave that share of the hemisphere (the flat ambient plus the
// sky's SH irradiance in the world normal's direction), so only the light beyond it is added,
// times the albedo. The blended trace is the next frame's history. Mode 1 shows the indirect
// light alone.
Texture2D FilteredTrace : register(t0);
Texture2D PreviousHistory : register(t1);
Texture2D Velocity : register(t2);
Texture2D SceneColor : register(t3);
Texture2D SceneAlbedo : register(t4);
Texture2D SceneNormal : register(t5);
StructuredBuffer<float4> SkySH : register(t6);
SamplerState PointSampler : register(s0);
SamplerState LinearSampler : register(s1);

#include "Include/PushConstants.hlsli"
#include "Include/history.hlsli"

PUSH_CONSTANTS(1) cbuffer SsgiResolvePush
{
    float4 viewportRect;  // 0
    float2 invSize;       // 16
    float historyWeight;  // 24
    float historyValid;   // 28
    float resolveParamA;  // 32 strength of the bounce
    float resolveParamB;  // 36 brightest indirect light kept
    uint temporal;        // 40
    uint mode;            // 44
    float resolveParamC;  // 48 motion in pixels that drops the history
    float intensity;      // 52
    float2 pad;           // 56
    float4 invViewRow0;   // 64
    float4 invViewRow1;   // 80
    float4 invViewRow2;   // 96
    float4 ambient;       // 112 flat ambient; w the SH weight
};

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

struct PSOutput
{
    float4 scene : SV_Target0;
    float4 history : SV_Target1;
};

float3 OctahedralDecode(float2 e)
{
    float3 n = float3(e.x, e.y, 1.0 - abs(e.x) - abs(e.y));
    if (n.z < 0.0)
        n.xy = (1.0 - abs(n.yx)) * float2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return normalize(n);
}

float3 SkyIrradiance(float3 n)
{
    float3 r = SkySH[0].rgb * 0.282095;
    r += SkySH[1].rgb * (0.488603 * n.y) + SkySH[2].rgb * (0.488603 * n.z) + SkySH[3].rgb * (0.488603 * n.x);
    r += SkySH[4].rgb * (1.092548 * n.x * n.y) + SkySH[5].rgb * (1.092548 * n.y * n.z);
    r += SkySH[6].rgb * (0.315392 * (3.0 * n.z * n.z - 1.0)) + SkySH[7].rgb * (1.092548 * n.x * n.z);
    r += SkySH[8].rgb * (0.546274 * (n.x * n.x - n.y * n.y));
    return max(r, 0.0);
}

PSOutput main(PSInput input)
{
    const float2 uv = (floor(input.position.xy) + 0.5) * invSize;
    float4 gathered = FilteredTrace.SampleLevel(PointSampler, uv, 0.0);
    if (temporal != 0 && historyValid > 0.0)
        gathered = BlendHistory(gathered, PreviousHistory, Velocity, PointSampler, LinearSampler, uv, invSize, historyWeight,
                          resolveParamC);
    gathered.rgb = min(gathered.rgb, max(resolveParamB, 0.0));

    const float3 normal = OctahedralDecode(SceneNormal.SampleLevel(PointSampler, uv, 0.0).xy);
    const float3 ambientLight = ambient.rgb + SkyIrradiance(normal) * ambient.w;
    const float3 bounce = max(gathered.rgb * resolveParamA - ambientLight * saturate(gathered.a), 0.0) * intensity;
    const float4 scene = SceneColor.SampleLevel(PointSampler, uv, 0.0);
    const float3 albedo = SceneAlbedo.SampleLevel(PointSampler, uv, 0.0).rgb;
    PSOutput output;
    output.scene = mode == 1 ? float4(bounce, 1.0) : float4(scene.rgb + bounce * albedo, scene.a);
    output.history = gathered;
    return output;
}
