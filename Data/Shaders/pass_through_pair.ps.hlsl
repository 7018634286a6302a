// The pass-through of a pass with two targets: the input goes to the first; the pipeline masks the
// second (a history the failed frame must not write), which only needs an output to mask.
#include "Include/fullscreen.hlsli"

Texture2D<float4> Source : register(t0);

struct PassThroughTargets
{
    float4 colour : SV_Target0;
    float4 masked : SV_Target1;
};

PassThroughTargets main(FullscreenVaryings input)
{
    PassThroughTargets output;
    output.colour = Source.Load(int3(int2(input.position.xy), 0));
    output.masked = output.colour;
    return output;
}
