// The pass-through's vertex stage: the shared full-screen triangle.
#include "Include/fullscreen.hlsli"

FullscreenVaryings main(uint vertexId : SV_VertexID)
{
    return FullscreenTriangle(vertexId);
}
