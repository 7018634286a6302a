#pragma once

// PickSystem: which objects lie under a rectangle of a view, answered asynchronously on the GPU.
// A caller queues a request keyed by an owner pointer (the view's pick key); when a view with that
// key is rendered, DeclarePasses adds a small pass that redraws the view's draw list as pick ids
// into a two-channel 32-bit integer texture covering only the rectangle, and a copy of it into a
// CPU-readable buffer. Once the frame that recorded it has finished on the GPU, BeginFrame decodes
// the buffer into the distinct ids found and the caller collects them with TryTakeResult.
//
// Frames are counted, not told apart by their frame index: the frame loop waits for a frame
// slot's fence before it hands that slot out again, so a request recorded framesInFlight
// BeginFrame calls ago is complete, whether one, two or more frames are in flight.
//
// Owned by scene rendering, borrowed by the frame renderer. Render thread only; the caller polls
// with IsPending and TryTakeResult on the same thread.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {
class Buffer;
class Device;
class RenderPassEncoder;
} // namespace foundation::rhi

namespace foundation::rendergraph {
class RenderGraph;
}

namespace foundation::render {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

class GpuRetireQueue;

// Pixels of the view's render target, origin top-left.
struct PickRect
{
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct PickHit
{
    uint32_t id = 0;  // what the renderer wrote minus 1
    uint32_t sub = 0; // the second channel as written
};

struct PickResult
{
    uint32_t requestId = 0;
    core::Array<PickHit> hits;
    uint8_t resolved = 0; // 1 when the ids were read back; 0 when the request failed or expired
};

class PickSystem
{
public:
    // A queued request no view records within this many frames finishes unresolved.
    static constexpr uint32_t kMaxQueuedFrames = 32;

    enum class SlotState : uint8_t
    {
        Free = 0,
        Queued = 1,
        Recorded = 2, // readback in flight
        Finished = 3,
    };

    struct Slot
    {
        explicit Slot(core::IAllocator& allocator) noexcept : hits(allocator) {}
        SlotState state = SlotState::Free;
        uint32_t id = 0; // 0 once cancelled
        const void* owner = nullptr;
        PickRect rect; // the clamped rectangle once recorded
        rhi::Buffer* readback = nullptr;
        uint64_t readbackSize = 0;
        uint32_t submitFrame = 0;    // the frame index it was recorded in
        uint64_t submitCounter = 0;  // the BeginFrame count it was recorded under
        uint8_t resolved = 0;
        uint32_t age = 0; // frames spent queued
        core::Array<PickHit> hits;
    };

    using RecordFunction = void (*)(void* context, rhi::RenderPassEncoder& encoder,
                                    const core::Float4x4& pickViewProj, const PickRect& rect, const void* viewObject);

    // `framesInFlight` 0 counts as 1. Creates no GPU object.
    PickSystem(core::IAllocator& allocator, rhi::Device& device, uint32_t framesInFlight);
    // Destroys every readback buffer directly: the owner waits for the device first.
    ~PickSystem();
    PickSystem(const PickSystem&) = delete;
    PickSystem& operator=(const PickSystem&) = delete;

    // Replaced readback buffers go to the queue instead of being destroyed after a device wait.
    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }

    // A new request id, never 0.
    uint32_t Request(const void* owner, const PickRect& rect);
    // False for 0, an unknown id or a request not finished yet; otherwise moves the result out and
    // frees the request.
    bool TryTakeResult(uint32_t id, PickResult& out);
    bool IsPending(uint32_t id) const noexcept;
    // Queued requests of the owner, and of every owner.
    uint32_t PendingCount(const void* owner) const noexcept;
    uint32_t PendingTotal() const noexcept;
    // A request whose readback is in flight only loses its id and is freed once read back; every
    // other request of the owner is freed at once.
    void Cancel(const void* owner);

    // Once per frame before any declaration: ages queued requests and reads back finished ones.
    void BeginFrame(uint32_t frameIndex);
    // The pick passes of the owner's queued requests for one view of `width` by `height` pixels
    // whose viewport starts at (viewportX, viewportY) of the target the rectangles are given in.
    // Returns the number of requests recorded.
    uint32_t DeclarePasses(rendergraph::RenderGraph& graph, const void* owner, const core::Float4x4& view,
                           const core::Float4x4& projection, uint32_t width, uint32_t height,
                           rhi::TextureFormat depthFormat, uint32_t frameIndex, RecordFunction record,
                           void* recordContext, const void* viewObject, int32_t viewportX = 0,
                           int32_t viewportY = 0);

    uint32_t FramesInFlight() const noexcept { return m_framesInFlight; }
    uint64_t FrameCounter() const noexcept { return m_frameCounter; }
    core::Span<const Slot> Slots() const noexcept { return {m_slots.Data(), m_slots.Size()}; }
    // For tests of the id wrap.
    void SetNextId(uint32_t id) noexcept { m_nextId = id == 0 ? 1 : id; }

private:
    Slot* FindSlot(uint32_t id) noexcept;
    const Slot* FindSlot(uint32_t id) const noexcept;
    void FreeSlot(Slot& slot);
    void Finish(Slot& slot, uint8_t resolved);
    void ReadBack(Slot& slot);
    void DisposeReadback(Slot& slot);
    bool EnsureReadback(Slot& slot, uint64_t size);

    core::IAllocator* m_allocator;
    rhi::Device* m_device;
    GpuRetireQueue* m_retireQueue = nullptr;
    uint32_t m_framesInFlight;
    uint32_t m_nextId = 1;
    uint64_t m_frameCounter = 0;
    core::Array<Slot> m_slots;
};

// False (rect unchanged) for an empty view or rectangle or one wholly outside the view; otherwise
// the rectangle is cut to the view.
bool ClampPickRect(PickRect& rect, uint32_t width, uint32_t height) noexcept;
// The projection that makes the rectangle fill clip space (row vectors; the rectangle's y grows
// downwards, clip space's upwards); unchanged when any size is 0.
core::Float4x4 CropProjectionToRect(const core::Float4x4& projection, const PickRect& rect, uint32_t width,
                                    uint32_t height) noexcept;
// Readback row pitch: 8 bytes a texel, rounded up to 256 bytes.
uint32_t PickRowStride(uint32_t width) noexcept;
// The distinct non-zero ids of a readback in first-seen order (id minus 1, with the second channel).
void DecodePickTexels(const uint8_t* data, uint32_t width, uint32_t height, uint32_t rowStride,
                      core::Array<PickHit>& out);

} // namespace foundation::render
