// Arbitrary bytes loaded as a vegetation mask asset: a binary envelope and the "densities" side
// file, each behind a u32 length (mask_fixture's layout). Masks ship with games and mods, so a load
// must end in a mask or a null product, never a crash, a hang or an allocation sized by a claimed
// count; a built mask holds exactly width x height x planeCount bytes (or none when empty), 1 to 16
// planes, and every plane's share is a number in [0, 1].
#include "../Tests/Foundation/VegetationResource/MaskAssetFixture.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using vegetation::VegetationMask;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mask_fixture::MemoryWorld world;
    content::Instance* instance = mask_fixture::StoreFuzzInput(world, data, size);
    if (!instance)
        return 0;
    vegetation::VegetationMaskFactory factory(core::DefaultAllocator());
    core::RefPtr<core::Object> product = factory.BuildFrom(*instance);
    if (!product)
        return 0;
    const VegetationMask* mask = core::Cast<VegetationMask>(product.Get());
    if (!mask)
        std::abort();
    if (mask->PlaneCount() < 1 || mask->PlaneCount() > VegetationMask::kMaxPlanes)
        std::abort();
    const uint64_t expected =
        mask->IsEmpty() ? 0 : uint64_t(mask->Width()) * uint64_t(mask->Height()) * mask->PlaneCount();
    if (mask->Densities().Size() != expected)
        std::abort();
    float sum = 0.0f;
    for (uint32_t p = 0; p <= mask->PlaneCount(); ++p)
        for (size_t i = 0; i + 2 <= std::min<size_t>(size, 32); i += 2)
        {
            const float u = float(data[i]) / 127.0f - 0.5f;
            const float v = float(data[i + 1]) / 127.0f - 0.5f;
            const float share = mask->ShareAt(p, u, v);
            if (!(share >= 0.0f && share <= 1.0f))
                std::abort();
            sum += share;
        }
    return sum == 12345.678f ? 1 : 0;
}
