#pragma once

// What a full-screen pass shows when the bind group of its own draw cannot be made: its input,
// texel for texel, drawn into the first target of the pass's open render pass, so that the frame
// looks as it would without the effect instead of showing the cleared target. The draw needs no
// barrier of its own: the pass already reads the input and writes the target. Its pipeline is made
// for the pass's own target list (a second target, a history being written, is masked off and
// keeps its clear value), its group holds the one texture and is cached for the last two input
// views; a group replaced there is handed back for the owner to retire like its own groups.
//
// The test hook RefuseGroups makes the owner's groups count as refused, so the failure path can be
// forced on any frame, cached groups included.
//
// Render thread only.

#include "Foundation/Core/Text/String.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Descriptors.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render::fullscreen {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

class PassThrough
{
public:
    static constexpr uint32_t kMaxTargets = 2;

    PassThrough() = default;
    ~PassThrough() { Shutdown(); }
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

    // The layouts and the pipeline into `targetCount` (1 or 2) targets of `format`. False when one
    // cannot be made (a missing shader): a failing pass then leaves its target cleared.
    bool Initialize(rhi::Device& device, shaders::ShaderSystem& shaders, rhi::TextureFormat format,
                    uint32_t targetCount, core::StringView label);
    void Shutdown();

    // Records the copy of graph texture `input` into target 0 of the open pass. A group replaced in
    // the cache comes back in `stale` (a frame in flight may still bind it). False when nothing
    // could be drawn: no pipeline, no view, or the device refused the group.
    bool Draw(rhi::RenderPassEncoder& encoder, const rendergraph::RenderGraph& graph, rendergraph::RGHandle input,
              rhi::BindGroup*& stale);

    // Test access: the owner's groups whose label starts with `prefix` count as refused by the
    // device, cached ones too; an empty prefix refuses none.
    void RefuseGroups(core::StringView prefix);
    bool Refuses(core::StringView label) const noexcept;
    rhi::RenderPipeline* Pipeline() const noexcept { return m_pipeline; }

private:
    struct Cached
    {
        rhi::TextureView* view = nullptr;
        uint64_t generation = 0;
        rhi::BindGroup* group = nullptr;
    };
    rhi::RenderPipeline* MakePipeline();

    rhi::Device* m_device = nullptr;
    shaders::ShaderSystem* m_shaders = nullptr;
    rhi::BindGroupLayout* m_groupLayout = nullptr;
    rhi::PipelineLayout* m_pipelineLayout = nullptr;
    rhi::RenderPipeline* m_pipeline = nullptr;
    uint64_t m_shaderVersion = 0;
    rhi::TextureFormat m_format = rhi::TextureFormat::Undefined;
    uint32_t m_targetCount = 1;
    core::String m_label;
    Cached m_cached[2];
    uint32_t m_nextSlot = 0;
    core::String m_refused;
};

} // namespace foundation::render::fullscreen
