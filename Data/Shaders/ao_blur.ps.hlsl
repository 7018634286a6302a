// One direction of the depth-aware separable AO blur: a 9-tap Gaussian whose taps lose weight
// with their relative depth step from the centre (the reversed depth's relative step equals the
// view depth's), so occlusion does not bleed across silhouettes. The sky passes through.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D sourceAo : register(t0);
Texture2D<float> depthTexture : register(t1);
SamplerState pointSampler : register(s0);

// 32 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer AoBlurPush
{
    float2 direction;      // 0
    float2 texelSize;      // 8
    float depthSharpness;  // 16
    float reserved0;       // 20
    float reserved1;       // 24
    float reserved2;       // 28
};

float4 main(FullscreenVaryings input) : SV_Target0
{
    float2 uv = input.uv;
    float centreAo = sourceAo.SampleLevel(pointSampler, uv, 0.0).r;
    float centreDepth = depthTexture.SampleLevel(pointSampler, uv, 0.0);
    if (centreDepth <= 0.0)
        return float4(centreAo, centreAo, centreAo, 1.0);
    float sum = centreAo;
    float weights = 1.0;
    for (int i = 1; i <= 4; ++i)
    {
        float gauss = exp(-float(i * i) / 8.0);
        for (int side = -1; side <= 1; side += 2)
        {
            float2 tapUv = uv + direction * texelSize * float(i * side);
            float tapDepth = depthTexture.SampleLevel(pointSampler, tapUv, 0.0);
            float step = abs(tapDepth - centreDepth) / centreDepth;
            float weight = gauss * exp(-step * depthSharpness);
            sum += sourceAo.SampleLevel(pointSampler, tapUv, 0.0).r * weight;
            weights += weight;
        }
    }
    float ao = sum / weights;
    return float4(ao, ao, ao, 1.0);
}
