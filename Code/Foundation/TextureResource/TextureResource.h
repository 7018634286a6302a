#pragma once

// Cooked textures as assets: the records read from an asset (TextureResource for a texture with
// texel bytes, RenderTextureResource for an empty colour target), the product texture::Texture
// (the RHI texture with its view and sampler, keyed by a process-unique uid), the record a worker
// hands to the main thread (DecodedTexture) and the upload plan of a record's texel blob
// (TextureWrite, EnumerateTextureWrites). The factory that turns records into products is in
// TextureFactory.h.
//
// Ownership: a Texture owns the RHI objects it holds and destroys them through the device that
// made them, after waiting for that device to be idle (frames in flight may still sample them).
// Threads: records and the plan are plain data (any thread); NextUid is atomic; a Texture is used
// by one thread at a time, and its destruction calls the device (main thread).

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::texture {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

// Stored values. Even values filter nearest, odd ones linear; LinearMipmapLinear as the
// minification filter also blends between mip levels.
enum class TextureFilter : uint8_t
{
    Nearest = 0,
    Linear = 1,
    NearestMipmapNearest = 2,
    LinearMipmapLinear = 3,
};

// Stored values; any other value repeats.
enum class TextureWrap : uint8_t
{
    Repeat = 0,
    Clamp = 1,
    Border = 2,
    Mirror = 3,
};

// `shape` of a cube map; every other value is a 2D texture.
inline constexpr uint8_t kTextureShapeCube = 3;

// A cooked texture: the record, plus the side data "data" with the texel bytes of every uploaded
// subresource back to back, no header. Each level is tightly packed rows (texel size x width for
// uncompressed formats, blocks across x block size per block row for compressed ones) and is
// max(previous >> 1, 1) texels on each side of the one before.
//   - 2D, one layer: mip 0, mip 1, ... mip (mipLevels - 1).
//   - 2D with depthOrArrayLayers above 1 (viewed as a 2D array): layer 0's whole mip chain, then
//     layer 1's, and so on.
//   - Cube (shape 3): faces 0 to 5 of mip 0 only, each one full level; depthOrArrayLayers is
//     ignored.
// What the blob lacks (short blobs, a cube's further levels) is uploaded as zeros; bytes beyond
// the plan are ignored.
class TextureResource final : public core::ISerializable
{
public:
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depthOrArrayLayers = 1;
    uint32_t mipLevels = 1;
    uint32_t format = 18; // rhi::TextureFormat, RGBA8Unorm
    uint8_t shape = 0;
    uint8_t minFilter = 1; // TextureFilter
    uint8_t magFilter = 1;
    uint8_t wrapU = 0; // TextureWrap
    uint8_t wrapV = 0;
    uint8_t wrapW = 0;
    bool generateMipmaps = true; // authoring flag only: the levels come from the blob
    float anisotropy = 1.0f;

    bool IsCube() const noexcept { return shape == kTextureShapeCube; }
    // 6 for a cube, else depthOrArrayLayers.
    uint32_t Layers() const noexcept { return IsCube() ? 6u : depthOrArrayLayers; }
    rhi::TextureFormat Format() const noexcept { return static_cast<rhi::TextureFormat>(format); }

    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TextureResource" in "rtti::texture", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

// An empty colour target that renderers draw into. No side data.
class RenderTextureResource final : public core::ISerializable
{
public:
    uint32_t width = 256;
    uint32_t height = 256;
    uint32_t format = 19; // RGBA8UnormSrgb

    static constexpr uint32_t kMaxSide = 4096;
    // Both sides 1 to 4096 and the format RGBA8UnormSrgb (19) or RGBA16Float (34).
    bool IsValid() const noexcept;

    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "RenderTextureResource" in "rtti::texture", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

// What a decode worker hands to the main thread: the record and, for a cooked texture, its texel
// bytes (empty for render textures). `name` is the asset's path, for the messages of the build.
class DecodedTexture final : public core::Object
{
public:
    core::RefPtr<core::ISerializable> record;
    core::Array<uint8_t> texels;
    core::String name;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "DecodedTexture" in "rtti::texture", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

// The product: a GPU texture with its view and sampler (each may be null).
class Texture final : public core::Object
{
public:
    Texture() = default;
    // With a device: waits until the device is idle, then destroys the view, the sampler and the
    // texture. Without one nothing is destroyed.
    ~Texture() override;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Stores the objects and values and takes a new uid. Objects held before are not destroyed:
    // the caller that replaces them owns them.
    void Adopt(rhi::Device* device, rhi::Texture* texture, rhi::TextureView* view, rhi::Sampler* sampler,
               uint32_t width, uint32_t height, rhi::TextureFormat format, bool isCube);

    rhi::Texture* GpuTexture() const noexcept { return m_texture; }
    rhi::TextureView* View() const noexcept { return m_view; }
    rhi::Sampler* Sampler() const noexcept { return m_sampler; }
    rhi::Device* Device() const noexcept { return m_device; }
    uint32_t Width() const noexcept { return m_width; }
    uint32_t Height() const noexcept { return m_height; }
    rhi::TextureFormat Format() const noexcept { return m_format; }
    bool IsCube() const noexcept { return m_isCube; }
    // Process-unique (0 only before the first Adopt); users key their caches by it.
    uint64_t Uid() const noexcept { return m_uid; }

    // Increments the process-wide counter (starting at 0) and returns the new value: the first
    // uid is 1. Any thread.
    static uint64_t NextUid() noexcept;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Texture" in "rtti::texture", base Object.
    static core::TypeInfo const& StaticType() noexcept;

private:
    rhi::Device* m_device = nullptr;
    rhi::Texture* m_texture = nullptr;
    rhi::TextureView* m_view = nullptr;
    rhi::Sampler* m_sampler = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    rhi::TextureFormat m_format = rhi::TextureFormat::RGBA8Unorm;
    bool m_isCube = false;
    uint64_t m_uid = 0;
};

// One planned upload from the blob: `size` bytes at `sourceOffset` into one level of one layer.
struct TextureWrite
{
    uint64_t sourceOffset = 0;
    uint64_t size = 0;
    rhi::TextureDataLayout layout; // offset 0, bytes per (block) row, (block) rows
    rhi::Extent3D extent;          // the level's texels, depth 1
    uint32_t mipLevel = 0;
    uint32_t arrayLayer = 0;
};

// Clears `out`, then plans the writes of a blob of `blobSize` bytes for the record in the order of
// the blob's layout (see TextureResource). The plan stops at the first level or face that does not
// fit completely, and at a format without a size (Undefined, or an unknown value).
void EnumerateTextureWrites(const TextureResource& record, uint64_t blobSize, core::Array<TextureWrite>& out);

// TextureResource and RenderTextureResource in the run-time domain of the global type registry
// and the serializable registry, then the DecodedTexture record; once per process.
void RegisterTextureResource();

} // namespace foundation::texture
