// Distance-field text: the atlas's red channel holds the distance (0.5 on the edge) over
// distanceFieldRange texels either side. The atlas size comes from the bound texture, so atlases
// of different sizes draw right in one batch; the range is the batch's.
#include "Include/vg.hlsli"

float4 main(VGVaryings input) : SV_Target0
{
    float width, height;
    VGTexture.GetDimensions(width, height);
    const float distance = VGTexture.Sample(VGSampler, input.uv).r;
    const float2 unitRange = distanceFieldRange / float2(width, height);
    const float2 texelsPerPixel = abs(ddx(input.uv)) + abs(ddy(input.uv));
    const float2 screenTexSize = 1.0 / max(texelsPerPixel, float2(1e-8, 1e-8));
    const float pixelRange = max(0.5 * dot(unitRange, screenTexSize), 1.0);
    const float alpha = saturate(pixelRange * (distance - 0.5) + 0.5);
    float4 color = VGVertexColor(input.color);
    color.a *= alpha * input.coverage;
    return VGPremultiply(color);
}
