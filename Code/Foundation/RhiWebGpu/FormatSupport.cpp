/*
 * Sorts an RHI texture format into a set of capability flags in two stages. A switch names the
 * uncompressed colour formats and one depth-stencil exception, then numeric ranges over the enum
 * catch the depth-stencil and block-compressed families. The two feature flags passed in matter
 * only to the compressed families, and whatever matches neither stage reports None. No state is
 * kept, so the answer depends on the arguments alone.
 */
#include "Foundation/RhiWebGpu/FormatSupport.h"

namespace foundation::rhi::webgpu {

FormatSupport WebGpuFormatSupport(TextureFormat format, bool textureCompressionBC, bool textureCompressionASTC) noexcept
{
    constexpr FormatSupport kColour =
        FormatSupport::Sampled | FormatSupport::RenderTarget | FormatSupport::Blendable | FormatSupport::Filterable;
    // No RenderTarget here: core WebGPU samples and filters these formats but does not guarantee
    // drawing into them.
    constexpr FormatSupport kFilteredOnly = FormatSupport::Sampled | FormatSupport::Filterable;
    // Integer texels can be neither filtered nor blended in WebGPU, so both flags stay out.
    constexpr FormatSupport kInteger = FormatSupport::Sampled | FormatSupport::RenderTarget;
    // Filtering and blending 32-bit floats are optional features in WebGPU, so neither is promised
    // here.
    constexpr FormatSupport kFloat32 = FormatSupport::Sampled | FormatSupport::Storage | FormatSupport::RenderTarget;
    constexpr FormatSupport kDepth = FormatSupport::Sampled | FormatSupport::DepthStencil;
    const uint32_t value = static_cast<uint32_t>(format);
    switch (format)
    {
    case TextureFormat::R8Unorm:
    case TextureFormat::R16Float:
    case TextureFormat::RG8Unorm:
    case TextureFormat::RG16Float:
    case TextureFormat::RGBA8Unorm:
    case TextureFormat::RGBA8UnormSrgb:
    case TextureFormat::BGRA8Unorm:
    case TextureFormat::BGRA8UnormSrgb:
    case TextureFormat::RGB10A2Unorm:
    case TextureFormat::RGBA16Float: return kColour;
    case TextureFormat::R8Snorm:
    case TextureFormat::RG8Snorm:
    case TextureFormat::RGBA8Snorm:
    case TextureFormat::RG11B10Ufloat:
    case TextureFormat::RGB9E5Ufloat: return kFilteredOnly;
    case TextureFormat::R8Uint:
    case TextureFormat::R8Sint:
    case TextureFormat::R16Uint:
    case TextureFormat::R16Sint:
    case TextureFormat::RG8Uint:
    case TextureFormat::RG8Sint:
    case TextureFormat::R32Uint:
    case TextureFormat::R32Sint:
    case TextureFormat::RG16Uint:
    case TextureFormat::RG16Sint:
    case TextureFormat::RGBA8Uint:
    case TextureFormat::RGBA8Sint:
    case TextureFormat::RGB10A2Uint:
    case TextureFormat::RG32Uint:
    case TextureFormat::RG32Sint:
    case TextureFormat::RGBA16Uint:
    case TextureFormat::RGBA16Sint:
    case TextureFormat::RGBA32Uint:
    case TextureFormat::RGBA32Sint: return kInteger;
    case TextureFormat::R32Float:
    case TextureFormat::RG32Float:
    case TextureFormat::RGBA32Float: return kFloat32;
    // WebGPU makes this one only on a device with its optional feature, which the device never
    // asks for: every texture of it would be a library error behind a success status.
    case TextureFormat::Depth32FloatStencil8: return FormatSupport::None;
    default: break;
    }
    // The range checks rely on the enum keeping each family contiguous and in this order.
    // Depth32FloatStencil8 has already returned from the switch, so it cannot pick up kDepth here.
    if (value >= static_cast<uint32_t>(TextureFormat::Depth16Unorm) && value <= static_cast<uint32_t>(TextureFormat::Stencil8))
        return kDepth;
    // Without the device feature the whole family is absent: BC1RGBAUnorm with
    // textureCompressionBC false gives None, with it true Sampled and Filterable.
    if (value >= static_cast<uint32_t>(TextureFormat::BC1RGBAUnorm) && value <= static_cast<uint32_t>(TextureFormat::BC7RGBAUnormSrgb))
        return textureCompressionBC ? kFilteredOnly : FormatSupport::None;
    if (value >= static_cast<uint32_t>(TextureFormat::ASTC4x4Unorm) && value <= static_cast<uint32_t>(TextureFormat::ASTC8x8UnormSrgb))
        return textureCompressionASTC ? kFilteredOnly : FormatSupport::None;
    return FormatSupport::None; // Undefined, RGBA16Unorm, RGBA16Snorm and anything unknown
}

} // namespace foundation::rhi::webgpu
