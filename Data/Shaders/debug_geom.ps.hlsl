// The debug vertex colour; the pipeline blends it over the target by its alpha.
struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR0;
};

float4 main(PSInput input) : SV_Target0
{
    return input.color;
}
