// The fixture of the Vulkan backend tests: a device on the machine's Vulkan device (the software
// device in CI) with the validation layer on; any validation warning or error fails the test that
// caused it.
#pragma once

#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Support/RhiTestResources.h"
#include "TrianglePipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace foundation::rhi::vulkan::testing_support {

struct CapturedLog
{
    std::mutex mutex;
    std::vector<std::string> validation; // every "[Vulkan ERROR]" and "[Vulkan WARN]" message
    std::vector<std::string> all;
};

inline CapturedLog g_log;

inline bool CaptureSink(void*, bool, const char* text)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.all.emplace_back(text);
    if (std::strncmp(text, "[Vulkan ERROR]", 14) == 0 || std::strncmp(text, "[Vulkan WARN]", 13) == 0 ||
        std::strncmp(text, "[Validation]", 12) == 0)
        g_log.validation.emplace_back(text);
    return true;
}

// The layer reads its settings from the environment when the instance is made: hazards between
// unsynchronised accesses are reported like every other validation error. Under the leak checker
// the release suite's hazard checking is left out: the layer's synchronisation state is freed by
// nobody when the loader unloads it, and by then its frames cannot be named for a suppression.
inline void EnableSynchronizationValidation()
{
#if !defined(__SANITIZE_ADDRESS__)
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
#endif
}

class VulkanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_log.mutex);
            g_log.validation.clear();
            g_log.all.clear();
        }
        SetLogSink(CaptureSink, nullptr);
        EnableSynchronizationValidation();
        VkBackendDesc desc;
        desc.validation = true;
        ::testing::internal::CaptureStderr();
        const int status = CreateBackend(desc, backend, core::DefaultAllocator());
        stderrText = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, kStatusOk);
        Backend* const outer = WrapBackend(backend);
        const bool wrapped = outer != backend;
        backend = outer;
        if (backend->EnumerateAdapters().Size() == 0)
            GTEST_SKIP() << "no Vulkan device on this machine";
        Adapter* const first = backend->EnumerateAdapters()[0];
        Device* created = nullptr;
        ASSERT_EQ(first->CreateDevice(RequestedDevice(), created), kStatusOk);
        rhi = created;
        if (!wrapped)
        {
            adapter = static_cast<VkAdapterImpl*>(first);
            device = static_cast<VkDeviceImpl*>(created);
        }
    }

    void TearDown() override
    {
        if (rhi)
            rhi->Destroy();
        if (backend)
            backend->Destroy();
        SetLogSink(nullptr, nullptr);
        std::lock_guard<std::mutex> lock(g_log.mutex);
        for (const std::string& message : g_log.validation)
            ADD_FAILURE() << message;
    }

    // What the fixture's device is created with.
    virtual DeviceDesc RequestedDevice() const { return DeviceDesc{}; }
    // A suite that records through a wrapper (the validating one) returns it over `real`; the
    // backend's own types below then stay null and only `rhi` is set.
    virtual Backend* WrapBackend(Backend* real) { return real; }

    ShaderModule* Module(const uint32_t* words, size_t bytes)
    {
        ShaderModuleDesc desc;
        desc.code = words;
        desc.size = bytes;
        ShaderModule* module = nullptr;
        EXPECT_EQ(rhi->CreateShaderModule(desc, module), kStatusOk);
        return module;
    }

    Backend* backend = nullptr;
    VkAdapterImpl* adapter = nullptr;
    VkDeviceImpl* device = nullptr;
    // The device the test records on: `device` itself, or the wrapper over it.
    Device* rhi = nullptr;
    std::string stderrText;
};

// Recording on the fixture's device: a graphics command pool and its queue, with the buffers and
// textures a test makes released at its end.
class VulkanRecordingTest : public VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        queue = device->GetQueue(QueueType::Graphics, 0);
    }

    void TearDown() override
    {
        if (device)
        {
            device->WaitIdle();
            for (Buffer*& buffer : buffers)
                device->DestroyBuffer(buffer);
            for (Texture*& texture : textures)
                device->DestroyTexture(texture);
            device->DestroyCommandPool(pool);
        }
        VulkanTest::TearDown();
    }

    CommandEncoder* Encoder()
    {
        CommandEncoder* encoder = nullptr;
        EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        return encoder;
    }

    static void CopyOut(CommandEncoder* encoder, Texture* texture, ResourceState state, Buffer* readBack, uint32_t size)
    {
        rhi::testing_support::RecordCopyOut(encoder, texture, state, readBack, size);
    }

    void SubmitAndWait(CommandEncoder*& encoder) { rhi::testing_support::SubmitAndWaitFor(*queue, *pool, encoder); }

    // The pipeline the drawing tests share (see TrianglePipelineDesc).
    int CreateTrianglePipeline(PipelineLayout* layout, ShaderModule* vertex, ShaderModule* fragment,
                               RenderPipeline*& out)
    {
        const rhi::testing_support::TrianglePipelineDesc triangle(layout, vertex, fragment);
        return device->CreateRenderPipeline(triangle.desc, out);
    }

    Buffer* MakeBuffer(uint64_t size, BufferUsage usage, MemoryLocation memory)
    {
        buffers.push_back(rhi::testing_support::CreateTestBuffer(*device, size, usage, memory));
        return buffers.back();
    }

    Texture* MakeTexture(uint32_t width, uint32_t height, uint32_t mips, TextureUsage usage)
    {
        textures.push_back(rhi::testing_support::CreateRgba8Texture(*device, width, height, mips, usage));
        return textures.back();
    }

    CommandPool* pool = nullptr;
    Queue* queue = nullptr;
    std::vector<Buffer*> buffers;
    std::vector<Texture*> textures;
};

} // namespace foundation::rhi::vulkan::testing_support
