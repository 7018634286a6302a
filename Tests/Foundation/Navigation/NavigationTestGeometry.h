// Bake inputs shared by the navigation tests, the fuzz seeds and the benchmark: a flat plane cut
// into quads, with seeded boxes standing on it.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Random.h"

#include <cstdint>

namespace test::navigation {

struct TriangleSoup
{
    foundation::core::Array<foundation::core::Float3> vertices;
    foundation::core::Array<uint32_t> indices;

    void Quad(foundation::core::Float3 a, foundation::core::Float3 b, foundation::core::Float3 c,
              foundation::core::Float3 d)
    {
        const uint32_t base = uint32_t(vertices.Size());
        vertices.PushBack(a);
        vertices.PushBack(b);
        vertices.PushBack(c);
        vertices.PushBack(d);
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.PushBack(base + i);
    }
};

// A plane of sizeX x sizeZ metres from (x0, 0, z0), upward-facing, in quads of at most 10 m.
inline void AddPlane(TriangleSoup& soup, float x0, float z0, float sizeX, float sizeZ)
{
    const int nx = int(sizeX / 10.0f) + 1, nz = int(sizeZ / 10.0f) + 1;
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x)
        {
            const float ax = x0 + sizeX * float(x) / float(nx), bx = x0 + sizeX * float(x + 1) / float(nx);
            const float az = z0 + sizeZ * float(z) / float(nz), bz = z0 + sizeZ * float(z + 1) / float(nz);
            // Counter-clockwise seen from above, so the face points up (Recast's walkable test).
            soup.Quad({ax, 0, az}, {ax, 0, bz}, {bx, 0, bz}, {bx, 0, az});
        }
}

// An axis-aligned box with its bottom at y = 0, all faces outward.
inline void AddBox(TriangleSoup& soup, float cx, float cz, float halfX, float halfZ, float height)
{
    const float x0 = cx - halfX, x1 = cx + halfX, z0 = cz - halfZ, z1 = cz + halfZ, y = height;
    soup.Quad({x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}); // top
    soup.Quad({x0, 0, z0}, {x0, y, z0}, {x1, y, z0}, {x1, 0, z0}); // -z
    soup.Quad({x1, 0, z1}, {x1, y, z1}, {x0, y, z1}, {x0, 0, z1}); // +z
    soup.Quad({x0, 0, z1}, {x0, y, z1}, {x0, y, z0}, {x0, 0, z0}); // -x
    soup.Quad({x1, 0, z0}, {x1, y, z0}, {x1, y, z1}, {x1, 0, z1}); // +x
}

// The benchmark's scene at any size: a size x size plane with `boxes` seeded boxes 1 to 4 m wide
// and 0.5 to 3 m high.
inline TriangleSoup PlaneWithBoxes(float size, int boxes, uint64_t seed)
{
    TriangleSoup soup;
    AddPlane(soup, 0, 0, size, size);
    foundation::core::Random random(seed, 7);
    for (int i = 0; i < boxes; ++i)
    {
        const float cx = random.NextFloat(4.0f, size - 4.0f), cz = random.NextFloat(4.0f, size - 4.0f);
        const float hx = random.NextFloat(0.5f, 2.0f), hz = random.NextFloat(0.5f, 2.0f);
        AddBox(soup, cx, cz, hx, hz, random.NextFloat(0.5f, 3.0f));
    }
    return soup;
}

} // namespace test::navigation
