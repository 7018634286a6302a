// Screen-space ambient occlusion: sampleCount points in the hemisphere over the rebuilt normal,
// each projected back through the (jittered) projection; a point behind the depth there by more
// than the bias counts as occluded, faded by how far the occluder is from the pixel. Writes
// 1 - occlusion raised to the intensity; the sky stays 1.
#include "Include/PushConstants.hlsli"
#include "Include/ao.hlsli"

// 108 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer SsaoPush
{
    row_major float4x4 inverseProjection; // 0
    float2 texelSize;                     // 64
    float2 projectionRow2;                // 72 projection [2][0], [2][1]
    float projectionX;                    // 80 projection [0][0]
    float projectionY;                    // 84 projection [1][1]
    float radius;                         // 88
    float intensity;                      // 92
    float bias;                           // 96
    int sampleCount;                      // 100
    int debugView;                        // 104
};

float2 ProjectToUv(float3 view)
{
    float w = max(-view.z, 1e-4);
    float2 ndc = float2(view.x * projectionX + view.z * projectionRow2.x, view.y * projectionY + view.z * projectionRow2.y) / w;
    return float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

float4 main(FullscreenVaryings input) : SV_Target0
{
    float2 uv = input.uv;
    float depth = AoDepth(uv);
    if (depth <= 0.0)
        return float4(1.0, 1.0, 1.0, 1.0);
    float3 position = AoViewPosition(uv, depth, inverseProjection);
    float3 normal = AoViewNormal(uv, position, texelSize, inverseProjection);
    float noise = AoNoise(input.position.xy, 0u);

    int count = clamp(sampleCount, 1, 64);
    float occlusion = 0.0;
    for (int i = 0; i < count; ++i)
    {
        // A spiral over the sphere, turned per pixel, flipped into the normal's hemisphere and
        // packed towards the centre.
        float t = (float(i) + 0.5) / float(count);
        float z = 1.0 - 2.0 * t;
        float ring = sqrt(saturate(1.0 - z * z));
        float phi = float(i) * 2.39996323 + noise * 2.0 * kAoPi;
        float3 direction = float3(ring * cos(phi), ring * sin(phi), z);
        if (dot(direction, normal) < 0.0)
            direction = -direction;
        float scale = lerp(0.1, 1.0, t * t);
        float3 samplePoint = position + (direction + normal * 0.05) * radius * scale;
        float2 sampleUv = ProjectToUv(samplePoint);
        if (any(sampleUv < 0.0) || any(sampleUv > 1.0))
            continue;
        float sceneDepth = AoDepth(sampleUv);
        if (sceneDepth <= 0.0)
            continue;
        float3 scene = AoViewPosition(sampleUv, sceneDepth, inverseProjection);
        float range = smoothstep(0.0, 1.0, radius / max(abs(position.z - scene.z), 1e-4));
        occlusion += (scene.z >= samplePoint.z + bias ? 1.0 : 0.0) * range;
    }
    float ao = pow(saturate(1.0 - occlusion / float(count)), max(intensity, 0.0));
    return float4(ao, ao, ao, 1.0);
}
