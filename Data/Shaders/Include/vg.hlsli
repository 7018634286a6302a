// What the vector shaders share: the VG uniform block (b0, 80 bytes), the stage interface and the
// colour rules. Vertex colours arrive straight and sRGB-encoded; on an sRGB target (srgbTarget 1)
// they are linearised here, while images are decoded by their sRGB texture format. Every
// fragment returns premultiplied alpha with the coverage folded into alpha.
cbuffer VGUniforms : register(b0, space0)
{
    row_major float4x4 projection; // 0x00: pixels to clip space, row vectors
    float distanceFieldRange;      // 0x40: of the batch's distance-field atlas, in texels
    float distanceFieldAtlasWidth; // 0x44: kept for the layout; the shader asks the texture
    float distanceFieldAtlasHeight; // 0x48
    float srgbTarget;              // 0x4C: 1 on an sRGB colour target, else 0
};

Texture2D VGTexture : register(t0, space0);
SamplerState VGSampler : register(s0, space0);

struct VGVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR0;
    [[vk::location(2)]] float coverage : TEXCOORD1;
};

float3 VGSrgbToLinear(float3 c)
{
    const float3 low = c / 12.92;
    const float3 high = pow(max((c + 0.055) / 1.055, 0.0), 2.4);
    return float3(c.r <= 0.04045 ? low.r : high.r, c.g <= 0.04045 ? low.g : high.g,
                  c.b <= 0.04045 ? low.b : high.b);
}

// The vertex colour in the target's space.
float4 VGVertexColor(float4 color)
{
    return srgbTarget > 0.5 ? float4(VGSrgbToLinear(color.rgb), color.a) : color;
}

float4 VGPremultiply(float4 color)
{
    return float4(color.rgb * color.a, color.a);
}

// The ramp coordinate of a gradient parameter: the ramp's 256 texels span 0 to 1 and the bound
// sampler clamps, repeats or mirrors beyond, as the command's spread asks.
float2 VGRampCoord(float t)
{
    return float2(t, 0.5);
}
