// Distance-field text: the atlas's red channel holds the distance (0.5 on the edge) over
// distanceFieldRange texels either side. The atlas size comes from the bound texture, so atlases
// of different sizes draw right in one batch; the range is the batch's.
#include "Include/vg.hlsli"

// The bilinear distance at uv, filtered here in float rather than by the sampler: a device may
// filter 8-bit texels to an 8-bit result, and the ramp below multiplies the distance by the edge's
// width in screen pixels, so that rounding would show as alpha steps along every edge (a 4/255
// step for text at its cooked size, far more when magnified). The four texels are gathered at the
// corner they share, half a texel from where the footprint changes, so the device takes the
// footprint these weights are for whatever its coordinate precision; the sampler's address mode
// still applies.
float FilteredDistance(float2 uv, float2 size)
{
    const float2 texel = uv * size - 0.5;
    const float2 base = floor(texel);
    const float2 f = texel - base;
    // x: (base.x, base.y + 1), y: (base.x + 1, base.y + 1), z: (base.x + 1, base.y), w: base.
    const float4 d = VGTexture.GatherRed(VGSampler, (base + 1.0) / size);
    return lerp(lerp(d.w, d.z, f.x), lerp(d.x, d.y, f.x), f.y);
}

float4 main(VGVaryings input) : SV_Target0
{
    float width, height;
    VGTexture.GetDimensions(width, height);
    const float distance = FilteredDistance(input.uv, float2(width, height));
    // The distance's full span, twice the range, in screen pixels (the two axes' mean), so the
    // alpha ramps over one pixel across the edge as a box-filtered edge does; never wider than
    // the span itself when minified.
    const float2 unitRange = distanceFieldRange / float2(width, height);
    const float2 texelsPerPixel = abs(ddx(input.uv)) + abs(ddy(input.uv));
    const float2 screenTexSize = 1.0 / max(texelsPerPixel, float2(1e-8, 1e-8));
    const float spanPixels = max(dot(unitRange, screenTexSize), 1.0);
    const float alpha = saturate(spanPixels * (distance - 0.5) + 0.5);
    float4 color = VGVertexColor(input.color);
    color.a *= alpha * input.coverage;
    return VGPremultiply(color);
}
