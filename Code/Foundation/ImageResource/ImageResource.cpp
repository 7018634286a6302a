/*
 * Loads a cooked image in two steps: the serialized record supplies size, format and colour space,
 * then the instance's side data supplies the pixel bytes. Create reads the record first because
 * the expected byte count is computed from it, and a stream whose size does not match is left
 * unread. The registration at the end makes ImageResource known to the type and serializable
 * registries.
 */
#include "Foundation/ImageResource/ImageResource.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Resource/AssetRecord.h"

#include <mutex>

namespace foundation::image {

using namespace core;

void ImageResource::SetPixels(Array<uint8_t>&& pixels) noexcept
{
    // Without this test the reset below would empty the resource's own pixels.
    if (&pixels == &m_pixels)
        return;
    m_pixels = static_cast<Array<uint8_t>&&>(pixels);
    pixels = Array<uint8_t>();
}

void ImageResource::Serialize(ISerializer& s)
{
    s.Key("width");
    s.Scalar(&width, ScalarKind::U32);
    s.Key("height");
    s.Scalar(&height, ScalarKind::U32);
    s.Key("format");
    s.Scalar(&format, ScalarKind::U32);
    s.Key("colorSpace");
    s.Scalar(&colorSpace, ScalarKind::U32);
}

TypeInfo const& ImageResource::StaticType() noexcept
{
    // Built on the first call and shared afterwards; C++ makes the initialisation of a local
    // static thread-safe.
    static const TypeData s_type =
        TypeBuilder<ImageResource>("ImageResource", "rtti::image", ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

RefPtr<Object> ImageFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    // Refused envelopes and records of another type are said once, naming the asset.
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, u8"Image");
    auto* image = object ? Cast<ImageResource>(object.Get()) : nullptr;
    if (!image)
    {
        resource::WarnWrongRecord(instance, u8"Image", object.Get(), u8"cooked image");
        return RefPtr<Object>();
    }
    Array<uint8_t> pixels;
    if (UniquePtr<IStream> stream = instance.ReadData(u8"pixels"))
    {
        const int64_t size = stream->Size();
        // A 4x2 RGBA8 image expects 32 bytes, so a 30-byte stream ends here. A size of zero or
        // below takes neither branch and leaves the image without pixels and without a warning.
        if (size > 0 && uint64_t(size) != image->ExpectedSize())
            Logf(LogLevel::Warning, u8"Image",
                 u8"the image '{}' has {} bytes of pixels, but a {}x{} image of format {} takes {}: it loads "
                 u8"without pixels",
                 EscapeForLog(instance.Path().GetView()), size, image->width, image->height, image->format,
                 image->ExpectedSize());
        else if (size > 0)
        {
            pixels.ResizeForOverwrite(uint64_t(size));
            if (pixels.Size() != uint64_t(size) || stream->Read(pixels.Data(), size) != size)
            {
                Logf(LogLevel::Warning, u8"Image", u8"the pixels of the image '{}' could not be read: it loads without pixels",
                     EscapeForLog(instance.Path().GetView()));
                // Drops the bytes of a partial read, so the image has either all its pixels or
                // none.
                pixels.Clear();
            }
        }
    }
    image->SetPixels(static_cast<Array<uint8_t>&&>(pixels));
    return RefPtr<Object>(object);
}

void RegisterImageResource()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(ImageResource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<ImageResource>(GlobalSerializableRegistry());
    });
}

} // namespace foundation::image
