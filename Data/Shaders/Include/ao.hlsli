// What the ambient-occlusion generators share: the view-space position of a depth texel through
// the (jittered) inverse projection, a normal rebuilt from the depth around a texel (the side with
// the smaller depth step, so silhouettes do not bend it), and a per-pixel noise that rotates the
// sampling pattern. Depth is reversed: 0 is the far plane (sky), 1 the near plane.
#ifndef AO_HLSLI
#define AO_HLSLI

#include "Include/fullscreen.hlsli"

Texture2D<float> depthTexture : register(t0);
Texture2D normalTexture : register(t1);
SamplerState pointSampler : register(s0);

static const float kAoPi = 3.14159265;

float AoDepth(float2 uv)
{
    return depthTexture.SampleLevel(pointSampler, uv, 0.0);
}

float3 AoViewPosition(float2 uv, float depth, row_major float4x4 inverseProjection)
{
    float4 clip = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    float4 view = mul(clip, inverseProjection);
    return view.xyz / view.w;
}

float3 AoViewNormal(float2 uv, float3 position, float2 texel, row_major float4x4 inverseProjection)
{
    float3 right = AoViewPosition(uv + float2(texel.x, 0.0), AoDepth(uv + float2(texel.x, 0.0)), inverseProjection);
    float3 left = AoViewPosition(uv - float2(texel.x, 0.0), AoDepth(uv - float2(texel.x, 0.0)), inverseProjection);
    float3 down = AoViewPosition(uv + float2(0.0, texel.y), AoDepth(uv + float2(0.0, texel.y)), inverseProjection);
    float3 up = AoViewPosition(uv - float2(0.0, texel.y), AoDepth(uv - float2(0.0, texel.y)), inverseProjection);
    float3 dx = abs(right.z - position.z) < abs(position.z - left.z) ? right - position : position - left;
    float3 dy = abs(down.z - position.z) < abs(position.z - up.z) ? down - position : position - up;
    // uv grows right and down; view space is x right, y up, looking down -z.
    return normalize(cross(dy, dx));
}

float AoNoise(float2 pixel, uint frameIndex)
{
    pixel += float(frameIndex) * 5.588238;
    return frac(52.9829189 * frac(dot(pixel, float2(0.06711056, 0.00583715))));
}

#endif
