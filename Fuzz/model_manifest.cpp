// Arbitrary bytes loaded as a model manifest: a ModelManifestSource envelope of any stored version
// in the binary or the XML encoding (the layout of the input is texture_fixture::FuzzInput's).
// Manifests ship with games and mods, so a load must end in a model or a null product, never a
// crash, a hang or an allocation sized by a claimed count. Every factory a manifest's assets need
// is registered, so the listed Guids bind for real (to nothing but the manifest itself).
#include "../Tests/Foundation/ModelResource/ModelFixture.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    model_fixture::ModelWorld world((data[0] & 1) != 0);
    content::Instance* instance = texture_fixture::StoreFuzzInput(world.assets, data, size,
                                                                  model::ModelManifestSource::StaticType(), u8"data");
    if (!instance)
        return 0;
    const core::RefPtr<core::ISerializable> record = instance->ReadObject();
    const core::RefPtr<core::Object> product = world.models.Create(*world.manager, *instance);
    Check(bool(product) == bool(core::Cast<model::ModelManifestSource>(record.Get())));
    if (!product)
        return 0;
    const auto* model = core::Cast<model::ModelResource>(product.Get());
    const auto* manifest = core::Cast<model::ModelManifestSource>(record.Get());
    Check(model != nullptr && model->meshes.Size() == manifest->meshGuids.Size());
    Check(model->materials.Size() == manifest->materialGuids.Size());
    Check(model->nodes.Size() == manifest->nodes.Size());
    return 0;
}
