// The temporal anti-aliasing resolve: the history is fetched where the closest surface of the
// pixel's 3 x 3 neighbourhood was last frame (its velocity), clipped to the variance box of the
// current neighbourhood (mean +- gamma x deviation, within its min and max), and blended with the
// current jittered colour. Motion lowers the history weight; a history that is not valid, or a
// reprojection off screen, takes the current colour alone. Both targets receive the result.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D sceneColor : register(t0);
Texture2D historyColor : register(t1);
Texture2D velocityTexture : register(t2);
Texture2D<float> depthTexture : register(t3);
SamplerState pointSampler : register(s0);
SamplerState linearSampler : register(s1);

// 32 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer TaaPush
{
    float2 texelSize;     // 0
    float blendFactor;    // 8
    float historyValid;   // 12
    float varianceGamma;  // 16
    float motionScale;    // 20 history weight lost per pixel moved
    float nearZ;          // 24
    float farZ;           // 28
};

struct TaaTargets
{
    float4 resolved : SV_Target0;
    float4 history : SV_Target1;
};

TaaTargets main(FullscreenVaryings input)
{
    float2 uv = input.uv;
    float3 current = sceneColor.SampleLevel(pointSampler, uv, 0.0).rgb;
    float3 m1 = 0.0;
    float3 m2 = 0.0;
    float3 lo = current;
    float3 hi = current;
    float closest = -1.0;
    float2 closestUv = uv;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            float2 tapUv = uv + float2(x, y) * texelSize;
            float3 c = sceneColor.SampleLevel(pointSampler, tapUv, 0.0).rgb;
            m1 += c;
            m2 += c * c;
            lo = min(lo, c);
            hi = max(hi, c);
            // Reversed depth: the nearest surface has the largest value.
            float d = depthTexture.SampleLevel(pointSampler, tapUv, 0.0);
            if (d > closest)
            {
                closest = d;
                closestUv = tapUv;
            }
        }
    float3 mean = m1 / 9.0;
    float3 deviation = sqrt(max(m2 / 9.0 - mean * mean, 0.0));
    float3 boxLo = max(lo, mean - varianceGamma * deviation);
    float3 boxHi = min(hi, mean + varianceGamma * deviation);

    float2 velocity = velocityTexture.SampleLevel(pointSampler, closestUv, 0.0).xy;
    float2 previousUv = uv - velocity;
    float3 result = current;
    bool onScreen = all(previousUv >= 0.0) && all(previousUv <= 1.0);
    if (historyValid > 0.5 && onScreen)
    {
        float3 history = historyColor.SampleLevel(linearSampler, previousUv, 0.0).rgb;
        history = clamp(history, boxLo, boxHi);
        float pixelsMoved = length(velocity / max(texelSize, 1e-8));
        float weight = blendFactor * saturate(1.0 - pixelsMoved * motionScale);
        result = lerp(current, history, weight);
    }
    TaaTargets output;
    output.resolved = float4(result, 1.0);
    output.history = float4(result, 1.0);
    return output;
}
