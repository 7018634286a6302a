// Meters the view's HDR colour into one texel: the log-average luminance of a 16 x 16 grid over
// the viewport, blended towards from the previous adapted value by 1 - exp(-rate), or taken as it
// is when there is no previous value. The tonemap divides its key by the result.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D sceneColor : register(t0);
Texture2D previousExposure : register(t1);
SamplerState linearSampler : register(s0);

// 32 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer ExposurePush
{
    float2 viewportScale;  // 0
    float2 viewportOffset; // 8
    float rate;            // 16: delta seconds x adaptation speed
    float historyValid;    // 20
    float reserved0;       // 24
    float reserved1;       // 28
};

static const uint kGrid = 16;

float4 main(FullscreenVaryings input) : SV_Target0
{
    float logSum = 0.0;
    for (uint y = 0; y < kGrid; ++y)
        for (uint x = 0; x < kGrid; ++x)
        {
            float2 cell = (float2(x, y) + 0.5) / float(kGrid);
            float3 c = sceneColor.SampleLevel(linearSampler, viewportOffset + cell * viewportScale, 0.0).rgb;
            // Clamped so that black texels and overflowed ones do not dominate the average.
            float luminance = clamp(dot(c, float3(0.2126, 0.7152, 0.0722)), 1e-4, 65000.0);
            logSum += log(luminance);
        }
    float measured = exp(logSum / float(kGrid * kGrid));
    float adapted = measured;
    if (historyValid > 0.5)
    {
        float previous = previousExposure.Load(int3(0, 0, 0)).r;
        adapted = previous + (measured - previous) * (1.0 - exp(-max(rate, 0.0)));
    }
    return float4(adapted, 0.0, 0.0, 1.0);
}
