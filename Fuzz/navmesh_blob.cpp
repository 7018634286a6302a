// Arbitrary bytes as a navigation mesh blob: loaded into a mesh, read for its grid, patched with a
// tile cut from the same bytes, and the patched blob loaded and drawn. Zone blobs are content, so
// every path must end in a mesh or a refusal, never a crash, a hang or an allocation sized by a
// claimed count; a refused load leaves the mesh empty, and a refused patch leaves the blob as it
// was.
#include "Foundation/Navigation/NavigationMesh.h"
#include "Support/Check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace foundation;

using fuzz::Check;

namespace {

void LoadAndDraw(navigation::NavigationMesh& mesh, core::Span<const std::byte> blob)
{
    const bool loaded = mesh.Load(blob).IsOk();
    Check(mesh.IsValid() == loaded);
    core::Array<core::Float3> triangles;
    triangles.PushBack({});
    mesh.DebugTriangles(triangles);
    Check(triangles.Size() % 3 == 1);
    if (!loaded)
        Check(triangles.Size() == 1 && mesh.BakedAgentRadius() == 0.0f && mesh.BakedAgentHeight() == 0.0f);
}

bool Same(const core::Array<std::byte>& a, const core::Array<std::byte>& b)
{
    return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const core::Span<const std::byte> blob(reinterpret_cast<const std::byte*>(data), size);
    navigation::NavigationMesh mesh(core::DefaultAllocator());
    LoadAndDraw(mesh, blob);

    navigation::NavigationTileGridDesc grid;
    const bool gridRead = navigation::ReadTiledBlobGrid(blob, grid);
    Check(!gridRead || (grid.tilesX > 0 && grid.tilesZ > 0 && grid.tileWidth > 0.0f));

    // The tile to patch in: what follows the first record's header (the whole first tile of a
    // one-record blob), at a cell named by the last two bytes.
    const core::Span<const std::byte> tile = size > 60 ? core::Span<const std::byte>(blob.Data() + 60, size - 60)
                                                       : core::Span<const std::byte>();
    const int tileX = size >= 1 ? int(data[size - 1] % 4) : 0;
    const int tileZ = size >= 2 ? int(data[size - 2] % 4) : 0;

    core::Array<std::byte> original;
    original.Resize(size);
    if (size)
        std::memcpy(original.Data(), data, size);
    for (const core::Span<const std::byte> patch : {tile, core::Span<const std::byte>()})
    {
        core::Array<std::byte> patched = original;
        if (!navigation::PatchTiledNavMeshBlob(patched, tileX, tileZ, patch))
        {
            Check(Same(patched, original));
            continue;
        }
        uint32_t payload;
        std::memcpy(&payload, patched.Data() + 16, 4);
        Check(patched.Size() >= 48 && payload == patched.Size() - 20);
        navigation::NavigationMesh again(core::DefaultAllocator());
        LoadAndDraw(again, patched);
        if (again.IsValid())
        {
            const bool replaced = again.ReplaceTile(tileX, tileZ, patch).IsOk();
            (void)replaced;
            LoadAndDraw(again, patched);
        }
    }
    if (mesh.IsValid())
    {
        (void)mesh.ReplaceTile(tileX, tileZ, tile);
        core::Array<core::Float3> triangles;
        mesh.DebugTriangles(triangles);
        Check(triangles.Size() % 3 == 0);
    }
    return 0;
}
