// The full-screen triangle every screen-space and post pass draws: three vertices from
// SV_VertexID, no vertex buffer, covering the pass's viewport. Clip-space y points up (the RHI's
// viewport convention), so texture coordinate (0, 0) lands on the viewport's first row and column
// and a same-size pass reads texel for texel.
struct FullscreenVaryings
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

FullscreenVaryings FullscreenTriangle(uint vertexId)
{
    FullscreenVaryings output;
    output.uv = float2((vertexId << 1) & 2, vertexId & 2);
    output.position = float4(output.uv.x * 2.0 - 1.0, 1.0 - output.uv.y * 2.0, 0.0, 1.0);
    return output;
}
