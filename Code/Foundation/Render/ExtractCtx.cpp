/*
 * Collects a frame's render records in memory that is reused from frame to frame. Jobs allocate
 * records from their slot's arena and list them in its item list; MergeInto then appends those
 * lists to the scene, which holds plain pointers. The records stay where they were allocated, so
 * rewinding an arena ends the life of what a scene lists from it. The order is BeginFrame,
 * ResetItems before each scene, extraction, then MergeInto once the jobs are done.
 */
#include "Foundation/Render/ExtractCtx.h"

#include "Foundation/Core/Base/Assert.h"

#include <cstdint>

namespace foundation::render {

namespace {

constexpr uint64_t kChunkAlignment = 16;

} // namespace

FrameArena::FrameArena(core::IAllocator& allocator, uint64_t chunkSize) noexcept
    : m_allocator(&allocator), m_chunkSize(chunkSize)
{
}

FrameArena::~FrameArena()
{
    // Only the memory is given back; destructors of objects made with New are not run.
    for (const Chunk& chunk : m_chunks)
        m_allocator->Free(chunk.data);
}

bool FrameArena::AddChunk(uint64_t size)
{
    void* block = m_allocator->Allocate(size, kChunkAlignment);
    if (!block)
        return false;
    m_chunks.PushBack(Chunk{static_cast<uint8_t*>(block), size});
    return true;
}

void* FrameArena::Allocate(uint64_t size, uint64_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    // A new chunk is only 16-byte aligned, so a larger alignment could never fit and would keep
    // adding chunks; a size that overflows with its padding could not be placed either.
    if (alignment > kChunkAlignment || (alignment & (alignment - 1)) != 0 || size > UINT64_MAX - alignment)
        return nullptr;
    const uint64_t entryCurrent = m_current;
    const uint64_t entryOffset = m_offset;
    // At most one chunk is added per call: it is at least as large as the request and 16-byte
    // aligned, so the second walk, which starts at it, succeeds.
    for (;;)
    {
        while (m_current < m_chunks.Size())
        {
            const Chunk& chunk = m_chunks[m_current];
            const uintptr_t start = reinterpret_cast<uintptr_t>(chunk.data);
            // In a chunk starting on a 16-byte boundary, offset 20 with alignment 16 places the
            // record at 32, and 40 bytes then move the offset to 72.
            const uint64_t aligned = ((start + m_offset + alignment - 1) & ~(uintptr_t(alignment) - 1)) - start;
            // The first test guards the subtraction: a 60-byte chunk filled to 58 aligns to 64,
            // and 60 - 64 would wrap to a huge value.
            if (aligned <= chunk.size && size <= chunk.size - aligned)
            {
                m_offset = aligned + size;
                return chunk.data + aligned;
            }
            // The rest of this chunk goes unused until Reset. Chunks kept from earlier frames are
            // tried before a new one is added.
            ++m_current;
            m_offset = 0;
        }
        // A refused request leaves the arena where it was, so the space left in the current chunk
        // still serves the next, smaller request.
        if (!AddChunk(size > m_chunkSize ? size : m_chunkSize))
        {
            m_current = entryCurrent;
            m_offset = entryOffset;
            return nullptr;
        }
    }
}

void FrameArena::Reset() noexcept
{
    m_current = 0;
    m_offset = 0;
}

ExtractedScene::ExtractedScene(core::IAllocator& allocator) noexcept
    : m_arena(allocator), m_items(allocator), m_lights(allocator), m_localShadowCasters(allocator)
{
}

void ExtractedScene::AddExternal(RenderData* data)
{
    if (data)
        m_items.PushBack(data);
}

void ExtractedScene::AddExternal(core::Span<RenderData* const> records)
{
    m_items.Reserve(m_items.Size() + records.Size());
    for (RenderData* data : records)
        if (data)
            m_items.PushBack(data);
}

void ExtractedScene::SetViewOrigin(core::Float3 origin) noexcept
{
    m_viewOrigin = origin;
    // The flag tells an origin at zero from one that was never set.
    m_hasViewOrigin = 1;
}

void ExtractedScene::SetTime(float seconds, float prevSeconds) noexcept
{
    m_timeSeconds = seconds;
    m_prevTimeSeconds = prevSeconds;
    m_hasTime = 1;
}

void ExtractedScene::Reset() noexcept
{
    m_items.Clear();
    m_lights.Clear();
    m_localShadowCasters.Clear();
    m_decals.Clear();
    m_reflectionProbes.Clear();
    m_arena.Reset();
    // This value repeats the member initialiser in the class, so the two must change together.
    m_ambient = core::Float3{0.03f, 0.03f, 0.03f};
    m_sky = SkySnapshot{};
    m_directionalShadow = DirectionalShadow{};
    m_shadowSettings = SceneShadowSettings{};
    m_viewOrigin = core::Float3{};
    m_hasViewOrigin = 0;
    m_timeSeconds = 0.0f;
    m_prevTimeSeconds = 0.0f;
    m_hasTime = 0;
    m_sceneSerial = 0;
}

RenderContext::RenderContext(core::IAllocator& allocator) noexcept
    : m_allocator(&allocator), m_slots(allocator), m_spareArena(allocator), m_spareItems(allocator)
{
}

RenderContext::~RenderContext()
{
    for (Slot* slot : m_slots)
        m_allocator->Delete(slot);
}

void RenderContext::BeginFrame(uint32_t slots)
{
    const uint32_t wanted = slots == 0 ? 1 : slots;
    while (m_slots.Size() < wanted)
    {
        Slot* slot = m_allocator->New<Slot>(*m_allocator);
        if (!slot)
            break;
        m_slots.PushBack(slot);
    }
    // If a slot could not be created, fewer are active: 8 wanted and 5 made gives 5, so callers
    // must go by SlotCount(). Extra slots from a larger frame are kept but skipped.
    m_slotCount = static_cast<uint32_t>(m_slots.Size() < wanted ? m_slots.Size() : wanted);
    for (uint32_t i = 0; i < m_slotCount; ++i)
    {
        m_slots[i]->arena.Reset();
        m_slots[i]->items.Clear();
    }
}

void RenderContext::ResetItems() noexcept
{
    // The arenas are left alone because a scene merged earlier in the frame may still point into
    // them.
    for (uint32_t i = 0; i < m_slotCount; ++i)
        m_slots[i]->items.Clear();
}

FrameArena& RenderContext::Arena(uint32_t slot) noexcept
{
    CORE_ASSERT(slot < m_slots.Size());
    return slot < m_slots.Size() ? m_slots[slot]->arena : m_spareArena;
}

core::Array<RenderData*>& RenderContext::Items(uint32_t slot) noexcept
{
    CORE_ASSERT(slot < m_slots.Size());
    // MergeInto does not visit the spare list, so records put there do not reach a scene.
    return slot < m_slots.Size() ? m_slots[slot]->items : m_spareItems;
}

void RenderContext::MergeInto(ExtractedScene& scene) const
{
    for (uint32_t i = 0; i < m_slotCount; ++i)
    {
        const core::Array<RenderData*>& items = m_slots[i]->items;
        // Only pointers are copied, so the scene must be finished with before the next BeginFrame
        // resets the arenas.
        scene.AddExternal(core::Span<RenderData* const>(items.Data(), items.Size()));
    }
}

} // namespace foundation::render
