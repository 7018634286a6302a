// The draw list of one drawing surface for one frame: vertices already in device pixels, 32-bit
// indices and the ordered commands that name runs of indices with the pipeline state to draw them
// with. Everything that draws appends to it; the vector renderer reads it. Storage is kept from
// frame to frame. One thread (the one that draws and records the frame).
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::image {
class ImageData;
}

namespace foundation::vg {

namespace core = foundation::core;

// Colour blending as the renderer maps it (colour source, colour destination; alpha source one).
enum class VGBlendMode : uint32_t
{
    Normal = 0,   // one, one minus source alpha
    Additive = 1, // one, one
    Multiply = 2, // destination colour, one minus source alpha
    Screen = 3,   // one, one minus source colour
};

// The fragment shader of a command.
enum class VGDrawMode : uint32_t
{
    Standard = 0,
    DistanceField = 1,
    RadialGradient = 2,
    ConicGradient = 3,
    Shadow = 4,
};

// The stencil role of a command: bit 7 is the clip bit, the low seven bits accumulate winding.
enum class VGFillPhase : uint8_t
{
    None = 0,
    Accumulate = 1,
    Cover = 2,
    ClipSet = 3,
    ClipClear = 4,
};

// Any value other than 0 counts as non-zero.
enum class FillRule : uint32_t
{
    EvenOdd = 0,
    NonZero = 1,
};

enum class VGGradientSpread : uint8_t
{
    Pad = 0,
    Repeat = 1,
    Reflect = 2,
};

enum class VGClipMode : uint32_t
{
    None = 0,
    Scissor = 1, // an empty rectangle draws nothing
    Stencil = 2, // only where the clip bit is set
};

// Nine packed floats; the renderer copies them unchanged.
struct VGVertex
{
    core::Float2 position; // device pixels
    core::Float2 uv;
    core::Color color;     // alpha already times the context's opacity; never premultiplied
    float coverage = 1.0f; // anti-aliasing factor (the corner radius in sigma units for shadows)
};

struct VGCommand
{
    uint32_t indexStart = 0;
    uint32_t indexCount = 0;
    int32_t textureIndex = 0; // 0 is the white texture; negative names none
    core::Rectangle clipRect;
    VGClipMode clipMode = VGClipMode::None;
    VGBlendMode blendMode = VGBlendMode::Normal;
    uint32_t stencilRef = 0; // carried along; the renderer derives its own
    VGDrawMode drawMode = VGDrawMode::Standard;
    VGFillPhase fillPhase = VGFillPhase::None;
    FillRule fillRule = FillRule::NonZero;
    VGGradientSpread spread = VGGradientSpread::Pad;
};

class VGBatch
{
public:
    core::Array<VGVertex> vertices;
    core::Array<uint32_t> indices;
    core::Array<VGCommand> commands;
    // Each image at most once; entry 0 is the white texture while a context owns the batch.
    core::Array<const image::ImageData*> textures;
    // Ramp images the renderer drops from its cache when it prepares this batch.
    core::Array<const image::ImageData*> evictedTextures;
    // Of the distance-field atlas drawn last; per batch, kept by Clear.
    float distanceFieldRange = 4.0f;
    float distanceFieldAtlasWidth = 512.0f;
    float distanceFieldAtlasHeight = 512.0f;

    core::Span<const VGVertex> GetVertexData() const noexcept { return {vertices.Data(), vertices.Size()}; }
    core::Span<const uint32_t> GetIndexData() const noexcept { return {indices.Data(), indices.Size()}; }
    uint64_t VertexCount() const noexcept { return vertices.Size(); }
    uint64_t IndexCount() const noexcept { return indices.Size(); }
    uint64_t CommandCount() const noexcept { return commands.Size(); }
    VGCommand GetCommand(uint64_t index) const { return commands[index]; }
    // Null when the command's texture index is negative or past the list.
    const image::ImageData* GetTextureForCommand(uint64_t index) const;

    // Counts to zero; capacities and the distance-field values stay.
    void Clear() noexcept;
    void Reserve(uint64_t vertexCount, uint64_t indexCount, uint64_t commandCount);
    // No vertices, no indices or no commands.
    bool IsEmpty() const noexcept { return vertices.IsEmpty() || indices.IsEmpty() || commands.IsEmpty(); }
};

} // namespace foundation::vg
