// variants: HOLES
// The fragment stage of the terrain's depth passes with holes: holed samples write no depth. It
// takes the varyings of "terrain"'s vertex stage (the sample coordinate at location 1). Without
// HOLES it is never used and does nothing.
#ifdef HOLES
Texture2D<float> holeMap : register(t1, space2);
SamplerState holeSampler : register(s0, space2);

struct DepthVaryings
{
    float4 position : SV_Position;
    [[vk::location(1)]] float2 sampleUv : TEXCOORD1;
};

void main(DepthVaryings input)
{
    clip(0.5 - holeMap.SampleLevel(holeSampler, input.sampleUv, 0.0));
}
#else
void main()
{
}
#endif
