// Test doubles for the graphics layer: a shell window whose size and state the test sets, and a
// backend/device pair on top of the null device whose failures, fence signalling, swap-chain
// answers and destruction order the test scripts and reads back.
#pragma once

#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Shell/Shell.h"

#include <map>
#include <string>
#include <vector>

namespace test {

using namespace foundation::rhi;

using namespace foundation;

// Lets graphics code run without a GPU or a real window, with the test steering each outcome. A
// test fills in a Script and builds a ScriptedBackend over it; the backend lists one adapter, the
// adapter creates a ScriptedDevice, and backend, adapter and device refer to that same Script. The
// device leaves pointers to the pools, fences and swap chain it makes in the Script, where the
// test reads what they recorded. Destruction calls append names to Script::events, so teardown
// order can be compared as a list of strings. The Script must outlive the backend and each device
// made from it.
class FakeWindow final : public shell::IWindow
{
public:
    uint32_t Id() const override { return 1; }
    uint32_t Width() const override { return width; }
    uint32_t Height() const override { return height; }
    int32_t X() const override { return 0; }
    int32_t Y() const override { return 0; }
    void SetPosition(int32_t, int32_t) override {}
    void SetSize(uint32_t w, uint32_t h) override
    {
        width = w;
        height = h;
    }
    float ContentScale() const override { return 1.0f; }
    shell::NativeWindowHandle Native() const override { return native; }
    bool IsOpen() const override { return true; }
    bool IsMinimized() const override { return minimized; }
    void Close() override {}
    void StartTextInput() override {}
    void StopTextInput() override {}
    bool IsTextInputActive() const override { return false; }

    uint32_t width = 640;
    uint32_t height = 480;
    bool minimized = false;
    shell::NativeWindowHandle native;
};

using Events = std::vector<std::string>;

// A fence that reaches a value only when a submission signals it (signalOnSubmit) and answers waits
// without blocking; every wait is recorded as {value, timeout}.
class ScriptedFence final : public rhi::Fence
{
public:
    uint64_t CompletedValue() override { return value; }
    // Answers from the current value whatever the timeout, so an unsignalled fence gives false at
    // once: with value 2, a wait for 3 fails and a wait for 2 succeeds.
    bool Wait(uint64_t target, uint64_t timeout) override
    {
        waits.push_back({target, timeout});
        if (loseOnWait)
            *loseOnWait = true;
        return value >= target;
    }
    uint64_t value = 0;
    std::vector<std::pair<uint64_t, uint64_t>> waits;
    // Not owned. Pointing it at Script::lost makes the device report itself lost from the first
    // wait on.
    bool* loseOnWait = nullptr; // set to true by every wait
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Here args is a parenthesised argument list, so "Capture args" expands to a call, and overload
// resolution picks which Capture sees the arguments.
#define TEST_RECORD(name, params, args) \
    void name params override           \
    {                                   \
        calls.push_back(#name);         \
        Capture args;                   \
    }

// Records the names of the commands it is given; Barrier and BeginRenderPass keep their records.
class RecordingEncoder final : public rhi::CommandEncoder
{
public:
    rhi::RenderPassEncoder* BeginRenderPass(const rhi::RenderPassDesc& desc) override
    {
        calls.push_back("BeginRenderPass");
        passes.push_back(desc);
        return &pass;
    }
    rhi::ComputePassEncoder* BeginComputePass(core::StringView) override { return nullptr; }
    rhi::RenderBundleEncoder* CreateRenderBundleEncoder(const rhi::RenderBundleDesc&) override { return nullptr; }
    // The list macro applies TEST_RECORD to its commands, giving each an override that logs its
    // name and passes its arguments to Capture.
    RHI_COMMAND_ENCODER_RECORDING(TEST_RECORD)
    rhi::CommandBuffer* Finish() override
    {
        calls.push_back("Finish");
        // "Finish" is already in calls by now, so a failed finish is recorded like a successful
        // one.
        return finishNull ? nullptr : &commands;
    }

    // Swallows the arguments of commands that keep no record. For a lone BarrierGroup the
    // non-template overload below matches equally well and is therefore preferred.
    template <typename... T>
    void Capture(const T&...)
    {
    }
    // Texture barriers are copied into one flat list without group boundaries: a group of two
    // followed by a group of one leaves three entries. The group's other contents are not kept.
    void Capture(const rhi::BarrierGroup& group)
    {
        barriers.insert(barriers.end(), group.textures.begin(), group.textures.end());
    }

    std::vector<std::string> calls;
    std::vector<rhi::TextureBarrier> barriers;
    std::vector<rhi::RenderPassDesc> passes;
    rhi::null::NullRenderPassEncoder pass;
    rhi::null::NullCommandBuffer commands;
    bool finishNull = false;
};
#undef TEST_RECORD
#pragma GCC diagnostic pop

class RecordingPool final : public rhi::CommandPool
{
public:
    // Hands out the same member encoder each time, so its calls and barriers pile up over
    // successive frames. The counter goes up on failure too, which makes it a count of attempts.
    int CreateEncoder(rhi::CommandEncoder*& out) override
    {
        ++encodersCreated;
        out = failEncoder ? nullptr : &encoder;
        return failEncoder ? rhi::kStatusBackendFailure : rhi::kStatusOk;
    }
    // The encoder is part of the pool, so nothing is freed; the caller's pointer is only cleared.
    void DestroyEncoder(rhi::CommandEncoder*& given) override
    {
        ++encodersDestroyed;
        given = nullptr;
    }
    // Only counts. The encoder's records survive a reset, and a test that wants one frame's
    // commands has to clear them itself.
    int Reset() override
    {
        ++resets;
        return rhi::kStatusOk;
    }
    rhi::RenderBundleEncoder* CreateRenderBundleEncoder(const rhi::RenderBundleDesc&) override { return nullptr; }

    RecordingEncoder encoder;
    int encodersCreated = 0;
    int encodersDestroyed = 0;
    int resets = 0;
    bool failEncoder = false;
};

class ScriptedSwapChain final : public rhi::SwapChain
{
public:
    explicit ScriptedSwapChain(const rhi::SwapChainDesc& d) : desc(d) {}
    rhi::TextureFormat Format() const override { return desc.format; }
    uint32_t Width() const override { return desc.width; }
    uint32_t Height() const override { return desc.height; }
    uint32_t BufferCount() const override { return desc.bufferCount; }
    uint32_t CurrentImageIndex() const override { return 0; }
    // Counts down scripted failures: with acquireFailures at 2, two calls return 1 and the third
    // succeeds, while acquires ends at 3.
    int AcquireNextImage() override
    {
        ++acquires;
        if (acquireFailures > 0)
        {
            --acquireFailures;
            return 1;
        }
        return rhi::kStatusOk;
    }
    rhi::Texture* CurrentTexture() override { return &texture; }
    rhi::TextureView* CurrentTextureView() override { return &view; }
    int Present(rhi::Queue*) override
    {
        ++presents;
        if (presentFailures > 0)
        {
            --presentFailures;
            return 1;
        }
        return rhi::kStatusOk;
    }
    // Updates desc, so Width and Height report the new size at once. Script::swapChainDesc keeps
    // the size asked for at creation.
    int Resize(uint32_t w, uint32_t h) override
    {
        resizes.push_back({w, h});
        desc.width = w;
        desc.height = h;
        return rhi::kStatusOk;
    }

    rhi::SwapChainDesc desc;
    rhi::null::NullTexture texture;
    rhi::null::NullTextureView view;
    int acquires = 0;
    int presents = 0;
    int acquireFailures = 0;
    int presentFailures = 0;
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
};

class ScriptedQueue final : public rhi::Queue
{
public:
    int Submit(rhi::Span<rhi::CommandBuffer* const>) override { return submitStatus; }
    // The value is recorded before the outcome is decided, so rejected submissions appear in
    // submitted as well. The fence moves only when the submission succeeds and signalOnSubmit is
    // set.
    int Submit(rhi::Span<rhi::CommandBuffer* const>, rhi::Fence* fence, uint64_t value) override
    {
        submitted.push_back(value);
        // The cast needs a ScriptedFence, which is what ScriptedDevice::CreateFence hands out.
        if (submitStatus == rhi::kStatusOk && fence && signalOnSubmit)
            static_cast<ScriptedFence*>(fence)->value = value;
        return submitStatus;
    }
    // The fences to wait for and their values are ignored; only the signalling half is played
    // through.
    int Submit(rhi::Span<rhi::CommandBuffer* const> buffers, rhi::Span<rhi::Fence* const>,
               rhi::Span<const uint64_t>, rhi::Fence* fence, uint64_t value) override
    {
        return Submit(buffers, fence, value);
    }
    void WaitIdle() override {}
    int CreateTransferBatch(rhi::TransferBatch*& out) override
    {
        out = nullptr;
        return rhi::kStatusNotSupported;
    }
    void DestroyTransferBatch(rhi::TransferBatch*&) override {}
    float TimestampPeriod() const override { return 1.0f; }

    int submitStatus = rhi::kStatusOk;
    bool signalOnSubmit = true;
    std::vector<uint64_t> submitted;
};

// What the scripted device does; shared with the test, which keeps it alive.
struct Script
{
    Events events;
    // Indices start at 0, so -1 matches no creation and nothing fails.
    int failPoolAt = -1;  // the n-th CreateCommandPool (from 0) fails
    int failFenceAt = -1; // the n-th CreateFence (from 0) fails
    bool failSwapChain = false;
    bool noGraphicsQueue = false;
    bool lost = false;
    int waitIdles = 0;
    // Lives here rather than in the device, so submitted can still be read after the device is
    // destroyed.
    ScriptedQueue queue;
    // Not owned, and entries stay after destruction, when they must no longer be dereferenced. A
    // failed fence is not added: with failFenceAt at 1, fences[1] is the one named "fence2".
    std::vector<ScriptedFence*> fences;
    // Unlike fences, this includes the pool whose creation was reported as failed, so positions
    // match the numbers in the pool names.
    std::vector<RecordingPool*> pools;
    ScriptedSwapChain* swapChain = nullptr;
    rhi::SwapChainDesc swapChainDesc;
    // The all-ones start value means no fence has been requested yet, since 0 is a plausible
    // initial value.
    uint64_t firstFenceValue = ~uint64_t(0);
};

class ScriptedDevice final : public rhi::null::NullDevice
{
public:
    explicit ScriptedDevice(Script& script) : NullDevice(core::DefaultAllocator()), m_script(script) {}

    // The index is ignored for graphics: each request yields the one scripted queue. Other queue
    // types go to the null device.
    rhi::Queue* GetQueue(rhi::QueueType type, uint32_t index) override
    {
        if (type == rhi::QueueType::Graphics && m_script.noGraphicsQueue)
            return nullptr;
        return type == rhi::QueueType::Graphics ? &m_script.queue : NullDevice::GetQueue(type, index);
    }
    int CreateCommandPool(rhi::QueueType, rhi::CommandPool*& out) override
    {
        int index = m_pools++;
        auto* pool = m_allocator.New<RecordingPool>();
        m_names[pool] = "pool" + std::to_string(index);
        m_script.pools.push_back(pool);
        out = pool;
        // A failing pool still hands back its object: the caller must destroy it too.
        return index == m_script.failPoolAt ? rhi::kStatusBackendFailure : rhi::kStatusOk;
    }
    int CreateFence(uint64_t initialValue, rhi::Fence*& out) override
    {
        int index = m_fences++;
        // Stored before the failure check, so it is known even when the first fence is made to
        // fail.
        if (index == 0)
            m_script.firstFenceValue = initialValue;
        if (index == m_script.failFenceAt)
        {
            out = nullptr;
            return rhi::kStatusBackendFailure;
        }
        auto* fence = m_allocator.New<ScriptedFence>();
        fence->value = initialValue;
        m_names[fence] = "fence" + std::to_string(index);
        m_script.fences.push_back(fence);
        out = fence;
        return rhi::kStatusOk;
    }
    int CreateSwapChain(rhi::Surface*, const rhi::SwapChainDesc& desc, rhi::SwapChain*& out) override
    {
        m_script.swapChainDesc = desc;
        if (m_script.failSwapChain)
        {
            out = nullptr;
            return rhi::kStatusBackendFailure;
        }
        m_script.swapChain = m_allocator.New<ScriptedSwapChain>(desc);
        out = m_script.swapChain;
        return rhi::kStatusOk;
    }
    // The name is logged before the base call, which takes the pointer by reference and ends the
    // object's life.
    void DestroyCommandPool(rhi::CommandPool*& pool) override { Log(pool), NullDevice::DestroyCommandPool(pool); }
    void DestroyFence(rhi::Fence*& fence) override { Log(fence), NullDevice::DestroyFence(fence); }
    void DestroySwapChain(rhi::SwapChain*& swapChain) override
    {
        if (swapChain)
            m_script.events.push_back("swapchain");
        NullDevice::DestroySwapChain(swapChain);
    }
    void DestroySurface(rhi::Surface*& surface) override
    {
        if (surface)
            m_script.events.push_back("surface");
        NullDevice::DestroySurface(surface);
    }
    bool IsLost() override { return m_script.lost; }
    // Recorded as an event so that a test can check that the wait comes before the first
    // destruction.
    void WaitIdle() override
    {
        ++m_script.waitIdles;
        m_script.events.push_back("waitidle");
    }
    // Logged first, while this object is certainly still alive.
    void Destroy() override
    {
        m_script.events.push_back("device");
        NullDevice::Destroy();
    }

private:
    // Looks the name up by address, which works because each object's interface base shares its
    // address. A null pointer leaves no event. If an address is reused, creation has already
    // overwritten the old name.
    void Log(void* object)
    {
        if (object)
            m_script.events.push_back(m_names[object]);
    }
    Script& m_script;
    int m_pools = 0;
    int m_fences = 0;
    std::map<void*, std::string> m_names;
};

class ScriptedAdapter final : public rhi::Adapter
{
public:
    explicit ScriptedAdapter(Script& script) : m_script(script) {}
    void GetInfo(rhi::AdapterInfo& info) override { info.type = rhi::AdapterType::Cpu; }
    int CreateDevice(const rhi::DeviceDesc& desc, rhi::Device*& out) override
    {
        // Kept before the failure check, so a test can inspect the request even when creation
        // fails.
        requested = desc;
        if (failCreate)
        {
            out = nullptr;
            return rhi::kStatusBackendFailure;
        }
        // Each device made here shares the one Script, and so its queue and event list too.
        out = core::DefaultAllocator().New<ScriptedDevice>(m_script);
        return rhi::kStatusOk;
    }
    bool failCreate = false;
    rhi::DeviceDesc requested;

private:
    Script& m_script;
};

class ScriptedBackend final : public rhi::Backend
{
public:
    explicit ScriptedBackend(Script& script) : adapter(script), m_script(script) { initialized = true; }
    rhi::Span<rhi::Adapter*> EnumerateAdapters() override
    {
        return noAdapters ? rhi::Span<rhi::Adapter*>() : rhi::Span<rhi::Adapter*>(m_list, 1);
    }
    // The handles and platform are stored before the scripted failure, so they can be checked on
    // both paths.
    int CreateSurface(void* windowHandle, void* displayHandle, rhi::Surface*& out,
                      rhi::SurfacePlatform platform) override
    {
        seenWindow = windowHandle;
        seenDisplay = displayHandle;
        seenPlatform = platform;
        if (failSurface)
        {
            out = nullptr;
            return rhi::kStatusBackendFailure;
        }
        out = core::DefaultAllocator().New<rhi::null::NullSurface>();
        return rhi::kStatusOk;
    }
    // Deletes the object itself, so the backend must come from DefaultAllocator, as
    // NewScriptedBackend provides, and must not be touched afterwards.
    void Destroy() override
    {
        m_script.events.push_back("backend");
        core::DefaultAllocator().Delete(this);
    }
    using Backend::CreateSurface;

    ScriptedAdapter adapter;
    bool noAdapters = false;
    bool failSurface = false;
    void* seenWindow = nullptr;
    void* seenDisplay = nullptr;
    rhi::SurfacePlatform seenPlatform = rhi::SurfacePlatform::Unknown;

private:
    Script& m_script;
    // Holds the address of this object's own adapter, so a backend must not be copied. The span
    // from EnumerateAdapters is valid only while the backend lives.
    rhi::Adapter* m_list[1] = {&adapter};
};

// The caller releases the result through Destroy, not delete.
inline ScriptedBackend* NewScriptedBackend(Script& script)
{
    return core::DefaultAllocator().New<ScriptedBackend>(script);
}

} // namespace test
