/*
 * Brackets passes with two GPU timestamps and turns their difference into milliseconds. After a
 * successful Init, a frame runs BeginFrame, then BeginPass and EndPass around each pass, then
 * Resolve, all recorded on an encoder; ReadResults maps the readback buffer on the CPU later. The
 * pass index ties the steps together: it picks the query pair, the stored name and the stored
 * time. Until Init succeeds, and again after Destroy, these frame calls do nothing.
 */
#include "Foundation/RenderGraph/Profiler.h"

#include "Foundation/Core/Text/Format.h"

#include <algorithm>
#include <cstring>

namespace foundation::rendergraph {

namespace {

constexpr core::StringView kMissingName = u8"???";

} // namespace

GraphProfiler::GraphProfiler(core::IAllocator& allocator)
    : m_passNames(allocator), m_passTimes(allocator), m_allocator(&allocator)
{
}

GraphProfiler::~GraphProfiler()
{
    Destroy();
}

int GraphProfiler::Init(rhi::Device& device, int capacity)
{
    // Stored before anything can fail, so that Destroy can still release the query set when the
    // buffer creation below fails.
    m_device = &device;
    m_capacity = capacity < 0 ? 0 : capacity;
    rhi::QuerySetDesc queryDesc;
    queryDesc.type = rhi::QueryType::Timestamp;
    queryDesc.count = uint32_t(2 * m_capacity);
    queryDesc.label = u8"RG_Profiler_Queries";
    if (device.CreateQuerySet(queryDesc, m_queries) != rhi::kStatusOk || !m_queries)
    {
        m_queries = nullptr;
        return 1;
    }
    rhi::BufferDesc bufferDesc;
    bufferDesc.size = uint64_t(m_capacity) * 16;
    bufferDesc.usage = rhi::BufferUsage::CopyDst;
    bufferDesc.memory = rhi::MemoryLocation::GpuToCpu;
    bufferDesc.label = u8"RG_Profiler_Readback";
    if (device.CreateBuffer(bufferDesc, m_readback) != rhi::kStatusOk || !m_readback)
    {
        m_readback = nullptr;
        return 1;
    }
    m_passTimes.Clear();
    m_passTimes.Resize(uint64_t(m_capacity), 0.0f);
    m_initialized = true;
    return 0;
}

void GraphProfiler::BeginFrame(rhi::CommandEncoder& encoder)
{
    if (!Active())
        return;
    // Resets the whole set, not just the pairs the frame will use, because the pass count is not
    // known here.
    encoder.ResetQuerySet(m_queries, 0, uint32_t(2 * m_capacity));
    m_passNames.Clear();
}

void GraphProfiler::BeginPass(rhi::CommandEncoder& encoder, int index, core::StringView name)
{
    if (!Active() || index < 0 || index >= m_capacity)
        return;
    // Indices may skip: with one name stored, index 3 adds three empty strings so that slot 3
    // exists. A skipped pass is then reported with an empty name, while kMissingName covers
    // indices past the end of the array.
    while (m_passNames.Size() < uint64_t(index) + 1)
        m_passNames.PushBack(core::String(*m_allocator));
    core::String& stored = m_passNames[uint64_t(index)];
    stored.Clear();
    stored.Append(name);
    encoder.WriteTimestamp(m_queries, uint32_t(2 * index));
}

void GraphProfiler::EndPass(rhi::CommandEncoder& encoder, int index)
{
    if (!Active() || index < 0 || index >= m_capacity)
        return;
    encoder.WriteTimestamp(m_queries, uint32_t(2 * index + 1));
}

void GraphProfiler::Resolve(rhi::CommandEncoder& encoder, int passCount)
{
    if (!Active() || passCount == 0)
        return;
    // With a capacity of 64, 100 passes resolve 128 queries, which is all the readback buffer has
    // room for.
    const int queries = std::min(2 * passCount, 2 * m_capacity);
    encoder.ResolveQuerySet(m_queries, 0, uint32_t(queries), m_readback, 0);
}

void GraphProfiler::ReadResults(int passCount, core::String& out)
{
    if (!Active() || passCount == 0)
        return;
    const auto* values = static_cast<const uint64_t*>(m_readback->Map());
    if (!values)
        return;
    const int n = std::min(passCount, m_capacity);
    struct Group
    {
        // Views a string in m_passNames or kMissingName, so m_passNames must not change while the
        // groups are in use.
        core::StringView name;
        float ms;
        uint32_t count;
    };
    core::Array<Group> groups(*m_allocator);
    out.Append(u8"=== GPU Pass Timing ===\n");
    float total = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        uint64_t begin = 0;
        uint64_t end = 0;
        std::memcpy(&begin, values + 2 * i, sizeof begin);
        std::memcpy(&end, values + 2 * i + 1, sizeof end);
        // An end below the begin counts as 0; the unsigned difference would wrap to a huge time.
        const uint64_t ticks = end >= begin ? end - begin : 0;
        // Ticks times nanoseconds per tick, over a million: 2500000 ticks at a period of 1.0 give
        // 2.5 ms.
        const float ms = float(ticks) * m_timestampPeriod / 1000000.0f;
        m_passTimes[uint64_t(i)] = ms;
        total += ms;
        const core::StringView name =
            uint64_t(i) < m_passNames.Size() ? m_passNames[uint64_t(i)].GetView() : kMissingName;
        core::FormatToV(out, u8"  {} ms  {}\n", ms, name);
        bool found = false;
        for (Group& group : groups)
            if (group.name == name)
            {
                group.ms += ms;
                ++group.count;
                found = true;
                break;
            }
        if (!found)
            groups.PushBack({name, ms, 1});
    }
    core::FormatToV(out, u8"  --------\n  {} ms  TOTAL\n", total);
    for (uint64_t i = 0; i < groups.Size(); ++i)
        for (uint64_t j = i + 1; j < groups.Size(); ++j)
            if (groups[j].ms > groups[i].ms)
                std::swap(groups[i], groups[j]);
    out.Append(u8"=== GPU by pass name (expensive first) ===\n");
    for (const Group& group : groups)
        core::FormatToV(out, u8"  {} ms  (x{})  {}\n", group.ms, group.count, group.name);
    m_readback->Unmap();
}

float GraphProfiler::GetPassTimeMs(int index) const noexcept
{
    if (index < 0 || uint64_t(index) >= m_passTimes.Size())
        return 0.0f;
    return m_passTimes[uint64_t(index)];
}

void GraphProfiler::Destroy()
{
    if (m_device)
    {
        m_device->DestroyBuffer(m_readback);
        m_device->DestroyQuerySet(m_queries);
    }
    // The stored pass times are kept, so GetPassTimeMs still answers after this.
    m_readback = nullptr;
    m_queries = nullptr;
    m_initialized = false;
}

} // namespace foundation::rendergraph
