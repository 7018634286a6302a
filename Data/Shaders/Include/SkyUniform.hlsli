// The sky pass's uniform (208 bytes), read by both stages; the C++ SkyUniform and its layout test
// keep the same offsets. Matrices are row vectors, as the engine's.
#ifndef SKY_UNIFORM_HLSLI
#define SKY_UNIFORM_HLSLI

cbuffer SkyUniform : register(b0)
{
    row_major float4x4 inverseViewProjection; // 0
    row_major float4x4 motionViewProjection;  // 64
    float3 cameraPosition;                    // 128
    float backgroundIntensity;                // 140
    float3 sunDirection;                      // 144 the way the sunlight travels
    float sunAngularSize;                     // 156 degrees
    float3 sunColor;                          // 160
    float sunIntensity;                       // 172 0: no disc
    float4 jitter;                            // 176 current xy, previous zw
    float clipYSign;                          // 192
    // Scalars: WebGPU aligns a three-vector to 16 bytes, which would put one at 208 and make the
    // block 224 bytes, past the 208 the pass binds.
    uint skyEncodeSrgb;                       // 196 1: the target stores display-encoded texels
    uint skyReserved_1;                       // 200
    uint skyReserved_2;                       // 204
};

// What is the same over the whole triangle is worked out by its three vertices, not by every
// pixel: the software rasterisers run the pixel stage once per few pixels and would otherwise
// repeat the matrix product and the sun disc's trigonometry for each. The near-plane point is the
// inverse view-projection of the clip position, which is linear in it, so interpolating it
// (before the divide) is exact.
struct SkyVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 ndc : TEXCOORD0;
    [[vk::location(1)]] float4 nearPoint : TEXCOORD1;
    // Towards the sun (xyz) and the cosine of the disc's radius (w); the cosine where its soft edge starts.
    [[vk::location(2)]] nointerpolation float4 toSun : TEXCOORD2;
    [[vk::location(3)]] nointerpolation float sunEdgeStart : TEXCOORD3;
};

#endif
