/*
 * Turns a pipeline configuration into a cache key and supplies ready-made configurations and
 * vertex buffer layouts. The hash and the equality test share one clamp on the colour formats, and
 * configurations that compare equal must also hash equal, so a field added to the hash has to be
 * added to the comparison too. The layout functions pair a hand-written stride with a constant
 * attribute table, and the two must change together.
 */
#include "Foundation/Materials/Pipeline.h"

#include "Foundation/Core/Containers/Hash.h"

#include <cstring>

namespace foundation::materials {

namespace {

// Wraps modulo 2^64, which unsigned arithmetic defines. The order of calls counts: from 0, the
// values 1 then 2 give 33, while 2 then 1 give 63.
constexpr uint64_t Step(uint64_t h, uint64_t value) noexcept { return h * 31u + value; }

template <typename E>
constexpr uint64_t Bits(E value) noexcept
{
    return static_cast<uint64_t>(value);
}

// Keeps the loop and the memcmp below inside colorFormats whatever count was stored: 3 stays 3,
// 200 becomes MaxColorAttachments.
uint32_t UsedColorFormats(uint8_t count) noexcept { return count < rhi::MaxColorAttachments ? count : rhi::MaxColorAttachments; }

} // namespace

// Hashing the bits of depthBiasSlopeScale here would break the rule that equal configurations hash
// equal, since 0 and -0 compare equal with different bits. Configurations that differ only in that
// field share a hash.
uint64_t PipelineConfig::HashCode() const noexcept
{
    uint64_t h = core::Fnv1a64(reinterpret_cast<const unsigned char*>(shaderName.Data()), shaderName.Size());
    h = Step(h, shaders::ToBits(flags));
    h = Step(h, Bits(vertexLayout));
    h = Step(h, keyExtra);
    h = Step(h, keyExtraByte);
    h = Step(h, instanced ? 1u : 0u);
    h = Step(h, Bits(topology));
    h = Step(h, Bits(cullMode));
    h = Step(h, Bits(frontFace));
    h = Step(h, Bits(fillMode));
    h = Step(h, Bits(blendMode));
    h = Step(h, colorWriteMask);
    h = Step(h, Bits(depthMode));
    h = Step(h, Bits(depthCompare));
    h = Step(h, Bits(depthFormat));
    h = Step(h, static_cast<uint16_t>(depthBias));
    const uint32_t used = UsedColorFormats(colorTargetCount);
    for (uint32_t i = 0; i < used; ++i)
        h = Step(h, Bits(colorFormats[i]));
    h = Step(h, colorTargetCount);
    h = Step(h, sampleCount);
    h = Step(h, depthOnly ? 1u : 0u);
    h = Step(h, maskExtraTargets ? 1u : 0u);
    return h;
}

bool PipelineConfig::operator==(const PipelineConfig& other) const noexcept
{
    if (!(shaderName == other.shaderName) || flags != other.flags || vertexLayout != other.vertexLayout ||
        keyExtra != other.keyExtra || keyExtraByte != other.keyExtraByte || instanced != other.instanced ||
        topology != other.topology || cullMode != other.cullMode || frontFace != other.frontFace ||
        fillMode != other.fillMode || blendMode != other.blendMode || colorWriteMask != other.colorWriteMask ||
        depthMode != other.depthMode || depthCompare != other.depthCompare || depthFormat != other.depthFormat ||
        depthBias != other.depthBias || !(depthBiasSlopeScale == other.depthBiasSlopeScale) ||
        colorTargetCount != other.colorTargetCount || sampleCount != other.sampleCount ||
        depthOnly != other.depthOnly || maskExtraTargets != other.maskExtraTargets)
        return false;
    // The counts are known to be equal by now, so one clamped length serves both arrays. With no
    // colour targets it is 0 and memcmp reports a match.
    const uint32_t used = UsedColorFormats(colorTargetCount);
    return std::memcmp(colorFormats, other.colorFormats, used * sizeof(colorFormats[0])) == 0;
}

namespace {

PipelineConfig Preset(StringView shaderName, ShaderFlags flags, VertexLayoutType layout, CullModeConfig cull,
                      BlendMode blend, DepthMode depth, rhi::CompareFunction compare) noexcept
{
    PipelineConfig config;
    config.shaderName = shaderName;
    config.flags = flags;
    config.vertexLayout = layout;
    config.cullMode = cull;
    config.blendMode = blend;
    config.depthMode = depth;
    config.depthCompare = compare;
    return config;
}

} // namespace

PipelineConfig PipelineConfig::ForOpaqueMesh(StringView shaderName, ShaderFlags flags) noexcept
{
    return Preset(shaderName, flags, VertexLayoutType::Mesh, CullModeConfig::Back, BlendMode::Opaque,
                  DepthMode::ReadWrite, rhi::CompareFunction::Greater);
}

// Tests against the depth already drawn but writes none, so one blended surface does not hide
// another that is drawn later behind it.
PipelineConfig PipelineConfig::ForTransparentMesh(StringView shaderName, ShaderFlags flags) noexcept
{
    return Preset(shaderName, flags, VertexLayoutType::Mesh, CullModeConfig::Back, BlendMode::Transparent,
                  DepthMode::ReadOnly, rhi::CompareFunction::Greater);
}

// GreaterEqual matters at the far plane, which is 0 in reversed depth: where the buffer still
// holds 0, Greater would reject the sky.
PipelineConfig PipelineConfig::ForSkybox(StringView shaderName) noexcept
{
    // Drawn from inside the cube at the far plane, so its front faces are the ones to drop.
    return Preset(shaderName, ShaderFlags::None, VertexLayoutType::PositionOnly, CullModeConfig::Front,
                  BlendMode::Opaque, DepthMode::ReadOnly, rhi::CompareFunction::GreaterEqual);
}

PipelineConfig PipelineConfig::ForSprites(StringView shaderName) noexcept
{
    return Preset(shaderName, ShaderFlags::None, VertexLayoutType::PositionUVColor, CullModeConfig::None,
                  BlendMode::Transparent, DepthMode::ReadOnly, rhi::CompareFunction::Greater);
}

PipelineConfig PipelineConfig::ForFullscreen(StringView shaderName) noexcept
{
    return Preset(shaderName, ShaderFlags::None, VertexLayoutType::None, CullModeConfig::None, BlendMode::Opaque,
                  DepthMode::Disabled, rhi::CompareFunction::Greater);
}

// ---- vertex layouts ------------------------------------------------------------------------------

namespace {

// N comes from the array's type, so a table that gains an entry needs no count changed here. The
// span points at static data and stays valid for the whole run.
template <uint64_t N>
constexpr Span<const rhi::VertexAttribute> View(const rhi::VertexAttribute (&table)[N]) noexcept
{
    return Span<const rhi::VertexAttribute>(table, N);
}

} // namespace

// Each stride is the last attribute's offset plus its size: PositionUVColor ends at 20 + 16 = 36,
// Mesh at 36 + 16 = 52. The numbers are not computed from the tables, so a changed table needs its
// stride changed here.
uint32_t VertexLayoutHelper::Stride(VertexLayoutType type) noexcept
{
    switch (type)
    {
    case VertexLayoutType::PositionOnly: return 12;
    case VertexLayoutType::PositionUVColor: return 36;
    case VertexLayoutType::MeshNoTangent: return 32;
    case VertexLayoutType::Mesh:
    case VertexLayoutType::SkinnedMesh: return 52;
    default: return 0;
    }
}

Span<const rhi::VertexAttribute> VertexLayoutHelper::Attributes(VertexLayoutType type) noexcept
{
    switch (type)
    {
    case VertexLayoutType::PositionOnly: return View(kPositionOnly);
    case VertexLayoutType::PositionUVColor: return View(kPositionUVColor);
    case VertexLayoutType::MeshNoTangent: return View(kMeshNoTangent);
    // Skinned vertices share the mesh table, since joints and weights come in a buffer of their
    // own.
    case VertexLayoutType::Mesh:
    case VertexLayoutType::SkinnedMesh: return View(kMesh);
    default: return {};
    }
}

rhi::VertexBufferLayout VertexLayoutHelper::BufferLayout(VertexLayoutType type) noexcept
{
    return rhi::VertexBufferLayout{Stride(type), rhi::VertexStepMode::Vertex, Attributes(type)};
}

rhi::VertexBufferLayout VertexLayoutHelper::InstanceOffsetsBufferLayout() noexcept
{
    // 16 is the size of the one Uint32x4 record, which is read once per instance instead of once
    // per vertex.
    return rhi::VertexBufferLayout{16, rhi::VertexStepMode::Instance, View(kInstanceOffsets)};
}

Span<const rhi::VertexAttribute> VertexLayoutHelper::SkinningStreamAttributes() noexcept
{
    return View(kSkinningStream);
}

rhi::VertexBufferLayout VertexLayoutHelper::SkinningStreamBufferLayout() noexcept
{
    return rhi::VertexBufferLayout{SkinningStreamStride(), rhi::VertexStepMode::Vertex, View(kSkinningStream)};
}

} // namespace foundation::materials
