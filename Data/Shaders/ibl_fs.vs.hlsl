// The cube-face and lookup-table passes of image-based lighting: the shared full-screen triangle
// over one face (or the table) at a time.
#include "Include/fullscreen.hlsli"

FullscreenVaryings main(uint vertexId : SV_VertexID)
{
    return FullscreenTriangle(vertexId);
}
