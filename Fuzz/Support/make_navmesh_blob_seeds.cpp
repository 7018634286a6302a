// Writes the navmesh_blob seeds: a baked 1 x 1 blob, a baked 3 x 2 blob whose middle cells hold no
// tile, and a header alone. Built against the release build's libraries:
//   c++ -std=c++20 -I Code -I Tests Fuzz/Support/make_navmesh_blob_seeds.cpp \
//     build/release/Code/Foundation/Navigation/libfoundation_navigation.a \
//     build/release/Code/Foundation/Core/libfoundation_core.a -lDetour -lRecast -o make_navmesh_blob_seeds
//   ./make_navmesh_blob_seeds Fuzz/corpus/navmesh_blob
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace foundation;

static void WriteSeed(const std::string& dir, const std::string& name, const core::Array<std::byte>& bytes)
{
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f || std::fwrite(bytes.Data(), 1, bytes.Size(), f) != bytes.Size())
        std::exit(1);
    std::fclose(f);
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    navigation::NavigationBakeParams params;
    params.tileSize = 32; // 9.6 m tiles
    core::Array<std::byte> blob;

    test::navigation::TriangleSoup single;
    test::navigation::AddPlane(single, 0, 0, 8, 8);
    test::navigation::AddBox(single, 4, 4, 1, 1, 1.5f);
    if (!navigation::NavigationMeshBuilder::Build(single.vertices, single.indices, params, blob).IsOk())
        return 1;
    WriteSeed(argv[1], "baked_1x1", blob);

    // 3 x 2 tiles: patches in the outer columns only.
    test::navigation::TriangleSoup sparse;
    test::navigation::AddPlane(sparse, 0, 0, 6, 16);
    test::navigation::AddPlane(sparse, 22, 0, 6, 16);
    if (!navigation::NavigationMeshBuilder::Build(sparse.vertices, sparse.indices, params, blob).IsOk())
        return 1;
    WriteSeed(argv[1], "baked_3x2_sparse", blob);

    blob.Resize(48);
    uint32_t count = 0, payload = 28;
    std::memcpy(blob.Data() + 16, &payload, 4);
    std::memcpy(blob.Data() + 44, &count, 4);
    WriteSeed(argv[1], "header_only", blob);
    return 0;
}
