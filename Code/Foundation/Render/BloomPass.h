#pragma once

// BloomPass turns a view's HDR colour into a half-resolution bloom texture: a chain of
// down-sampling passes, the first applying the brightness threshold with its soft knee, builds up
// to seven halved mips, and a chain of additive up-sampling passes folds each smaller mip back
// into the next larger one. The frame renderer hands the first mip and the view's intensity to the
// tonemap.
//
// Bind groups are cached per source view and rebuilt when the source's graph generation changes;
// a replaced group, like a pipeline replaced after a shader reload, goes to the retire queue when
// one is set (this frame or a frame in flight may still draw with it), else it is destroyed after
// the device idles.
//
// Owned by scene rendering and borrowed by the frame renderer. Render thread only.

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::render {

// The fragment push block of both bloom shaders; its offsets are held against the compiled
// shaders by a test.
struct BloomPushBlock
{
    core::Float2 texelSize{0.0f, 0.0f}; // 1 / source size
    float threshold = 0.0f;             // up-sampling: the weight of the folded mip
    float knee = 0.0f;                  // up-sampling: the filter radius in source texels
    uint32_t firstPass = 0;
    uint32_t reserved[3] = {0, 0, 0};
};
static_assert(sizeof(BloomPushBlock) == 32);

class BloomPass
{
public:
    static constexpr uint32_t kPushSize = 32;
    static constexpr uint32_t kMaxMips = 7;

    BloomPass(rhi::Device& device, shaders::ShaderSystem& shaders);
    ~BloomPass();
    BloomPass(const BloomPass&) = delete;
    BloomPass& operator=(const BloomPass&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // 0 when the layouts, the sampler and both pipelines exist, 1 at the first failure.
    int32_t Initialize();
    void Shutdown();

    static rhi::TextureFormat Format() noexcept { return rhi::TextureFormat::RGBA16Float; }
    // How many mips a source of width x height gets (from its smaller side).
    static uint32_t MipCount(uint32_t width, uint32_t height) noexcept;

    // The full-screen pipeline of `name` into the bloom format, adding onto the target when
    // `additive`; null when it cannot be made.
    rhi::RenderPipeline* MakePipeline(core::StringView name, bool additive);

    // The first mip (half the source size), or an invalid handle when nothing was declared (a
    // source under 4 texels on a side, or no pipelines).
    rendergraph::RGHandle DeclareBloom(rendergraph::RenderGraph& graph, rendergraph::RGHandle source, uint32_t width,
                                       uint32_t height, float threshold, float knee);

    // The cached group reading `source`; null for a null view or when it cannot be made.
    rhi::BindGroup* EnsureBindGroup(rhi::TextureView* source, uint64_t generation);

    uint64_t CachedGroups() const noexcept { return m_cache.Size(); }

private:
    struct Entry
    {
        rhi::BindGroup* group = nullptr;
        uint64_t inputKey = 0;
    };

    // Rebuilds both pipelines after a shader reload; false while either is missing.
    bool EnsurePipelines();
    void DeclareStep(rendergraph::RenderGraph& graph, core::StringView name, rendergraph::RGHandle target,
                     rendergraph::RGHandle source, uint32_t width, uint32_t height, bool additive,
                     const BloomPushBlock& block);

    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    GpuRetireQueue* m_retireQueue = nullptr;
    fullscreen::PassLayouts m_layouts;
    rhi::RenderPipeline* m_down = nullptr;
    rhi::RenderPipeline* m_up = nullptr;
    uint64_t m_version = 0;
    core::HashMap<rhi::TextureView*, Entry> m_cache;
};

} // namespace foundation::render
