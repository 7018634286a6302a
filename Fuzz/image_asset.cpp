// Arbitrary bytes loaded as an image asset: an ImageResource envelope in the binary or the XML
// encoding and its "pixels" side file (the layout of the input is texture_fixture::FuzzInput's).
// Images ship with games and mods, so a load must end in an image or a null product, never a
// crash or an allocation sized by a claimed count, and an image's pixels are either absent or
// exactly what its size and format take, so that no consumer reads past them.
#include "../Tests/Foundation/TextureResource/TextureAssetFixture.h"
#include "Foundation/ImageResource/ImageResource.h"
#include "Foundation/Resource/ResourceManager.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    texture_fixture::AssetWorld world((data[0] & 1) != 0);
    content::Instance* instance =
        texture_fixture::StoreFuzzInput(world, data, size, image::ImageResource::StaticType(), u8"pixels");
    if (!instance)
        return 0;
    image::ImageFactory factory;
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    core::RefPtr<core::Object> product = factory.Create(manager, *instance);
    if (!product)
        return 0;
    auto* image = core::Cast<image::ImageResource>(product.Get());
    if (!image)
        std::abort();
    const core::Span<const uint8_t> pixels = image->View().PixelData();
    if (!pixels.IsEmpty() && pixels.Size() != image->ExpectedSize())
        std::abort();
    uint64_t sum = 0;
    for (uint8_t byte : pixels)
        sum += byte;
    return sum == UINT64_MAX ? 1 : 0;
}
