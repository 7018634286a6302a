// Copies the source texture (t0, sampled with s0) into the target.
Texture2D Source : register(t0);
SamplerState SourceSampler : register(s0);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

float4 main(PSInput input) : SV_Target0
{
    return Source.Sample(SourceSampler, input.uv);
}
