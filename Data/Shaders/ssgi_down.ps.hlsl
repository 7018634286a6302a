// Indirect-light downsample: each quarter-size texel averages the 4 x 4 block of scene colour it
// covers with four bilinear taps.
#include "Include/PushConstants.hlsli"

Texture2D SceneColor : register(t0);
SamplerState LinearSampler : register(s0);

PUSH_CONSTANTS(1) cbuffer SsgiDownPush
{
    float2 invSize; // 0 of the quarter-size target
    float2 pad;     // 8
};

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

float4 main(PSInput input) : SV_Target0
{
    const float2 uv = (floor(input.position.xy) + 0.5) * invSize;
    const float2 offset = invSize * 0.25;
    float3 sum = SceneColor.SampleLevel(LinearSampler, uv + float2(-offset.x, -offset.y), 0.0).rgb;
    sum += SceneColor.SampleLevel(LinearSampler, uv + float2(offset.x, -offset.y), 0.0).rgb;
    sum += SceneColor.SampleLevel(LinearSampler, uv + float2(-offset.x, offset.y), 0.0).rgb;
    sum += SceneColor.SampleLevel(LinearSampler, uv + float2(offset.x, offset.y), 0.0).rgb;
    return float4(sum * 0.25, 1.0);
}
