// NavigationMesh: a tiled navigation mesh loaded from a "navMeshBlob" into Detour, and the two free
// functions that read a blob's grid and patch one tile's record in it.
//
// The blob ("DANV", version 2, little-endian) is a 48-byte header (baked agent radius and height,
// payload size = blob size - 20, grid origin, square tile width, tilesX, tilesZ, record count)
// followed by records {tile x, tile z, length n > 0, n bytes of one Detour tile}. Writers keep the
// records in ascending order of tileZ * tilesX + tileX and store only tiles that hold polygons.
// Blobs are content: every tile is checked against Detour's layout before Detour sees it, so a
// crafted tile is refused (InvalidArgument) rather than read or written out of bounds.
//
// Ownership: the mesh owns its Detour mesh and tile copies; those live on Detour's default heap,
// the given IAllocator only holds the implementation record. Move-only; a moved-from mesh may only
// be destroyed or assigned to. Nothing here logs: failures are the returned codes.
//
// Threads: one mesh is used from one thread at a time; distinct meshes are independent.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstddef>
#include <cstdint>

namespace foundation::navigation {

namespace core = foundation::core;

inline constexpr uint32_t kNavMeshBlobMagic = 0x564E4144u; // "DANV" in file order
inline constexpr uint32_t kNavMeshBlobVersion = 2;
inline constexpr uint64_t kNavMeshBlobHeaderSize = 48;
inline constexpr uint64_t kNavMeshBlobRecordHeaderSize = 12;
// With 32-bit polygon references and 16384 polygons per tile, Detour has salt bits left for at
// most this many tiles in one mesh.
inline constexpr int64_t kNavMeshMaxTiles = 256;
inline constexpr int kNavMeshMaxPolysPerTile = 16384;

// The grid part of a blob header.
struct NavigationTileGridDesc
{
    core::Float3 origin;    // minimum corner of the tile grid
    float tileWidth = 0.0f; // world units; tiles are square in x and z
    int32_t tilesX = 0;
    int32_t tilesZ = 0;
};

class NavigationMesh
{
public:
    explicit NavigationMesh(core::IAllocator& allocator);
    ~NavigationMesh();
    NavigationMesh(NavigationMesh&& other) noexcept;
    NavigationMesh& operator=(NavigationMesh&& other) noexcept;
    NavigationMesh(const NavigationMesh&) = delete;
    NavigationMesh& operator=(const NavigationMesh&) = delete;

    // Replaces the content by the blob. Ok; InvalidArgument for a malformed blob or tile;
    // OutOfMemory when Detour cannot allocate; Internal when Detour refuses the grid (more than
    // 256 tiles) or a tile. Any failure leaves the mesh empty.
    // A blob whose tile grid has a non-finite origin or tile size is malformed.
    core::Status Load(core::Span<const std::byte> blob);
    // As above, and `reason` names why a blob was refused (a static text; null on success).
    core::Status Load(core::Span<const std::byte> blob, const char*& reason);
    // Removes the tile at (tileX, tileZ, layer 0) if loaded, then adds a copy of tileData unless it
    // is empty. InvalidArgument without a mesh or for a malformed tile (the mesh is then left as
    // it was); NotSupported on a single-tile mesh; Internal when Detour refuses the removal or the
    // tile (the old tile then stays removed); OutOfMemory when the copy cannot be allocated.
    core::Status ReplaceTile(int tileX, int tileZ, core::Span<const std::byte> tileData);

    bool IsValid() const noexcept;
    // Appends three vertices per detail triangle of every ground polygon; `out` is not cleared.
    void DebugTriangles(core::Array<core::Float3>& out) const;
    // The loaded blob's header values; 0 without a mesh.
    float BakedAgentRadius() const noexcept;
    float BakedAgentHeight() const noexcept;
    // The Detour mesh (a dtNavMesh), null without one; queries and crowds bind to it.
    const void* NativeHandle() const noexcept;

private:
    struct Impl;
    void Release() noexcept;

    Impl* m_impl = nullptr;
    core::IAllocator* m_allocator = nullptr;
};

// False for a blob shorter than 48 bytes or with a wrong magic or version. Otherwise copies the
// grid into `out` and returns whether the tile width and both tile counts are above 0.
bool ReadTiledBlobGrid(core::Span<const std::byte> blob, NavigationTileGridDesc& out);

// Inserts, replaces (non-empty tileData) or removes (empty tileData) the record of one tile,
// keeping the key order. False, with the blob unchanged, for a malformed blob or when the result
// would hold no record.
bool PatchTiledNavMeshBlob(core::Array<std::byte>& blob, int tileX, int tileZ, core::Span<const std::byte> tileData);

} // namespace foundation::navigation
