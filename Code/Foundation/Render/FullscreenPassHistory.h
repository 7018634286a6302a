#pragma once

// The history side of a pass that resolves a chain of full-screen passes against its view slot's
// last frame (the reflection and the diffuse GI passes): the eight history pairs, the retire list
// of replaced bind groups aged once per frame number, whether each slot's chain failed this frame,
// and the pass-through that shows the chain's input then.
//
// A chain fails for a frame when one of its passes cannot get its bind group. Its resolve then
// draws the chain's input colour into the new scene colour instead of a result built from a
// cleared texture, and puts the slot's history back as it was before the frame: the texture the
// resolve cleared is not the one the next frame reads, so the next good frame blends with the last
// good history and is pushed history-valid 1.
//
// Owned by its pass. Render thread only; execute callbacks run later on the same thread.

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/FullscreenPassThrough.h"
#include "Foundation/RenderGraph/Graph.h"

#include <cstdint>
#include <cstring>

namespace foundation::render::fullscreen {

class ResolveHistory
{
public:
    // The largest push block a resolve draws.
    static constexpr uint32_t kMaxPushSize = 128;

    explicit ResolveHistory(HistoryFormat format) noexcept : m_format(format) {}
    ResolveHistory(const ResolveHistory&) = delete;
    ResolveHistory& operator=(const ResolveHistory&) = delete;

    // History pairs replaced on a size change wait out the frames in flight there.
    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_queue = queue; }
    // Makes the two-target pass-through; false without it (a failing chain then leaves the scene
    // colour cleared).
    bool Initialize(rhi::Device& device, shaders::ShaderSystem& shaders, core::StringView label);
    // Destroys the retired groups, the pairs and the pass-through; the device has finished with them.
    void Shutdown(rhi::Device& device);

    // Ages the retire list once per distinct frame number.
    void Tick(rhi::Device& device, uint32_t frameIndex);
    bool EnsureHistory(rhi::Device& device, ViewHistory& history, uint32_t width, uint32_t height);
    void DestroyHistory(rhi::Device& device, ViewHistory& history);
    void InvalidateHistory(uint32_t slot) noexcept;
    const ViewHistory& History(uint32_t slot) const noexcept { return m_histories[slot % kHistorySlots]; }
    RetireList& Retired() noexcept { return m_retired; }
    const RetireList& Retired() const noexcept { return m_retired; }
    PassThrough& Fallback() noexcept { return m_passThrough; }
    const PassThrough& Fallback() const noexcept { return m_passThrough; }

    // Starts `slot`'s chain for this frame: nothing of it has failed yet. Requires a valid slot.
    void BeginChain(uint32_t slot) noexcept { m_failed[slot % kHistorySlots] = false; }
    // The draw of a pass of the chain before its resolve; without a group nothing is drawn and the
    // chain fails.
    void DrawStage(rhi::RenderPassEncoder& encoder, uint32_t slot, rhi::RenderPipeline* pipeline,
                   rhi::BindGroup* group, const void* block, uint32_t size);

    struct ResolveDesc
    {
        core::StringView passName;
        core::StringView sceneName;
        core::StringView previousName;
        core::StringView currentName;
        rhi::TextureFormat format = rhi::TextureFormat::Undefined;
        uint32_t slot = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        rendergraph::RGHandle colour; // the chain's input, shown when the chain fails
    };
    struct Resolve
    {
        rendergraph::RGHandle scene;
        HistoryHandles history;
        bool ready = false; // false: the pair cannot be made and nothing was declared
    };
    // Keeps the slot's pair at the view's size, makes the new scene colour and imports the pair.
    Resolve BeginResolve(rhi::Device& device, rendergraph::RenderGraph& graph, const ResolveDesc& desc);
    // Declares the resolve: the scene colour and the current history as targets 0 and 1 (both
    // cleared to black), `reads` (and `buffer` when it names one) read, and a draw of `block` with
    // the group `makeGroup(graph)` gives; when the chain failed or that is null, the chain's input
    // instead, with the slot's history put back. Then the pair advances.
    template <typename MakeGroup>
    void AddResolve(rendergraph::RenderGraph& graph, const ResolveDesc& desc, const Resolve& resolve,
                    core::Span<const rendergraph::RGHandle> reads, rendergraph::RGHandle buffer,
                    rhi::RenderPipeline* pipeline, const void* block, uint32_t size, MakeGroup makeGroup);

private:
    struct PushBytes
    {
        uint8_t bytes[kMaxPushSize];
    };
    // The resolve that could not draw: the chain's input, the slot as before the frame.
    void ShowInput(rhi::RenderPassEncoder& encoder, const rendergraph::RenderGraph& graph,
                   rendergraph::RGHandle colour, const HistoryMark& mark);
    bool Failed(uint32_t slot) const noexcept { return m_failed[slot % kHistorySlots]; }

    HistoryFormat m_format;
    ViewHistory m_histories[kHistorySlots];
    bool m_failed[kHistorySlots] = {};
    RetireList m_retired;
    uint32_t m_lastTickFrame = 0xFFFFFFFFu;
    GpuRetireQueue* m_queue = nullptr;
    PassThrough m_passThrough;
};

// The history calls a pass built on a ResolveHistory offers its owners, each made on that
// ResolveHistory with the pass's device.
class ResolveChainPass
{
public:
    using ViewHistory = fullscreen::ViewHistory;

    ResolveChainPass(const ResolveChainPass&) = delete;
    ResolveChainPass& operator=(const ResolveChainPass&) = delete;

    // History pairs replaced on a size change wait out the frames in flight there.
    void SetRetireQueue(GpuRetireQueue* queue) noexcept { temporal.SetRetireQueue(queue); }
    void Tick(uint32_t frameIndex);
    bool EnsureHistory(ViewHistory& history, uint32_t width, uint32_t height);
    void DestroyHistory(ViewHistory& history);
    void InvalidateHistory(uint32_t slot) noexcept;
    const ViewHistory& History(uint32_t slot) const noexcept { return temporal.History(slot); }
    uint64_t RetiredCount() const noexcept { return temporal.Retired().Size(); }
    // Test access: groups whose label starts with `prefix` count as refused by the device; empty
    // for none.
    void RefuseGroups(core::StringView prefix) { temporal.Fallback().RefuseGroups(prefix); }

protected:
    ResolveChainPass(rhi::Device& device_, HistoryFormat format) noexcept : device(&device_), temporal(format) {}
    ~ResolveChainPass() = default;

    rhi::Device* device;
    ResolveHistory temporal;
};

// The viewport as fractions of the render size: origin, then size.
inline core::Float4 ViewportRect(uint32_t width, uint32_t height, int32_t x, int32_t y, uint32_t w,
                                 uint32_t h) noexcept
{
    const float fw = float(width);
    const float fh = float(height);
    return {float(x) / fw, float(y) / fh, float(w) / fw, float(h) / fh};
}

// The projection terms a trace block starts with: the inverse, the third row's x and y and the
// two focal scales.
template <typename Block>
void SetTraceProjection(Block& block, const core::Float4x4& inverseProjection, const core::Float4x4& projection,
                        core::Float4 viewportRect) noexcept
{
    block.inverseProjection = inverseProjection;
    block.viewportRect = viewportRect;
    block.projectionRow2 = {projection.m[2][0], projection.m[2][1]};
    block.projection00 = projection.m[0][0];
    block.projection11 = projection.m[1][1];
}

// The fields every resolve block starts with, as the pass's tuning record gives them.
template <typename Block, typename Params>
void SetResolveFields(Block& block, const Params& params, core::Float4 viewportRect, uint32_t width, uint32_t height,
                      float historyValid) noexcept
{
    block.viewportRect = viewportRect;
    block.invSize = {1.0f / float(width), 1.0f / float(height)};
    block.historyWeight = params.historyWeight;
    block.historyValid = historyValid;
    block.resolveParamA = params.resolveParamA;
    block.resolveParamB = params.resolveParamB;
    block.temporal = params.temporal ? 1u : 0u;
    block.mode = params.mode;
    block.resolveParamC = params.resolveParamC;
}

template <typename MakeGroup>
void ResolveHistory::AddResolve(rendergraph::RenderGraph& graph, const ResolveDesc& desc, const Resolve& resolve,
                                core::Span<const rendergraph::RGHandle> reads, rendergraph::RGHandle buffer,
                                rhi::RenderPipeline* pipeline, const void* block, uint32_t size,
                                MakeGroup makeGroup)
{
    namespace rg = foundation::rendergraph;
    PushBytes push{};
    size = size < kMaxPushSize ? size : kMaxPushSize;
    std::memcpy(push.bytes, block, size);
    ViewHistory& history = m_histories[desc.slot % kHistorySlots];
    const HistoryMark mark = MarkHistory(history);
    const rg::RenderGraph* const graphPtr = &graph;
    const uint32_t slot = desc.slot;
    const rg::RGHandle colour = desc.colour;
    graph.AddPass(desc.passName, rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        constexpr rhi::ClearColor kBlack{0.0f, 0.0f, 0.0f, 1.0f};
        builder.SetColorTarget(0, resolve.scene, rhi::LoadOp::Clear, rhi::StoreOp::Store, kBlack);
        builder.SetColorTarget(1, resolve.history.current, rhi::LoadOp::Clear, rhi::StoreOp::Store, kBlack);
        for (const rg::RGHandle input : reads)
            builder.ReadTexture(input);
        if (buffer.Index() != rg::RGHandle::kInvalidIndex)
            builder.ReadBuffer(buffer);
        builder.SetViewport(0, 0, desc.width, desc.height);
        builder.NeverCull();
        builder.SetExecute(
            [this, graphPtr, makeGroup, push, size, pipeline, mark, slot, colour](rhi::RenderPassEncoder& encoder) {
                rhi::BindGroup* group = Failed(slot) ? nullptr : makeGroup(*graphPtr);
                if (!group)
                {
                    ShowInput(encoder, *graphPtr, colour, mark);
                    return;
                }
                Draw(encoder, pipeline, group, push.bytes, size);
            });
    });
    AdvanceHistory(history);
}

} // namespace foundation::render::fullscreen
