#pragma once

// CPU images as assets: ImageResource is both the cooked record (size, pixel format, colour
// space) and the product, its pixels filled by ImageFactory from the asset's side data "pixels"
// (the image's raw rows as ImageData lays them out, no header). The image stays in CPU memory;
// consumers read it through View().
//
// A "pixels" file whose size is not width x height x bytes per pixel is outside input that does
// not describe the image: the image loads without pixels and a Warning (category "Image") names
// the asset, so no consumer reads past the bytes.
//
// Threads: registration and Create on the main thread; a loaded image is plain data used by one
// thread at a time.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::image {

class ImageResource final : public core::ISerializable
{
public:
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = uint32_t(PixelFormat::RGBA8); // PixelFormat
    uint32_t colorSpace = 0;                        // ImageColorSpace, Srgb

    core::Span<const uint8_t> Pixels() const noexcept { return {m_pixels.Data(), m_pixels.Size()}; }
    // Takes the array over (the old bytes are freed, `pixels` is left empty); itself: nothing.
    void SetPixels(core::Array<uint8_t>&& pixels) noexcept;
    // width x height x bytes per pixel of the format.
    uint64_t ExpectedSize() const noexcept
    {
        return uint64_t(width) * height * BytesPerPixel(static_cast<PixelFormat>(format));
    }
    // Valid while this resource keeps these pixels.
    ImageDataRef View() const noexcept
    {
        return ImageDataRef(width, height, static_cast<PixelFormat>(format), m_pixels.Data(), m_pixels.Size(),
                            static_cast<ImageColorSpace>(colorSpace));
    }

    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ImageResource" in "rtti::image", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

private:
    core::Array<uint8_t> m_pixels;
};

// Product and cooked type are both ImageResource: the asset's record, its pixels filled in.
class ImageFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &ImageResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &ImageResource::StaticType(); }
    // Null without a record or with one of another type. Without a "pixels" file, with one that
    // reads short, or with one of the wrong size, the image has no pixels.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
};

// ImageResource in the run-time domain of the global type registry and its serializable factory;
// once per process.
void RegisterImageResource();

inline constexpr resource::ResourceFactoryDesc kImageResourceFactories[] = {
    resource::FactoryByDefault<ImageResource, ImageResource, ImageFactory>(),
};

inline constexpr resource::ResourceModule kImageResourceModule = {
    u8"image", &RegisterImageResource, kImageResourceFactories,
    sizeof(kImageResourceFactories) / sizeof(kImageResourceFactories[0])};

} // namespace foundation::image
