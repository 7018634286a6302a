// GraphProfiler: the GPU time of each recorded pass of a render graph, from a pair of timestamp
// queries around the pass (pass i owns queries 2i and 2i + 1), resolved at the end of the frame
// into a readback buffer of consecutive u64 values, and on request a text report with per-pass
// times and a ranking by pass name.
//
// Made by RenderGraph::EnableGpuProfiling and driven by RenderGraph::Execute; owns its query set
// and readback buffer. The report reads whatever the buffer holds: ask for it once the GPU has
// finished the frame you want to see. Passes beyond the capacity are not timed. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::rendergraph {

class GraphProfiler
{
public:
    explicit GraphProfiler(core::IAllocator& allocator = core::DefaultAllocator());
    ~GraphProfiler();
    GraphProfiler(const GraphProfiler&) = delete;
    GraphProfiler& operator=(const GraphProfiler&) = delete;

    // Makes 2 x capacity timestamp queries and a readback buffer of capacity x 16 bytes. 0, or 1.
    int Init(rhi::Device& device, int capacity);
    // Nanoseconds per timestamp tick.
    void SetTimestampPeriod(float period) noexcept { m_timestampPeriod = period; }
    void BeginFrame(rhi::CommandEncoder& encoder);
    void BeginPass(rhi::CommandEncoder& encoder, int index, core::StringView name);
    void EndPass(rhi::CommandEncoder& encoder, int index);
    void Resolve(rhi::CommandEncoder& encoder, int passCount);
    // Appends the per-pass times, the total and the ranking by name; stores each pass's time.
    void ReadResults(int passCount, core::String& out);
    // 0 outside the stored times.
    float GetPassTimeMs(int index) const noexcept;
    void Destroy();

    bool IsInitialized() const noexcept { return m_initialized; }
    int Capacity() const noexcept { return m_capacity; }
    rhi::QuerySet* Queries() const noexcept { return m_queries; }
    rhi::Buffer* Readback() const noexcept { return m_readback; }
    const core::Array<core::String>& PassNames() const noexcept { return m_passNames; }

private:
    bool Active() const noexcept { return m_initialized && m_enabled; }

    bool m_enabled = true;
    rhi::Device* m_device = nullptr;
    rhi::QuerySet* m_queries = nullptr;
    rhi::Buffer* m_readback = nullptr;
    int m_capacity = 0;
    bool m_initialized = false;
    core::Array<core::String> m_passNames;
    core::Array<float> m_passTimes;
    float m_timestampPeriod = 1.0f;
    core::IAllocator* m_allocator;
};

} // namespace foundation::rendergraph
