/*
 * Turns a relative texture size into texels and copies the record into the descriptor used for
 * creation, so Resolve has to run before ToTextureDesc.
 */
#include "Foundation/RenderGraph/Descriptors.h"

namespace foundation::rendergraph {

void RGTextureDesc::Resolve(uint32_t outputWidth, uint32_t outputHeight) noexcept
{
    switch (sizeMode)
    {
    case SizeMode::Full:
        width = outputWidth;
        height = outputHeight;
        break;
    case SizeMode::Half:
        // Integer division rounds down: an output width of 1921 gives 960, and a width of 1 gives
        // 0, which the clamp below raises to 1.
        width = outputWidth / 2;
        height = outputHeight / 2;
        break;
    case SizeMode::Quarter:
        width = outputWidth / 4;
        height = outputHeight / 4;
        break;
    default: break;
    }
    width = width == 0 ? 1 : width;
    height = height == 0 ? 1 : height;
}

rhi::TextureDesc RGTextureDesc::ToTextureDesc(core::StringView label) const noexcept
{
    rhi::TextureDesc desc;
    desc.dimension = rhi::TextureDimension::D2;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.arrayLayers = arrayLayers;
    desc.mipLevels = mipLevels;
    desc.sampleCount = sampleCount;
    desc.usage = usage;
    desc.label = label;
    return desc;
}

} // namespace foundation::rendergraph
