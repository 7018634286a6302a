// The navigation mesh, its queries and crowds over Detour and DetourCrowd, and the baker over
// Recast: the only file that sees either library. Tile bytes are Detour's own structs, so the
// checks below follow Detour's layout.
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Navigation/NavigationCrowd.h"
#include "Foundation/Navigation/NavigationMesh.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationQuery.h"

#include <recastnavigation/DetourAlloc.h>
#include <recastnavigation/DetourCrowd.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>
#include <recastnavigation/Recast.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Blobs are exchanged between builds; both the reference width and the tile format are part of
// what a blob means.
#ifdef DT_POLYREF64
#error "navigation blobs need Detour built with 32-bit polygon references"
#endif
// dtLink contains a dtPolyRef, so the reference width changes the size of the link section and
// with it the place of the sections that follow it in a tile.
static_assert(sizeof(dtPolyRef) == 4, "navigation blobs need 32-bit polygon references");
// Tile bytes are stored and reinterpreted unchanged. A Detour with another tile format stops the
// build here instead of refusing stored tiles at load time.
static_assert(DT_NAVMESH_VERSION == 7, "navigation tiles are Detour tile format 7");

namespace foundation::navigation {

namespace {

using core::ErrorCode;
using core::Status;

// Assembles the value from single bytes, lowest first, so neither the host's byte order nor the
// alignment of `p` matters. The bytes 01 02 00 00 read as 513.
uint32_t ReadU32(const std::byte* p) noexcept
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t ReadI32(const std::byte* p) noexcept { return static_cast<int32_t>(ReadU32(p)); }
// Copies the bit pattern, so a NaN or infinity in the blob arrives as such and has to be tested by
// the caller.
float ReadF32(const std::byte* p) noexcept
{
    const uint32_t bits = ReadU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
// The inverse of ReadU32: 513 is stored as 01 02 00 00 on any host.
void WriteU32(std::byte* p, uint32_t v) noexcept
{
    p[0] = std::byte(v & 0xFF);
    p[1] = std::byte((v >> 8) & 0xFF);
    p[2] = std::byte((v >> 16) & 0xFF);
    p[3] = std::byte((v >> 24) & 0xFF);
}
void WriteI32(std::byte* p, int32_t v) noexcept { WriteU32(p, static_cast<uint32_t>(v)); }
void WriteF32(std::byte* p, float v) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    WriteU32(p, bits);
}

// Header offsets.
constexpr uint64_t kOffMagic = 0, kOffVersion = 4, kOffRadius = 8, kOffHeight = 12, kOffPayload = 16, kOffOrigin = 20,
                   kOffTileWidth = 32, kOffTilesX = 36, kOffTilesZ = 40, kOffRecordCount = 44;

// The size is tested first, so that the two reads stay inside the span. The payload size a blob
// states is not compared here; Load does that for itself.
bool HasBlobSignature(core::Span<const std::byte> blob) noexcept
{
    return blob.Size() >= kNavMeshBlobHeaderSize && ReadU32(blob.Data() + kOffMagic) == kNavMeshBlobMagic &&
           ReadU32(blob.Data() + kOffVersion) == kNavMeshBlobVersion;
}

// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8 and 8 stays 8.
uint64_t Align4(uint64_t n) noexcept { return (n + 3) & ~uint64_t(3); }

// Whether Detour may take these bytes as one tile of a grid of tilesX x tilesZ: every count,
// offset and index Detour follows while adding, linking, querying or drawing the tile stays inside
// the tile's own arrays. `data` is 4-aligned (a dtAlloc block).
bool IsSoundTile(const unsigned char* data, uint64_t size, int32_t tilesX, int32_t tilesZ) noexcept
{
    // No header field may be read before this test, as the bytes could end inside the header.
    if (size < sizeof(dtMeshHeader))
        return false;
    const auto* header = reinterpret_cast<const dtMeshHeader*>(data);
    // Both fields are compared in host byte order, so a tile written on a machine of the other
    // endianness fails here.
    if (header->magic != DT_NAVMESH_MAGIC || header->version != DT_NAVMESH_VERSION)
        return false;
    // These are signed ints that get converted to uint64_t below, where -1 would become an
    // enormous size.
    const int counts[] = {header->polyCount,      header->vertCount,       header->maxLinkCount,
                          header->detailMeshCount, header->detailVertCount, header->detailTriCount,
                          header->bvNodeCount,     header->offMeshConCount, header->offMeshBase};
    for (int count : counts)
        if (count < 0)
            return false;
    // Detour builds the free list of links by writing the last one, and polygon references carry
    // 14 bits of polygon index.
    if (header->maxLinkCount < 1 || header->polyCount > kNavMeshMaxPolysPerTile)
        return false;
    // Detour calls the second tile axis y; on this grid it is z.
    if (header->x < 0 || header->x >= tilesX || header->y < 0 || header->y >= tilesZ)
        return false;

    // Section sizes in the order Detour lays a tile out, computed in 64 bits so that large counts
    // cannot wrap. Ten vertices, for instance, take 120 bytes.
    const uint64_t vertsSize = Align4(sizeof(float) * 3 * uint64_t(header->vertCount));
    const uint64_t polysSize = Align4(sizeof(dtPoly) * uint64_t(header->polyCount));
    const uint64_t linksSize = Align4(sizeof(dtLink) * uint64_t(header->maxLinkCount));
    const uint64_t detailMeshesSize = Align4(sizeof(dtPolyDetail) * uint64_t(header->detailMeshCount));
    const uint64_t detailVertsSize = Align4(sizeof(float) * 3 * uint64_t(header->detailVertCount));
    const uint64_t detailTrisSize = Align4(4 * uint64_t(header->detailTriCount));
    const uint64_t bvTreeSize = Align4(sizeof(dtBVNode) * uint64_t(header->bvNodeCount));
    const uint64_t offMeshSize = Align4(sizeof(dtOffMeshConnection) * uint64_t(header->offMeshConCount));
    const uint64_t headerSize = Align4(sizeof(dtMeshHeader));
    // The sum has to match exactly, so a tile with spare bytes at its end is refused as well. The
    // section pointers formed below stay inside the block because of this test.
    if (headerSize + vertsSize + polysSize + linksSize + detailMeshesSize + detailVertsSize + detailTrisSize +
            bvTreeSize + offMeshSize !=
        size)
        return false;

    // Coordinates that are not finite would reach agents as NaN positions and make Detour's
    // arithmetic on tile bounds undefined: the header's bounds, vertices and detail vertices. Huge
    // finite ones are refused too: their squared distances overflow to infinity, and Detour's
    // search for the nearest edge of a polygon then finds none and follows a null pointer.
    constexpr float kMaxCoordinate = 1.0e15f;
    const auto finite = [](const float* values, uint64_t count) noexcept {
        // The comparison is negated so that NaN, which fails every comparison, is refused too. Two
        // points at opposite limits are 2e15 apart on an axis; squared and summed over three axes
        // that is 1.2e31, well within a float's range of about 3.4e38.
        for (uint64_t i = 0; i < count; ++i)
            if (!(std::fabs(values[i]) <= kMaxCoordinate))
                return false;
        return true;
    };
    const auto* verts = reinterpret_cast<const float*>(data + headerSize);
    const auto* detailVerts = reinterpret_cast<const float*>(data + headerSize + vertsSize + polysSize + linksSize +
                                                             detailMeshesSize);
    if (!finite(header->bmin, 3) || !finite(header->bmax, 3) || !std::isfinite(header->walkableHeight) ||
        !std::isfinite(header->walkableRadius) || !std::isfinite(header->walkableClimb) ||
        !std::isfinite(header->bvQuantFactor) || !finite(verts, 3 * uint64_t(header->vertCount)) ||
        !finite(detailVerts, 3 * uint64_t(header->detailVertCount)))
        return false;

    // `d` walks the sections in layout order. The link section is stepped over without a look,
    // because Detour fills it in itself when the tile is added.
    const unsigned char* d = data + headerSize + vertsSize;
    const auto* polys = reinterpret_cast<const dtPoly*>(d);
    d += polysSize + linksSize;
    const auto* detailMeshes = reinterpret_cast<const dtPolyDetail*>(d);
    d += detailMeshesSize + detailVertsSize;
    const unsigned char* detailTris = d;
    d += detailTrisSize;
    const auto* bvTree = reinterpret_cast<const dtBVNode*>(d);
    d += bvTreeSize;
    const auto* offMeshCons = reinterpret_cast<const dtOffMeshConnection*>(d);

    const int polyCount = header->polyCount;
    for (int i = 0; i < polyCount; ++i)
    {
        const dtPoly& poly = polys[i];
        // verts and neis have DT_VERTS_PER_POLYGON entries, so this bound has to hold before the
        // loop indexes them.
        if (poly.vertCount > DT_VERTS_PER_POLYGON)
            return false;
        for (int j = 0; j < poly.vertCount; ++j)
        {
            if (poly.verts[j] >= header->vertCount)
                return false;
            // Without the DT_EXT_LINK bit the value is a neighbour's index plus one, and 0 means
            // no neighbour. With 10 polygons, 10 names the last one and 11 is refused. With the
            // bit set the rest describes a tile side, not an index.
            const unsigned short nei = poly.neis[j];
            if (!(nei & DT_EXT_LINK) && nei > polyCount)
                return false;
        }
        if (poly.getType() == DT_POLYTYPE_OFFMESH_CONNECTION)
        {
            // Detour reads both end points of a connection polygon and finds its connection by
            // the polygon's index less offMeshBase.
            if (poly.vertCount < 2 || i < header->offMeshBase || i - header->offMeshBase >= header->offMeshConCount)
                return false;
            // Connection polygons have no detail mesh, so the checks below are for ground
            // polygons.
            continue;
        }
        // Detail meshes are looked up by polygon index, so a ground polygon needs an entry at its
        // own index.
        if (i >= header->detailMeshCount)
            return false;
        const dtPolyDetail& detail = detailMeshes[i];
        // Detour's nearest point on a polygon walks its detail triangles and takes one for granted.
        if (detail.triCount == 0)
            return false;
        // Added in 64 bits: in 32 bits a triBase of 4294967295 plus one triangle would wrap to 0
        // and pass.
        if (uint64_t(detail.vertBase) + detail.vertCount > uint64_t(header->detailVertCount) ||
            uint64_t(detail.triBase) + detail.triCount > uint64_t(header->detailTriCount))
            return false;
        for (int t = 0; t < detail.triCount; ++t)
        {
            const unsigned char* tri = detailTris + (uint64_t(detail.triBase) + t) * 4;
            // An index below the polygon's vertex count names one of its own corners, a higher one
            // a detail vertex. With 4 corners, index 5 means detail vertex 1 and needs at least
            // two of them. The fourth byte of a triangle holds edge flags and is no index.
            for (int k = 0; k < 3; ++k)
                if (tri[k] >= poly.vertCount && tri[k] - poly.vertCount >= detail.vertCount)
                    return false;
        }
    }
    for (int i = 0; i < header->bvNodeCount; ++i)
    {
        // A value of 0 or more is a leaf's polygon index. A negative one is the distance to jump
        // when the node's box is missed: node 3 with -4 continues at node 7. Landing exactly on
        // bvNodeCount ends the walk, so that is allowed; the smallest int is excluded because
        // negating it overflows.
        const int index = bvTree[i].i;
        if (index >= 0)
        {
            if (index >= polyCount)
                return false;
        }
        else if (index == std::numeric_limits<int>::min() || int64_t(i) - index > header->bvNodeCount)
            return false;
    }
    // `pos` holds both end points as six floats. The radius is tested twice: once for being
    // negative or NaN, once against the coordinate limit.
    for (int i = 0; i < header->offMeshConCount; ++i)
        if (offMeshCons[i].poly >= polyCount || !finite(offMeshCons[i].pos, 6) || !(offMeshCons[i].rad >= 0.0f) ||
            !finite(&offMeshCons[i].rad, 1))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// NavigationMesh

struct NavigationMesh::Impl
{
    // Owned. Null until a Load succeeds and again after Clear; IsValid tests exactly this pointer.
    dtNavMesh* mesh = nullptr;
    float radius = 0.0f;
    float height = 0.0f;
    int32_t tilesX = 0; // the loaded grid, which bounds the tiles ReplaceTile accepts
    int32_t tilesZ = 0;

    // Returns the object to its unloaded state, ready for another Load. dtFreeNavMesh accepts
    // null, so clearing an empty object is fine.
    void Clear() noexcept
    {
        dtFreeNavMesh(mesh);
        mesh = nullptr;
        radius = 0.0f;
        height = 0.0f;
        tilesX = 0;
        tilesZ = 0;
    }
};

NavigationMesh::NavigationMesh(core::IAllocator& allocator) : m_allocator(&allocator)
{
    // A failed allocation is not reported here: m_impl stays null, IsValid is false and Load
    // returns OutOfMemory.
    m_impl = allocator.New<Impl>();
}

NavigationMesh::~NavigationMesh() { Release(); }

// The source loses its Impl and keeps its allocator pointer. It is then invalid, and a Load on it
// returns OutOfMemory because nothing creates a new Impl.
NavigationMesh::NavigationMesh(NavigationMesh&& other) noexcept : m_impl(other.m_impl), m_allocator(other.m_allocator)
{
    other.m_impl = nullptr;
}

NavigationMesh& NavigationMesh::operator=(NavigationMesh&& other) noexcept
{
    // Without this test a self-move would release the Impl it is about to take. The allocator is
    // taken along with the Impl, since Delete has to go to the allocator that created it.
    if (this != &other)
    {
        Release();
        m_impl = other.m_impl;
        m_allocator = other.m_allocator;
        other.m_impl = nullptr;
    }
    return *this;
}

void NavigationMesh::Release() noexcept
{
    if (!m_impl)
        return;
    // Impl has no destructor of its own that frees the Detour mesh, so Clear has to run before the
    // Delete.
    m_impl->Clear();
    m_allocator->Delete(m_impl);
    m_impl = nullptr;
}

Status NavigationMesh::Load(core::Span<const std::byte> blob)
{
    const char* reason = nullptr;
    return Load(blob, reason);
}

// Builds the new mesh in a local and stores it once all records are in. The old mesh is dropped
// before the blob is looked at, so a failed Load leaves the object invalid rather than with its
// former mesh. Queries and crowds bound to the old mesh have to be gone before the call.
Status NavigationMesh::Load(core::Span<const std::byte> blob, const char*& reason)
{
    // Set in advance for the exits that give no text of their own, up to the point where the tile
    // records begin.
    reason = "Detour could not allocate the mesh";
    if (!m_impl)
        return ErrorCode::OutOfMemory;
    m_impl->Clear();

    const uint64_t size = blob.Size();
    const std::byte* bytes = blob.Data();
    // The conditions run left to right, and the first keeps the reads within the span. The payload
    // field counts the bytes from offset 20 on, so a blob of 148 bytes has to state 128; one with
    // bytes missing or left over is refused.
    if (size < 20 || ReadU32(bytes + kOffMagic) != kNavMeshBlobMagic ||
        ReadU32(bytes + kOffVersion) != kNavMeshBlobVersion || size != uint64_t(ReadU32(bytes + kOffPayload)) + 20 ||
        size < kNavMeshBlobHeaderSize)
    {
        reason = "it is not a navigation mesh blob of this version, or its size is not the one it states";
        return ErrorCode::InvalidArgument;
    }
    const uint32_t recordCount = ReadU32(bytes + kOffRecordCount);
    const int32_t tilesX = ReadI32(bytes + kOffTilesX);
    const int32_t tilesZ = ReadI32(bytes + kOffTilesZ);
    const float tileWidth = ReadF32(bytes + kOffTileWidth);
    // The width comparison is negated so that NaN counts as bad; infinity needs the separate test.
    if (recordCount == 0 || tilesX <= 0 || tilesZ <= 0 || !(tileWidth > 0.0f) || !std::isfinite(tileWidth))
    {
        reason = "it holds no tiles, or its tile grid or tile size is empty or not finite";
        return ErrorCode::InvalidArgument;
    }
    // Detour takes any origin, and every lookup on a grid placed at NaN then finds nothing: agents
    // would all look as if the crowd refused them.
    const float origin[3] = {ReadF32(bytes + kOffOrigin), ReadF32(bytes + kOffOrigin + 4), ReadF32(bytes + kOffOrigin + 8)};
    if (!std::isfinite(origin[0]) || !std::isfinite(origin[1]) || !std::isfinite(origin[2]))
    {
        reason = "its tile grid's origin is not finite";
        return ErrorCode::InvalidArgument;
    }
    // Detour would refuse such a grid for want of salt bits, but only after allocating a tile
    // slot for every cell of it, which a crafted header makes arbitrarily large.
    if (int64_t(tilesX) * tilesZ > kNavMeshMaxTiles)
    {
        reason = "its tile grid has more tiles than a mesh may hold";
        return ErrorCode::Internal;
    }

    dtNavMesh* mesh = dtAllocNavMesh();
    if (!mesh)
        return ErrorCode::OutOfMemory;
    dtNavMeshParams params{};
    params.orig[0] = origin[0];
    params.orig[1] = origin[1];
    params.orig[2] = origin[2];
    params.tileWidth = tileWidth;
    // Detour's tile height is the extent along z, not a vertical size, so tiles are square.
    params.tileHeight = tileWidth;
    params.maxTiles = tilesX * tilesZ;
    params.maxPolys = kNavMeshMaxPolysPerTile;
    // Detour splits a 32-bit reference between salt, tile and polygon bits, and init fails when
    // too few are left for the salt.
    if (dtStatusFailed(mesh->init(&params)))
    {
        reason = "Detour refused its tile grid";
        dtFreeNavMesh(mesh);
        return ErrorCode::Internal;
    }
    reason = "a tile record is cut short, damaged or refused by Detour";

    uint64_t offset = kNavMeshBlobHeaderSize;
    for (uint32_t r = 0; r < recordCount; ++r)
    {
        // `offset` stays at or below `size` throughout the loop, so the subtraction cannot wrap.
        // Comparing what remains, instead of adding a length to the offset, keeps a huge stated
        // length from overflowing.
        if (size - offset < kNavMeshBlobRecordHeaderSize)
        {
            dtFreeNavMesh(mesh);
            return ErrorCode::InvalidArgument;
        }
        // The record's tile coordinates at offsets 0 and 4 are not read here. Detour places the
        // tile by the header inside the tile data.
        const uint32_t length = ReadU32(bytes + offset + 8);
        offset += kNavMeshBlobRecordHeaderSize;
        if (length == 0 || size - offset < length)
        {
            dtFreeNavMesh(mesh);
            return ErrorCode::InvalidArgument;
        }
        // Detour keeps this block, writes links into it and later releases it with dtFree, so it
        // has to be a separate dtAlloc block and cannot point into the blob.
        auto* copy = static_cast<unsigned char*>(dtAlloc(length, DT_ALLOC_PERM));
        if (!copy)
        {
            dtFreeNavMesh(mesh);
            return ErrorCode::OutOfMemory;
        }
        std::memcpy(copy, bytes + offset, length);
        offset += length;
        // Run on the copy, because the blob's own bytes may lie at any alignment.
        if (!IsSoundTile(copy, length, tilesX, tilesZ))
        {
            dtFree(copy);
            dtFreeNavMesh(mesh);
            return ErrorCode::InvalidArgument;
        }
        // DT_TILE_FREE_DATA hands the block to the mesh on success, after which freeing the mesh
        // frees it too. On failure the block still belongs to this function.
        if (dtStatusFailed(mesh->addTile(copy, int(length), DT_TILE_FREE_DATA, 0, nullptr)))
        {
            dtFree(copy);
            dtFreeNavMesh(mesh);
            return ErrorCode::Internal;
        }
    }

    // Reached once all records were accepted, so a half-built mesh is not seen from outside.
    m_impl->mesh = mesh;
    m_impl->radius = ReadF32(bytes + kOffRadius);
    m_impl->height = ReadF32(bytes + kOffHeight);
    m_impl->tilesX = tilesX;
    m_impl->tilesZ = tilesZ;
    reason = nullptr;
    return ErrorCode::Ok;
}

// Swaps one tile of the loaded mesh in place; the Detour mesh keeps its address. Empty `tileData`
// removes the tile and puts nothing in its place.
Status NavigationMesh::ReplaceTile(int tileX, int tileZ, core::Span<const std::byte> tileData)
{
    if (!m_impl || !m_impl->mesh)
        return ErrorCode::InvalidArgument;
    dtNavMesh* mesh = m_impl->mesh;
    // A mesh with a single tile slot is not patched.
    if (mesh->getMaxTiles() < 2)
        return ErrorCode::NotSupported;

    // The new tile is copied and checked before anything is removed, so a malformed tile leaves
    // the mesh as it was.
    unsigned char* copy = nullptr;
    if (!tileData.IsEmpty())
    {
        // dtAlloc and addTile are given the size as an int here, so a larger span would be
        // truncated.
        if (tileData.Size() > uint64_t(std::numeric_limits<int>::max()))
            return ErrorCode::InvalidArgument;
        copy = static_cast<unsigned char*>(dtAlloc(int(tileData.Size()), DT_ALLOC_PERM));
        if (!copy)
            return ErrorCode::OutOfMemory;
        std::memcpy(copy, tileData.Data(), tileData.Size());
        if (!IsSoundTile(copy, tileData.Size(), m_impl->tilesX, m_impl->tilesZ))
        {
            dtFree(copy);
            return ErrorCode::InvalidArgument;
        }
    }

    // The reference is 0 when the cell is empty, and there is then nothing to remove. Layer 0 is
    // the one BuildOneTile writes.
    if (const dtTileRef ref = mesh->getTileRefAt(tileX, tileZ, 0))
    {
        // The old tile was added with DT_TILE_FREE_DATA, so Detour frees its bytes itself and the
        // two output pointers can be null.
        if (dtStatusFailed(mesh->removeTile(ref, nullptr, nullptr)))
        {
            // `copy` is null for a plain removal, which dtFree accepts.
            dtFree(copy);
            return ErrorCode::Internal;
        }
    }
    // A removal ends here with Ok, also when the cell was empty to begin with.
    if (!copy)
        return ErrorCode::Ok;
    if (dtStatusFailed(mesh->addTile(copy, int(tileData.Size()), DT_TILE_FREE_DATA, 0, nullptr)))
    {
        dtFree(copy);
        return ErrorCode::Internal;
    }
    return ErrorCode::Ok;
}

bool NavigationMesh::IsValid() const noexcept { return m_impl && m_impl->mesh; }

// Appends three points per triangle without clearing `out` first, so three consecutive entries
// form one triangle and several meshes can be collected in one array.
void NavigationMesh::DebugTriangles(core::Array<core::Float3>& out) const
{
    if (!IsValid())
        return;
    const dtNavMesh* mesh = m_impl->mesh;
    for (int t = 0; t < mesh->getMaxTiles(); ++t)
    {
        const dtMeshTile* tile = mesh->getTile(t);
        // Slots of the grid without a tile have a null header.
        if (!tile || !tile->header)
            continue;
        for (int i = 0; i < tile->header->polyCount; ++i)
        {
            const dtPoly& poly = tile->polys[i];
            // Off-mesh connections are links and not surfaces, and they have no detail mesh to
            // draw.
            if (poly.getType() != DT_POLYTYPE_GROUND)
                continue;
            const dtPolyDetail& detail = tile->detailMeshes[i];
            for (int j = 0; j < detail.triCount; ++j)
            {
                const unsigned char* tri = &tile->detailTris[(detail.triBase + j) * 4];
                for (int k = 0; k < 3; ++k)
                {
                    // The same split of indices that IsSoundTile checks: corners of the polygon
                    // first, detail vertices after them.
                    const float* v = tri[k] < poly.vertCount
                                         ? &tile->verts[poly.verts[tri[k]] * 3]
                                         : &tile->detailVerts[(detail.vertBase + (tri[k] - poly.vertCount)) * 3];
                    out.PushBack({v[0], v[1], v[2]});
                }
            }
        }
    }
}

// Reads 0 when nothing is loaded, including after a failed Load.
float NavigationMesh::BakedAgentRadius() const noexcept { return m_impl ? m_impl->radius : 0.0f; }
float NavigationMesh::BakedAgentHeight() const noexcept { return m_impl ? m_impl->height : 0.0f; }
// Borrowed from this object: the pointer dies with the next Load or with the mesh.
const void* NavigationMesh::NativeHandle() const noexcept { return m_impl ? m_impl->mesh : nullptr; }

// ---------------------------------------------------------------------------------------------
// Blob grid and patching

bool ReadTiledBlobGrid(core::Span<const std::byte> blob, NavigationTileGridDesc& out)
{
    if (!HasBlobSignature(blob))
        return false;
    const std::byte* bytes = blob.Data();
    // `out` is filled before the grid is judged, so its contents mean something only when the
    // function returns true. Finiteness is tested in BuildTileInGrid, which takes such a grid.
    out.origin = {ReadF32(bytes + kOffOrigin), ReadF32(bytes + kOffOrigin + 4), ReadF32(bytes + kOffOrigin + 8)};
    out.tileWidth = ReadF32(bytes + kOffTileWidth);
    out.tilesX = ReadI32(bytes + kOffTilesX);
    out.tilesZ = ReadI32(bytes + kOffTilesZ);
    return out.tileWidth > 0.0f && out.tilesX > 0 && out.tilesZ > 0;
}

// Inserts, replaces or removes one tile record by building a second blob and swapping it in at the
// end. On false, `blob` is as it was. Finding the place relies on records being in ascending row
// order, which is how BuildTiled writes them.
bool PatchTiledNavMeshBlob(core::Array<std::byte>& blob, int tileX, int tileZ, core::Span<const std::byte> tileData)
{
    if (!HasBlobSignature(blob))
        return false;
    // The record header stores the length in 32 bits.
    if (tileData.Size() > std::numeric_limits<uint32_t>::max())
        return false;
    const std::byte* bytes = blob.Data();
    const uint64_t size = blob.Size();
    const int32_t tilesX = ReadI32(bytes + kOffTilesX);
    const uint32_t recordCount = ReadU32(bytes + kOffRecordCount);
    // Row-major position of the tile: on a grid 4 wide, tile (1, 2) has key 9. Computed in 64 bits
    // so that large coordinates do not overflow.
    const int64_t newKey = int64_t(tileZ) * tilesX + tileX;

    // First pass: check the counted records and measure the new list, so a malformed blob is
    // refused before anything is allocated or written.
    struct Span64
    {
        uint64_t offset, length; // of a whole record
        bool keep;
    };
    // Records are noted by position and length and copied later straight from the old blob.
    core::Array<Span64> kept(blob.Allocator());
    uint64_t offset = kNavMeshBlobHeaderSize;
    // The largest value stands for a place not found yet.
    uint64_t insertBefore = std::numeric_limits<uint64_t>::max(); // index into `kept`
    for (uint32_t r = 0; r < recordCount; ++r)
    {
        if (size - offset < kNavMeshBlobRecordHeaderSize)
            return false;
        const uint32_t length = ReadU32(bytes + offset + 8);
        // Tests the tile bytes against what is left after the record header; the check above makes
        // sure that the subtraction does not wrap.
        if (size - offset - kNavMeshBlobRecordHeaderSize < length)
            return false;
        const int64_t key = int64_t(ReadI32(bytes + offset + 4)) * tilesX + ReadI32(bytes + offset);
        const uint64_t whole = kNavMeshBlobRecordHeaderSize + length;
        bool keep = true;
        // The first record with a key at or above the new one fixes the place. With keys 3, 7, 9,
        // a new 7 gives place 1 and drops the old 7, while a new 8 gives place 2 and drops
        // nothing.
        if (insertBefore == std::numeric_limits<uint64_t>::max() && key >= newKey)
        {
            insertBefore = kept.Size();
            keep = key != newKey;
        }
        kept.PushBack({offset, whole, keep});
        offset += whole;
    }
    // All existing keys are smaller, or there are no records: the new one goes at the end.
    if (insertBefore == std::numeric_limits<uint64_t>::max())
        insertBefore = kept.Size();

    uint64_t listLength = tileData.IsEmpty() ? 0 : kNavMeshBlobRecordHeaderSize + tileData.Size();
    uint32_t newCount = tileData.IsEmpty() ? 0 : 1;
    for (const Span64& record : kept)
        if (record.keep)
        {
            listLength += record.length;
            ++newCount;
        }
    // Removing the last remaining tile is refused, since Load takes no blob without records. The
    // 28 is the part of the header that the payload size includes, from offset 20 to its end.
    if (newCount == 0 || listLength + 28 > std::numeric_limits<uint32_t>::max())
        return false;

    core::Array<std::byte> out(blob.Allocator());
    out.ResizeForOverwrite(kNavMeshBlobHeaderSize + listLength);
    std::byte* w = out.Data();
    // Origin, tile size, grid and agent size carry over from the old header; the two fields
    // written next are the ones that change.
    std::memcpy(w, bytes, kNavMeshBlobHeaderSize);
    WriteU32(w + kOffPayload, uint32_t(listLength + 28));
    WriteU32(w + kOffRecordCount, newCount);
    w += kNavMeshBlobHeaderSize;
    // Runs one step past the last record, so that a tile to be appended, whose place equals
    // kept.Size(), gets its turn.
    for (uint64_t i = 0; i <= kept.Size(); ++i)
    {
        // The new record goes out before the old one at the same place is considered. When that
        // one was marked for dropping, this is a replacement.
        if (i == insertBefore && !tileData.IsEmpty())
        {
            WriteI32(w, tileX);
            WriteI32(w + 4, tileZ);
            WriteU32(w + 8, uint32_t(tileData.Size()));
            std::memcpy(w + kNavMeshBlobRecordHeaderSize, tileData.Data(), tileData.Size());
            w += kNavMeshBlobRecordHeaderSize + tileData.Size();
        }
        if (i < kept.Size() && kept[i].keep)
        {
            std::memcpy(w, bytes + kept[i].offset, kept[i].length);
            w += kept[i].length;
        }
    }
    // The copies above read from the old bytes, so the assignment has to come last.
    blob = std::move(out);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Baking

namespace {

// min.x and min.z are the corner of tile (0, 0). BuildOneTile derives the tile bounds in x and z
// from `min` and tileWorldSize, and takes just the y value from `max`.
struct TileGrid
{
    core::Float3 min;
    core::Float3 max;
    float tileWorldSize = 0.0f;
    int32_t tilesX = 0;
    int32_t tilesZ = 0;
};

bool IsFinite(const core::Float3& v) noexcept { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The raster of one tile is (tileSize + 2 x border)^2 columns; this bounds it, with room for any
// agent radius a few metres wide at fine cell sizes.
constexpr int64_t kMaxBorderedRaster = 8192;

// Checks shared by every entry point: the triangle list and the numbers Recast turns into ints.
Status CheckBakeInput(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                      const NavigationBakeParams& params)
{
    // The values of the indices are not examined here; BuildOneTile compares them with the vertex
    // count.
    if (vertices.IsEmpty() || indices.IsEmpty() || indices.Size() % 3 != 0)
        return ErrorCode::InvalidArgument;
    if (!(std::isfinite(params.cellSize) && params.cellSize > 0.0f) ||
        !(std::isfinite(params.cellHeight) && params.cellHeight > 0.0f) || params.tileSize == 0 ||
        params.tileSize > kNavigationMaxTileSize)
        return ErrorCode::InvalidArgument;
    if (!std::isfinite(params.agentRadius) || params.agentRadius < 0.0f || !std::isfinite(params.agentHeight) ||
        params.agentHeight < 0.0f || !std::isfinite(params.agentMaxClimb) || params.agentMaxClimb < 0.0f)
        return ErrorCode::InvalidArgument;
    // Counted in doubles, so that an extreme ratio is rejected as a large number and not converted
    // to an int out of range. With tileSize 64, cell size 0.25 and radius 0.6 the radius is 3
    // cells, and the raster is 64 + 2 x 6 = 76 columns wide.
    const double radiusCells = std::ceil(double(params.agentRadius) / params.cellSize);
    const double heightCells = std::ceil(double(params.agentHeight) / params.cellHeight);
    if (double(params.tileSize) + 2.0 * (radiusCells + 3.0) > double(kMaxBorderedRaster) || heightCells > 65535.0 ||
        std::floor(double(params.agentMaxClimb) / params.cellHeight) > 65535.0)
        return ErrorCode::InvalidArgument;
    for (uint64_t i = 0; i < vertices.Size(); ++i)
        if (!IsFinite(vertices[i]))
            return ErrorCode::InvalidArgument;
    return ErrorCode::Ok;
}

// Takes the box around the vertices, clips it to the optional bounds and divides it into square
// tiles. Vertices that no triangle uses count as well, so they can enlarge the grid.
Status ComputeTileGrid(core::Span<const core::Float3> vertices, const NavigationBakeParams& params, TileGrid& grid)
{
    if (vertices.IsEmpty() || params.tileSize == 0)
        return ErrorCode::InvalidArgument;
    core::Float3 min = vertices[0], max = vertices[0];
    for (uint64_t i = 1; i < vertices.Size(); ++i)
    {
        const core::Float3& v = vertices[i];
        min = {std::min(min.x, v.x), std::min(min.y, v.y), std::min(min.z, v.z)};
        max = {std::max(max.x, v.x), std::max(max.y, v.y), std::max(max.z, v.z)};
    }
    // Intersects the two boxes axis by axis: input from 0 to 100 with bounds from 20 to 150 leaves
    // 20 to 100. Boxes that do not meet leave a minimum above the maximum and fail.
    if (params.bounds.IsValid())
    {
        const core::AABB& b = params.bounds;
        min.x = std::max(min.x, b.min.x);
        max.x = std::min(max.x, b.max.x);
        if (min.x > max.x)
            return ErrorCode::InvalidArgument;
        min.y = std::max(min.y, b.min.y);
        max.y = std::min(max.y, b.max.y);
        if (min.y > max.y)
            return ErrorCode::InvalidArgument;
        min.z = std::max(min.z, b.min.z);
        max.z = std::min(max.z, b.max.z);
        if (min.z > max.z)
            return ErrorCode::InvalidArgument;
    }
    grid.min = min;
    grid.max = max;
    grid.tileWorldSize = float(params.tileSize) * params.cellSize;
    // Counted in doubles: a wide input at a fine cell size must fail the tile limit, not overflow.
    const double tilesX = std::max(1.0, std::ceil(double(max.x - min.x) / grid.tileWorldSize));
    // Partial tiles are rounded up: 50 units at 16 per tile give 4. Input that is flat along an
    // axis would give 0, which the max turns into one tile.
    const double tilesZ = std::max(1.0, std::ceil(double(max.z - min.z) / grid.tileWorldSize));
    // Negated so that a NaN product fails too. The conversions to int32_t below rely on this
    // limit.
    if (!(tilesX * tilesZ <= double(kNavMeshMaxTiles)))
        return ErrorCode::InvalidArgument;
    grid.tilesX = int32_t(tilesX);
    grid.tilesZ = int32_t(tilesZ);
    return ErrorCode::Ok;
}

// Every Recast object of one tile, freed on every path.
struct RecastTile
{
    // These stay null until their stage is reached. An early return therefore leaves the later
    // ones null, which the rcFree functions accept.
    rcHeightfield* solid = nullptr;
    rcCompactHeightfield* chf = nullptr;
    rcContourSet* cset = nullptr;
    rcPolyMesh* pmesh = nullptr;
    rcPolyMeshDetail* dmesh = nullptr;

    RecastTile() = default;
    // A copy would free the same five objects a second time.
    RecastTile(const RecastTile&) = delete;
    RecastTile& operator=(const RecastTile&) = delete;
    ~RecastTile()
    {
        rcFreeHeightField(solid);
        rcFreeCompactHeightfield(chf);
        rcFreeContourSet(cset);
        rcFreePolyMesh(pmesh);
        rcFreePolyMeshDetail(dmesh);
    }
};

// Compared before a column is started, not for each span: recording stops once 60000 points are
// held, and the last column may go past that.
constexpr uint64_t kMaxStageSpansPerTile = 59999;

void RecordStages(const rcHeightfield& solid, const rcContourSet& cset, const rcConfig& cfg,
                  NavigationBakeStages& stages)
{
    // Samples every second column in both directions, about a quarter of them, and includes the
    // border columns around the tile.
    for (int z = 0; z < solid.height; z += 2)
    {
        for (int x = 0; x < solid.width; x += 2)
        {
            // Leaves this row only; the following rows meet the same test at their first column
            // and end at once.
            if (stages.walkableSpans.Size() > kMaxStageSpansPerTile)
                break;
            // A column is a linked list of solid spans. The point lies at the column's centre on
            // top of the span: with cell size 0.25, column 2 is at 0.625 from the raster's edge.
            for (const rcSpan* span = solid.spans[x + z * solid.width]; span; span = span->next)
                if (span->area != RC_NULL_AREA)
                    stages.walkableSpans.PushBack({cfg.bmin[0] + (float(x) + 0.5f) * cfg.cs,
                                                   cfg.bmin[1] + float(span->smax) * cfg.ch,
                                                   cfg.bmin[2] + (float(z) + 0.5f) * cfg.cs});
        }
    }
    for (int c = 0; c < cset.nconts; ++c)
    {
        const rcContour& contour = cset.conts[c];
        for (int j = 0; j < contour.nverts; ++j)
        {
            const int* a = &contour.verts[j * 4];
            // The modulo closes the outline: with 4 vertices, the last one is joined to vertex 0.
            // A vertex is four ints, of which the first three are its cell coordinates.
            const int* b = &contour.verts[((j + 1) % contour.nverts) * 4];
            // Pushes two points per segment. The origin is the contour set's own and not the one
            // in cfg, because Recast moves it inward by the border when it builds contours.
            for (const int* v : {a, b})
                stages.contourSegments.PushBack({cset.bmin[0] + float(v[0]) * cset.cs,
                                                 cset.bmin[1] + float(v[1]) * cset.ch,
                                                 cset.bmin[2] + float(v[2]) * cset.cs});
        }
    }
}

// Runs Recast's stages for one tile and packs the result with Detour. NotFound means that the bake
// worked but left nothing to walk on, which BuildTiled treats as an empty cell and not as an
// error. `tileData` holds bytes only when Ok is returned.
Status BuildOneTile(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                    const NavigationBakeParams& params, const TileGrid& grid, int tileX, int tileZ,
                    core::Array<std::byte>& tileData, NavigationBakeStages* stages)
{
    tileData.Clear();
    if (tileX < 0 || tileZ < 0 || tileX >= grid.tilesX || tileZ >= grid.tilesZ)
        return ErrorCode::InvalidArgument;

    const uint64_t indexCount = indices.Size();
    const uint64_t vertexCount = vertices.Size();
    // Recast and Detour take these counts as ints.
    if (vertexCount > uint64_t(std::numeric_limits<int>::max()) || indexCount > uint64_t(std::numeric_limits<int>::max()))
        return ErrorCode::InvalidArgument;
    core::Array<int> tris;
    tris.ResizeForOverwrite(indexCount);
    for (uint64_t i = 0; i < indexCount; ++i)
    {
        // Recast would read vertices through these indices without a check.
        if (indices[i] >= vertexCount)
            return ErrorCode::InvalidArgument;
        tris[i] = int(indices[i]);
    }
    const int triCount = int(indexCount / 3);
    // Float3 is three packed floats, the layout Recast reads.
    static_assert(sizeof(core::Float3) == 3 * sizeof(float));
    const float* verts = &vertices.Data()->x;

    rcConfig cfg{};
    cfg.cs = params.cellSize;
    cfg.ch = params.cellHeight;
    cfg.walkableSlopeAngle = params.agentMaxSlopeDeg;
    // Height and radius are rounded up and climb down, so rounding makes the agent larger or less
    // able, not the reverse. At cells of 0.25, a height of 1.8 gives 8, a climb of 0.6 gives 2 and
    // a radius of 0.6 gives 3.
    cfg.walkableHeight = int(std::ceil(params.agentHeight / cfg.ch));
    cfg.walkableClimb = int(std::floor(params.agentMaxClimb / cfg.ch));
    cfg.walkableRadius = int(std::ceil(params.agentRadius / cfg.cs));
    // 12 world units expressed in cells, 48 at a cell size of 0.25. Longer wall edges get split.
    cfg.maxEdgeLen = int(12.0f / params.cellSize);
    cfg.maxSimplificationError = 1.3f;
    // Region areas are counted in cells: isolated regions under 64 cells, an 8 x 8 patch, are
    // dropped, and regions under 400 are merged into neighbours where possible.
    cfg.minRegionArea = 64;
    cfg.mergeRegionArea = 400;
    // As many as a Detour polygon can hold; dtCreateNavMeshData refuses more.
    cfg.maxVertsPerPoly = 6;
    cfg.detailSampleDist = 6.0f * params.cellSize;
    cfg.detailSampleMaxError = params.cellHeight;
    cfg.tileSize = int(params.tileSize);
    // Erosion and region building near a tile's edge need the geometry beyond it. Without a
    // border, the tile edge itself would be treated as a wall, and neighbouring tiles would not
    // meet.
    cfg.borderSize = cfg.walkableRadius + 3;
    cfg.width = cfg.tileSize + cfg.borderSize * 2;
    cfg.height = cfg.tileSize + cfg.borderSize * 2;
    const float w = grid.tileWorldSize;
    const float border = float(cfg.borderSize) * cfg.cs;
    // The tile's cell widened by the border on both sides. For tile 1 with tiles of 16, cells of
    // 0.25 and a border of 6, x runs from 14.5 to 33.5: 19 units, or the 76 columns of cfg.width.
    cfg.bmin[0] = grid.min.x + float(tileX) * w - border;
    cfg.bmin[1] = grid.min.y;
    cfg.bmin[2] = grid.min.z + float(tileZ) * w - border;
    cfg.bmax[0] = grid.min.x + float(tileX + 1) * w + border;
    cfg.bmax[1] = grid.max.y;
    cfg.bmax[2] = grid.min.z + float(tileZ + 1) * w + border;

    // Passing false turns off Recast's logging and timers, so failures show up in return values
    // alone.
    rcContext ctx(false);
    RecastTile rc;
    rc.solid = rcAllocHeightfield();
    if (!rc.solid ||
        !rcCreateHeightfield(&ctx, *rc.solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        return ErrorCode::Internal;
    core::Array<unsigned char> areas;
    // Zero is Recast's unwalkable area. The call below marks the triangles that are flat enough
    // and leaves the others as they are.
    areas.Resize(uint64_t(triCount), 0);
    rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts, int(vertexCount), tris.Data(), triCount,
                            areas.Data());
    // The whole triangle list goes in for each tile; Recast clips it to the heightfield's bounds.
    if (!rcRasterizeTriangles(&ctx, verts, int(vertexCount), tris.Data(), areas.Data(), triCount, *rc.solid,
                              cfg.walkableClimb))
        return ErrorCode::Internal;
    // This filter can make spans walkable again, such as low kerbs, while the next two take
    // walkability away at ledges and under low ceilings. They come after it so that they have the
    // last word, and before compaction, which keeps only the open space above walkable spans.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *rc.solid);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *rc.solid);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *rc.solid);
    rc.chf = rcAllocCompactHeightfield();
    if (!rc.chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *rc.solid, *rc.chf))
        return ErrorCode::Internal;
    // Pulls the walkable area back from walls by the agent's radius, so that paths can later treat
    // the agent as a point.
    if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *rc.chf))
        return ErrorCode::Internal;
    // The region step floods outward using the distances, so they have to be computed first, and
    // after the erosion that changes them.
    if (!rcBuildDistanceField(&ctx, *rc.chf) ||
        !rcBuildRegions(&ctx, *rc.chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea))
        return ErrorCode::Internal;
    rc.cset = rcAllocContourSet();
    if (!rc.cset || !rcBuildContours(&ctx, *rc.chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *rc.cset,
                                     RC_CONTOUR_TESS_WALL_EDGES))
        return ErrorCode::Internal;
    rc.pmesh = rcAllocPolyMesh();
    if (!rc.pmesh || !rcBuildPolyMesh(&ctx, *rc.cset, cfg.maxVertsPerPoly, *rc.pmesh))
        return ErrorCode::Internal;
    rc.dmesh = rcAllocPolyMeshDetail();
    // The detail mesh samples heights from the compact heightfield, which is why that one is still
    // held at this stage.
    if (!rc.dmesh ||
        !rcBuildPolyMeshDetail(&ctx, *rc.pmesh, *rc.chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *rc.dmesh))
        return ErrorCode::Internal;

    // Recorded ahead of the empty test, so a tile without polygons still shows its spans and
    // contours.
    if (stages)
        RecordStages(*rc.solid, *rc.cset, cfg, *stages);
    if (rc.pmesh->npolys == 0)
        return ErrorCode::NotFound;

    // Recast leaves the flags at 0, and Detour's default filter passes a polygon only if at least
    // one included flag is set. Without this loop no query would find the mesh.
    for (int i = 0; i < rc.pmesh->npolys; ++i)
        rc.pmesh->flags[i] = rc.pmesh->areas[i] == RC_WALKABLE_AREA ? 1 : 0;

    dtNavMeshCreateParams create{};
    create.verts = rc.pmesh->verts;
    create.vertCount = rc.pmesh->nverts;
    create.polys = rc.pmesh->polys;
    create.polyFlags = rc.pmesh->flags;
    create.polyAreas = rc.pmesh->areas;
    create.polyCount = rc.pmesh->npolys;
    create.nvp = rc.pmesh->nvp;
    create.detailMeshes = rc.dmesh->meshes;
    create.detailVerts = rc.dmesh->verts;
    create.detailVertsCount = rc.dmesh->nverts;
    create.detailTris = rc.dmesh->tris;
    create.detailTriCount = rc.dmesh->ntris;
    create.offMeshConCount = 0;
    create.userId = 0;
    create.tileX = tileX;
    create.tileY = tileZ;
    create.tileLayer = 0;
    // The polygon mesh's bounds are those of the tile without its border, which is what
    // neighbouring tiles have to agree on.
    std::memcpy(create.bmin, rc.pmesh->bmin, sizeof(create.bmin));
    std::memcpy(create.bmax, rc.pmesh->bmax, sizeof(create.bmax));
    // World units here, not the cell counts used for Recast.
    create.walkableHeight = params.agentHeight;
    create.walkableRadius = params.agentRadius;
    create.walkableClimb = params.agentMaxClimb;
    create.cs = cfg.cs;
    create.ch = cfg.ch;
    // The tree lets lookups skip polygons outside the search box instead of testing the whole
    // tile.
    create.buildBvTree = true;

    unsigned char* navData = nullptr;
    int navDataSize = 0;
    if (!dtCreateNavMeshData(&create, &navData, &navDataSize) || !navData || navDataSize < 1)
    {
        dtFree(navData);
        return ErrorCode::Internal;
    }
    // navData belongs to Detour's allocator, so the bytes are copied to the caller's array and the
    // block is freed here.
    tileData.ResizeForOverwrite(uint64_t(navDataSize));
    std::memcpy(tileData.Data(), navData, uint64_t(navDataSize));
    dtFree(navData);
    return ErrorCode::Ok;
}

} // namespace

Status NavigationMeshBuilder::Build(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                                    const NavigationBakeParams& params, core::Array<std::byte>& blob)
{
    return BuildTiled(vertices, indices, params, blob, nullptr);
}

// Checks the input, lays out the grid, bakes the tiles into separate results and then joins them
// into one blob. `blob` is emptied first and filled only on success, while `stages`, when given,
// is appended to.
Status NavigationMeshBuilder::BuildTiled(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                                         const NavigationBakeParams& params, core::Array<std::byte>& blob,
                                         NavigationBakeStages* stages)
{
    blob.Clear();
    if (const Status input = CheckBakeInput(vertices, indices, params); !input.IsOk())
        return input;
    TileGrid grid;
    if (!ComputeTileGrid(vertices, params, grid).IsOk())
        return ErrorCode::InvalidArgument;

    const uint32_t n = uint32_t(grid.tilesX) * uint32_t(grid.tilesZ);
    core::IAllocator& allocator = blob.Allocator();
    struct TileResult
    {
        core::Array<std::byte> data;
        Status status = ErrorCode::NotFound;
        NavigationBakeStages stages;
    };
    core::Array<TileResult> tiles(allocator);
    tiles.Resize(n);
    // Gives the tiles' arrays the blob's allocator before any bake writes to them.
    for (TileResult& tile : tiles)
        tile.data = core::Array<std::byte>(allocator);

    // Each tile writes only its own result; inputs are shared read-only.
    auto bakeTile = [&](uint32_t i) {
        TileResult& tile = tiles[i];
        // Row-major numbering: on a grid 4 wide, index 9 is tile (1, 2). PatchTiledNavMeshBlob
        // orders records by the same number.
        tile.status = BuildOneTile(vertices, indices, params, grid, int(i % uint32_t(grid.tilesX)),
                                   int(i / uint32_t(grid.tilesX)), tile.data, stages ? &tile.stages : nullptr);
    };
    // A single tile gains nothing from threads, so no job system is created for it.
    if (params.parallel && n > 1)
    {
        core::JobSystem jobs(allocator, 0);
        jobs.ParallelFor(n, bakeTile, 1);
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
            bakeTile(i);
    }

    uint64_t recordBytes = 0;
    uint32_t recordCount = 0;
    for (TileResult& tile : tiles)
    {
        // Merged after the bakes and in tile order, so the result does not depend on how the jobs
        // were scheduled.
        if (stages && (tile.status.IsOk() || tile.status == ErrorCode::NotFound))
        {
            for (const core::Float3& p : tile.stages.contourSegments)
                stages->contourSegments.PushBack(p);
            for (const core::Float3& p : tile.stages.walkableSpans)
                stages->walkableSpans.PushBack(p);
        }
        // An empty tile gets no record and does not fail the bake.
        if (tile.status == ErrorCode::NotFound)
            continue;
        // One failed tile fails the bake, and with several the first in grid order decides the
        // status returned.
        if (!tile.status.IsOk())
            return tile.status;
        recordBytes += kNavMeshBlobRecordHeaderSize + tile.data.Size();
        ++recordCount;
    }
    // No tile had anything walkable; the blob stays empty.
    if (recordCount == 0)
        return ErrorCode::NotFound;
    // The payload size is a 32-bit field and includes the 28 header bytes after offset 20.
    if (recordBytes + 28 > std::numeric_limits<uint32_t>::max())
        return ErrorCode::Internal;

    blob.ResizeForOverwrite(kNavMeshBlobHeaderSize + recordBytes);
    std::byte* w = blob.Data();
    WriteU32(w + kOffMagic, kNavMeshBlobMagic);
    WriteU32(w + kOffVersion, kNavMeshBlobVersion);
    WriteF32(w + kOffRadius, params.agentRadius);
    WriteF32(w + kOffHeight, params.agentHeight);
    WriteU32(w + kOffPayload, uint32_t(recordBytes + 28));
    WriteF32(w + kOffOrigin, grid.min.x);
    WriteF32(w + kOffOrigin + 4, grid.min.y);
    WriteF32(w + kOffOrigin + 8, grid.min.z);
    WriteF32(w + kOffTileWidth, grid.tileWorldSize);
    WriteI32(w + kOffTilesX, grid.tilesX);
    WriteI32(w + kOffTilesZ, grid.tilesZ);
    WriteU32(w + kOffRecordCount, recordCount);
    w += kNavMeshBlobHeaderSize;
    // Walks the tiles in the same order and with the same selection as the measuring loop, so the
    // writes fill exactly the space reserved.
    for (uint32_t i = 0; i < n; ++i)
    {
        const TileResult& tile = tiles[i];
        if (!tile.status.IsOk())
            continue;
        WriteI32(w, int32_t(i % uint32_t(grid.tilesX)));
        WriteI32(w + 4, int32_t(i / uint32_t(grid.tilesX)));
        WriteU32(w + 8, uint32_t(tile.data.Size()));
        std::memcpy(w + kNavMeshBlobRecordHeaderSize, tile.data.Data(), tile.data.Size());
        w += kNavMeshBlobRecordHeaderSize + tile.data.Size();
    }
    return ErrorCode::Ok;
}

// Works out the grid again from the vertices and bounds. The tile fits an earlier bake only if
// these give the same grid; when edits may move the outer box, BuildTileInGrid takes the grid of
// the existing blob instead.
Status NavigationMeshBuilder::BuildTileAt(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                                          const NavigationBakeParams& params, int tileX, int tileZ,
                                          core::Array<std::byte>& tileData)
{
    tileData.Clear();
    if (const Status input = CheckBakeInput(vertices, indices, params); !input.IsOk())
        return input;
    TileGrid grid;
    if (!ComputeTileGrid(vertices, params, grid).IsOk())
        return ErrorCode::InvalidArgument;
    return BuildOneTile(vertices, indices, params, grid, tileX, tileZ, tileData, nullptr);
}

// Bakes one tile on a given grid, so it lines up with its neighbours even if the geometry's outer
// box has changed. The column count comes from params and the tile bounds from desc, so the two
// agree when tileSize x cellSize equals desc.tileWidth, for example 64 x 0.25 for 16.
Status NavigationMeshBuilder::BuildTileInGrid(core::Span<const core::Float3> vertices,
                                              core::Span<const uint32_t> indices, const NavigationBakeParams& params,
                                              const NavigationTileGridDesc& desc, int tileX, int tileZ,
                                              core::Array<std::byte>& tileData)
{
    tileData.Clear();
    if (const Status input = CheckBakeInput(vertices, indices, params); !input.IsOk())
        return input;
    if (!(desc.tileWidth > 0.0f) || !std::isfinite(desc.tileWidth) || desc.tilesX <= 0 || desc.tilesZ <= 0 ||
        !IsFinite(desc.origin))
        return ErrorCode::InvalidArgument;
    TileGrid grid;
    // Only the vertical range comes from the vertices; params.bounds plays no part here.
    float minY = vertices[0].y, maxY = vertices[0].y;
    for (uint64_t i = 1; i < vertices.Size(); ++i)
    {
        minY = std::min(minY, vertices[i].y);
        maxY = std::max(maxY, vertices[i].y);
    }
    grid.min = {desc.origin.x, minY, desc.origin.z};
    grid.max = {desc.origin.x + float(desc.tilesX) * desc.tileWidth, maxY,
                desc.origin.z + float(desc.tilesZ) * desc.tileWidth};
    grid.tileWorldSize = desc.tileWidth;
    grid.tilesX = desc.tilesX;
    grid.tilesZ = desc.tilesZ;
    return BuildOneTile(vertices, indices, params, grid, tileX, tileZ, tileData, nullptr);
}

} // namespace foundation::navigation

// ---------------------------------------------------------------------------------------------
// Queries and crowds

namespace foundation::navigation {

namespace {

using core::ErrorCode;
using core::Status;

// Tile coordinates Detour computes from a point are converted to int without a check; this keeps
// them well inside that range (and refuses NaN, which fails every comparison).
constexpr double kTileCoordinateLimit = double(1 << 30);

// The tile cells a nearest-polygon lookup with these half-extents visits at most, anywhere on the
// mesh: Detour walks every cell of the box's tile range, whether a tile is there or not.
double BoxTileCells(const dtNavMesh& mesh, float halfX, float halfZ) noexcept
{
    const dtNavMeshParams* params = mesh.getParams();
    // A box can start just before a cell border, so it may touch two cells more than the whole
    // ones it covers. A box 4 wide on tiles of 16 gives floor(0.25) + 2 = 2 per axis, 4 cells
    // together.
    const double cellsX = std::floor(2.0 * double(halfX) / double(params->tileWidth)) + 2.0;
    const double cellsZ = std::floor(2.0 * double(halfZ) / double(params->tileHeight)) + 2.0;
    const double cells = cellsX * cellsZ;
    // A NaN would slip through the callers' "greater than limit" tests, so it is turned into
    // infinity, which they reject.
    return cells == cells ? cells : std::numeric_limits<double>::infinity();
}

// Whether Detour may look up a box around `point`: the point is finite and its box's tile
// coordinates fit comfortably in an int.
bool IsSearchablePoint(const dtNavMesh& mesh, const core::Float3& point, const float* halfExtents) noexcept
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        return false;
    const dtNavMeshParams* params = mesh.getParams();
    // Worked out in doubles from the low and high edges of the box, so the whole box is covered
    // and not just its centre. The y extent does not matter, as tiles are laid out in x and z.
    const double lowX = (double(point.x) - halfExtents[0] - params->orig[0]) / params->tileWidth;
    const double highX = (double(point.x) + halfExtents[0] - params->orig[0]) / params->tileWidth;
    const double lowZ = (double(point.z) - halfExtents[2] - params->orig[2]) / params->tileHeight;
    const double highZ = (double(point.z) + halfExtents[2] - params->orig[2]) / params->tileHeight;
    return lowX > -kTileCoordinateLimit && highX < kTileCoordinateLimit && lowZ > -kTileCoordinateLimit &&
           highZ < kTileCoordinateLimit;
}

core::Float3 ToFloat3(const float* v) noexcept { return {v[0], v[1], v[2]}; }

} // namespace

struct NavigationMeshQuery::Impl
{
    dtNavMeshQuery* query = nullptr;
    // Borrowed from the NavigationMesh and set together with `query`, so a valid query implies a
    // mesh.
    const dtNavMesh* mesh = nullptr;
    dtQueryFilter filter; // Detour's defaults, never changed

    // Frees the Detour object, so Release has nothing to do beyond deleting the Impl. A query that
    // was not set is null, which Detour accepts.
    ~Impl() { dtFreeNavMeshQuery(query); }

    // The nearest polygon and point around `point`; false when Detour may not or did not find one.
    bool Nearest(const core::Float3& point, dtPolyRef& ref, float* nearest) const
    {
        const float extents[3] = {kQueryHalfExtents.x, kQueryHalfExtents.y, kQueryHalfExtents.z};
        ref = 0;
        if (!IsSearchablePoint(*mesh, point, extents))
            return false;
        const float center[3] = {point.x, point.y, point.z};
        // Detour also reports success when the box holds no polygon, and leaves the reference at
        // 0; both have to be tested.
        return dtStatusSucceed(query->findNearestPoly(center, extents, &filter, &ref, nearest)) && ref != 0;
    }
};

NavigationMeshQuery::NavigationMeshQuery(core::IAllocator& allocator, const NavigationMesh& mesh)
    : m_allocator(&allocator)
{
    // The early returns below leave m_impl->query null, which is how IsValid recognises a failed
    // construction.
    m_impl = allocator.New<Impl>();
    const auto* navMesh = static_cast<const dtNavMesh*>(mesh.NativeHandle());
    if (!m_impl || !navMesh)
        return;
    // Only a crafted blob has tiles so small that one lookup would walk this many cells.
    if (BoxTileCells(*navMesh, kQueryHalfExtents.x, kQueryHalfExtents.z) > kMaxQueryTileCells)
        return;
    dtNavMeshQuery* query = dtAllocNavMeshQuery();
    if (!query)
        return;
    if (dtStatusFailed(query->init(navMesh, kQueryMaxNodes)))
    {
        dtFreeNavMeshQuery(query);
        return;
    }
    // Stored after init has succeeded, so a half-initialised query is not kept.
    m_impl->query = query;
    m_impl->mesh = navMesh;
}

NavigationMeshQuery::~NavigationMeshQuery() { Release(); }

NavigationMeshQuery::NavigationMeshQuery(NavigationMeshQuery&& other) noexcept
    : m_impl(other.m_impl), m_allocator(other.m_allocator)
{
    other.m_impl = nullptr;
}

NavigationMeshQuery& NavigationMeshQuery::operator=(NavigationMeshQuery&& other) noexcept
{
    // Keeps a self-move from deleting the Impl it is about to take.
    if (this != &other)
    {
        Release();
        m_impl = other.m_impl;
        m_allocator = other.m_allocator;
        other.m_impl = nullptr;
    }
    return *this;
}

void NavigationMeshQuery::Release() noexcept
{
    if (m_impl)
        m_allocator->Delete(m_impl);
    m_impl = nullptr;
}

bool NavigationMeshQuery::IsValid() const noexcept { return m_impl && m_impl->query; }

bool NavigationMeshQuery::FindNearestPoint(core::Float3 point, core::Float3& out) const
{
    if (!IsValid())
        return false;
    dtPolyRef ref = 0;
    float nearest[3];
    // On failure `out` keeps the caller's value.
    if (!m_impl->Nearest(point, ref, nearest))
        return false;
    out = ToFloat3(nearest);
    return true;
}

// Snaps both ends to the mesh, finds a chain of polygons between them and pulls it tight into
// corner points. The path is emptied first, so a failure leaves no old points. An end that cannot
// be reached still gives Ok, with `complete` false.
Status NavigationMeshQuery::FindPath(core::Float3 start, core::Float3 end, NavigationPath& path) const
{
    path.points.Clear();
    path.complete = false;
    if (!IsValid())
        return ErrorCode::Internal;
    dtPolyRef startRef = 0, endRef = 0;
    float startPoint[3], endPoint[3];
    if (!m_impl->Nearest(start, startRef, startPoint) || !m_impl->Nearest(end, endRef, endPoint))
        return ErrorCode::NotFound;

    dtPolyRef polys[kQueryMaxPathPolygons];
    int polyCount = 0;
    const dtStatus found = m_impl->query->findPath(startRef, endRef, startPoint, endPoint, &m_impl->filter, polys,
                                                   &polyCount, kQueryMaxPathPolygons);
    if (dtStatusFailed(found) || polyCount <= 0)
        return ErrorCode::NotFound;
    // Detour sets the partial flag when it could not reach the end. Comparing the last polygon
    // also covers a chain cut off by the size of `polys`.
    const bool complete = !dtStatusDetail(found, DT_PARTIAL_RESULT) && polys[polyCount - 1] == endRef;

    float corners[kQueryMaxPathPoints * 3];
    int cornerCount = 0;
    // For a chain that stops early, Detour moves the end point onto the last polygon, so the
    // corners stay on the mesh.
    if (dtStatusFailed(m_impl->query->findStraightPath(startPoint, endPoint, polys, polyCount, corners, nullptr,
                                                       nullptr, &cornerCount, kQueryMaxPathPoints, 0)))
        return ErrorCode::Internal;
    path.points.Reserve(uint64_t(cornerCount));
    for (int i = 0; i < cornerCount; ++i)
        path.points.PushBack(ToFloat3(corners + 3 * i));
    path.complete = complete;
    return ErrorCode::Ok;
}

namespace {

// Has to run before ApplyAgentParams, whose min and max calls do not reliably filter out NaN.
bool AreFinite(const NavigationAgentParams& p) noexcept
{
    return std::isfinite(p.radius) && std::isfinite(p.height) && std::isfinite(p.maxSpeed) &&
           std::isfinite(p.maxAcceleration);
}

// The four values Detour gets: negative ones as 0, the radius at most `radiusLimit`.
void ApplyAgentParams(const NavigationAgentParams& in, float radiusLimit, dtCrowdAgentParams& out) noexcept
{
    // With a limit of 9.6, a radius of 20 becomes 9.6 and one of -1 becomes 0. The two ranges
    // below follow the limited value: radius 0.5 gives 6 and 15.
    const float radius = std::min(std::max(in.radius, 0.0f), radiusLimit);
    out.radius = radius;
    out.height = std::max(in.height, 0.0f);
    out.maxAcceleration = std::max(in.maxAcceleration, 0.0f);
    out.maxSpeed = std::max(in.maxSpeed, 0.0f);
    out.collisionQueryRange = radius * 12.0f;
    out.pathOptimizationRange = radius * 30.0f;
}

uint8_t TargetStateCode(unsigned char detour) noexcept
{
    switch (detour)
    {
    case DT_CROWDAGENT_TARGET_NONE: return kAgentTargetNone;
    case DT_CROWDAGENT_TARGET_VALID: return kAgentTargetValid;
    case DT_CROWDAGENT_TARGET_VELOCITY: return kAgentTargetVelocity;
    case DT_CROWDAGENT_TARGET_FAILED: return kAgentTargetFailed;
    default: return kAgentTargetPending; // requesting, waiting for the queue or for a path, or unknown
    }
}

} // namespace

struct NavigationCrowd::Impl
{
    dtCrowd* crowd = nullptr;
    const dtNavMesh* mesh = nullptr;
    // The largest radius an agent may get, set by the constructor from the crowd's maximum: 0.6 x
    // 16 = 9.6 with the default.
    float radiusLimit = 0.0f;

    ~Impl() { dtFreeCrowd(crowd); }

    // The agent record for an index inside the crowd's capacity, else null; Detour's own index
    // checks differ between its versions, so they are not relied on.
    const dtCrowdAgent* Agent(int agent) const
    {
        // Accepts a slot without an agent in it; ActiveAgent is for callers that need a live one.
        if (!crowd || agent < 0 || agent >= crowd->getAgentCount())
            return nullptr;
        return crowd->getAgent(agent);
    }
    const dtCrowdAgent* ActiveAgent(int agent) const
    {
        const dtCrowdAgent* record = Agent(agent);
        return record && record->active ? record : nullptr;
    }
};

NavigationCrowd::NavigationCrowd(core::IAllocator& allocator, const NavigationMesh& mesh, int maxAgents,
                                 float maxAgentRadius)
    : m_allocator(&allocator)
{
    m_impl = allocator.New<Impl>();
    const auto* navMesh = static_cast<const dtNavMesh*>(mesh.NativeHandle());
    if (!m_impl || !navMesh || maxAgents <= 0 || maxAgents > kCrowdMaxAgents)
        return;
    // Zero, negative, infinite and NaN radii fall back to the default instead of failing.
    const float radius =
        std::isfinite(maxAgentRadius) && maxAgentRadius > 0.0f ? maxAgentRadius : kCrowdDefaultAgentRadius;
    // DetourCrowd places agents and targets within twice the maximum radius; a radius that makes
    // that box walk too many tile cells per lookup leaves the crowd invalid.
    if (BoxTileCells(*navMesh, radius * 2.0f, radius * 2.0f) > kMaxQueryTileCells)
        return;
    dtCrowd* crowd = dtAllocCrowd();
    if (!crowd)
        return;
    // DetourCrowd only reads the mesh through its own query.
    if (!crowd->init(maxAgents, radius, const_cast<dtNavMesh*>(navMesh)))
    {
        dtFreeCrowd(crowd);
        return;
    }
    // The three fields are set together after init, so a valid crowd has its mesh and radius limit
    // too.
    m_impl->crowd = crowd;
    m_impl->mesh = navMesh;
    m_impl->radiusLimit = radius * kCrowdAgentRadiusLimit;
}

NavigationCrowd::~NavigationCrowd() { Release(); }

NavigationCrowd::NavigationCrowd(NavigationCrowd&& other) noexcept : m_impl(other.m_impl), m_allocator(other.m_allocator)
{
    other.m_impl = nullptr;
}

NavigationCrowd& NavigationCrowd::operator=(NavigationCrowd&& other) noexcept
{
    // Keeps a self-move from deleting the crowd it is about to take.
    if (this != &other)
    {
        Release();
        m_impl = other.m_impl;
        m_allocator = other.m_allocator;
        other.m_impl = nullptr;
    }
    return *this;
}

void NavigationCrowd::Release() noexcept
{
    if (m_impl)
        m_allocator->Delete(m_impl);
    m_impl = nullptr;
}

bool NavigationCrowd::IsValid() const noexcept { return m_impl && m_impl->crowd; }

int NavigationCrowd::AddAgent(core::Float3 position, const NavigationAgentParams& params)
{
    // Tested with the crowd's own search box, the one Detour uses to place the agent.
    if (!IsValid() || !AreFinite(params) ||
        !IsSearchablePoint(*m_impl->mesh, position, m_impl->crowd->getQueryHalfExtents()))
        return -1;
    dtCrowdAgentParams detour{};
    ApplyAgentParams(params, m_impl->radiusLimit, detour);
    detour.separationWeight = 2.0f;
    detour.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION |
                         DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO;
    detour.obstacleAvoidanceType = 3;
    detour.queryFilterType = 0;
    detour.userData = nullptr;
    const float pos[3] = {position.x, position.y, position.z};
    // Detour copies the parameters, so the local struct may go out of scope. A full crowd gives
    // -1, the same value as the refusals above.
    return m_impl->crowd->addAgent(pos, &detour);
}

void NavigationCrowd::SetAgentParams(int agent, const NavigationAgentParams& params)
{
    if (!IsValid() || !AreFinite(params))
        return;
    const dtCrowdAgent* record = m_impl->ActiveAgent(agent);
    if (!record)
        return;
    // Starts from the agent's current parameters, so flags, avoidance set, filter and separation
    // weight survive the update.
    dtCrowdAgentParams detour = record->params;
    ApplyAgentParams(params, m_impl->radiusLimit, detour);
    m_impl->crowd->updateAgentParameters(agent, &detour);
}

void NavigationCrowd::RemoveAgent(int agent)
{
    if (IsValid() && m_impl->Agent(agent))
        m_impl->crowd->removeAgent(agent);
}

bool NavigationCrowd::SetTarget(int agent, core::Float3 target)
{
    if (!IsValid() || !m_impl->Agent(agent))
        return false;
    dtCrowd& crowd = *m_impl->crowd;
    // The path query's extents, not the crowd's (twice the agent radius around): a point the path
    // query places must be one an agent can be sent to.
    const float extents[3] = {kQueryHalfExtents.x, kQueryHalfExtents.y, kQueryHalfExtents.z};
    // The constructor bounded the number of cells only for the crowd's own box. This box has other
    // extents, so it is measured here.
    if (BoxTileCells(*m_impl->mesh, extents[0], extents[2]) > kMaxQueryTileCells ||
        !IsSearchablePoint(*m_impl->mesh, target, extents))
        return false;
    const float center[3] = {target.x, target.y, target.z};
    dtPolyRef ref = 0;
    float nearest[3];
    // Filter 0 is the one AddAgent gives its agents, so the target is chosen under the rules they
    // move by.
    if (dtStatusFailed(crowd.getNavMeshQuery()->findNearestPoly(center, extents, crowd.getFilter(0), &ref, nearest)) ||
        ref == 0)
        return false;
    // This registers the request; the path is worked out in later calls to Update. Success here
    // therefore does not mean that the target can be reached, which AgentState reports.
    return crowd.requestMoveTarget(agent, ref, nearest);
}

void NavigationCrowd::ClearTarget(int agent)
{
    if (IsValid() && m_impl->Agent(agent))
        m_impl->crowd->resetMoveTarget(agent);
}

// Path requests advance here as well as movement, so a new target has no effect until the next
// call. NaN fails the comparison with 0 and is ignored.
void NavigationCrowd::Update(float dt)
{
    // An infinite step would carry every moving agent to an infinite, then NaN, position.
    if (IsValid() && dt > 0.0f && std::isfinite(dt))
        m_impl->crowd->update(dt, nullptr);
}

core::Float3 NavigationCrowd::AgentPosition(int agent) const
{
    const dtCrowdAgent* record = m_impl ? m_impl->ActiveAgent(agent) : nullptr;
    // An unknown or inactive agent gives the zero vector, which is also a possible position;
    // IsAgentValid tells the two apart.
    return record ? ToFloat3(record->npos) : core::Float3{};
}

core::Float3 NavigationCrowd::AgentVelocity(int agent) const
{
    const dtCrowdAgent* record = m_impl ? m_impl->ActiveAgent(agent) : nullptr;
    return record ? ToFloat3(record->vel) : core::Float3{};
}

bool NavigationCrowd::IsAgentValid(int agent) const { return m_impl && m_impl->ActiveAgent(agent); }

NavigationAgentState NavigationCrowd::AgentState(int agent) const
{
    NavigationAgentState out;
    const dtCrowdAgent* record = m_impl ? m_impl->ActiveAgent(agent) : nullptr;
    if (!record)
        return out;
    out.valid = true;
    // Detour's states up to off-mesh have the same numbers as the codes in the header; a higher
    // one is reported as invalid.
    out.state = record->state <= DT_CROWDAGENT_STATE_OFFMESH ? record->state : kAgentStateInvalid;
    out.targetState = TargetStateCode(record->targetState);
    // DetourCrowd follows a partial path to a target it cannot reach as a valid one, and replans it
    // for ever: once the agent stands at the end of a corridor that stops short of the target's
    // polygon, the target is unreachable.
    if (record->targetState == DT_CROWDAGENT_TARGET_VALID && record->corridor.getPathCount() > 0 &&
        record->corridor.getLastPoly() != record->targetRef)
    {
        // The end of the corridor, which for a partial path is the closest point reached and not
        // the requested target.
        const float* end = record->corridor.getTarget();
        const float dx = record->npos[0] - end[0];
        const float dz = record->npos[2] - end[2];
        const float reach = record->params.radius + 0.1f;
        // Measured on the ground plane with squares, which saves a root. Radius 0.5 gives a reach
        // of 0.6: an agent 0.5 away has 0.25 against 0.36 and counts as arrived. While it is still
        // farther off, the state stays valid.
        if (dx * dx + dz * dz <= reach * reach)
            out.targetState = kAgentTargetFailed;
    }
    out.desiredSpeed = record->desiredSpeed;
    out.corners = record->ncorners;
    return out;
}

void* NavigationCrowd::NativeHandle() const noexcept { return m_impl ? m_impl->crowd : nullptr; }

} // namespace foundation::navigation
