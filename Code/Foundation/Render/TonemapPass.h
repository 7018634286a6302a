#pragma once

// TonemapPass turns a view's HDR colour into the output image in one full-screen pass, "tonemap":
// exposure (fixed or adapted), bloom, the Clamp or AgX curve, an optional grading strip and sRGB
// encoding where the target format does not encode in hardware. It can show the AO texture
// instead, and its pass-through mode copies one texture into another viewport, which the frame
// renderer uses to scale a view rendered at its own size into the output.
//
// Pipelines are cached per target format (four at once); bind groups live in fixed slots, one
// set per frame in flight. Slots are handed out per frame, so two declarations of one frame never
// share a bind group even when their view indices agree modulo 8. A pipeline evicted or rebuilt
// goes to the retire queue when one is set (a frame in flight may still draw with it), else it is
// destroyed after the device idles.
//
// Owned by scene rendering and borrowed by the frame renderer. Render thread only.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::render {

struct TonemapAutoExposure
{
    bool enabled = false;
    rendergraph::RGHandle exposure;
    rhi::TextureView* view = nullptr;
    uint64_t viewKey = 0;
    float key = 0.18f;
    float minExposure = 0.0625f;
    float maxExposure = 16.0f;
};

struct TonemapGrading
{
    rhi::TextureView* lut = nullptr; // lutSize slices of lutSize x lutSize side by side
    uint64_t lutId = 0;
    float lutSize = 0.0f;
    float intensity = 1.0f;
};

// The fragment push block; its offsets are held against the compiled shader by a test.
struct TonemapPushBlock
{
    float exposure = 1.0f;
    float bloomIntensity = 0.0f;
    core::Float2 viewportScale{1.0f, 1.0f};
    core::Float2 viewportOffset{0.0f, 0.0f};
    float shaderParam = 0.0f;
    float showAo = 0.0f;
    float tonemapOperator = 0.0f; // 0 Clamp, 1 AgX, 2 pass-through
    float yFlip = 0.0f;
    float autoExposure = 0.0f;
    float key = 0.18f;
    float minExposure = 0.0625f;
    float maxExposure = 16.0f;
    float lutIntensity = 0.0f;
    float lutSize = 0.0f;
    float encodeSrgb = 0.0f;
    float reserved[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(TonemapPushBlock) == 80);

// Everything of one DeclareTonemap call but the graph.
struct TonemapRequest
{
    rendergraph::RGHandle scene;
    rendergraph::RGHandle bloom;
    rendergraph::RGHandle ao;
    rendergraph::RGHandle target;
    bool clearTarget = true;
    rhi::ClearColor clearColor;
    rhi::TextureFormat targetFormat = rhi::TextureFormat::Undefined;
    int32_t viewportX = 0;
    int32_t viewportY = 0;
    uint32_t viewportWidth = 0;
    uint32_t viewportHeight = 0;
    uint32_t frameIndex = 0;
    uint32_t viewIndex = 0;
    float exposure = 1.0f;
    float bloomIntensity = 0.0f;
    core::Float2 viewportScale{1.0f, 1.0f};
    core::Float2 viewportOffset{0.0f, 0.0f};
    float shaderParam = 0.0f;
    bool showAo = false;
    bool agx = false;
    bool flipY = false;
    TonemapAutoExposure autoExposure;
    TonemapGrading grading;
    bool passThrough = false;
};

class TonemapPass
{
public:
    static constexpr uint32_t kPipelineCacheSize = 4;
    static constexpr uint32_t kBindSlots = 128;
    static constexpr uint32_t kPushSize = 80;

    TonemapPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~TonemapPass();
    TonemapPass(const TonemapPass&) = delete;
    TonemapPass& operator=(const TonemapPass&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // 0 when the layouts and the sampler exist, 1 at the first failure.
    int32_t Initialize();
    void Shutdown();

    static rhi::TextureFormat HdrFormat() noexcept { return rhi::TextureFormat::RGBA16Float; }

    // The cached pipeline for `format`, rebuilt after a shader reload; null when it cannot be made.
    rhi::RenderPipeline* EnsurePipeline(rhi::TextureFormat format);

    // Marks the start of a rendered frame (a monotonic counter): bind slots are handed out afresh.
    // A change of the frame index between declarations also starts a frame.
    void BeginFrame(uint64_t frameCounter) noexcept;

    void DeclareTonemap(rendergraph::RenderGraph& graph, rendergraph::RGHandle scene, rendergraph::RGHandle bloom,
                        rendergraph::RGHandle ao, rendergraph::RGHandle target, bool clearTarget,
                        const rhi::ClearColor& clearColor, rhi::TextureFormat targetFormat, int32_t viewportX,
                        int32_t viewportY, uint32_t viewportWidth, uint32_t viewportHeight, uint32_t frameIndex,
                        uint32_t viewIndex, float exposure, float bloomIntensity, core::Float2 viewportScale,
                        core::Float2 viewportOffset, float shaderParam, bool showAo, bool agx, bool flipY,
                        const TonemapAutoExposure& autoExposure, const TonemapGrading& grading, bool passThrough);
    void Declare(rendergraph::RenderGraph& graph, const TonemapRequest& request);

    // Null when slot > 127 or any view is null; a group is rebuilt when the scene, bloom or AO
    // view or the key changes.
    rhi::BindGroup* EnsureBindGroup(uint32_t slot, rhi::TextureView* scene, rhi::TextureView* bloom,
                                    rhi::TextureView* ao, rhi::TextureView* exposure, rhi::TextureView* lut,
                                    uint64_t key);

    // The slot the fixed formula gives: ((view mod 8) + 8 for pass-through) x frames in flight +
    // frame index mod frames in flight.
    uint32_t FormulaSlot(uint32_t viewIndex, uint32_t frameIndex, bool passThrough) const noexcept;
    // The push block a request gives on this device.
    TonemapPushBlock BuildPushBlock(const TonemapRequest& request) const noexcept;
    static bool AutoExposureActive(const TonemapAutoExposure& autoExposure) noexcept
    {
        return autoExposure.enabled && autoExposure.view != nullptr;
    }
    static bool LutUsable(const TonemapGrading& grading) noexcept
    {
        return grading.lut != nullptr && grading.lutSize >= 2.0f;
    }

    uint32_t FramesInFlight() const noexcept { return m_framesInFlight; }
    // Test access: the slot a declaration of this frame was given last, and the cached formats.
    uint32_t LastSlot() const noexcept { return m_lastSlot; }
    bool LastFlipY() const noexcept { return m_lastFlipY; }
    rhi::TextureFormat CachedFormat(uint32_t entry) const noexcept { return m_pipelines[entry].format; }
    rhi::RenderPipeline* CachedPipeline(uint32_t entry) const noexcept { return m_pipelines[entry].pipeline; }

private:
    // The exposure and grading views are folded into the key.
    struct SlotInputs
    {
        rhi::TextureView* scene = nullptr;
        rhi::TextureView* bloom = nullptr;
        rhi::TextureView* ao = nullptr;
        uint64_t key = 0;

        bool operator==(const SlotInputs&) const = default;
    };
    // What an execute callback needs, kept by the pass so the callback captures an index.
    struct PendingDraw
    {
        rendergraph::RenderGraph* graph = nullptr;
        rendergraph::RGHandle scene;
        rendergraph::RGHandle bloom;
        rendergraph::RGHandle ao;
        rhi::TextureView* exposureView = nullptr;
        rhi::TextureView* lutView = nullptr;
        uint64_t exposureKey = 0;
        uint64_t lutKey = 0;
        uint32_t slot = 0;
        rhi::RenderPipeline* pipeline = nullptr;
        TonemapPushBlock block;
    };

    void NoteFrameIndex(uint32_t frameIndex) noexcept;
    void StartFrame() noexcept;
    uint32_t TakeSlot(uint32_t viewIndex, uint32_t frameIndex, bool passThrough) noexcept;
    void Record(rhi::RenderPassEncoder& encoder, uint64_t pending);

    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    uint32_t m_framesInFlight;
    GpuRetireQueue* m_retireQueue = nullptr;
    fullscreen::PassLayouts m_layouts;
    fullscreen::FormatPipeline m_pipelines[kPipelineCacheSize];
    fullscreen::SlotGroups<SlotInputs, kBindSlots> m_slots;
    uint64_t m_slotFrame[kBindSlots] = {}; // the frame stamp a slot was last handed out in
    uint64_t m_frameStamp = 1;
    uint64_t m_lastCounter = ~0ull;
    uint32_t m_lastFrameIndex = ~0u;
    uint32_t m_lastSlot = ~0u;
    bool m_lastFlipY = false;
    core::Array<PendingDraw> m_pending;
};

} // namespace foundation::render
