/*
 * Answers pick requests by redrawing a small rectangle of a view as ids and decoding the copy on
 * the CPU a few frames later. Each request lives in a reusable slot: Request queues it,
 * DeclarePasses clamps its rectangle and records a draw pass and a copy pass, BeginFrame decodes
 * the buffer once enough frames have passed, and TryTakeResult hands over the hits and frees the
 * slot. Expired, empty or failed requests skip the readback and finish directly. BeginFrame must
 * run before DeclarePasses in a frame, because the frame count it advances is what each recording
 * is timed against.
 */
#include "Foundation/Render/PickSystem.h"

#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace foundation::render {

namespace rg = foundation::rendergraph;

bool ClampPickRect(PickRect& rect, uint32_t width, uint32_t height) noexcept
{
    if (width == 0 || height == 0 || rect.width == 0 || rect.height == 0)
        return false;
    // In 64 bits: a rectangle near the end of the i32 range must not wrap into the view.
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(rect.x) + rect.width, width);
    const int64_t y1 = std::min<int64_t>(int64_t(rect.y) + rect.height, height);
    if (x0 >= x1 || y0 >= y1)
        return false;
    rect = PickRect{int32_t(x0), int32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
    return true;
}

core::Float4x4 CropProjectionToRect(const core::Float4x4& projection, const PickRect& rect, uint32_t width,
                                    uint32_t height) noexcept
{
    if (width == 0 || height == 0 || rect.width == 0 || rect.height == 0)
        return projection;
    const float sx = float(width) / float(rect.width);
    const float sy = float(height) / float(rect.height);
    const float cx = float(rect.x) + float(rect.width) * 0.5f;
    const float cy = float(rect.y) + float(rect.height) * 0.5f;
    // Only the scale and offset are written, so the default matrix has to supply the remaining
    // identity entries. The offsets sit in row 3 because vectors are rows, which multiplies them
    // by clip w and keeps them constant after the divide. For a rectangle at x = 50, width 50 in a
    // view 100 wide, sx is 2, cx is 75 and the offset is -1, so the range 0 to 1 becomes -1 to 1.
    core::Float4x4 crop;
    crop.m[0][0] = sx;
    crop.m[1][1] = sy;
    crop.m[3][0] = -sx * (2.0f * cx / float(width) - 1.0f);
    // The sign differs from the x line because pixel y grows downwards: the top half of a view 100
    // high has cy = 25, sy = 2 and offset -1, which maps clip y 0 to 1 onto -1 to 1.
    crop.m[3][1] = -sy * (1.0f - 2.0f * cy / float(height));
    return projection * crop;
}

uint32_t PickRowStride(uint32_t width) noexcept
{
    // Widths 1 to 32 give 256 and width 33 (264 bytes) gives 512. Copy and decode both take their
    // stride from here, so they agree on where each row starts.
    return uint32_t((uint64_t(width) * 8 + 255) / 256 * 256);
}

void DecodePickTexels(const uint8_t* data, uint32_t width, uint32_t height, uint32_t rowStride,
                      core::Array<PickHit>& out)
{
    out.Clear();
    if (data == nullptr || width == 0 || height == 0)
        return;
    for (uint32_t row = 0; row < height; ++row)
    {
        // Steps by the padded stride, not width * 8, so the padding at the end of a row is never
        // read as texels.
        const uint8_t* line = data + uint64_t(row) * rowStride;
        for (uint32_t column = 0; column < width; ++column)
        {
            uint32_t texel[2];
            std::memcpy(texel, line + uint64_t(column) * 8, sizeof(texel));
            // Zero is the cleared background, which is why written ids are one higher than the id
            // reported.
            if (texel[0] == 0)
                continue;
            const PickHit hit{texel[0] - 1, texel[1]};
            bool seen = false;
            // Two texels count as the same hit only when both channels match, so one id can appear
            // several times with different sub values. The search is linear in the hits found so
            // far.
            for (const PickHit& known : out)
                if (known.id == hit.id && known.sub == hit.sub)
                {
                    seen = true;
                    break;
                }
            if (!seen)
                out.PushBack(hit);
        }
    }
}

PickSystem::PickSystem(core::IAllocator& allocator, rhi::Device& device, uint32_t framesInFlight)
    : m_allocator(&allocator), m_device(&device), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
      m_slots(allocator)
{
}

PickSystem::~PickSystem()
{
    for (Slot& slot : m_slots)
        m_device->DestroyBuffer(slot.readback);
}

PickSystem::Slot* PickSystem::FindSlot(uint32_t id) noexcept
{
    // Cancelled slots still in flight carry id 0, so a lookup of 0 must not reach the loop and
    // match one of them.
    if (id == 0)
        return nullptr;
    for (Slot& slot : m_slots)
        if (slot.state != SlotState::Free && slot.id == id)
            return &slot;
    return nullptr;
}

const PickSystem::Slot* PickSystem::FindSlot(uint32_t id) const noexcept
{
    return const_cast<PickSystem*>(this)->FindSlot(id);
}

uint32_t PickSystem::Request(const void* owner, const PickRect& rect)
{
    Slot* slot = nullptr;
    for (Slot& candidate : m_slots)
        if (candidate.state == SlotState::Free)
        {
            slot = &candidate;
            break;
        }
    // The array grows only when no slot is free and never shrinks, so its size is the peak number
    // of requests held at once.
    if (slot == nullptr)
        slot = &m_slots.PushBack(Slot(*m_allocator));
    const uint32_t id = m_nextId;
    // Wraps from the largest value to 1, since 0 means "no request" or "cancelled".
    m_nextId = id == 0xFFFFFFFFu ? 1 : id + 1;
    slot->state = SlotState::Queued;
    slot->id = id;
    slot->owner = owner;
    slot->rect = rect;
    slot->submitFrame = 0;
    slot->submitCounter = 0;
    slot->resolved = 0;
    slot->age = 0;
    slot->hits.Clear();
    return id;
}

bool PickSystem::TryTakeResult(uint32_t id, PickResult& out)
{
    Slot* slot = FindSlot(id);
    if (slot == nullptr || slot->state != SlotState::Finished)
        return false;
    out.requestId = slot->id;
    out.hits = std::move(slot->hits);
    out.resolved = slot->resolved;
    FreeSlot(*slot);
    return true;
}

// Also false for unknown, taken or cancelled ids, so false alone does not mean a result is
// waiting.
bool PickSystem::IsPending(uint32_t id) const noexcept
{
    const Slot* slot = FindSlot(id);
    return slot != nullptr && slot->state != SlotState::Finished;
}

uint32_t PickSystem::PendingCount(const void* owner) const noexcept
{
    uint32_t count = 0;
    for (const Slot& slot : m_slots)
        if (slot.state == SlotState::Queued && slot.owner == owner)
            ++count;
    return count;
}

uint32_t PickSystem::PendingTotal() const noexcept
{
    uint32_t count = 0;
    for (const Slot& slot : m_slots)
        if (slot.state == SlotState::Queued)
            ++count;
    return count;
}

void PickSystem::Cancel(const void* owner)
{
    for (Slot& slot : m_slots)
    {
        if (slot.state == SlotState::Free || slot.owner != owner)
            continue;
        // The GPU may still be writing this slot's buffer, so the slot must not be reused yet.
        // With id 0 no caller can find it, and ReadBack frees it later.
        if (slot.state == SlotState::Recorded)
            slot.id = 0;
        else
            FreeSlot(slot);
    }
}

// Keeps the readback buffer and its size, so the next request in this slot can reuse them. The
// fresh array replaces one that TryTakeResult may have moved from.
void PickSystem::FreeSlot(Slot& slot)
{
    slot.state = SlotState::Free;
    slot.id = 0;
    slot.owner = nullptr;
    slot.hits = core::Array<PickHit>(*m_allocator);
}

void PickSystem::Finish(Slot& slot, uint8_t resolved)
{
    slot.hits.Clear();
    slot.resolved = resolved;
    slot.state = SlotState::Finished;
}

void PickSystem::ReadBack(Slot& slot)
{
    slot.hits.Clear();
    if (slot.readback != nullptr)
        if (const auto* data = static_cast<const uint8_t*>(slot.readback->Map()))
        {
            // Relies on slot.rect being the clamped rectangle stored by DeclarePasses, since its
            // size and stride must describe the copied data.
            DecodePickTexels(data, slot.rect.width, slot.rect.height, PickRowStride(slot.rect.width), slot.hits);
            slot.readback->Unmap();
        }
    slot.resolved = 1;
    if (slot.id != 0)
        slot.state = SlotState::Finished;
    else
        FreeSlot(slot);
}

void PickSystem::BeginFrame(uint32_t)
{
    ++m_frameCounter;
    for (Slot& slot : m_slots)
    {
        if (slot.state == SlotState::Queued)
        {
            // A request expires on the 33rd BeginFrame after it was queued and then waits as
            // finished until it is taken or cancelled.
            if (++slot.age > kMaxQueuedFrames)
                Finish(slot, 0);
        }
        else if (slot.state == SlotState::Recorded && m_frameCounter - slot.submitCounter >= m_framesInFlight)
            ReadBack(slot);
    }
}

void PickSystem::DisposeReadback(Slot& slot)
{
    if (slot.readback == nullptr)
        return;
    if (m_retireQueue != nullptr)
        m_retireQueue->Retire(slot.readback);
    else
    {
        m_device->WaitIdle();
        m_device->DestroyBuffer(slot.readback);
    }
    // Cleared so that a failed creation in EnsureReadback leaves no pointer to a buffer already
    // given up.
    slot.readback = nullptr;
    slot.readbackSize = 0;
}

bool PickSystem::EnsureReadback(Slot& slot, uint64_t size)
{
    // A larger buffer than needed is kept, so a slot's buffer is replaced only when a request
    // needs more bytes.
    if (slot.readback != nullptr && slot.readbackSize >= size)
        return true;
    DisposeReadback(slot);
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = rhi::BufferUsage::CopyDst;
    desc.memory = rhi::MemoryLocation::GpuToCpu;
    desc.label = u8"pick.readback";
    rhi::Buffer* buffer = nullptr;
    if (m_device->CreateBuffer(desc, buffer) != rhi::kStatusOk || buffer == nullptr)
        return false;
    slot.readback = buffer;
    slot.readbackSize = size;
    return true;
}

uint32_t PickSystem::DeclarePasses(rg::RenderGraph& graph, const void* owner, const core::Float4x4& view,
                                   const core::Float4x4& projection, uint32_t width, uint32_t height,
                                   rhi::TextureFormat depthFormat, uint32_t frameIndex, RecordFunction record,
                                   void* recordContext, const void* viewObject, int32_t viewportX,
                                   int32_t viewportY)
{
    if (record == nullptr || m_slots.IsEmpty())
        return 0;
    if (width == 0 || height == 0)
    {
        // Nothing can lie under a rectangle of an empty view, so these finish as resolved with no
        // hits rather than as failures.
        for (Slot& slot : m_slots)
            if (slot.state == SlotState::Queued && slot.owner == owner)
                Finish(slot, 1);
        return 0;
    }
    uint32_t recorded = 0;
    for (Slot& slot : m_slots)
    {
        if (slot.state != SlotState::Queued || slot.owner != owner)
            continue;
        // Requests are in target pixels; the passes draw the viewport's pixels.
        PickRect rect = slot.rect;
        // Moves the rectangle into viewport space: target x = 650 with the viewport at 640 becomes
        // 10. The subtraction is done in 64 bits and clamped so that extreme values cannot wrap.
        rect.x = int32_t(std::clamp<int64_t>(int64_t(rect.x) - viewportX, INT32_MIN, INT32_MAX));
        rect.y = int32_t(std::clamp<int64_t>(int64_t(rect.y) - viewportY, INT32_MIN, INT32_MAX));
        if (!ClampPickRect(rect, width, height))
        {
            Finish(slot, 1);
            continue;
        }
        const uint32_t rowStride = PickRowStride(rect.width);
        if (!EnsureReadback(slot, uint64_t(rowStride) * rect.height))
        {
            Finish(slot, 0);
            continue;
        }
        // Stored only now, after clamping and buffer creation succeeded, because ReadBack takes
        // the copy's dimensions from it.
        slot.rect = rect;
        const core::Float4x4 pickViewProj = view * CropProjectionToRect(projection, rect, width, height);

        rg::RGTextureDesc idsDesc(rhi::TextureFormat::RG32Uint, rect.width, rect.height);
        idsDesc.usage = rhi::TextureUsage::CopySrc;
        const rg::RGHandle ids = graph.CreateTransient(u8"pick.ids", idsDesc);
        const rg::RGHandle depth = graph.CreateTransient(u8"pick.depth", rg::RGTextureDesc(depthFormat, rect.width, rect.height));
        const rg::RGHandle readback = graph.ImportBuffer(u8"pick.readback", slot.readback);
        graph.AddPass(u8"pick.ids", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
            builder.SetColorTarget(0, ids, rhi::LoadOp::Clear, rhi::StoreOp::Store);
            builder.SetDepthTarget(depth, rhi::LoadOp::Clear, rhi::StoreOp::Discard, 0.0f);
            builder.SetViewport(0, 0, rect.width, rect.height);
            builder.NeverCull();
            // Captures by value because the locals belong to this loop iteration, while the
            // callback runs when the graph executes. The context and view object are raw pointers
            // and must live until then.
            builder.SetExecute([record, recordContext, pickViewProj, rect, viewObject](rhi::RenderPassEncoder& encoder) {
                record(recordContext, encoder, pickViewProj, rect, viewObject);
            });
        });
        rhi::Buffer* buffer = slot.readback;
        graph.AddPass(u8"pick.readback", rg::RGPassType::Copy, [&](rg::PassBuilder& builder) {
            builder.CopySrc(ids);
            builder.CopyDst(readback);
            // Only the CPU reads the buffer, so no later pass declared here would keep this one
            // alive.
            builder.NeverCull();
            // The graph is captured by reference and asked for the texture at execution, so it
            // must outlive the callback.
            builder.SetCopyExecute([&graph, ids, buffer, rect, rowStride](rhi::CommandEncoder& encoder) {
                rhi::BufferTextureCopyRegion region;
                region.bytesPerRow = rowStride;
                region.rowsPerImage = rect.height;
                region.width = rect.width;
                region.height = rect.height;
                region.depth = 1;
                encoder.CopyTextureToBuffer(graph.GetTexture(ids), buffer, region);
                // The host reads it once the frame's fence has been waited for.
                encoder.TransitionBuffer(buffer, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
            });
        });
        // Leaving the queued state here means another view with the same owner in this frame does
        // not record the request again.
        slot.state = SlotState::Recorded;
        slot.submitFrame = frameIndex;
        slot.submitCounter = m_frameCounter;
        ++recorded;
    }
    return recorded;
}

} // namespace foundation::render
