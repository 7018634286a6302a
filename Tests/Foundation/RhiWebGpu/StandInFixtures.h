// The WebGPU backend tests' fixtures: the captured log, and the stand-in library held open by the
// test so its controls can be set before the backend loads it, with a device made on it.
#pragma once

#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/Backend.h"
#include "Foundation/RhiWebGpu/BackendImpl.h"
#include "Foundation/RhiWebGpu/Device.h"
#include "StandIns/StandInControl.h"

#include "TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

// Not in an anonymous namespace: the suite's sources are compiled in several batches, and
// GoogleTest needs one fixture class per test suite name across them.
namespace foundation::rhi::webgpu {

struct Captured
{
    std::vector<std::string> errors;
    std::vector<std::string> infos;
};
inline Captured g_log;

inline bool Capture(void*, bool isError, const char* text)
{
    (isError ? g_log.errors : g_log.infos).emplace_back(text);
    return true;
}

class WebGpuBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_log = Captured{};
        SetLogSink(&Capture, nullptr);
        unsetenv("ENV_WEBGPU_ADAPTER");
    }
    void TearDown() override { SetLogSink(nullptr, nullptr); }

    bool LoggedError(const std::string& text) const
    {
        for (const std::string& line : g_log.errors)
        {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

inline core::StringView View(const char* text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
}

// The stand-in's logged calls of one name, in order.
inline std::vector<StandInControl::Call> CallsNamed(const StandInControl& control, const char* name)
{
    std::vector<StandInControl::Call> found;
    for (int i = 0; i < control.callCount && i < StandInControl::kCallsKept; ++i)
    {
        if (std::strcmp(control.calls[i].name, name) == 0)
            found.push_back(control.calls[i]);
    }
    return found;
}

// The first `size` bytes of a read-back buffer, mapped and unmapped again (empty when it does not map).
inline std::vector<uint8_t> MappedBytes(Buffer* buffer, uint64_t size)
{
    const void* mapped = buffer->Map();
    EXPECT_NE(mapped, nullptr);
    if (mapped == nullptr)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::memcpy(bytes.data(), mapped, bytes.size());
    buffer->Unmap();
    return bytes;
}

// The stand-in, held open by the test so its controls can be set before the backend loads it.
class StandInBackend : public WebGpuBackendTest
{
protected:
    void SetUp() override
    {
        WebGpuBackendTest::SetUp();
        handle = ::dlopen(STANDIN_WHOLE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr);
        control = static_cast<StandInControl*>(::dlsym(handle, "standin_control"));
        ASSERT_NE(control, nullptr);
        *control = StandInControl{};
    }
    void TearDown() override
    {
        if (handle != nullptr)
            ::dlclose(handle);
        WebGpuBackendTest::TearDown();
    }
    void* handle = nullptr;
    StandInControl* control = nullptr;
    CountingAllocator allocator;
};

// The device layer on the stand-in: what the library reports arrives as flags and lines.
class StandInDevice : public StandInBackend
{
protected:
    void SetUp() override
    {
        StandInBackend::SetUp();
        unsetenv("ENV_WEBGPU_WGSL");
        ASSERT_EQ(CreateBackend(WebGpuBackendDesc{View(STANDIN_WHOLE)}, backend, allocator), kStatusOk);
    }
    void TearDown() override
    {
        if (device != nullptr)
            device->Destroy();
        if (backend != nullptr)
            backend->Destroy();
        EXPECT_EQ(allocator.live, 0u);
        unsetenv("ENV_WEBGPU_WGSL");
        StandInBackend::TearDown();
    }
    int Create() { return backend->EnumerateAdapters()[0]->CreateDevice(DeviceDesc{}, device); }
    WebGpuDevice* Own() { return static_cast<WebGpuDevice*>(device); }

    Backend* backend = nullptr;
    Device* device = nullptr;
};

// The machine's device (lavapipe in CI) through the engine's shim; any error line fails the test,
// and every byte must be back at the end.
class WebGpuOnTheMachine : public WebGpuBackendTest
{
protected:
    void SetUp() override
    {
        WebGpuBackendTest::SetUp();
        unsetenv("ENV_WEBGPU_WGSL");
        ASSERT_EQ(CreateBackend(WebGpuBackendDesc{View(WEBGPU_SHIM_LIBRARY)}, backend, allocator), kStatusOk);
        ASSERT_GE(backend->EnumerateAdapters().Size(), 1u);
        ASSERT_EQ(backend->EnumerateAdapters()[0]->CreateDevice(DeviceDesc{}, device), kStatusOk);
        // The software driver's code generator keeps blocks for the life of its module and never
        // frees them; the driver is unloaded with each instance, after which the leak checker
        // finds those blocks unreachable. Kept loaded, they stay reachable (no driver: nothing).
        ::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    void TearDown() override
    {
        if (device != nullptr)
        {
            device->WaitIdle();
            device->Destroy();
        }
        if (backend != nullptr)
            backend->Destroy();
        EXPECT_EQ(allocator.live, 0u);
        for (const std::string& line : g_log.errors)
            ADD_FAILURE() << line;
        WebGpuBackendTest::TearDown();
    }
    WebGpuDevice* Own() { return static_cast<WebGpuDevice*>(device); }

    CountingAllocator allocator;
    Backend* backend = nullptr;
    Device* device = nullptr;
};

} // namespace foundation::rhi::webgpu
