#pragma once

// The mechanics every screen-space and post pass shares: full-screen pipelines and their layouts
// (one bind group, a fragment push block bound at group 1 where a backend emulates push
// constants), the bind group layout conventions, the point and linear samplers, the three-vertex
// draw, the generation keys that decide when a cached bind group is rebuilt, the per-view history
// pair, the retire list of replaced bind groups and the shader-version sums that trigger rebuilds.
//
// Replaced GPU objects that a frame in flight may still read go to the GpuRetireQueue when the
// pass was given one; the retire list ages by frames rendered (a monotonic counter), so a renderer
// with one frame in flight, whose frame index never changes, still frees them.
//
// Render thread only; nothing is locked.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Descriptors.h"
#include "Foundation/Rhi/ExtDescriptors.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

class GpuRetireQueue;

namespace fullscreen {

inline constexpr uint64_t kKeyPrime = 1099511628211ull;
// The group a backend without push constants binds the emulated block to.
inline constexpr uint32_t kPushEmulationGroup = 1;
inline constexpr uint32_t kHistorySlots = 8;
// A replaced bind group outlives this many distinct frames.
inline constexpr uint32_t kRetireFrames = 4;

// Formats whose targets store linear values (floating point, or sRGB encoded by the hardware), so
// a pass writing display colour must not encode sRGB itself.
bool IsLinearStorageFormat(rhi::TextureFormat format) noexcept;

// The mixes of render-graph generations a cached bind group is keyed on (wrapping arithmetic).
constexpr uint64_t GenerationKey(uint64_t g0, uint64_t g1) noexcept
{
    return g0 ^ (g1 * kKeyPrime);
}
constexpr uint64_t GenerationKey(uint64_t g0, uint64_t g1, uint64_t g2) noexcept
{
    return (((g0 ^ g1) * kKeyPrime) ^ g2) * kKeyPrime;
}
constexpr uint64_t GenerationKey(uint64_t g0, uint64_t g1, uint64_t g2, uint64_t g3) noexcept
{
    return (((((g0 ^ g1) * kKeyPrime) ^ g2) * kKeyPrime) ^ g3) * kKeyPrime;
}

// A fragment-visible sampled 2D texture entry; unfilterable for depth and inputs read by load.
rhi::BindGroupLayoutEntry TextureEntry(uint32_t binding, bool unfilterable = false) noexcept;
rhi::BindGroupLayoutEntry SamplerEntry(uint32_t binding, bool nonFiltering = false) noexcept;

rhi::SamplerDesc PointSamplerDesc(core::StringView label = {}) noexcept;
rhi::SamplerDesc LinearSamplerDesc(core::StringView label = {}) noexcept;

// Texture 0 of `dimension` and sampler 0, both fragment-visible; null on failure.
rhi::BindGroupLayout* CreateTextureSamplerLayout(rhi::Device& device, rhi::TextureViewDimension dimension,
                                                 core::StringView label = {});

// One bind group layout and a fragment push range at offset 0 of `pushSize` bytes; null on failure.
rhi::PipelineLayout* CreatePipelineLayout(rhi::Device& device, rhi::BindGroupLayout* groupLayout, uint32_t pushSize,
                                          core::StringView label = {});

// The full-screen pipeline of shader `name` (vertex and pixel variants, flags 0) over `layout`
// into `targets` (blending off unless a target says otherwise); null when a variant is missing
// or the device refuses.
rhi::RenderPipeline* CreatePipeline(rhi::Device& device, shaders::ShaderSystem& shaders, rhi::PipelineLayout* layout,
                                    core::StringView name, core::Span<const rhi::ColorTargetState> targets);
// The same with the vertex stage of one shader and the pixel stage of another.
rhi::RenderPipeline* CreatePipeline(rhi::Device& device, shaders::ShaderSystem& shaders, rhi::PipelineLayout* layout,
                                    core::StringView vertexName, core::StringView pixelName,
                                    core::Span<const rhi::ColorTargetState> targets, core::StringView label);
// One colour target of `format`, blending off, all channels written.
rhi::ColorTargetState OpaqueTarget(rhi::TextureFormat format) noexcept;
// One colour target of `format` with source alpha over it (alpha: source plus what the source
// leaves), all channels written.
rhi::ColorTargetState AlphaBlendedTarget(rhi::TextureFormat format) noexcept;

// One entry of a pass's per-target-format pipeline cache.
struct FormatPipeline
{
    rhi::RenderPipeline* pipeline = nullptr;
    rhi::TextureFormat format = rhi::TextureFormat::Undefined;
    uint64_t version = 0;
};
// The cached pipeline of shader `name` into one target of `format`, rebuilt when the shader's
// version moved on. A new format takes the first empty entry, or entry 0 when all are full; the
// pipeline replaced goes to the queue (passes of this frame or frames in flight may draw with it).
// Missing variants leave the cache as it is; a failed build leaves the entry empty. Null then.
rhi::RenderPipeline* EnsureFormatPipeline(rhi::Device& device, shaders::ShaderSystem& shaders, GpuRetireQueue* queue,
                                          rhi::PipelineLayout* layout, core::StringView name,
                                          core::Span<FormatPipeline> cache, rhi::TextureFormat format);

// Destroys every cached pipeline at once (the caller has made sure no frame still draws with them).
void DestroyFormatPipelines(rhi::Device& device, core::Span<FormatPipeline> cache);

// What a one-group pass is built on: its bind group layout, the pipeline layout over that group and
// the pass's push block, and the sampler its groups bind.
struct PassLayouts
{
    rhi::BindGroupLayout* groupLayout = nullptr;
    rhi::PipelineLayout* pipelineLayout = nullptr;
    rhi::Sampler* sampler = nullptr;

    // The group layout of `entries` and the pipeline layout, both labelled `label`, then the sampler
    // of `samplerDesc`; false at the first the device refuses (what was made stays for Destroy).
    bool Create(rhi::Device& device, core::Span<const rhi::BindGroupLayoutEntry> entries, uint32_t pushSize,
                core::StringView label, const rhi::SamplerDesc& samplerDesc);
    void Destroy(rhi::Device& device);
};

// A bind group of `layout` with `entries` in the layout's order; null without a layout or when the
// device refuses.
rhi::BindGroup* CreateBindGroup(rhi::Device& device, rhi::BindGroupLayout* layout,
                                core::Span<const rhi::BindGroupEntry> entries, core::StringView label);

// The three-vertex draw; records nothing without a pipeline or group.
void Draw(rhi::RenderPassEncoder& encoder, rhi::RenderPipeline* pipeline, rhi::BindGroup* group, const void* block,
          uint32_t size);

// The view a pass samples a graph texture through: the depth-only view of a depth-stencil texture,
// else the whole view; null for a stale handle.
rhi::TextureView* SampledView(const rendergraph::RenderGraph& graph, rendergraph::RGHandle handle) noexcept;

// The views (SampledView) and generations of `handles`, in order; `extra` left 0.
template <uint32_t N>
BindGroupInputs<N> GatherInputs(const rendergraph::RenderGraph& graph, const rendergraph::RGHandle (&handles)[N])
{
    BindGroupInputs<N> inputs;
    for (uint32_t i = 0; i < N; ++i)
    {
        inputs.views[i] = SampledView(graph, handles[i]);
        inputs.generations[i] = graph.GetTextureGeneration(handles[i]);
    }
    return inputs;
}

// Sum of ShaderSystem::Version over `names` (wrapping).
uint64_t ShaderVersionSum(const shaders::ShaderSystem& shaders, core::Span<const core::StringView> names) noexcept;

// Hands a replaced object to the queue, or, without one, waits for the device before destroying it.
void Release(rhi::Device& device, GpuRetireQueue* queue, rhi::RenderPipeline*& pipeline);
void Release(rhi::Device& device, GpuRetireQueue* queue, rhi::BindGroup*& group);
void Release(rhi::Device& device, GpuRetireQueue* queue, rhi::TextureView*& view);
void Release(rhi::Device& device, GpuRetireQueue* queue, rhi::Texture*& texture);

// One view slot's pair of history textures: this frame writes `current`, the other holds the
// previous frame when `valid`.
struct ViewHistory
{
    rhi::Texture* textures[2] = {nullptr, nullptr};
    rhi::TextureView* views[2] = {nullptr, nullptr};
    uint32_t states[2] = {0, 0};
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t current = 0;
    bool valid = false;
};

// What a pass's history is made of.
struct HistoryFormat
{
    rhi::TextureFormat format = rhi::TextureFormat::Undefined;
    core::StringView label;
};

// Keeps the pair at width x height: a pair of another size is released (through the queue when
// there is one, since the last frames may still sample it) and made again with history invalid.
// False, with no pair, when a texture or view cannot be made.
bool EnsureHistory(rhi::Device& device, GpuRetireQueue* queue, ViewHistory& history, const HistoryFormat& format,
                   uint32_t width, uint32_t height);
void DestroyHistory(rhi::Device& device, GpuRetireQueue* queue, ViewHistory& history);
// Slots 0 to 7 lose their previous frame; other slots are ignored.
void InvalidateHistory(ViewHistory (&histories)[kHistorySlots], uint32_t slot) noexcept;
// Whether a pass keeping history may use `slot`.
constexpr bool HistorySlotValid(uint32_t slot) noexcept
{
    return slot < kHistorySlots;
}

struct HistoryHandles
{
    rendergraph::RGHandle previous;
    rendergraph::RGHandle current;
    float historyValid = 0.0f; // what the resolve shader is pushed
};
// Imports the previous texture for reading and the current one as a render target, in the states
// the last frame left them.
HistoryHandles ImportHistory(rendergraph::RenderGraph& graph, ViewHistory& history, core::StringView previousName,
                             core::StringView currentName);
// After the resolve pass was appended: this frame's texture becomes the previous one.
void AdvanceHistory(ViewHistory& history) noexcept;
// What AdvanceHistory changes, taken before it: a resolve that could not draw puts the slot back,
// so the next frame blends with the last good history instead of the cleared target.
struct HistoryMark
{
    ViewHistory* history = nullptr;
    uint32_t current = 0;
    bool valid = false;

    void Restore() const noexcept
    {
        if (history)
        {
            history->current = current;
            history->valid = valid;
        }
    }
};
inline HistoryMark MarkHistory(ViewHistory& history) noexcept
{
    return HistoryMark{&history, history.current, history.valid};
}

// What SlotGroups does to one slot: destroys its group at once (the slot was last drawn with by a
// frame of the same index modulo frames in flight, which the GPU has finished) and makes the
// replacement, null when the device refuses.
rhi::BindGroup* RemakeSlotGroup(rhi::Device& device, rhi::BindGroup*& group, rhi::BindGroupLayout* layout,
                                core::Span<const rhi::BindGroupEntry> entries, core::StringView label);

// A pass's fixed bind-group slots, each holding its group and the inputs it was made from
// (`Inputs`, compared with ==; what else a group binds must follow from them).
template <typename Inputs, uint32_t N>
class SlotGroups
{
public:
    // The group of `slot` when it was made from `inputs`; otherwise the slot's group is destroyed at
    // once and one of `entries` made. Null for a slot out of range or when the device refuses.
    rhi::BindGroup* Ensure(rhi::Device& device, rhi::BindGroupLayout* layout, uint32_t slot, const Inputs& inputs,
                           core::Span<const rhi::BindGroupEntry> entries, core::StringView label)
    {
        if (slot >= N)
            return nullptr;
        Slot& entry = m_slots[slot];
        if (entry.group && entry.inputs == inputs)
            return entry.group;
        entry = Slot{RemakeSlotGroup(device, entry.group, layout, entries, label), inputs};
        if (!entry.group)
            entry = Slot{};
        return entry.group;
    }

    void DestroyAll(rhi::Device& device)
    {
        for (Slot& slot : m_slots)
        {
            DestroyGpuObject(device, slot.group);
            slot = Slot{};
        }
    }

private:
    struct Slot
    {
        rhi::BindGroup* group = nullptr;
        Inputs inputs{};
    };

    Slot m_slots[N];
};

// The search a pass with fixed slots hands them out by, `stamps` holding the frame stamp each slot
// was last claimed in: the formula slot when `stamp` has not claimed it yet, else the first slot of
// the frame index's residue it has not; stamps.Size() when every one has been.
uint32_t ClaimSlot(core::Span<uint64_t> stamps, uint64_t stamp, uint32_t formula, uint32_t frameIndex,
                   uint32_t framesInFlight) noexcept;

// Hands out a pass's fixed bind-group slots per rendered frame. The formula slot of a view is
// taken when no other declaration of this frame holds it; otherwise the next free slot of the
// same frame-index residue is, since every slot of that residue was last drawn with by a frame
// the GPU has finished (views whose indices agree modulo 8 would otherwise share one group).
class FrameSlots
{
public:
    static constexpr uint32_t kMaxSlots = 128;

    FrameSlots(uint32_t slotCount, uint32_t framesInFlight) noexcept
        : m_count(slotCount < kMaxSlots ? slotCount : kMaxSlots), m_framesInFlight(framesInFlight ? framesInFlight : 1)
    {
    }

    // A monotonic frame counter; a repeated value does nothing.
    void BeginFrame(uint64_t frameCounter) noexcept;
    // The slot for this declaration; the formula slot when it is out of range or all are taken.
    uint32_t Take(uint32_t formula, uint32_t frameIndex) noexcept;

private:
    uint64_t m_stamps[kMaxSlots] = {};
    uint64_t m_stamp = 1;
    uint64_t m_lastCounter = ~0ull;
    uint32_t m_lastFrameIndex = ~0u;
    uint32_t m_count;
    uint32_t m_framesInFlight;
};

// Replaced bind groups a pass destroys once kRetireFrames distinct frames (or, with more frames in
// flight, framesInFlight + 1) have started after the replacement.
class RetireList
{
public:
    explicit RetireList(uint32_t framesInFlight = 1, core::IAllocator& allocator = core::DefaultAllocator())
        : m_entries(allocator), m_delay(framesInFlight + 1 > kRetireFrames ? framesInFlight + 1 : kRetireFrames)
    {
    }

    struct Retired
    {
        rhi::BindGroup* group = nullptr;
        uint32_t framesLeft = 0;
    };

    void Retire(rhi::BindGroup* group);
    // Once per frame at the start of the pass's declaration; a repeated frame number does nothing.
    void Tick(rhi::Device& device, uint64_t frame);
    void DestroyAll(rhi::Device& device);
    uint64_t Size() const noexcept { return m_entries.Size(); }

private:
    core::Array<Retired> m_entries;
    uint32_t m_delay;
    uint64_t m_lastFrame = ~0ull;
};

// The group cached under `key` when the entry there was made from the inputs `wanted` holds
// (`Entry::SameInputs`, every field but the group); otherwise the cached group goes to `retired`
// (a frame in flight may still bind it), `make` () makes a new one, and a made group is cached
// with `wanted`'s inputs. Null when `make` fails.
template <typename Entry, typename Make>
rhi::BindGroup* EnsureCachedGroup(core::HashMap<rhi::TextureView*, Entry>& cache, RetireList& retired,
                                  rhi::TextureView* key, Entry wanted, Make&& make)
{
    if (Entry* found = cache.Find(key))
    {
        if (found->group && found->SameInputs(wanted))
            return found->group;
        retired.Retire(found->group);
        cache.Remove(key);
    }
    wanted.group = make();
    if (!wanted.group)
        return nullptr;
    cache.InsertOrAssign(key, wanted);
    return wanted.group;
}

// The same over a BindGroupCache keyed by one view with its other inputs.
template <uint32_t N, typename Make>
rhi::BindGroup* EnsureCachedGroup(BindGroupCache<N>& cache, RetireList& retired, rhi::TextureView* key,
                                  const BindGroupInputs<N>& inputs, Make&& make)
{
    rhi::BindGroup* stale = nullptr;
    if (rhi::BindGroup* cached = cache.Find(key, inputs, stale))
        return cached;
    retired.Retire(stale);
    rhi::BindGroup* group = make();
    if (group)
        cache.Insert(key, group, inputs);
    return group;
}

} // namespace fullscreen
} // namespace foundation::render
