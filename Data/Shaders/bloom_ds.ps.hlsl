// One bloom down-sampling step: a 13-tap filter over the source (twice the target's size), the
// first step keeping only what is brighter than the threshold, faded in over the soft knee. The
// first step also weights its four groups by their brightness so that a single very bright texel
// does not flicker from frame to frame.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D source : register(t0);
SamplerState linearSampler : register(s0);

// 32 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer BloomPush
{
    float2 texelSize; // 0: 1 / source size
    float threshold;  // 8
    float knee;       // 12: fraction of the threshold the soft knee spans
    uint firstPass;   // 16
    uint reserved0;   // 20
    uint reserved1;   // 24
    uint reserved2;   // 28
};

float3 Fetch(float2 uv)
{
    // Half-float sources may hold infinities where a surface overflowed.
    return min(source.SampleLevel(linearSampler, uv, 0.0).rgb, 65000.0);
}

float3 Threshold(float3 c)
{
    float brightness = max(c.r, max(c.g, c.b));
    float k = max(threshold * knee, 1e-5);
    float soft = clamp(brightness - threshold + k, 0.0, 2.0 * k);
    soft = soft * soft / (4.0 * k);
    float contribution = max(soft, brightness - threshold) / max(brightness, 1e-5);
    return c * contribution;
}

float GroupWeight(float3 c)
{
    return 1.0 / (1.0 + max(c.r, max(c.g, c.b)));
}

float4 main(FullscreenVaryings input) : SV_Target0
{
    float2 uv = input.uv;
    float2 t = texelSize;
    float3 a = Fetch(uv + t * float2(-2.0, -2.0));
    float3 b = Fetch(uv + t * float2(0.0, -2.0));
    float3 c = Fetch(uv + t * float2(2.0, -2.0));
    float3 d = Fetch(uv + t * float2(-2.0, 0.0));
    float3 e = Fetch(uv);
    float3 f = Fetch(uv + t * float2(2.0, 0.0));
    float3 g = Fetch(uv + t * float2(-2.0, 2.0));
    float3 h = Fetch(uv + t * float2(0.0, 2.0));
    float3 i = Fetch(uv + t * float2(2.0, 2.0));
    float3 j = Fetch(uv + t * float2(-1.0, -1.0));
    float3 k = Fetch(uv + t * float2(1.0, -1.0));
    float3 l = Fetch(uv + t * float2(-1.0, 1.0));
    float3 m = Fetch(uv + t * float2(1.0, 1.0));

    float3 inner = (j + k + l + m) * 0.25;
    float3 g0 = (a + b + d + e) * 0.25;
    float3 g1 = (b + c + e + f) * 0.25;
    float3 g2 = (d + e + g + h) * 0.25;
    float3 g3 = (e + f + h + i) * 0.25;
    float3 result;
    if (firstPass != 0)
    {
        inner = Threshold(inner);
        g0 = Threshold(g0);
        g1 = Threshold(g1);
        g2 = Threshold(g2);
        g3 = Threshold(g3);
        float wi = GroupWeight(inner) * 0.5;
        float w0 = GroupWeight(g0) * 0.125;
        float w1 = GroupWeight(g1) * 0.125;
        float w2 = GroupWeight(g2) * 0.125;
        float w3 = GroupWeight(g3) * 0.125;
        result = (inner * wi + g0 * w0 + g1 * w1 + g2 * w2 + g3 * w3) / max(wi + w0 + w1 + w2 + w3, 1e-5);
    }
    else
        result = inner * 0.5 + (g0 + g1 + g2 + g3) * 0.125;
    return float4(result, 1.0);
}
