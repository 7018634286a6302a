/*
 * Describes the stored texture records to the serializer and the type registries, cuts a record's
 * texel blob into upload steps, and ends the life of the GPU objects a product holds.
 * RegisterTextureResource makes the two record types known to the global registries.
 * EnumerateTextureWrites then walks a record's layers and levels, and PlanLevel checks each level
 * against the blob before adding its write. Texture takes its RHI objects in Adopt and gives them
 * back in its destructor. The uid counter is the only mutable state shared between textures.
 */
#include "Foundation/TextureResource/TextureResource.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Texture/Data.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace foundation::texture {

using namespace core;

namespace {

std::atomic<uint64_t> g_uidCounter{0};

// One level's shape: bytes per (block) row and (block) rows. Both 0 for a format without a size.
struct LevelShape
{
    uint64_t rowBytes = 0;
    uint64_t rows = 0;
};

// For RGBA8 at 5 x 3 the unit is 4 bytes, a row is 20 and the column is 12 / 4 = 3 rows. For 4 x 4
// blocks of 8 bytes at 10 x 6 the unit is 8, a row is 3 x 8 = 24 and the column is 16 / 8 = 2
// block rows.
LevelShape ShapeOf(rhi::TextureFormat format, uint32_t width, uint32_t height) noexcept
{
    // Through the mip-size rules of one layer: a 1-texel-high level is one (block) row, and a
    // 1-texel-wide column counts its (block) rows in units of one texel or block.
    const uint64_t unit = TextureData{nullptr, 0, 1, 1, 1, 1, format}.CalculateMipSize(0);
    // Also keeps the division below from dividing by zero.
    if (unit == 0)
        return {};
    return {TextureData{nullptr, 0, width, 1, 1, 1, format}.CalculateMipSize(0),
            TextureData{nullptr, 0, 1, height, 1, 1, format}.CalculateMipSize(0) / unit};
}

// Appends the write of one level at `offset` when it fits in `blobSize`; its size in `size`.
bool PlanLevel(rhi::TextureFormat format, uint32_t width, uint32_t height, uint32_t mip, uint32_t layer,
               uint64_t offset, uint64_t blobSize, Array<TextureWrite>& out, uint64_t& size)
{
    const LevelShape shape = ShapeOf(format, width, height);
    // Tested as a quotient, so that a record's huge sides cannot overflow the product.
    if (shape.rowBytes == 0 || shape.rowBytes > UINT32_MAX || shape.rows > UINT32_MAX || offset > blobSize ||
        shape.rows > (blobSize - offset) / shape.rowBytes)
        return false;
    // The quotient test has shown that this product is at most blobSize - offset, so it cannot
    // wrap. Both factors fit 32 bits, so the casts below lose nothing.
    size = shape.rowBytes * shape.rows;
    TextureWrite write;
    write.sourceOffset = offset;
    write.size = size;
    // The place in the blob travels in sourceOffset, so the layout itself starts at 0.
    write.layout.offset = 0;
    write.layout.bytesPerRow = static_cast<uint32_t>(shape.rowBytes);
    write.layout.rowsPerImage = static_cast<uint32_t>(shape.rows);
    write.extent = {width, height, 1};
    write.mipLevel = mip;
    write.arrayLayer = layer;
    out.PushBack(write);
    return true;
}

// Sides 0 to 2 give 1, so a chain never reaches 0: a side of 5 goes 5, 2, 1, 1.
uint32_t Halved(uint32_t side) noexcept { return side < 3 ? 1u : side >> 1; }

} // namespace

void TextureResource::Serialize(ISerializer& s)
{
    // The keys are spelled out apart from the members, so renaming a member leaves its key as it
    // was.
    KeyedScalar(s, "width", width);
    KeyedScalar(s, "height", height);
    KeyedScalar(s, "depthOrArrayLayers", depthOrArrayLayers);
    KeyedScalar(s, "mipLevels", mipLevels);
    KeyedScalar(s, "format", format);
    KeyedScalar(s, "shape", shape);
    KeyedScalar(s, "minFilter", minFilter);
    KeyedScalar(s, "magFilter", magFilter);
    KeyedScalar(s, "wrapU", wrapU);
    KeyedScalar(s, "wrapV", wrapV);
    KeyedScalar(s, "wrapW", wrapW);
    KeyedScalar(s, "generateMipmaps", generateMipmaps);
    KeyedScalar(s, "anisotropy", anisotropy);
}

TypeInfo const& TextureResource::StaticType() noexcept
{
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays good. The language lets one thread build it while others wait.
    static const TypeData s_type =
        TypeBuilder<TextureResource>("TextureResource", "rtti::texture", ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

bool RenderTextureResource::IsValid() const noexcept
{
    return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide &&
           (format == uint32_t(rhi::TextureFormat::RGBA8UnormSrgb) || format == uint32_t(rhi::TextureFormat::RGBA16Float));
}

void RenderTextureResource::Serialize(ISerializer& s)
{
    KeyedScalar(s, "width", width);
    KeyedScalar(s, "height", height);
    KeyedScalar(s, "format", format);
}

TypeInfo const& RenderTextureResource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<RenderTextureResource>("RenderTextureResource", "rtti::texture", ISerializable::StaticType(), 0)
            .Build();
    return s_type.info;
}

TypeInfo const& DecodedTexture::StaticType() noexcept
{
    static const TypeData s_type = TypeBuilder<DecodedTexture>("DecodedTexture", "rtti::texture", Object::StaticType()).Build();
    return s_type.info;
}

Texture::~Texture()
{
    if (!m_device)
        return;
    // Frames still in flight may sample these objects; unloads are rare, and once the device is
    // idle a further wait costs nothing.
    m_device->WaitIdle();
    // The view goes before the texture it looks into.
    m_device->DestroyTextureView(m_view);
    m_device->DestroySampler(m_sampler);
    m_device->DestroyTexture(m_texture);
}

void Texture::Adopt(rhi::Device* device, rhi::Texture* texture, rhi::TextureView* view, rhi::Sampler* sampler,
                    uint32_t width, uint32_t height, rhi::TextureFormat format, bool isCube)
{
    m_device = device;
    m_texture = texture;
    m_view = view;
    m_sampler = sampler;
    m_width = width;
    m_height = height;
    m_format = format;
    m_isCube = isCube;
    // A new uid for each adoption, so that a cache entry keyed by the old one does not match the
    // new objects, though this Texture is the same.
    m_uid = NextUid();
}

uint64_t Texture::NextUid() noexcept
{
    // fetch_add returns the value before the addition, hence the + 1. Relaxed order is enough,
    // because only the number must be unique and no other data is published with it.
    return g_uidCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

TypeInfo const& Texture::StaticType() noexcept
{
    static const TypeData s_type = TypeBuilder<Texture>("Texture", "rtti::texture", Object::StaticType()).Build();
    return s_type.info;
}

void EnumerateTextureWrites(const TextureResource& record, uint64_t blobSize, Array<TextureWrite>& out)
{
    out.Clear();
    const rhi::TextureFormat format = record.Format();
    if (record.IsCube())
    {
        // Still 0 for face 0, which starts at 0 anyway. PlanLevel then fills it in, so 16-byte
        // faces start at 0, 16, 32 and so on up to 80.
        uint64_t faceSize = 0;
        for (uint32_t face = 0; face < 6; ++face)
            if (!PlanLevel(format, record.width, record.height, 0, face, face * faceSize, blobSize, out, faceSize))
                return;
        return;
    }
    const uint32_t layers = record.depthOrArrayLayers > 0 ? record.depthOrArrayLayers : 1u;
    // Runs on across levels and layers. A 4 x 4 RGBA8 record with 2 levels and 2 layers has writes
    // at 0 (64 bytes), 64 (16), 80 (64) and 144 (16). A blob of 150 bytes loses the last one,
    // which would end at 160.
    uint64_t offset = 0;
    for (uint32_t layer = 0; layer < layers; ++layer)
    {
        uint32_t w = record.width;
        uint32_t h = record.height;
        for (uint32_t mip = 0; mip < record.mipLevels; ++mip)
        {
            uint64_t size = 0;
            if (!PlanLevel(format, w, h, mip, layer, offset, blobSize, out, size))
                return;
            offset += size;
            w = Halved(w);
            h = Halved(h);
        }
    }
}

void RegisterTextureResource()
{
    static std::once_flag s_once;
    // Callers that arrive during the first registration wait here until it is done.
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(TextureResource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<TextureResource>(GlobalSerializableRegistry());
        GlobalTypeRegistry().Register(RenderTextureResource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<RenderTextureResource>(GlobalSerializableRegistry());
        (void)DecodedTexture::StaticType();
    });
}

} // namespace foundation::texture
