// Level-of-detail choice of a mesh record: the screen coverage of its bounding sphere, the level
// the mesh's per-level coverage thresholds give for it, and the 5 % hysteresis band that keeps a
// record on its current level near a threshold. Stateless; the per-view memory of the last level
// lives in the MeshRenderer (SelectLod).
#pragma once

#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::geometry {
class StaticMesh;
}

namespace foundation::render {

struct ViewCamera;

// Radius x projection[1][1], divided by the distance in front of a perspective camera (at least
// 0.001), then halved per unit of `lodBias`.
float LodCoverageFor(const ViewCamera& camera, core::Float3 center, float radius, float lodBias) noexcept;
// The number of leading thresholds 1 .. n-1 strictly above `coverage`; 0 without levels.
uint32_t PickLodLevel(const geometry::StaticMesh& mesh, float coverage) noexcept;
// `current` while it lies between the levels of coverage x 1.05 and coverage x 0.95, else `desired`.
uint32_t ApplyLodHysteresis(const geometry::StaticMesh& mesh, float coverage, uint32_t desired,
                            uint32_t current) noexcept;

} // namespace foundation::render
