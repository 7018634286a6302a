// variants: HOLES
// The fragment stage of terrain pick draws: pick id and generation into the two-channel 32-bit
// integer target; with HOLES, holed samples are not pickable.
#ifdef HOLES
Texture2D<float> holeMap : register(t1, space2);
SamplerState holeSampler : register(s0, space2);
#endif

struct PickVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 sampleUv : TEXCOORD0;
    [[vk::location(1)]] nointerpolation uint2 pick : TEXCOORD1;
};

uint2 main(PickVaryings input) : SV_Target0
{
#ifdef HOLES
    clip(0.5 - holeMap.SampleLevel(holeSampler, input.sampleUv, 0.0));
#endif
    return input.pick;
}
