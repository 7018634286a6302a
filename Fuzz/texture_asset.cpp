// Arbitrary bytes loaded as a texture asset: a TextureResource or RenderTextureResource envelope
// in the binary or the XML encoding, and its "data" side file (the layout of the input is
// texture_fixture::FuzzInput's). Cooked textures ship with games and mods, so a load must end in a
// texture or a null product, never a crash, a hang or an allocation sized by a claimed count. Both
// roads (the two stages, and Create) run on the null device, whose limits are lowered so that
// what a record may legitimately ask for stays small.
#include "../Tests/Foundation/TextureResource/TextureAssetFixture.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/TextureResource/TextureFactory.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;

namespace {

using fuzz::Check;

void CheckProduct(const core::RefPtr<core::Object>& product)
{
    if (!product)
        return;
    auto* texture = core::Cast<texture::Texture>(product.Get());
    Check(texture && texture->GpuTexture() && texture->View());
    const rhi::TextureDesc& desc = texture->GpuTexture()->desc;
    Check(desc.width == texture->Width() && desc.height == texture->Height());
    Check(desc.width >= 1 && desc.width <= 512 && desc.height >= 1 && desc.height <= 512);
    Check(desc.arrayLayers >= 1 && desc.arrayLayers <= 16 && desc.mipLevels >= 1 && desc.mipLevels <= 10);
    // Every level was written, from the blob or as zeros.
    Check(texture->GpuTexture()->state == rhi::ResourceState::ShaderRead);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    texture_fixture::AssetWorld world((data[0] & 1) != 0);
    content::Instance* instance =
        texture_fixture::StoreFuzzInput(world, data, size, texture::TextureResource::StaticType(), u8"data");
    if (!instance)
        return 0;
    rhi::null::NullDevice device(core::DefaultAllocator());
    device.features.maxTextureDimension2D = 512;
    device.features.maxTextureArrayLayers = 16;
    texture::TextureFactory factory(core::DefaultAllocator(), device);
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    core::RefPtr<core::Object> staged = factory.FinalizeStage(manager, factory.DecodeStage(*instance));
    CheckProduct(staged);
    core::RefPtr<core::Object> direct = factory.Create(manager, *instance);
    CheckProduct(direct);
    Check(bool(staged) == bool(direct));
    return 0;
}
