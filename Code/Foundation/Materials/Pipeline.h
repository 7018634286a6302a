// PipelineConfig: the complete, hashable description of the graphics pipeline a material asks
// for (shader and variant flags, vertex layout, rasterizer, blend and depth state, target formats).
// The pipeline cache keys its pipelines by HashCode and tells colliding keys apart with operator==;
// the presets are the configurations of common passes. A configuration does not own its shader
// name: whoever fills it keeps the text alive (a material points it at its own string).
//
// VertexLayoutHelper holds the engine's fixed vertex layouts. Their attribute tables are the
// contract between mesh data, shaders and pipelines, so shader locations are fixed engine-wide:
// 0 to 4 for the vertex stream, 5 for the per-instance offsets, 6 and 7 for the skinning stream.
//
// Plain data and pure functions: any thread.
#pragma once

#include "Foundation/Materials/Types.h"
#include "Foundation/Rhi/ExtDescriptors.h"
#include "Foundation/Shaders/Flags.h"

#include <cstdint>

namespace foundation::materials {

namespace rhi = foundation::rhi;
using core::Span;
using core::StringView;
using shaders::ShaderFlags;

// Fields are hashed in declaration order, except depthBiasSlopeScale, which only the comparison
// sees. The initialisers are the material defaults: the state every new material starts from.
struct PipelineConfig
{
    StringView shaderName; // not owned
    ShaderFlags flags = ShaderFlags::None; // selects both shader variants
    VertexLayoutType vertexLayout = VertexLayoutType::Mesh;
    // Key-only fields: hashed and compared, never read when a pipeline is built; always 0 today.
    uint32_t keyExtra = 0;
    uint8_t keyExtraByte = 0;
    bool instanced = false; // adds the per-instance offsets stream
    rhi::PrimitiveTopology topology = rhi::PrimitiveTopology::TriangleList;
    CullModeConfig cullMode = CullModeConfig::Back;
    rhi::FrontFace frontFace = rhi::FrontFace::Ccw;
    rhi::FillMode fillMode = rhi::FillMode::Solid;
    BlendMode blendMode = BlendMode::Opaque;
    uint8_t colorWriteMask = 15; // RHI ColorWriteMask bits of the first colour target
    DepthMode depthMode = DepthMode::ReadWrite;
    rhi::CompareFunction depthCompare = rhi::CompareFunction::Greater; // projections use reversed depth
    rhi::TextureFormat depthFormat = rhi::TextureFormat::Depth32Float;
    int16_t depthBias = 0;
    float depthBiasSlopeScale = 0.0f;
    rhi::TextureFormat colorFormats[rhi::MaxColorAttachments] = {rhi::TextureFormat::BGRA8Unorm};
    // Entries of colorFormats past this count are ignored by both the hash and the comparison. A
    // count above 8 is kept as it is: the hash takes the eight formats and the stored value.
    uint8_t colorTargetCount = 1;
    uint8_t sampleCount = 1;
    bool depthOnly = false;        // no fragment stage and no colour targets
    bool maskExtraTargets = true;  // targets after the first get colorWriteMask, else writes off

    // FNV-1a 64 of the shader name's bytes, then h = h * 31 + value for every hashed field,
    // narrower fields zero-extended (depthBias as its 16-bit pattern).
    uint64_t HashCode() const noexcept;
    // Field by field; the slope scales compare as floats (a NaN never equal, 0 equal to -0).
    bool operator==(const PipelineConfig& other) const noexcept;

    // The presets equal the material defaults except in shader name, flags, vertex layout, culling,
    // blending and depth mode and comparison. The name is viewed, not copied.
    static PipelineConfig ForOpaqueMesh(StringView shaderName, ShaderFlags flags) noexcept;
    static PipelineConfig ForTransparentMesh(StringView shaderName, ShaderFlags flags) noexcept;
    static PipelineConfig ForSkybox(StringView shaderName) noexcept;
    static PipelineConfig ForSprites(StringView shaderName) noexcept;
    static PipelineConfig ForFullscreen(StringView shaderName) noexcept;
};

struct VertexLayoutHelper
{
    using VertexAttribute = rhi::VertexAttribute;
    using VertexFormat = rhi::VertexFormat;

    static constexpr VertexAttribute kPositionOnly[] = {
        {VertexFormat::Float32x3, 0, 0}, // position
    };
    static constexpr VertexAttribute kPositionUVColor[] = {
        {VertexFormat::Float32x3, 0, 0},  // position
        {VertexFormat::Float32x2, 12, 1}, // texture coordinate
        {VertexFormat::Float32x4, 20, 2}, // colour
    };
    static constexpr VertexAttribute kMeshNoTangent[] = {
        {VertexFormat::Float32x3, 0, 0},  // position
        {VertexFormat::Float32x3, 12, 1}, // normal
        {VertexFormat::Float32x2, 24, 2}, // texture coordinate
    };
    static constexpr VertexAttribute kMesh[] = {
        {VertexFormat::Float32x3, 0, 0},  // position
        {VertexFormat::Float32x3, 12, 1}, // normal
        {VertexFormat::Float32x2, 24, 2}, // texture coordinate
        {VertexFormat::Unorm8x4, 32, 3},  // colour
        {VertexFormat::Float32x4, 36, 4}, // tangent, w the bitangent's sign
    };
    // One record per instance.
    static constexpr VertexAttribute kInstanceOffsets[] = {
        {VertexFormat::Uint32x4, 0, 5},
    };
    static constexpr VertexAttribute kSkinningStream[] = {
        {VertexFormat::Uint32x2, 0, 6},  // joint indices
        {VertexFormat::Float32x4, 8, 7}, // joint weights
    };

    // 0 for None and for values past SkinnedMesh.
    static uint32_t Stride(VertexLayoutType type) noexcept;
    // Empty for None and for values past SkinnedMesh; SkinnedMesh answers kMesh.
    static Span<const VertexAttribute> Attributes(VertexLayoutType type) noexcept;
    // {stride, per vertex, attributes}; {0, per vertex, empty} where there is no layout.
    static rhi::VertexBufferLayout BufferLayout(VertexLayoutType type) noexcept;
    static rhi::VertexBufferLayout InstanceOffsetsBufferLayout() noexcept;
    static uint32_t SkinningStreamStride() noexcept { return 24; }
    static Span<const VertexAttribute> SkinningStreamAttributes() noexcept;
    static rhi::VertexBufferLayout SkinningStreamBufferLayout() noexcept;
};

} // namespace foundation::materials
