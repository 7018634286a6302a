// One bloom up-sampling step: a 3 x 3 tent filter over the smaller mip, added by the blend state
// onto the larger mip's down-sampled content. The block's third value weights the folded mip and
// the fourth is the tent's radius in source texels.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D source : register(t0);
SamplerState linearSampler : register(s0);

// 32 bytes; the same layout as the down-sampling block.
PUSH_CONSTANTS(1) cbuffer BloomPush
{
    float2 texelSize; // 0: 1 / source size
    float weight;     // 8
    float radius;     // 12
    uint firstPass;   // 16
    uint reserved0;   // 20
    uint reserved1;   // 24
    uint reserved2;   // 28
};

float3 Fetch(float2 uv)
{
    return source.SampleLevel(linearSampler, uv, 0.0).rgb;
}

float4 main(FullscreenVaryings input) : SV_Target0
{
    float2 uv = input.uv;
    float2 t = texelSize * radius;
    float3 sum = Fetch(uv) * 4.0;
    sum += (Fetch(uv + float2(-t.x, 0.0)) + Fetch(uv + float2(t.x, 0.0)) + Fetch(uv + float2(0.0, -t.y)) +
            Fetch(uv + float2(0.0, t.y))) * 2.0;
    sum += Fetch(uv + float2(-t.x, -t.y)) + Fetch(uv + float2(t.x, -t.y)) + Fetch(uv + float2(-t.x, t.y)) +
           Fetch(uv + float2(t.x, t.y));
    return float4(sum * (weight / 16.0), 0.0);
}
