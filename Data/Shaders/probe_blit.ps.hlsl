// Copies one captured face into mip 0 of its prefiltered layer. The face cameras are right-handed
// while cube faces are addressed left-handed, so every capture comes out mirrored left to right;
// the copy reads it back the other way round.
#include "Include/fullscreen.hlsli"

Texture2DArray captured : register(t0);
SamplerState capturedSampler : register(s0);

float4 main(FullscreenVaryings input) : SV_Target0
{
    float2 uv = float2(1.0 - input.uv.x, input.uv.y);
    return float4(captured.SampleLevel(capturedSampler, float3(uv, 0.0), 0.0).rgb, 1.0);
}
