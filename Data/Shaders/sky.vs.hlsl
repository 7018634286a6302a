// The sky's full-screen triangle on the far plane (depth 0: depth is reversed), so the depth test
// keeps it only where nothing was drawn.
#include "Include/SkyUniform.hlsli"

SkyVaryings main(uint vertexId : SV_VertexID)
{
    float2 uv = float2((vertexId << 1) & 2, vertexId & 2);
    SkyVaryings output;
    float2 corner = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    output.position = float4(corner, 0.0, 1.0);
    // The camera's clip space where the device flips Y.
    output.ndc = float2(corner.x, corner.y * clipYSign);
    output.nearPoint = mul(float4(output.ndc, 1.0, 1.0), inverseViewProjection);
    float radius = radians(max(sunAngularSize, 0.01)) * 0.5;
    float edge = cos(radius);
    output.toSun = float4(-normalize(sunDirection), edge);
    output.sunEdgeStart = edge - (1.0 - edge) * 0.5;
    return output;
}
