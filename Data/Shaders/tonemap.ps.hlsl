// The tonemap pass: the view's HDR colour times the exposure (fixed, or derived from the adapted
// luminance the exposure pass left in a 1 x 1 texture), plus bloom, through the Clamp or AgX
// curve, then the optional grading strip, and sRGB encoding when the target does not do it in
// hardware. The AO view shows the ambient-occlusion texture instead; pass-through copies the scene
// texture unchanged (its texels are already what the target stores) into a scaled viewport.
#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"

Texture2D sceneColor : register(t0);
Texture2D bloomColor : register(t1);
Texture2D aoTexture : register(t2);
Texture2D adaptedExposure : register(t3);
Texture2D gradingLut : register(t4);
SamplerState bloomSampler : register(s0);

// 80 bytes; the C++ block and its layout test keep the same offsets.
PUSH_CONSTANTS(1) cbuffer TonemapPush
{
    float exposure;        // 0
    float bloomIntensity;  // 4
    float2 viewportScale;  // 8
    float2 viewportOffset; // 16
    float shaderParam;     // 24
    float showAo;          // 28
    float tonemapOperator; // 32: 0 Clamp, 1 AgX, 2 pass-through
    float yFlip;           // 36
    float autoExposure;    // 40
    float exposureKey;     // 44
    float minExposure;     // 48
    float maxExposure;     // 52
    float lutIntensity;    // 56
    float lutSize;         // 60
    float encodeSrgb;      // 64
    float reserved0;       // 68 (a float3 here would start at 80)
    float reserved1;       // 72
    float reserved2;       // 76
};

float3 LinearToSrgb(float3 c)
{
    c = saturate(c);
    float3 low = c * 12.92;
    float3 high = 1.055 * pow(c, 1.0 / 2.4) - 0.055;
    return lerp(high, low, step(c, 0.0031308));
}

float3 SrgbToLinear(float3 c)
{
    float3 low = c / 12.92;
    float3 high = pow((c + 0.055) / 1.055, 2.4);
    return lerp(high, low, step(c, 0.04045));
}

float3 AgxContrast(float3 x)
{
    float3 x2 = x * x;
    float3 x4 = x2 * x2;
    return 15.5 * x4 * x2 - 40.14 * x4 * x + 31.96 * x4 - 6.868 * x2 * x + 0.4298 * x2 + 0.1191 * x - 0.00232;
}

// Linear in, linear out (the curve's display encoding undone by its 2.2 power).
float3 Agx(float3 color)
{
    const float3x3 inset = float3x3(0.842479062253094, 0.0423282422610123, 0.0423756549057051,
                                    0.0784335999999992, 0.878468636469772, 0.0784336,
                                    0.0792237451477643, 0.0791661274605434, 0.879142973793104);
    const float3x3 outset = float3x3(1.19687900512017, -0.0528968517574562, -0.0529716355144438,
                                     -0.0980208811401368, 1.15190312990417, -0.0980434501171241,
                                     -0.0990297440797205, -0.0989611768448433, 1.15107367264116);
    const float minEv = -12.47393;
    const float maxEv = 4.026069;
    float3 v = mul(max(color, 1e-10), inset);
    v = clamp(log2(v), minEv, maxEv);
    v = (v - minEv) / (maxEv - minEv);
    v = AgxContrast(v);
    v = mul(v, outset);
    return pow(max(v, 0.0), 2.2);
}

// `display` is sRGB encoded; the strip holds lutSize slices of lutSize x lutSize side by side.
float3 Grade(float3 display)
{
    float n = lutSize;
    float3 c = saturate(display) * (n - 1.0);
    float slice = floor(c.b);
    float t = c.b - slice;
    float width = n * n;
    float2 uv0 = float2((slice * n + c.r + 0.5) / width, (c.g + 0.5) / n);
    float2 uv1 = uv0 + float2(min(slice + 1.0, n - 1.0) * n - slice * n, 0.0) / width;
    float3 a = gradingLut.SampleLevel(bloomSampler, uv0, 0.0).rgb;
    float3 b = gradingLut.SampleLevel(bloomSampler, uv1, 0.0).rgb;
    return lerp(display, lerp(a, b, t), lutIntensity);
}

float4 main(FullscreenVaryings input) : SV_Target0
{
    // yFlip is not applied: the RHI's viewport convention already keeps rows in order.
    float2 uv = input.uv * viewportScale + viewportOffset;
    float4 scene = sceneColor.SampleLevel(bloomSampler, uv, 0.0);
    if (tonemapOperator > 1.5)
        return scene;

    float3 linearColor;
    if (showAo > 0.5)
    {
        linearColor = aoTexture.SampleLevel(bloomSampler, uv, 0.0).rrr;
    }
    else
    {
        float scale = exposure;
        if (autoExposure > 0.5)
        {
            float luminance = max(adaptedExposure.Load(int3(0, 0, 0)).r, 1e-4);
            scale *= clamp(exposureKey / luminance, minExposure, maxExposure);
        }
        float3 bloom = bloomColor.SampleLevel(bloomSampler, uv, 0.0).rgb * bloomIntensity;
        float3 hdr = scene.rgb * scale + bloom;
        linearColor = tonemapOperator > 0.5 ? Agx(hdr) : saturate(hdr);
    }

    float3 display = LinearToSrgb(linearColor);
    if (lutSize >= 2.0)
        display = Grade(display);
    float3 result = encodeSrgb > 0.5 ? display : SrgbToLinear(display);
    return float4(result, 1.0);
}
