// Ground-truth ambient occlusion: per pixel, a few slices through the view direction; along each
// slice the highest horizon on both sides within the radius bounds the visible arc, which is
// integrated against the normal projected into the slice (cosine weighted). Writes the visibility
// (1 = unoccluded) raised to the intensity; the sky stays 1.
#include "Include/PushConstants.hlsli"
#include "Include/ao.hlsli"

// 96 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer GtaoPush
{
    row_major float4x4 inverseProjection; // 0
    float2 texelSize;                     // 64
    float radius;                         // 72
    float intensity;                      // 76
    float projectionY;                    // 80
    uint frameIndex;                      // 84
    int debugView;                        // 88
    uint reserved;                        // 92
};

static const int kSlices = 2;
static const int kSteps = 4;

float IntegrateArc(float h, float n, float cosN)
{
    return 0.25 * (cosN + 2.0 * h * sin(n) - cos(2.0 * h - n));
}

float4 main(FullscreenVaryings input) : SV_Target0
{
    float2 uv = input.uv;
    float depth = AoDepth(uv);
    if (depth <= 0.0)
        return float4(1.0, 1.0, 1.0, 1.0);
    float3 position = AoViewPosition(uv, depth, inverseProjection);
    float3 normal = AoViewNormal(uv, position, texelSize, inverseProjection);
    float3 viewDir = normalize(-position);

    // The radius in texture coordinates at this depth (both axes, from the height's scale).
    float radiusV = radius * projectionY * 0.5 / max(-position.z, 1e-4);
    float2 radiusUv = float2(radiusV * texelSize.x / max(texelSize.y, 1e-8), radiusV);
    float noise = AoNoise(input.position.xy, frameIndex);
    float stepJitter = frac(noise * 7.0 + 0.5);

    float visibility = 0.0;
    for (int s = 0; s < kSlices; ++s)
    {
        float phi = (float(s) + noise) * kAoPi / float(kSlices);
        float2 omega = float2(cos(phi), sin(phi));
        float3 direction = float3(omega.x, -omega.y, 0.0);
        float3 orthoDirection = direction - dot(direction, viewDir) * viewDir;
        float3 axis = normalize(cross(orthoDirection, viewDir));
        float3 projected = normal - axis * dot(normal, axis);
        float projectedLength = max(length(projected), 1e-4);
        float signN = dot(orthoDirection, projected) >= 0.0 ? 1.0 : -1.0;
        float cosN = saturate(dot(projected, viewDir) / projectedLength);
        float n = signN * acos(cosN);

        float lowCos0 = cos(n + kAoPi * 0.5);
        float lowCos1 = cos(n - kAoPi * 0.5);
        float horizonCos0 = lowCos0;
        float horizonCos1 = lowCos1;
        for (int j = 0; j < kSteps; ++j)
        {
            float2 offset = omega * radiusUv * ((float(j) + stepJitter) / float(kSteps));
            // At least a texel away, so the pixel does not occlude itself.
            offset += omega * texelSize * 0.75;
            float2 uv0 = uv + offset;
            float2 uv1 = uv - offset;
            float3 delta0 = AoViewPosition(uv0, AoDepth(uv0), inverseProjection) - position;
            float3 delta1 = AoViewPosition(uv1, AoDepth(uv1), inverseProjection) - position;
            float length0 = max(length(delta0), 1e-4);
            float length1 = max(length(delta1), 1e-4);
            float weight0 = saturate(1.0 - length0 * length0 / (radius * radius));
            float weight1 = saturate(1.0 - length1 * length1 / (radius * radius));
            horizonCos0 = max(horizonCos0, lerp(lowCos0, dot(delta0 / length0, viewDir), weight0));
            horizonCos1 = max(horizonCos1, lerp(lowCos1, dot(delta1 / length1, viewDir), weight1));
        }
        float h0 = -acos(clamp(horizonCos1, -1.0, 1.0));
        float h1 = acos(clamp(horizonCos0, -1.0, 1.0));
        h0 = n + clamp(h0 - n, -kAoPi * 0.5, kAoPi * 0.5);
        h1 = n + clamp(h1 - n, -kAoPi * 0.5, kAoPi * 0.5);
        visibility += projectedLength * (IntegrateArc(h0, n, cosN) + IntegrateArc(h1, n, cosN));
    }
    visibility = saturate(visibility / float(kSlices));
    float ao = pow(visibility, max(intensity, 0.0));
    return float4(ao, ao, ao, 1.0);
}
