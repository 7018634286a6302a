// Box shadows: uv is the point relative to the centre of the shadowed box's corner circle in units
// of the blur sigma (the box lies towards -x and -y), coverage carries the corner radius in the
// same units (negative: an inset shadow). The rounded corner blurred by a unit Gaussian: exact
// across y, four-point Gauss-Legendre along x over the rounded part.
#include "Include/vg.hlsli"

// Abramowitz and Stegun 7.1.26 (error below 1.5e-7).
float VGErf(float x)
{
    const float s = x < 0.0 ? -1.0 : 1.0;
    const float a = abs(x);
    const float t = 1.0 / (1.0 + 0.3275911 * a);
    const float y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t +
                           0.254829592) * t * exp(-a * a);
    return s * y;
}

float VGNormalCdf(float x) { return 0.5 * (1.0 + VGErf(x * 0.70710678)); }
float VGNormalPdf(float x) { return 0.39894228 * exp(-0.5 * x * x); }

float VGShadowAlpha(float x, float y, float radius)
{
    const bool inset = radius < 0.0;
    const float r = abs(radius);
    float alpha = VGNormalCdf(-x) * VGNormalCdf(r - y);
    if (r > 0.0)
    {
        const float nodes[4] = {-0.86113631, -0.33998104, 0.33998104, 0.86113631};
        const float weights[4] = {0.34785485, 0.65214515, 0.65214515, 0.34785485};
        float sum = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            const float qx = 0.5 * r * (nodes[i] + 1.0);
            const float top = sqrt(max(r * r - qx * qx, 0.0));
            sum += weights[i] * VGNormalPdf(qx - x) * VGNormalCdf(top - y);
        }
        alpha += 0.5 * r * sum;
    }
    alpha = saturate(alpha);
    return inset ? 1.0 - alpha : alpha;
}

float4 main(VGVaryings input) : SV_Target0
{
    float4 color = VGVertexColor(input.color);
    color.a *= VGShadowAlpha(input.uv.x, input.uv.y, input.coverage);
    return VGPremultiply(color);
}
