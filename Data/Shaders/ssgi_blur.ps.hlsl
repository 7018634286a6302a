// Indirect-light blur: a 5 x 5 filter over the raw trace that mixes only neighbours whose view
// depth is within the blur tolerance (relative to the pixel's own depth), so light does not bleed
// across silhouettes.
#include "Include/PushConstants.hlsli"

Texture2D RawTrace : register(t0);
Texture2D<float> SceneDepth : register(t1);
SamplerState PointSampler : register(s0);

PUSH_CONSTANTS(1) cbuffer SsgiBlurPush
{
    float2 invSize;                       // 0
    float blurParam;                      // 8 relative depth tolerance
    float pad0;                           // 12
    row_major float4x4 inverseProjection; // 16
    float4 viewportRect;                  // 80
    float yFlip;                          // 96
    float pad1;                           // 100
};

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

#include "Include/screenspace.hlsli"

float4 main(PSInput input) : SV_Target0
{
    const float2 uv = (floor(input.position.xy) + 0.5) * invSize;
    const float centre = ViewPositionAt(uv).z;
    const float tolerance = max(abs(centre) * blurParam, 1e-5);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    float weights = 0.0;
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
        {
            const float2 tap = uv + float2(x, y) * invSize;
            const float difference = abs(ViewPositionAt(tap).z - centre);
            const float weight = difference < tolerance ? 1.0 - difference / tolerance : 0.0;
            sum += RawTrace.SampleLevel(PointSampler, tap, 0.0) * weight;
            weights += weight;
        }
    return weights > 0.0 ? sum / weights : RawTrace.SampleLevel(PointSampler, uv, 0.0);
}
