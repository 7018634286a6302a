// Indirect-light trace. The view-space position and normal of the pixel come back from the
// depth. A few cosine-distributed rays over the
// normal's hemisphere, turned per pixel and frame so the history averages them, are marched in
// view space; the first step that passes behind the depth buffer by less than the thickness
// gathers the quarter-size scene colour there, fading with distance. Alpha is the share of rays
// that hit something.
#include "Include/PushConstants.hlsli"

Texture2D QuarterColor : register(t0);
Texture2D<float> SceneDepth : register(t1);
Texture2D SceneNormal : register(t2);
SamplerState PointSampler : register(s0);
SamplerState LinearSampler : register(s1);

PUSH_CONSTANTS(1) cbuffer SsgiTracePush
{
    row_major float4x4 inverseProjection; // 0
    float4 viewportRect;                  // 64 origin and size over the render size
    float2 projectionRow2;                // 80
    float projection00;                   // 88
    float projection11;                   // 92
    float traceParamC;                    // 96 distance falloff
    float traceParamB;                    // 100 thickness
    int maxSteps;                         // 104
    int traceSamples;                     // 108 rays per pixel, 1 to 4
    float yFlip;                          // 112 +1 when the device flips clip-space Y
    uint frameCounter;                    // 116
    float traceParamA;                    // 120 ray length, view-space units
    float pad;                            // 124
};

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

#include "Include/screenspace.hlsli"

// Interleaved gradient noise: well spread over neighbouring pixels, cheap.
float PixelNoise(float2 pixel, uint frame)
{
    const float2 p = pixel + float(frame % 64u) * float2(47.0, 17.0);
    return frac(52.9829189 * frac(dot(p, float2(0.06711056, 0.00583715))));
}

float4 main(PSInput input) : SV_Target0
{
    uint width, height;
    SceneDepth.GetDimensions(width, height);
    const float2 texel = 1.0 / float2(width, height);
    const float2 uv = (floor(input.position.xy) + 0.5) * texel;
    const float depth = SceneDepth.SampleLevel(PointSampler, uv, 0.0);
    // Reversed depth: 0 is the far plane, where nothing was drawn.
    if (depth <= 0.0)
        return float4(0.0, 0.0, 0.0, 0.0);

    const float3 position = ViewPositionAt(uv);
    float3 normal;
    if (!ViewNormalAt(uv, texel, position, normal))
        return float4(0.0, 0.0, 0.0, 0.0);
    const float3 tangent = normalize(abs(normal.y) < 0.99 ? cross(normal, float3(0.0, 1.0, 0.0))
                                                          : cross(normal, float3(1.0, 0.0, 0.0)));
    const float3 bitangent = cross(normal, tangent);

    const int rays = clamp(traceSamples, 1, 4);
    const int steps = max(maxSteps, 1);
    const float noise = PixelNoise(floor(input.position.xy), frameCounter);
    float3 gathered = float3(0.0, 0.0, 0.0);
    float hits = 0.0;
    for (int r = 0; r < rays; ++r)
    {
        // Cosine-distributed directions: the cosine term is in their density.
        const float u = frac(noise + float(r) / float(rays));
        const float v = frac(noise * 7.31 + (float(r) + 0.5) * 0.618034);
        const float phi = 6.2831853 * v;
        const float sinTheta = sqrt(u);
        const float3 dir = normalize(tangent * (cos(phi) * sinTheta) + bitangent * (sin(phi) * sinTheta) +
                                     normal * sqrt(max(1.0 - u, 0.0)));
        // Start a little off the surface so the ray does not hit the pixel it left.
        const float3 origin = position + normal * (0.02 * traceParamB);
        for (int i = 1; i <= steps; ++i)
        {
            const float t = traceParamA * (float(i) - 0.5 * noise) / float(steps);
            const float3 p = origin + dir * t;
            float2 hitUv, ndc;
            if (!ProjectToUv(p, projection00, projection11, projectionRow2, hitUv, ndc))
                break;
            const float behind = ViewPositionAt(hitUv).z - p.z;
            if (behind > 0.0 && behind < traceParamB)
            {
                const float falloff = 1.0 / (1.0 + traceParamC * t * t);
                gathered += QuarterColor.SampleLevel(LinearSampler, hitUv, 0.0).rgb * falloff;
                hits += 1.0;
                break;
            }
        }
    }
    return float4(gathered / float(rays), hits / float(rays));
}
