// The reflection-probe blit and prefilter passes: the shared full-screen triangle over one cube
// face of one mip at a time.
#include "Include/fullscreen.hlsli"

FullscreenVaryings main(uint vertexId : SV_VertexID)
{
    return FullscreenTriangle(vertexId);
}
