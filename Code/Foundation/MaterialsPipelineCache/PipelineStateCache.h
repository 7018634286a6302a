// PipelineStateCache: the render pipelines drawn with materials. GetPipeline turns a
// PipelineConfig, a pipeline layout and a colour target format into an RHI pipeline, built on
// first request from the shader system's variants and the fixed vertex layouts, and rebuilt when
// the shader's reload counter moves, so an edited shader shows on the next draw.
//
// Entries are found by a 64-bit key but matched by value: each keeps its own copy of the
// configuration (shader name included), the layout's unique id and the format, and a colliding
// key probes on to the next one. The layout's id, not its address, goes into the key, so a layout
// destroyed and made again at the same address never finds the dead one's pipeline.
//
// Pipelines replaced by a rebuild may still be read by frames in flight: they are retired and
// destroyed by the third TickRetired after their retirement.
//
// Ownership: the cache owns every pipeline it made; the shader system and the device outlive it.
// Main (render) thread only; nothing is locked.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Materials/Pipeline.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class PipelineLayout;
class RenderPipeline;
} // namespace foundation::rhi

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::materials {

// The factors and operations of a blending colour target.
struct BlendState
{
    rhi::BlendFactor srcColor = rhi::BlendFactor::One;
    rhi::BlendFactor dstColor = rhi::BlendFactor::Zero;
    rhi::BlendOperation colorOp = rhi::BlendOperation::Add;
    rhi::BlendFactor srcAlpha = rhi::BlendFactor::One;
    rhi::BlendFactor dstAlpha = rhi::BlendFactor::Zero;
    rhi::BlendOperation alphaOp = rhi::BlendOperation::Add;
};

class PipelineStateCache
{
public:
    // Ticks a replaced pipeline waits before it is destroyed: the frames that may still draw it.
    static constexpr uint32_t kRetireTicks = 3;

    PipelineStateCache(shaders::ShaderSystem& shaders, rhi::Device& device);
    // Destroys every cached and every retired pipeline.
    ~PipelineStateCache();
    PipelineStateCache(const PipelineStateCache&) = delete;
    PipelineStateCache& operator=(const PipelineStateCache&) = delete;

    // The pipeline for the triple, built when needed; null when it cannot be built (the next
    // request tries again). Valid until Clear, its retirement running out, or the cache's end.
    rhi::RenderPipeline* GetPipeline(const PipelineConfig& config, rhi::PipelineLayout* layout,
                                     rhi::TextureFormat format);
    // HashCode(config) x 961 + layout id x 31 + format, wrapping; a null layout counts as id 0.
    static uint64_t KeyOf(const PipelineConfig& config, rhi::PipelineLayout* layout, rhi::TextureFormat format) noexcept;
    // A new pipeline for the triple (not cached); null when a variant is missing or the device
    // refuses. Logs nothing: the shader system and the device report their own failures.
    rhi::RenderPipeline* Build(const PipelineConfig& config, rhi::PipelineLayout* layout, rhi::TextureFormat format);

    // Empty for Opaque, Masked and values above Premultiplied.
    static core::Optional<BlendState> BlendFor(BlendMode mode) noexcept;
    static rhi::CullMode CullFor(CullModeConfig mode) noexcept;

    // Destroys every cached pipeline and forgets the entries; retired ones stay.
    void Clear();
    // Destroys every retired pipeline at once.
    void ReleaseRetired();
    // Once per frame: destroys the retired pipelines whose wait ran out.
    void TickRetired();

    // Entries, counting those whose last build failed.
    uint64_t Size() const noexcept { return m_entries.Size(); }
    uint64_t RetiredCount() const noexcept { return m_retired.Size(); }

private:
    struct Entry
    {
        PipelineConfig config; // shaderName views `name`
        core::String name;
        uint64_t layoutId = 0;
        rhi::TextureFormat format = rhi::TextureFormat::Undefined;
        rhi::RenderPipeline* pipeline = nullptr;
        uint64_t shaderVersion = 0;
    };
    struct Retired
    {
        rhi::RenderPipeline* pipeline = nullptr;
        uint32_t framesLeft = 0;
    };

    void Retire(rhi::RenderPipeline* pipeline);

    shaders::ShaderSystem& m_shaders;
    rhi::Device& m_device;
    // Entries live on the heap so that the configuration's view of the name survives rehashing.
    core::HashMap<uint64_t, Entry*> m_entries;
    core::Array<Retired> m_retired;
};

} // namespace foundation::materials
