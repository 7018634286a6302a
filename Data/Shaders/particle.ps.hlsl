// The particle renderer's billboard pixel stage: texture x instance colour, faded near the scene
// behind it when the particle is soft. The soft fade is
// saturate((scene view depth - particle view depth) / soft distance), both depths positive
// distances in front of the camera, the scene's rebuilt from the reversed depth buffer with the
// view block's three projection elements. Blending is the pipeline's.
cbuffer ParticleView : register(b0, space0)
{
    row_major float4x4 viewProj;
    row_major float4x4 cameraView;
    float proj22;
    float proj32;
    float proj23;
    float viewZero;
};

Texture2D ParticleTexture : register(t0, space1);
SamplerState ParticleSampler : register(s0, space1);
Texture2D<float> SceneDepth : register(t0, space2);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR0;
    [[vk::location(2)]] float2 soft : TEXCOORD1;
};

// View distance of a depth-buffer value: perspective (proj23 -1) d = proj32 / z - proj22 with the
// view depth z, orthographic (proj23 0) d = proj32 - z x proj22.
float ViewDistance(float depth)
{
    if (abs(proj23) > 1e-6)
        return proj32 / max(depth * -proj23 + proj22, 1e-7);
    return (proj32 - depth) / (abs(proj22) > 1e-7 ? proj22 : 1e-7);
}

float4 main(PSInput input) : SV_Target0
{
    float4 color = ParticleTexture.Sample(ParticleSampler, input.uv) * input.color;
    const float softDistance = input.soft.y;
    if (softDistance > 0.0)
    {
        uint width, height;
        SceneDepth.GetDimensions(width, height);
        const int2 texel = clamp(int2(input.position.xy), int2(0, 0), int2(int(width) - 1, int(height) - 1));
        // 1 is the near plane, which nothing drawn lies in front of: it is also what the renderer's
        // stand-in reads when the pass has no scene depth, so it leaves the particle unfaded.
        const float depth = SceneDepth.Load(int3(texel, 0));
        if (depth < 1.0)
            color.a *= saturate((ViewDistance(depth) - input.soft.x) / softDistance);
    }
    return color;
}
