// Screen-space reflection resolve: this frame's reflection blends with the slot's history (found
// through the motion vectors, dropped where the view moved too far or the history is not valid),
// is clamped against fireflies and is added to the scene colour. The blended reflection is also
// the next frame's history. Mode 1 shows the reflection alone.
Texture2D Reflection : register(t0);
Texture2D PreviousHistory : register(t1);
Texture2D Velocity : register(t2);
Texture2D SceneColor : register(t3);
SamplerState PointSampler : register(s0);
SamplerState LinearSampler : register(s1);

#include "Include/PushConstants.hlsli"
#include "Include/history.hlsli"

PUSH_CONSTANTS(1) cbuffer SsrResolvePush
{
    float4 viewportRect;  // 0
    float2 invSize;       // 16
    float historyWeight;  // 24
    float historyValid;   // 28
    float resolveParamA;  // 32 strength over the scene
    float resolveParamB;  // 36 brightest reflection kept
    uint temporal;        // 40
    uint mode;            // 44
    float resolveParamC;  // 48 motion in pixels that drops the history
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

PSOutput main(PSInput input)
{
    const float2 uv = (floor(input.position.xy) + 0.5) * invSize;
    float4 reflection = Reflection.SampleLevel(PointSampler, uv, 0.0);
    if (temporal != 0 && historyValid > 0.0)
        reflection = BlendHistory(reflection, PreviousHistory, Velocity, PointSampler, LinearSampler, uv, invSize, historyWeight,
                          resolveParamC);
    reflection.rgb = min(reflection.rgb, max(resolveParamB, 0.0));
    const float4 scene = SceneColor.SampleLevel(PointSampler, uv, 0.0);
    PSOutput output;
    output.scene = mode == 1 ? float4(reflection.rgb, 1.0) : float4(scene.rgb + reflection.rgb * resolveParamA, scene.a);
    output.history = reflection;
    return output;
}
