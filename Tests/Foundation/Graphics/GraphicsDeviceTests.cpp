// Backend selection, device creation and its failure reports, and the device's own lifetime.
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/Graphics/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::graphics;

namespace {

// Collects log messages for as long as it lives. The sink is given this object's address, so the
// object must stay where it was built. The destructor removes the sink and does not restore an
// earlier one, so two captures must not overlap.
struct LogCapture
{
    std::vector<std::pair<bool, std::string>> lines;
    static bool Sink(void* context, bool isError, const char* text)
    {
        // The text is copied into a std::string, so it stays valid after the logging call returns.
        static_cast<LogCapture*>(context)->lines.emplace_back(isError, text);
        return true;
    }
    LogCapture() { rhi::SetLogSink(&Sink, this); }
    ~LogCapture() { rhi::SetLogSink(nullptr, nullptr); }
    // Keeps the error messages in the order they were logged and leaves out the others.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> errors;
        for (const auto& line : lines)
            if (line.first)
                errors.push_back(line.second);
        return errors;
    }
};

TEST(BackendSelectionTest, FirstExactSwitchWinsElseTheFallback)
{
    struct Case
    {
        std::vector<const char*> args; // after the executable's name
        BackendType fallback;
        BackendType expected;
    };
    using B = BackendType;
    // The order of the arguments decides, not the order in which backends are checked:
    // "--null-gpu" before "--vk" gives Null, and "--wgpu" before "--null-gpu" gives WebGpu.
    // Unknown arguments and their values are passed over.
    const Case cases[] = {
        {{}, B::Vulkan, B::Vulkan},
        {{}, B::Null, B::Null},
        {{"--null-gpu", "--vk"}, B::Vulkan, B::Null},
        {{"--vk"}, B::Null, B::Vulkan},
        {{"--vulkan"}, B::Null, B::Vulkan},
        {{"--webgpu"}, B::Vulkan, B::WebGpu},
        {{"--wgpu"}, B::Vulkan, B::WebGpu},
        {{"--dx12"}, B::Vulkan, B::D3D12},
        {{"--d3d12"}, B::Vulkan, B::D3D12},
        {{"--level", "x", "--wgpu", "--null-gpu"}, B::Vulkan, B::WebGpu},
        {{"--vkx", "--null-gpux", "-vk", "--VK", "vk", "--null"}, B::WebGpu, B::WebGpu}, // only whole matches
        {{"--gpu-validation"}, B::Null, B::Null},
    };
    for (const Case& c : cases)
    {
        // The list imitates main's argv with the executable's name at index 0. There is no closing
        // null pointer, so the count passed along is the only limit.
        std::vector<char*> argv{const_cast<char*>("player")};
        for (const char* arg : c.args)
            argv.push_back(const_cast<char*>(arg));
        EXPECT_EQ(SelectBackendFromArguments(static_cast<int>(argv.size()), argv.data(), c.fallback), c.expected)
            << (c.args.empty() ? "(none)" : c.args[0]);
    }
    // The executable's name alone is never read as a switch.
    char* only[] = {const_cast<char*>("--null-gpu")};
    EXPECT_EQ(SelectBackendFromArguments(1, only, B::Vulkan), B::Vulkan);
}

TEST(GraphicsDeviceTest, NullDeviceHasOneGraphicsQueueAndRotatesFrameSlots)
{
    // A request for 0 frames is raised to 1, which also keeps the modulo below from dividing by
    // zero.
    for (uint32_t requested : {0u, 1u, 2u, 3u})
    {
        auto created = CreateNullGraphicsDevice(requested);
        ASSERT_TRUE(created.HasValue());
        GraphicsDevice& device = *created.Value();
        ASSERT_NE(device.Raw(), nullptr);
        EXPECT_EQ(device.Raw()->api, rhi::GraphicsApi::Null);
        EXPECT_EQ(device.GfxQueue(), device.Raw()->GetQueue(rhi::QueueType::Graphics, 0));
        const uint32_t frames = requested ? requested : 1;
        EXPECT_EQ(device.FramesInFlight(), frames);
        EXPECT_EQ(device.CurrentFrame(), 0u);
        // Seven steps wrap even the longest cycle twice: with 3 frames the slots run 1, 2, 0, 1,
        // 2, 0, 1. With a single frame the slot stays 0.
        for (uint32_t step = 1; step <= 7; ++step)
        {
            device.AdvanceFrame();
            EXPECT_EQ(device.CurrentFrame(), step % frames);
        }
    }
}

TEST(GraphicsDeviceTest, CreateGraphicsDeviceByBackend)
{
    struct Case
    {
        BackendType backend;
        bool validation;
        bool succeeds;
        std::vector<std::string> errors;
    };
    // D3D12 must fail without logging an error, whereas a value outside the enumeration produces
    // no backend and so ends in FromBackend's null-backend message.
    const Case cases[] = {
        {BackendType::Null, false, true, {}},
        {BackendType::Null, true, true, {}},
        {BackendType::D3D12, false, false, {}},
        {BackendType::D3D12, true, false, {}},
        {BackendType::Vulkan, false, true, {}},
        // The library beside this program (the build links it there), as beside the player.
        {BackendType::WebGpu, false, true, {}},
        {BackendType::WebGpu, true, true, {}},
        {static_cast<BackendType>(9), false, false, {"GraphicsDevice::FromBackend: null backend (creation failed)"}},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        GraphicsDeviceDesc desc;
        desc.backend = c.backend;
        desc.validation = c.validation;
        auto result = CreateGraphicsDevice(desc);
        EXPECT_EQ(result.HasValue(), c.succeeds) << static_cast<int>(c.backend);
        if (result.HasValue())
        {
            // The description's frame count is left untouched, so 2 is the default.
            EXPECT_EQ(result.Value()->FramesInFlight(), 2u);
            if (c.backend == BackendType::WebGpu)
            {
                EXPECT_EQ(result.Value()->Raw()->api, rhi::GraphicsApi::WebGpu);
            }
            // The device is destroyed while the capture is still installed, so messages from its
            // teardown are part of the checks below.
            result.Value().Reset();
        }
        else
            EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
        EXPECT_EQ(log.Errors(), c.errors) << static_cast<int>(c.backend);
        // Teardown included: the wrapper reports no live object and no device says it was lost.
        for (const auto& line : log.lines)
        {
            // Searching backwards from position 0 can match only at the start of the text, so this
            // asks whether the line begins with the prefix. The next check looks anywhere in the
            // line.
            EXPECT_EQ(line.second.rfind("[Validation]", 0), std::string::npos) << line.second;
            EXPECT_EQ(line.second.find("device LOST"), std::string::npos) << line.second;
        }
    }
}

TEST(GraphicsDeviceTest, FromBackendReportsEachFailureAndReleasesWhatItTookOver)
{
    struct Case
    {
        const char* what;
        bool noAdapters;
        bool failCreate;
        bool noQueue;
        const char* error;
        std::vector<std::string> events;
    };
    // The events list what was released. FromBackend takes over the backend even when it fails, so
    // "backend" appears in each row. Only the last row gets as far as having a device, which must
    // go before the backend.
    const Case cases[] = {
        {"no adapters", true, false, false, "GraphicsDevice::FromBackend: no adapters enumerated", {"backend"}},
        {"device fails", false, true, false, "GraphicsDevice::FromBackend: CreateDevice failed", {"backend"}},
        {"no queue", false, false, true, "GraphicsDevice::FromBackend: no graphics queue", {"device", "backend"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // The script is declared before the result, as the scripted objects record their release
        // in it.
        test::Script script;
        script.noGraphicsQueue = c.noQueue;
        test::ScriptedBackend* backend = test::NewScriptedBackend(script);
        // The switches must be set before FromBackend, because a failing call releases the backend
        // and this pointer with it.
        backend->noAdapters = c.noAdapters;
        backend->adapter.failCreate = c.failCreate;
        auto result = GraphicsDevice::FromBackend(backend, 2, rhi::AdapterInfo::Features{});
        ASSERT_FALSE(result.HasValue());
        EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
        EXPECT_EQ(log.Errors(), std::vector<std::string>{c.error});
        EXPECT_EQ(script.events, c.events);
    }
    LogCapture log;
    // With no backend there is nothing to release, just the error to report.
    EXPECT_FALSE(GraphicsDevice::FromBackend(nullptr, 2, {}).HasValue());
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"GraphicsDevice::FromBackend: null backend (creation failed)"});
}

TEST(GraphicsDeviceTest, FromBackendRequestsOneGraphicsQueueAndTheFeaturesAndTearsDownInOrder)
{
    test::Script script;
    test::ScriptedBackend* backend = test::NewScriptedBackend(script);
    rhi::AdapterInfo::Features features;
    features.bindless = true;
    // Both features are set so that the request seen by the adapter can be told from a default
    // one.
    features.maxBindGroups = 8;
    {
        // The inner scope destroys the device before the events are read. It also bounds the use
        // of the backend pointer, which the device releases on its way out.
        auto result = GraphicsDevice::FromBackend(backend, 0, features);
        ASSERT_TRUE(result.HasValue());
        EXPECT_EQ(result.Value()->FramesInFlight(), 1u);
        EXPECT_EQ(result.Value()->GfxQueue(), &script.queue);
        const rhi::DeviceDesc& requested = backend->adapter.requested;
        EXPECT_TRUE(requested.requestedFeatures.bindless);
        EXPECT_EQ(requested.requestedFeatures.maxBindGroups, 8u);
        EXPECT_EQ(requested.graphicsQueueCount, 1u);
        EXPECT_EQ(requested.computeQueueCount, 0u);
        EXPECT_EQ(requested.transferQueueCount, 0u);
    }
    // The device is idle before it is destroyed, and the backend goes last because the device came
    // from it.
    EXPECT_EQ(script.events, (std::vector<std::string>{"waitidle", "device", "backend"}));
}

} // namespace
