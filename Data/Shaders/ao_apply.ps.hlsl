// Multiplies the blurred occlusion into the HDR scene colour, mixed by the strength.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D sceneColor : register(t0);
Texture2D occlusion : register(t1);
SamplerState pointSampler : register(s0);

// 16 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer AoApplyPush
{
    float strength;  // 0
    float yFlip;     // 4 (rows already agree through the RHI's viewport convention)
    float reserved0; // 8
    float reserved1; // 12
};

float4 main(FullscreenVaryings input) : SV_Target0
{
    float4 colour = sceneColor.SampleLevel(pointSampler, input.uv, 0.0);
    float ao = occlusion.SampleLevel(pointSampler, input.uv, 0.0).r;
    return float4(colour.rgb * lerp(1.0, ao, saturate(strength)), colour.a);
}
