#pragma once

// AoPass computes screen-space ambient occlusion from a view's depth (GTAO or SSAO by AoMode),
// blurs it with a depth-aware separable filter and multiplies it into the HDR scene colour. Every
// AO texture is one-channel 8-bit. With an AO debug view the frame renderer hands the occlusion to
// the tonemap for display instead of applying it.
//
// Four full-screen pipelines share one bind group layout (two unfilterable textures and a point
// sampler). Bind groups are cached per first input view; a replaced one may still be bound by a
// frame in flight, so it waits on the retire list, which ages once per distinct frame number the
// pass is declared with. The frame renderer declares it with its monotonic frame counter, so the
// list ages with one frame in flight too.
//
// A group that cannot be made leaves generation and blur white (no occlusion); the apply pass then
// draws the scene colour unchanged, so the frame looks as it would without AO.
//
// Owned by scene rendering and borrowed by the frame renderer. Render thread only.

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/FullscreenPassThrough.h"
#include "Foundation/RenderApi/ViewRecords.h"
#include "Foundation/RenderGraph/Graph.h"

#include <cstdint>

namespace foundation::render {

// The fragment push blocks; their offsets are held against the compiled shaders by a test.
struct GtaoPushBlock
{
    float inverseProjection[16] = {};
    core::Float2 texelSize{0.0f, 0.0f};
    float radius = 0.5f;
    float intensity = 1.0f;
    float projectionY = 1.0f; // projection [1][1]
    uint32_t frameIndex = 0;  // modulo 64
    int32_t debugView = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(GtaoPushBlock) == 96);

struct SsaoPushBlock
{
    float inverseProjection[16] = {};
    core::Float2 texelSize{0.0f, 0.0f};
    core::Float2 projectionRow2{0.0f, 0.0f}; // projection [2][0], [2][1] (the jitter terms)
    float projectionX = 1.0f;                // projection [0][0]
    float projectionY = 1.0f;                // projection [1][1]
    float radius = 0.5f;
    float intensity = 1.0f;
    float bias = 0.05f; // view-space depth a sample must be behind the scene by to count
    int32_t sampleCount = 16;
    int32_t debugView = 0;
};
static_assert(sizeof(SsaoPushBlock) == 108);

struct AoBlurPushBlock
{
    core::Float2 direction{1.0f, 0.0f};
    core::Float2 texelSize{0.0f, 0.0f};
    float depthSharpness = 120.0f; // how fast a tap's weight falls with its relative depth step
    float reserved[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(AoBlurPushBlock) == 32);

struct AoApplyPushBlock
{
    float strength = 0.6f;
    float yFlip = 0.0f;
    float reserved[2] = {0.0f, 0.0f};
};
static_assert(sizeof(AoApplyPushBlock) == 16);

class AoPass
{
public:
    static constexpr uint32_t kGtaoPushSize = 96;
    static constexpr uint32_t kSsaoPushSize = 108;
    static constexpr uint32_t kBlurPushSize = 32;
    static constexpr uint32_t kApplyPushSize = 16;

    struct Entry
    {
        rhi::BindGroup* group = nullptr;
        rhi::TextureView* second = nullptr;
        uint64_t inputKey = 0;

        bool SameInputs(const Entry& other) const noexcept
        {
            return second == other.second && inputKey == other.inputKey;
        }
    };
    using Retired = fullscreen::RetireList::Retired;

    AoPass(rhi::Device& device, shaders::ShaderSystem& shaders);
    ~AoPass();
    AoPass(const AoPass&) = delete;
    AoPass& operator=(const AoPass&) = delete;

    // 0 when the layouts, the sampler and all four pipelines exist; 1 otherwise.
    int32_t Initialize();
    void Shutdown();

    static rhi::TextureFormat AoFormat() noexcept { return rhi::TextureFormat::R8Unorm; }

    // The shared bind group layout and one fragment push range of that size; null on failure.
    rhi::PipelineLayout* MakePipelineLayout(uint64_t pushConstantBytes);
    rhi::RenderPipeline* MakePipeline(core::StringView name, rhi::PipelineLayout* layout, rhi::TextureFormat format);

    // The occlusion texture ("ao.ao", or the unblurred "ao.raw" for a debug view of 2 or more), or
    // the invalid handle when nothing was declared.
    rendergraph::RGHandle DeclareAo(rendergraph::RenderGraph& graph, rendergraph::RGHandle depth,
                                    rendergraph::RGHandle normal, uint32_t width, uint32_t height,
                                    const core::Float4x4& inverseProjection, const core::Float4x4& projection,
                                    float radius, float intensity, uint32_t frameIndex, AoMode mode,
                                    int32_t debugView);
    void DeclareBlur(rendergraph::RenderGraph& graph, rendergraph::RGHandle source, rendergraph::RGHandle depth,
                     rendergraph::RGHandle target, uint32_t width, uint32_t height, core::Float2 texelSize,
                     core::Float2 direction);
    // "ao.applied", or `colour` for an empty size.
    rendergraph::RGHandle DeclareApply(rendergraph::RenderGraph& graph, rendergraph::RGHandle colour,
                                       rendergraph::RGHandle occlusion, uint32_t width, uint32_t height,
                                       float strength);

    // Null when either view is null or the device refuses; `label` names the group (the pass's name).
    rhi::BindGroup* EnsureBindGroup(rhi::TextureView* first, rhi::TextureView* second, uint64_t inputKey,
                                    core::StringView label = u8"ao");
    // Ages the retire list once per distinct frame number.
    void Tick(uint64_t frame);

    static GtaoPushBlock BuildGtaoBlock(uint32_t width, uint32_t height, const core::Float4x4& inverseProjection,
                                        const core::Float4x4& projection, float radius, float intensity,
                                        uint32_t frameIndex, int32_t debugView) noexcept;
    static SsaoPushBlock BuildSsaoBlock(uint32_t width, uint32_t height, const core::Float4x4& inverseProjection,
                                        const core::Float4x4& projection, float radius, float intensity,
                                        int32_t debugView) noexcept;
    AoApplyPushBlock BuildApplyBlock(float strength) const noexcept;

    // Test access.
    uint64_t RetiredCount() const noexcept { return m_retired.Size(); }
    uint64_t CachedGroups() const noexcept { return m_groups.Size(); }
    rhi::RenderPipeline* Pipeline(uint32_t index) const noexcept { return index < 4 ? m_pipelines[index] : nullptr; }
    // Groups whose label starts with `prefix` ("ao.gen", "ao.blur", "ao.apply") count as refused
    // by the device; empty for none.
    void RefuseGroups(core::StringView prefix) { m_passThrough.RefuseGroups(prefix); }

private:
    void ReloadShaders();
    void DestroyPipelines();
    bool PipelinesReady() const noexcept;
    // Declares one full-screen pass reading `first` and `second` into `target`.
    void DeclareFullscreen(rendergraph::RenderGraph& graph, core::StringView name, rendergraph::RGHandle target,
                           const rhi::ClearColor& clear, rendergraph::RGHandle first, rendergraph::RGHandle second,
                           uint32_t width, uint32_t height, uint32_t pipeline, const void* block, uint32_t size);

    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    rhi::BindGroupLayout* m_groupLayout = nullptr;
    rhi::PipelineLayout* m_layouts[4] = {}; // GTAO, SSAO, blur, apply
    rhi::RenderPipeline* m_pipelines[4] = {};
    uint64_t m_shaderVersion = 0;
    rhi::Sampler* m_sampler = nullptr;
    core::HashMap<rhi::TextureView*, Entry> m_groups;
    fullscreen::RetireList m_retired;
    fullscreen::PassThrough m_passThrough;
};

} // namespace foundation::render
