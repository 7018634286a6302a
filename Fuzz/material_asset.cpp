// Arbitrary bytes loaded as a material asset: a MaterialSource envelope in the binary or the XML
// encoding (the layout of the input is texture_fixture::FuzzInput's; the side data is unused).
// Materials ship with games and mods, so a load must end in a material or a null product, never a
// crash, a hang or an allocation sized by a stored offset. The factory runs on the null device
// with the texture factory registered, so texture slots bind for real.
#include "../Tests/Foundation/MaterialsResource/MaterialAssetFixture.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    material_fixture::MaterialWorld world((data[0] & 1) != 0);
    content::Instance* instance = texture_fixture::StoreFuzzInput(world.assets, data, size,
                                                                  materials::MaterialSource::StaticType(), u8"data");
    if (!instance)
        return 0;
    const core::RefPtr<core::Object> product = world.materialFactory.Create(*world.manager, *instance);
    if (!product)
        return 0;
    const auto* material = core::Cast<materials::Material>(product.Get());
    Check(material != nullptr);
    Check(material->UniformDataSize() <= materials::MaterialFactory::kMaxUniformBlockBytes);
    Check(material->DefaultUniformData().Size() == material->UniformDataSize());
    return 0;
}
