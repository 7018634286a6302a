// Arbitrary bytes loaded as a heightfield asset: a binary envelope and the "heights" and "holes"
// side files, each behind a u32 length (heightfield_fixture's layout). Heightfields ship with
// games and mods, so a load must end in a heightfield or a null product, never a crash, a hang or
// an allocation sized by a claimed count; a built heightfield must have exactly N x N samples and
// holes (or none at all), a hole count that matches its bytes, and queries that end with finite
// answers wherever the grid's numbers are finite.
#include "../Tests/Foundation/HeightfieldResource/HeightfieldAssetFixture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace foundation;
using heightfield::Heightfield;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    heightfield_fixture::MemoryWorld world;
    content::Instance* instance = heightfield_fixture::StoreFuzzInput(world, data, size);
    if (!instance)
        return 0;
    heightfield::HeightfieldFactory factory(core::DefaultAllocator());
    core::RefPtr<core::Object> product = factory.BuildFrom(*instance);
    if (!product)
        return 0;
    const Heightfield* field = core::Cast<Heightfield>(product.Get());
    if (!field)
        std::abort();
    const uint64_t n = field->IsEmpty() ? 0 : uint64_t(field->Size());
    if (field->Samples().Size() != n * n || field->Holes().Size() != n * n)
        std::abort();
    int64_t holes = 0;
    for (uint8_t hole : field->Holes())
    {
        if (hole != 0 && hole != 255)
            std::abort();
        holes += hole != 0 ? 1 : 0;
    }
    if (holes != field->HoleCount())
        std::abort();

    // Queries at points and along rays derived from the input's first bytes: each must return.
    const core::Float2 w = field->WorldSize();
    float sum = 0.0f;
    for (size_t i = 0; i + 4 <= std::min<size_t>(size, 64); i += 4)
    {
        const float u = float(data[i]) / 255.0f - 0.5f;
        const float v = float(data[i + 1]) / 255.0f - 0.5f;
        const float x = u * w.x * 1.5f;
        const float z = v * w.y * 1.5f;
        const float h = field->GetHeightAt(x, z);
        if (!field->IsEmpty() && !std::isfinite(h))
            std::abort(); // Build takes only finite world sizes and heights
        sum += h + field->GetNormalAt(x, z).y;
        int32_t cx = 0;
        int32_t cz = 0;
        field->CellOfLocal(x, z, cx, cz);
        sum += field->CellHasHole(cx, cz) ? 1.0f : 0.0f;
        float lo = 0.0f;
        float hi = 0.0f;
        field->CellBounds(cx, cz, cx + data[i + 2] % 9, cz + data[i + 3] % 9, lo, hi);
        const core::Float3 origin{x, field->MaxY() + 1.0f, z};
        const core::Float3 direction{float(data[i + 2]) - 128.0f, -float(data[i + 3]) - 1.0f, float(data[i]) - 128.0f};
        float distance = 0.0f;
        if (field->QueryRay(origin, direction, distance) && !(distance >= 0.0f))
            std::abort();
        if (field->QueryRayIgnoringHoles(origin, direction, distance) && !(distance >= 0.0f))
            std::abort();
        sum += distance + lo + hi;
    }
    return sum == 12345.678f ? 1 : 0;
}
