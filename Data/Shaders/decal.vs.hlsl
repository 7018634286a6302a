// The decal pass's vertex stage: one full-screen triangle per decal; the pixel stage finds which
// pixels the decal's box covers.
#include "Include/fullscreen.hlsli"

FullscreenVaryings main(uint vertexId : SV_VertexID)
{
    return FullscreenTriangle(vertexId);
}
