// Shared pieces of the validating wrapper's tests: an RHI log sink that keeps every line with its
// level, a null-backend device that counts what reaches it, and an allocator that can be told to
// refuse its next allocation.
#pragma once

#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/RhiValidation/ValidatedDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace foundation::rhi::validation::testing_support {

// One reported line: true for an error, false for a warning.
using Line = std::pair<bool, std::string>;
inline Line E(std::string text) { return {true, std::move(text)}; }
inline Line W(std::string text) { return {false, std::move(text)}; }

inline bool KeepLine(void* context, bool isError, const char* text)
{
    static_cast<std::vector<Line>*>(context)->emplace_back(isError, text);
    return true;
}

// Installs the sink for its lifetime.
struct LogCapture
{
    LogCapture() { SetLogSink(KeepLine, &lines); }
    ~LogCapture() { SetLogSink(nullptr, nullptr); }
    std::vector<Line> Take() { return std::exchange(lines, {}); }
    std::vector<Line> lines;
};

class FailingAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        if (failNext)
        {
            failNext = false;
            return nullptr;
        }
        return core::DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override { core::DefaultAllocator().Free(ptr); }

    bool failNext = false;
};

// A buffer that owns nothing, for a stand-in argument that lives as long as the process (the null
// backend's buffer frees its memory through the default allocator, which may be gone by then).
class StandInBuffer final : public Buffer
{
public:
    void* Map() override { return nullptr; }
    void Unmap() override {}
};

class EntriesLayout final : public BindGroupLayout
{
public:
    Span<const BindGroupLayoutEntry> Entries() const override { return {entries.data(), entries.size()}; }
    std::vector<BindGroupLayoutEntry> entries;
};

class CountingQueue final : public null::NullQueue
{
public:
    CountingQueue() : NullQueue(QueueType::Graphics) {}
    int Submit(Span<CommandBuffer* const> commandBuffers) override
    {
        ++submits;
        return NullQueue::Submit(commandBuffers);
    }
    int Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue) override
    {
        ++submits;
        return NullQueue::Submit(commandBuffers, signalFence, signalValue);
    }
    int Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const>, Span<const uint64_t>,
               Fence* signalFence, uint64_t signalValue) override
    {
        ++submits;
        lastSignalFence = signalFence;
        return NullQueue::Submit(commandBuffers, signalFence, signalValue);
    }
    int submits = 0;
    Fence* lastSignalFence = nullptr;
};

// The null device with counters: `calls` rises on every creation that reaches it, `destroys` on
// every destroy of a buffer, fence or command pool; bind group layouts keep their entries; it has
// no transfer queue.
class CountingDevice final : public null::NullDevice
{
public:
    CountingDevice() : NullDevice(core::DefaultAllocator()) {}

    Queue* GetQueue(QueueType type, uint32_t) override
    {
        if (type == QueueType::Transfer)
            return nullptr;
        return type == QueueType::Graphics ? &graphics : &m_computeQueue;
    }
    int CreateBuffer(const BufferDesc& desc, Buffer*& out) override
    {
        ++calls;
        return NullDevice::CreateBuffer(desc, out);
    }
    int CreateTexture(const TextureDesc& desc, Texture*& out) override
    {
        ++calls;
        return NullDevice::CreateTexture(desc, out);
    }
    int CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out) override
    {
        ++calls;
        return NullDevice::CreateTextureView(texture, desc, out);
    }
    int CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule*& out) override
    {
        ++calls;
        return NullDevice::CreateShaderModule(desc, out);
    }
    int CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout*& out) override
    {
        auto* layout = m_allocator.New<EntriesLayout>();
        layout->entries.assign(desc.entries.begin(), desc.entries.end());
        out = layout;
        return kStatusOk;
    }
    int CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out) override
    {
        ++calls;
        return NullDevice::CreateBindGroup(desc, out);
    }
    int CreateQuerySet(const QuerySetDesc& desc, QuerySet*& out) override
    {
        ++calls;
        return NullDevice::CreateQuerySet(desc, out);
    }
    int CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain*& out) override
    {
        ++calls;
        return NullDevice::CreateSwapChain(surface, desc, out);
    }
    int CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline*& out) override
    {
        ++calls;
        return NullDevice::CreateMeshPipeline(desc, out);
    }
    void DestroyBuffer(Buffer*& buffer) override
    {
        ++destroys;
        NullDevice::DestroyBuffer(buffer);
    }
    void DestroyFence(Fence*& fence) override
    {
        ++destroys;
        NullDevice::DestroyFence(fence);
    }
    void DestroyCommandPool(CommandPool*& pool) override
    {
        ++destroys;
        NullDevice::DestroyCommandPool(pool);
    }

    CountingQueue graphics;
    int calls = 0;
    int destroys = 0;
};

// A validated device over a counting device, destroyed at the end of the test unless the test did.
class WrappedDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inner = core::DefaultAllocator().New<CountingDevice>();
        device = core::DefaultAllocator().New<ValidatedDevice>(inner, core::DefaultAllocator());
    }
    void TearDown() override
    {
        if (device)
            device->Destroy();
    }

    LogCapture log;
    CountingDevice* inner = nullptr;
    ValidatedDevice* device = nullptr;
};

} // namespace foundation::rhi::validation::testing_support
