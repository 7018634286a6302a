// The records from which the graph creates its transient resources: RGTextureDesc (a format and a
// size, absolute or relative to the graph's output size) and RGBufferDesc.
//
// Plain values. A relative size is resolved once, when the transient is declared, against the
// output size the graph has at that moment.
#pragma once

#include "Foundation/RenderGraph/Types.h"

#include <cstdint>

namespace foundation::rendergraph {

enum class SizeMode : uint8_t
{
    Full = 0, // the graph's output size
    Half = 1,
    Quarter = 2,
    Absolute = 3, // the record's own width and height
};

struct RGTextureDesc
{
    rhi::TextureFormat format = rhi::TextureFormat::Undefined;
    SizeMode sizeMode = SizeMode::Full;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t arrayLayers = 1;
    uint32_t mipLevels = 1;
    uint32_t sampleCount = 1;
    // Added to the usage the graph sets itself (attachment and sampled).
    rhi::TextureUsage usage = rhi::TextureUsage::None;

    RGTextureDesc() noexcept = default;
    RGTextureDesc(rhi::TextureFormat textureFormat, SizeMode mode) noexcept : format(textureFormat), sizeMode(mode) {}
    RGTextureDesc(rhi::TextureFormat textureFormat, uint32_t w, uint32_t h) noexcept
        : format(textureFormat), sizeMode(SizeMode::Absolute), width(w), height(h)
    {
    }

    // Sets width and height to the size against the given output size (Absolute keeps its own);
    // a side that comes out 0 becomes 1 in every mode. The mode stays.
    void Resolve(uint32_t outputWidth, uint32_t outputHeight) noexcept;
    // A 2D texture of the record's format, size, counts and usage; the label views `label`'s
    // storage, which must outlive the creation call.
    rhi::TextureDesc ToTextureDesc(core::StringView label) const noexcept;
};

struct RGBufferDesc
{
    uint64_t size = 0; // bytes
    rhi::BufferUsage usage = rhi::BufferUsage::None;
};

} // namespace foundation::rendergraph
