// variants: ALPHA_TEST
// The fragment stage of alpha-tested depth-only draws: texels below the material's cutoff write
// no depth. preserve-interface: the vertex stage's varyings stay declared.
#ifdef ALPHA_TEST
#include "Include/MeshMaterial.hlsli"
#endif

struct DepthVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float alpha : TEXCOORD1;
};

void main(DepthVaryings input)
{
#ifdef ALPHA_TEST
    float alpha = BaseColor.a * AlbedoMap.Sample(MainSampler, input.uv).a * input.alpha;
    clip(alpha - AlphaCutoff);
#endif
}
