// What a full-screen pass shows when its own bind group could not be made: its input, loaded texel
// for texel (no sampler, so any format reads back exactly).
#include "Include/fullscreen.hlsli"

Texture2D<float4> Source : register(t0);

float4 main(FullscreenVaryings input) : SV_Target0
{
    return Source.Load(int3(int2(input.position.xy), 0));
}
