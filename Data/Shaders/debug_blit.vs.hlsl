// The debug view's full-screen triangle over the view's viewport.
#include "Include/fullscreen.hlsli"

FullscreenVaryings main(uint vertexId : SV_VertexID)
{
    return FullscreenTriangle(vertexId);
}
