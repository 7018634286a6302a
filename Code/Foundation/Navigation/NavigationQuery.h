// NavigationMeshQuery: nearest-point and path queries on one NavigationMesh, through a Detour
// query with 2048 search nodes and Detour's default filter (every flag included, every area cost 1).
//
// Binding: a query binds to the Detour mesh its NavigationMesh holds at construction. A later
// ReplaceTile on that mesh is seen at once; a Load replaces the Detour mesh, so the owner destroys
// the query before reloading. A query must not outlive the Detour mesh it was built on.
//
// Points are checked before Detour sees them: a non-finite point, or one so far from the tile
// grid that Detour's tile coordinates would not fit an int, finds nothing. So does any lookup on a
// mesh whose tiles are so small that the search box would cover more than kMaxQueryTileCells tile
// cells, which only a crafted blob makes. Every call is bounded: 2048 nodes, 256 polygons, 256
// points.
//
// Ownership: the record lives on the given IAllocator, the Detour objects on Detour's heap.
// Move-only; a moved-from query may only be destroyed or assigned to. Nothing here logs.
//
// Threads: main thread only (like all navigation runtime code); no locks.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Navigation/NavigationMesh.h"

#include <cstdint>

namespace foundation::navigation {

// The half-extents of the box searched around a point by the nearest-polygon lookups.
inline constexpr core::Float3 kQueryHalfExtents{2.0f, 4.0f, 2.0f};
inline constexpr int kQueryMaxNodes = 2048;
inline constexpr int kQueryMaxPathPolygons = 256;
inline constexpr int kQueryMaxPathPoints = 256;
// The most tile cells one nearest-polygon lookup may visit; Detour walks every cell of the box.
inline constexpr double kMaxQueryTileCells = double(1 << 20);

struct NavigationPath
{
    core::Array<core::Float3> points; // straight-path corners, start to end
    bool complete = false;            // the polygon path reached the end point's polygon
};

class NavigationMeshQuery
{
public:
    // Invalid when the mesh holds no Detour mesh or Detour's query cannot be made or initialised.
    NavigationMeshQuery(core::IAllocator& allocator, const NavigationMesh& mesh);
    ~NavigationMeshQuery();
    NavigationMeshQuery(NavigationMeshQuery&& other) noexcept;
    NavigationMeshQuery& operator=(NavigationMeshQuery&& other) noexcept;
    NavigationMeshQuery(const NavigationMeshQuery&) = delete;
    NavigationMeshQuery& operator=(const NavigationMeshQuery&) = delete;

    bool IsValid() const noexcept;
    // The nearest point on the nearest polygon within kQueryHalfExtents of `point`; `out` is set
    // only when one is found.
    bool FindNearestPoint(core::Float3 point, core::Float3& out) const;
    // Clears `path`, then: Internal without a Detour query or when the straight path fails;
    // NotFound when either end finds no polygon or no polygon path exists; Ok with the corners
    // (storage reserved to their count, so a reused path stops allocating) and `complete`.
    core::Status FindPath(core::Float3 start, core::Float3 end, NavigationPath& path) const;

private:
    struct Impl;
    void Release() noexcept;

    Impl* m_impl = nullptr;
    core::IAllocator* m_allocator = nullptr;
};

} // namespace foundation::navigation
