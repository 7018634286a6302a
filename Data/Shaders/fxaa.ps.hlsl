// Fast approximate anti-aliasing over the tonemapped image: a texel whose local luma contrast
// exceeds the thresholds is blended across its edge, by the distance to the edge's ends found in
// a short search along it, or by the sub-pixel amount where that is larger. Luma is taken from
// display-encoded colour; a source that samples linear (sRGB or float storage) is encoded first.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D source : register(t0);
SamplerState linearSampler : register(s0);

// 40 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer FxaaPush
{
    float2 texelSize;       // 0: 1 / source size
    float2 viewportScale;   // 8
    float2 viewportOffset;  // 16
    float subpixel;         // 24
    float edgeThreshold;    // 28
    float edgeThresholdMin; // 32
    float linearTarget;     // 36
};

static const uint kSearchSteps = 10;
static const float kSearchStep[kSearchSteps] = {1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 4.0, 8.0};

float Luma(float3 c)
{
    if (linearTarget > 0.5)
        c = sqrt(saturate(c));
    return dot(c, float3(0.299, 0.587, 0.114));
}

float3 Colour(float2 uv)
{
    return source.SampleLevel(linearSampler, uv, 0.0).rgb;
}

float LumaAt(float2 uv)
{
    return Luma(Colour(uv));
}

float4 main(FullscreenVaryings input) : SV_Target0
{
    float2 uv = viewportOffset + input.uv * viewportScale;
    float2 t = texelSize;
    float3 centre = Colour(uv);
    float lumaM = Luma(centre);
    float lumaN = LumaAt(uv + float2(0.0, -t.y));
    float lumaS = LumaAt(uv + float2(0.0, t.y));
    float lumaW = LumaAt(uv + float2(-t.x, 0.0));
    float lumaE = LumaAt(uv + float2(t.x, 0.0));
    float lumaMax = max(lumaM, max(max(lumaN, lumaS), max(lumaW, lumaE)));
    float lumaMin = min(lumaM, min(min(lumaN, lumaS), min(lumaW, lumaE)));
    float range = lumaMax - lumaMin;
    if (range < max(edgeThresholdMin, lumaMax * edgeThreshold))
        return float4(centre, 1.0);

    float lumaNW = LumaAt(uv + float2(-t.x, -t.y));
    float lumaNE = LumaAt(uv + float2(t.x, -t.y));
    float lumaSW = LumaAt(uv + float2(-t.x, t.y));
    float lumaSE = LumaAt(uv + float2(t.x, t.y));

    // Sub-pixel aliasing: how far the centre stands out from its 3 x 3 neighbourhood.
    float average = (2.0 * (lumaN + lumaS + lumaW + lumaE) + lumaNW + lumaNE + lumaSW + lumaSE) / 12.0;
    float subpixelBlend = saturate(abs(average - lumaM) / range);
    subpixelBlend = smoothstep(0.0, 1.0, subpixelBlend);
    subpixelBlend = subpixelBlend * subpixelBlend * subpixel;

    float horizontal = abs(lumaNW + lumaNE - 2.0 * lumaN) + 2.0 * abs(lumaW + lumaE - 2.0 * lumaM) +
                       abs(lumaSW + lumaSE - 2.0 * lumaS);
    float vertical = abs(lumaNW + lumaSW - 2.0 * lumaW) + 2.0 * abs(lumaN + lumaS - 2.0 * lumaM) +
                     abs(lumaNE + lumaSE - 2.0 * lumaE);
    bool isHorizontal = horizontal >= vertical;

    // The side of the edge with the larger gradient, and a step across the edge towards it.
    float lumaNeg = isHorizontal ? lumaN : lumaW;
    float lumaPos = isHorizontal ? lumaS : lumaE;
    float gradientNeg = abs(lumaNeg - lumaM);
    float gradientPos = abs(lumaPos - lumaM);
    float stepLength = isHorizontal ? t.y : t.x;
    float lumaLocal;
    if (gradientNeg >= gradientPos)
    {
        stepLength = -stepLength;
        lumaLocal = 0.5 * (lumaNeg + lumaM);
    }
    else
        lumaLocal = 0.5 * (lumaPos + lumaM);
    float gradientScaled = 0.25 * max(gradientNeg, gradientPos);

    float2 edgeUv = uv;
    if (isHorizontal)
        edgeUv.y += stepLength * 0.5;
    else
        edgeUv.x += stepLength * 0.5;
    float2 along = isHorizontal ? float2(t.x, 0.0) : float2(0.0, t.y);

    float2 uvNeg = edgeUv - along;
    float2 uvPos = edgeUv + along;
    float endNeg = LumaAt(uvNeg) - lumaLocal;
    float endPos = LumaAt(uvPos) - lumaLocal;
    bool doneNeg = abs(endNeg) >= gradientScaled;
    bool donePos = abs(endPos) >= gradientScaled;
    for (uint i = 1; i < kSearchSteps && !(doneNeg && donePos); ++i)
    {
        if (!doneNeg)
        {
            uvNeg -= along * kSearchStep[i];
            endNeg = LumaAt(uvNeg) - lumaLocal;
            doneNeg = abs(endNeg) >= gradientScaled;
        }
        if (!donePos)
        {
            uvPos += along * kSearchStep[i];
            endPos = LumaAt(uvPos) - lumaLocal;
            donePos = abs(endPos) >= gradientScaled;
        }
    }

    float distanceNeg = isHorizontal ? uv.x - uvNeg.x : uv.y - uvNeg.y;
    float distancePos = isHorizontal ? uvPos.x - uv.x : uvPos.y - uv.y;
    bool nearerNeg = distanceNeg < distancePos;
    float nearest = min(distanceNeg, distancePos);
    float edgeLength = distanceNeg + distancePos;
    // Blend only where the edge's end lies on the side whose luma variation matches the centre's.
    bool centreSmaller = lumaM < lumaLocal;
    bool correct = ((nearerNeg ? endNeg : endPos) < 0.0) != centreSmaller;
    float edgeBlend = correct ? 0.5 - nearest / max(edgeLength, 1e-6) : 0.0;

    float blend = max(edgeBlend, subpixelBlend);
    float2 finalUv = uv;
    if (isHorizontal)
        finalUv.y += blend * stepLength;
    else
        finalUv.x += blend * stepLength;
    return float4(Colour(finalUv), 1.0);
}
