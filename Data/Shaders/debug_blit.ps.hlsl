// Shows one texture of the frame texel for texel (loaded, no sampler, so depth textures bind too).
// The low three mode bits pick what is shown: 0 the colour, 1 to 4 one channel (red, green, blue,
// alpha) as grey, 5 red and green as a signed pair mapped to 0..1, 6 the absolute colour, 7 the
// colour with alpha as opacity over black. The value range maps rangeMin..rangeMax onto 0..1. With
// mode bit 16 the source is a reversed depth buffer shown as linear distance from nearZ to farZ.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D<float4> Source : register(t0);

// 48 bytes; DebugBlitPushBlock and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer DebugBlitBlock
{
    float4 fixedScale;  // 0
    float sourceWidth;  // 16
    float sourceHeight; // 20
    float rangeMin;     // 24
    float rangeMax;     // 28
    float nearZ;        // 32
    float farZ;         // 36
    uint modeBits;      // 40
    uint reserved;      // 44
};

float4 main(FullscreenVaryings input) : SV_Target0
{
    const float2 size = float2(sourceWidth, sourceHeight);
    const int2 texel = int2(clamp(input.uv * size, float2(0.0, 0.0), max(size - 1.0, float2(0.0, 0.0))));
    float4 value = Source.Load(int3(texel, 0));
    if ((modeBits & 16u) != 0)
    {
        // Reversed depth: 1 at the near plane, 0 at the far plane.
        const float n = nearZ;
        const float f = farZ;
        const float distance = n * f / max(value.r * (f - n) + n, 1e-6);
        value = float4((distance - n) / max(f - n, 1e-6), 0.0, 0.0, 1.0);
        value = value.rrra;
    }
    const uint mode = modeBits & 7u;
    float3 shown = value.rgb;
    if (mode >= 1u && mode <= 4u)
        shown = value[mode - 1u].xxx;
    else if (mode == 5u)
        shown = float3(value.rg * 0.5 + 0.5, 0.0);
    else if (mode == 6u)
        shown = abs(value.rgb);
    else if (mode == 7u)
        shown = value.rgb * value.a;
    const float span = rangeMax - rangeMin;
    shown = (shown - rangeMin) / (abs(span) > 1e-6 ? span : 1.0);
    return float4(saturate(shown), 1.0);
}
