// Screen-space reflection trace. The view-space position of the pixel comes back from the depth
// through the inverse projection and its normal from the neighbouring depths (the surface target
// holds world-space normals, and the view matrix is not at hand); the reflected ray is marched in
// view space and projected back each step. The first step that passes behind the depth buffer by
// less than the thickness is the hit. The result is the hit colour weighted by how much the pixel
// reflects (its Fresnel term, faded out with roughness) and by the fade towards the screen edges,
// premultiplied, with the weight in alpha.
#include "Include/PushConstants.hlsli"

Texture2D SceneColor : register(t0);
Texture2D<float> SceneDepth : register(t1);
Texture2D SceneNormal : register(t2);
Texture2D SceneMaterial : register(t3);
SamplerState PointSampler : register(s0);
SamplerState LinearSampler : register(s1);

PUSH_CONSTANTS(1) cbuffer SsrTracePush
{
    row_major float4x4 inverseProjection; // 0
    float4 viewportRect;                  // 64 origin and size over the render size
    float2 projectionRow2;                // 80 the projection's x and y offsets (jitter)
    float projection00;                   // 88
    float projection11;                   // 92
    float traceParamA;                    // 96 ray length, in camera distances
    float intensity;                      // 100
    float traceParamB;                    // 104 thickness
    float traceParamC;                    // 108 edge fade start
    int maxSteps;                         // 112
    float yFlip;                          // 116 +1 when the device flips clip-space Y
    uint mode;                            // 120
    float traceParamD;                    // 124 edge fade end
};

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

#include "Include/screenspace.hlsli"

// The roughness from which a surface shows no traced reflection.
static const float kGlossyRoughness = 0.6;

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
    const float2 surface = SceneMaterial.SampleLevel(PointSampler, uv, 0.0).xy; // metallic, roughness
    // A rough surface scatters its reflection far wider than one traced ray: its sharp image
    // fades out well before the roughness where the lit colour alone is right.
    const float gloss = saturate(1.0 - surface.y / kGlossyRoughness);
    if (gloss <= 0.0)
        return float4(0.0, 0.0, 0.0, 0.0);

    const float3 position = ViewPositionAt(uv);
    float3 normal;
    if (!ViewNormalAt(uv, texel, position, normal))
        return float4(0.0, 0.0, 0.0, 0.0);
    const float3 toPoint = normalize(position);
    const float3 ray = reflect(toPoint, normal);
    // How much of the mirrored light the surface returns (Schlick): 4 % head-on for a dielectric,
    // more towards grazing angles, nearly all of it for a metal.
    const float f0 = lerp(0.04, 1.0, saturate(surface.x));
    const float grazing = 1.0 - saturate(dot(-toPoint, normal));
    const float fresnel = f0 + (1.0 - f0) * grazing * grazing * grazing * grazing * grazing;
    const float reflectivity = gloss * gloss * fresnel;

    const float rayLength = traceParamA * 2.0 * length(position);
    const int steps = max(maxSteps, 1);
    float4 result = float4(0.0, 0.0, 0.0, 0.0);
    for (int i = 1; i <= steps; ++i)
    {
        const float3 p = position + ray * (rayLength * float(i) / float(steps));
        float2 hitUv, ndc;
        if (!ProjectToUv(p, projection00, projection11, projectionRow2, hitUv, ndc))
            break;
        const float sceneZ = ViewPositionAt(hitUv).z;
        const float behind = sceneZ - p.z;
        if (behind > 0.0 && behind < traceParamB)
        {
            const float edge = max(abs(ndc.x), abs(ndc.y));
            const float range = traceParamD - traceParamC;
            const float fade = range > 1e-5 ? 1.0 - saturate((edge - traceParamC) / range) : (edge < traceParamC ? 1.0 : 0.0);
            const float weight = reflectivity * fade * intensity;
            const float3 colour = SceneColor.SampleLevel(LinearSampler, hitUv, 0.0).rgb;
            result = float4(colour * weight, weight);
            break;
        }
    }
    return result;
}
