#pragma once

// ExposurePass meters a view's HDR colour into a 1 x 1 adapted-luminance texture, one pair per
// view slot: each frame reads last frame's adapted value from one texture of the pair and writes
// the new one, blended towards this frame's measurement at a rate set by the frame time and the
// view's adaptation speed, into the other. A new scene in the slot, or an invalidated history,
// starts the adaptation afresh at the measured value. The tonemap reads the written texture.
//
// Bind groups live in fixed slots, one set per frame in flight, handed out per rendered frame so
// that two declarations of one frame never share one. A pipeline replaced after a shader reload
// goes to the retire queue when one is set.
//
// Owned by scene rendering and borrowed by the frame renderer. Render thread only.

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::render {

// The fragment push block of "exposure_measure"; its offsets are held against the compiled
// shader by a test.
struct ExposurePushBlock
{
    core::Float2 viewportScale{1.0f, 1.0f};
    core::Float2 viewportOffset{0.0f, 0.0f};
    float rate = 0.0f;         // max(deltaSeconds, 0) x max(speed, 0)
    float historyValid = 0.0f; // 1: blend with the previous value; 0: take the measurement
    float reserved[2] = {0.0f, 0.0f};
};
static_assert(sizeof(ExposurePushBlock) == 32);

struct ExposureResult
{
    rendergraph::RGHandle exposure;
    rhi::TextureView* view = nullptr;
    uint64_t viewKey = 0;
};

class ExposurePass
{
public:
    static constexpr uint32_t kViewStates = 8;
    static constexpr uint32_t kBindSlots = 64;
    static constexpr uint32_t kPushSize = 32;

    struct ViewState
    {
        rhi::Texture* textures[2] = {nullptr, nullptr};
        rhi::TextureView* views[2] = {nullptr, nullptr};
        rhi::ResourceState states[2] = {rhi::ResourceState::Undefined, rhi::ResourceState::Undefined};
        uint32_t current = 0;
        bool valid = false;
        bool snapped = false;
        uint64_t sceneKey = 0;
        uint64_t generation = 0;
    };

    ExposurePass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~ExposurePass();
    ExposurePass(const ExposurePass&) = delete;
    ExposurePass& operator=(const ExposurePass&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // 0 when the layouts and the sampler exist, 1 at the first failure; the pipeline is made on
    // first use.
    int32_t Initialize();
    void Shutdown();

    static rhi::TextureFormat Format() noexcept { return rhi::TextureFormat::R16Float; }

    rhi::RenderPipeline* EnsurePipeline();
    bool EnsureState(ViewState& state);
    void DestroyState(ViewState& state);

    // Marks the start of a rendered frame (a monotonic counter): bind slots are handed out afresh.
    void BeginFrame(uint64_t frameCounter) noexcept { m_frameSlots.BeginFrame(frameCounter); }

    ExposureResult DeclareExposure(rendergraph::RenderGraph& graph, rendergraph::RGHandle sceneColour,
                                   uint32_t historySlot, uint32_t frameIndex, core::Float2 viewportScale,
                                   core::Float2 viewportOffset, float deltaSeconds, float speed, uint64_t sceneKey);

    // Null when either view is null or slot > 63; the group is rebuilt when a view or the key
    // changes.
    rhi::BindGroup* EnsureBindGroup(uint32_t slot, rhi::TextureView* scene, rhi::TextureView* previous, uint64_t key);

    bool Snapped(uint32_t historySlot) const noexcept { return m_states[historySlot % kViewStates].snapped; }
    // Slots 0 to 7 start afresh next frame; others are ignored.
    void InvalidateHistory(uint32_t historySlot) noexcept;

    // The slot the fixed formula gives: (slot mod 8) x frames in flight + frame index mod frames in flight.
    uint32_t FormulaSlot(uint32_t historySlot, uint32_t frameIndex) const noexcept;
    uint32_t FramesInFlight() const noexcept { return m_framesInFlight; }
    // Test access: the state of a slot, the slot and block of the last declaration.
    const ViewState& State(uint32_t historySlot) const noexcept { return m_states[historySlot % kViewStates]; }
    uint32_t LastSlot() const noexcept { return m_lastSlot; }
    const ExposurePushBlock& LastBlock() const noexcept { return m_lastBlock; }

private:
    struct SlotInputs
    {
        rhi::TextureView* scene = nullptr;
        rhi::TextureView* previous = nullptr;
        uint64_t key = 0;

        bool operator==(const SlotInputs&) const = default;
    };

    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    uint32_t m_framesInFlight;
    GpuRetireQueue* m_retireQueue = nullptr;
    fullscreen::PassLayouts m_layouts;
    rhi::RenderPipeline* m_pipeline = nullptr;
    uint64_t m_version = 0;
    ViewState m_states[kViewStates];
    fullscreen::SlotGroups<SlotInputs, kBindSlots> m_slots;
    fullscreen::FrameSlots m_frameSlots;
    uint32_t m_lastSlot = ~0u;
    ExposurePushBlock m_lastBlock;
};

} // namespace foundation::render
