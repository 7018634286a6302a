// The interface between the forward vertex and pixel stages. Every variant writes all of it, so
// any vertex variant pairs with any pixel variant.
#ifndef MESH_VARYINGS_HLSLI
#define MESH_VARYINGS_HLSLI

struct ForwardVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float3 worldPosition : TEXCOORD0;
    [[vk::location(1)]] float3 normal : NORMAL;
    [[vk::location(2)]] float4 tangent : TANGENT;
    [[vk::location(3)]] float2 uv : TEXCOORD1;
    [[vk::location(4)]] float4 tint : COLOR0;
    [[vk::location(5)]] float4 currentClip : TEXCOORD2;
    [[vk::location(6)]] float4 previousClip : TEXCOORD3;
    [[vk::location(7)]] float fade : TEXCOORD4;
};

#endif
