// The decal pass's pixel stage. The world position of the pixel comes back from the scene depth
// through the inverse view-projection; a position outside the decal's unit box (its local
// coordinates in -0.5 to 0.5) draws nothing. The texture is projected along the box's local y
// axis (local x and z are its coordinates), and the decal fades between the two cosines of the
// angle between the surface and that axis, so walls beside a ground decal stay clean.
Texture2D<float> DecalDepth : register(t0, space0);
SamplerState DepthSampler : register(s0, space0);

cbuffer DecalBlock : register(b0, space1)
{
    row_major float4x4 box;         // 0
    row_major float4x4 invBox;      // 64
    row_major float4x4 invViewProj; // 128
    float4 color;                   // 192
    float2 invRenderSize;           // 208
    float cosFadeStart;             // 216
    float cosFadeEnd;               // 220
    float yFlip;                    // 224 -1 when the device flips clip-space Y
    float reserved0;                // 228
    float reserved1;                // 232
    float reserved2;                // 236
};

Texture2D DecalTexture : register(t0, space2);
SamplerState DecalSampler : register(s0, space2);

struct PSInput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

// The world position under the texel centre at `pixel` (render-target coordinates). The
// viewport-relative coordinate is the varying's, shifted by the same number of texels.
float3 WorldAt(float2 pixel, float2 viewportUv)
{
    const float depth = DecalDepth.SampleLevel(DepthSampler, pixel * invRenderSize, 0.0);
    const float2 ndc = float2(viewportUv.x * 2.0 - 1.0, (1.0 - viewportUv.y * 2.0) * yFlip);
    const float4 world = mul(float4(ndc, depth, 1.0), invViewProj);
    return world.xyz / world.w;
}

float4 main(PSInput input) : SV_Target0
{
    const float2 pixel = floor(input.position.xy) + 0.5;
    // The varying's change per pixel: the viewport's size in texels, whatever its origin.
    const float2 uvPerPixel = float2(ddx(input.uv.x), ddy(input.uv.y));
    const float3 world = WorldAt(pixel, input.uv);
    const float3 local = mul(float4(world, 1.0), invBox).xyz;
    if (any(abs(local) > 0.5))
        discard;

    // The surface normal from the neighbours on the same surface: of the two on each axis the one
    // nearer in depth, so a silhouette does not bend the normal.
    const float3 right = WorldAt(pixel + float2(1.0, 0.0), input.uv + float2(uvPerPixel.x, 0.0));
    const float3 left = WorldAt(pixel - float2(1.0, 0.0), input.uv - float2(uvPerPixel.x, 0.0));
    const float3 down = WorldAt(pixel + float2(0.0, 1.0), input.uv + float2(0.0, uvPerPixel.y));
    const float3 up = WorldAt(pixel - float2(0.0, 1.0), input.uv - float2(0.0, uvPerPixel.y));
    const float3 dx = dot(right - world, right - world) < dot(world - left, world - left) ? right - world : world - left;
    const float3 dy = dot(down - world, down - world) < dot(world - up, world - up) ? down - world : world - up;
    float3 normal = cross(dy, dx);
    const float normalLength = length(normal);
    if (normalLength <= 0.0)
        discard;
    normal /= normalLength;

    const float3 axis = normalize(box[1].xyz);
    const float facing = abs(dot(normal, axis));
    const float range = cosFadeStart - cosFadeEnd;
    const float fade = range > 1e-5 ? saturate((facing - cosFadeEnd) / range) : (facing >= cosFadeEnd ? 1.0 : 0.0);
    if (fade <= 0.0)
        discard;

    // Seen from above along the projection (down local y, screen up towards local -z) the texture
    // reads as authored: u along +x, v (rows downwards) along +z.
    const float2 uv = float2(local.x + 0.5, local.z + 0.5);
    const float4 texel = DecalTexture.SampleLevel(DecalSampler, uv, 0.0) * color;
    return float4(texel.rgb, texel.a * fade);
}
