// Resolves the multisampled surface targets and depth texel by texel. Normal and albedo are
// averaged over the samples; velocity and material are not blendable (an average of two motions
// or two material codes is neither), so they come from the nearest sample, the one whose depth is
// greatest under the engine's reversed depth, which is also the depth kept.
Texture2DMS<float4> MsNormal : register(t0);
Texture2DMS<float4> MsVelocity : register(t1);
Texture2DMS<float4> MsMaterial : register(t2);
Texture2DMS<float> MsDepth : register(t3);
Texture2DMS<float4> MsAlbedo : register(t4);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

struct PSOutput
{
    float4 normal : SV_Target0;
    float4 velocity : SV_Target1;
    float4 material : SV_Target2;
    float4 albedo : SV_Target3;
    float depth : SV_Depth;
};

PSOutput main(PSInput input)
{
    const int2 texel = int2(input.position.xy);
    uint width, height, samples;
    MsDepth.GetDimensions(width, height, samples);
    samples = max(samples, 1u);

    uint nearest = 0;
    float nearestDepth = MsDepth.Load(texel, 0);
    float4 normal = 0.0;
    float4 albedo = 0.0;
    for (uint s = 0; s < samples; ++s)
    {
        const float d = MsDepth.Load(texel, s);
        if (d > nearestDepth)
        {
            nearestDepth = d;
            nearest = s;
        }
        normal += MsNormal.Load(texel, s);
        albedo += MsAlbedo.Load(texel, s);
    }
    PSOutput output;
    output.normal = normal / float(samples);
    output.albedo = albedo / float(samples);
    output.velocity = MsVelocity.Load(texel, nearest);
    output.material = MsMaterial.Load(texel, nearest);
    output.depth = nearestDepth;
    return output;
}
