// variants: ALPHA_TEST
// The fragment stage of pick-id draws: pick id and generation into the two-channel 32-bit
// integer target; alpha-tested texels below the cutoff are not pickable. preserve-interface: the
// vertex stage's varyings stay declared.
#ifdef ALPHA_TEST
#include "Include/MeshMaterial.hlsli"
#endif

struct PickVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float alpha : TEXCOORD1;
    [[vk::location(2)]] nointerpolation uint2 pick : TEXCOORD2;
};

uint2 main(PickVaryings input) : SV_Target0
{
#ifdef ALPHA_TEST
    float alpha = BaseColor.a * AlbedoMap.Sample(MainSampler, input.uv).a * input.alpha;
    clip(alpha - AlphaCutoff);
#endif
    return input.pick;
}
