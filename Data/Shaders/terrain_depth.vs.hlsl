// The vertex stage of the terrain's shadow casters without holes: only the clip position, so the
// caster's pipeline reads the view, chunk and height groups and nothing else.
#include "Include/TerrainCommon.hlsli"

float4 main(TerrainVertexInput input) : SV_Position
{
    TerrainPoint p = PlaceTerrainVertex(input.grid);
    return mul(mul(float4(p.local, 1.0), world), viewProj);
}
