// Arbitrary bytes loaded as a terrain asset with its five palette array streams and as a splat
// weights asset with its two planes (terrain_fixture's layout), beside a heightfield and a texture
// the terrain may name. Terrains ship with games and mods, so a load must end in a product or
// none, never a crash, a hang or an allocation sized by a claimed count; a terrain must have at
// most 256 palette layers and a palette only when it is valid, with each further array empty or
// exactly as long as the albedo one; splat weights must have both planes of 4 x width x height
// bytes, or none when empty, and answer every texel query.
#include "../Tests/Foundation/TerrainResource/TerrainAssetFixture.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using terrain::SplatWeights;
using terrain::TerrainPaletteData;
using terrain::TerrainResource;

namespace {

void CheckSplat(const SplatWeights& splat, const uint8_t* data, size_t size)
{
    const uint64_t bytes = splat.IsEmpty() ? 0 : 4ull * uint64_t(splat.Width()) * uint64_t(splat.Height());
    if (splat.Indices().Size() != bytes || splat.Weights().Size() != bytes || splat.Version() != 1)
        std::abort();
    uint32_t sum = 0;
    for (size_t i = 0; i + 2 <= std::min<size_t>(size, 32); i += 2)
    {
        const int32_t x = int32_t(int8_t(data[i])) * 3;
        const int32_t y = int32_t(int8_t(data[i + 1])) * 3;
        if (splat.TexelOffset(x, y) > (bytes == 0 ? 0 : bytes - 4))
            std::abort();
        sum += splat.BaseWeight(x, y) + splat.WeightOfLayer(x, y, data[i]) + splat.SlotIndex(x, y, data[i + 1]) +
               splat.SlotWeight(x, y, data[i]);
    }
    (void)sum;
}

void CheckPalette(const TerrainPaletteData& palette)
{
    if (!palette.IsValid() || palette.layerCount > terrain::kMaxPaletteLayers)
        std::abort();
    for (const core::Array<uint8_t>* array : {&palette.normal, &palette.orm, &palette.height, &palette.mask})
        if (!array->IsEmpty() && array->Size() != palette.albedo.Size())
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static terrain_fixture::NullGpu s_gpu;
    if (!s_gpu.device)
        std::abort();
    terrain_fixture::MemoryWorld world(*s_gpu.device);
    terrain_fixture::StoreFuzzInput(world, data, size);

    const core::RefPtr<core::Object> splatProduct = world.splats.BuildFrom(*world.splatInstance);
    if (splatProduct)
    {
        const SplatWeights* splat = core::Cast<SplatWeights>(splatProduct.Get());
        if (!splat)
            std::abort();
        CheckSplat(*splat, data, size);
    }

    const core::RefPtr<core::Object> product = world.terrains.Create(*world.manager, *world.terrainInstance);
    if (!product)
        return 0;
    const TerrainResource* terrain = core::Cast<TerrainResource>(product.Get());
    if (!terrain || terrain->PaletteCount() > terrain::kMaxPaletteLayers)
        std::abort();
    if (terrain->palette)
        CheckPalette(*terrain->palette);
    if (const SplatWeights* splat = terrain->weights.Get())
        CheckSplat(*splat, data, size);
    if (const heightfield::Heightfield* field = terrain->heightfield.Get())
        if (field->IsEmpty())
            std::abort(); // the fixed heightfield is whole
    for (const TerrainResource::Layer& layer : terrain->layers)
        for (const resource::Ref<texture::Texture>* ref : {&layer.albedo, &layer.normal, &layer.orm, &layer.height, &layer.mask})
            if (!ref->AssetGuid().IsNil() && !ref->Handle())
                std::abort(); // a named texture keeps its handle, loaded or not
    return 0;
}
