/*
 * Runs device tests on one device shared through SharedDevice, and turns backend log lines into
 * test failures. The first SharedDevice::Open makes the backend and device, and later calls reuse
 * the outcome. Each test takes its own command pool in Open, and TearDown destroys what the test
 * made and checks the log. SharedDevice::Close belongs after the last test, since it destroys the
 * device, then the backend, and expects no bytes left in the allocator.
 */
#include "Support/RhiDeviceFixture.h"

#include "Foundation/Rhi/Commands.h"
#include "Foundation/RhiValidation/ValidatedDevice.h"

namespace foundation::rhi::testing_support {

void FailOnBackendLines(const NamedBackend& backend, const std::vector<LoggedLine>& lines)
{
    for (const LoggedLine& line : lines)
    {
        // rfind from position 0 is a starts-with test: "[Validation] x" fails the test, "note:
        // [Validation] x" does not.
        bool fails = line.second.rfind("[Validation]", 0) == 0;
        // The list of failing prefixes ends with a null pointer.
        for (const char* const* start = backend.failing; !fails && *start != nullptr; ++start)
            fails = line.second.rfind(*start, 0) == 0;
        if (fails)
            ADD_FAILURE() << "[" << backend.name << "] " << line.second;
    }
}

bool SharedDevice::Open(const NamedBackend& wanted, bool validated, std::string& why)
{
    // `named` is set by the first attempt even if it fails, so a machine without a device is tried
    // once, not once per test.
    if (named != nullptr)
    {
        why = "no device on this machine";
        return device != nullptr;
    }
    named = &wanted;
    SetLogSink(&SharedLog::Sink, &log);
    Backend* real = nullptr;
    if (wanted.create(real, allocator) != kStatusOk || real == nullptr)
    {
        why = std::string("the ") + wanted.name + " backend was not created";
        return false;
    }
    backend = validated ? validation::CreateValidatedBackend(real, allocator) : real;
    // A backend without adapters stays in `backend`, so Close still destroys it.
    if (backend == nullptr || backend->EnumerateAdapters().Size() == 0)
    {
        why = "no device on this machine";
        return false;
    }
    Adapter* adapter = backend->EnumerateAdapters()[0];
    features = adapter->Info().features;
    if (adapter->CreateDevice(DeviceDesc{}, device) != kStatusOk)
    {
        device = nullptr;
        why = "the device was not created";
        return false;
    }
    if (wanted.deviceMade != nullptr)
        wanted.deviceMade();
    return true;
}

void SharedDevice::Close()
{
    if (named == nullptr)
        return;
    // TearDown removed the sink, so it is set again to catch lines logged during destruction.
    SetLogSink(&SharedLog::Sink, &log);
    if (device != nullptr)
    {
        device->WaitIdle();
        device->Destroy();
    }
    if (backend != nullptr)
        backend->Destroy();
    SetLogSink(nullptr, nullptr);
    // Needs `named`, so it must run before the reset below.
    FailOnBackendLines(*named, log.Take());
    EXPECT_EQ(allocator.live, 0u) << "bytes still held after the " << named->name << " device and backend went";
    device = nullptr;
    backend = nullptr;
    named = nullptr;
}

void RhiDeviceTest::Open(SharedDevice& suite, bool validated)
{
    shared = &suite;
    std::string why;
    const bool opened = suite.Open(GetParam(), validated, why);
    SetLogSink(&SharedLog::Sink, &suite.log);
    // Taken before the skip, so bad start-up lines are reported even when no device opened.
    FailOnBackendLines(GetParam(), suite.log.Take()); // the start-up lines
    // Returns with `device` still null, which TearDown checks.
    if (!opened)
        GTEST_SKIP() << why;
    device = suite.device;
    features = suite.features;
    queue = device->GetQueue(QueueType::Graphics, 0);
    ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
}

void RhiDeviceTest::TearDown()
{
    if (device != nullptr)
    {
        // Submitted work may still use the buffers and textures destroyed next.
        device->WaitIdle();
        for (Buffer*& buffer : buffers)
            device->DestroyBuffer(buffer);
        for (Texture*& texture : textures)
            device->DestroyTexture(texture);
        device->DestroyCommandPool(pool);
        device->WaitIdle();
    }
    if (shared != nullptr)
        FailOnBackendLines(GetParam(), shared->log.Take());
    SetLogSink(nullptr, nullptr);
}

ShaderModule* RhiDeviceTest::Module(const uint32_t* words, size_t bytes)
{
    ShaderModuleDesc desc;
    desc.code = words;
    desc.size = bytes;
    ShaderModule* module = nullptr;
    EXPECT_EQ(device->CreateShaderModule(desc, module), kStatusOk);
    return module;
}

Buffer* RhiDeviceTest::MakeBuffer(uint64_t size, BufferUsage usage, MemoryLocation memory)
{
    // TearDown destroys every buffer in this list, so a test must not destroy it itself.
    buffers.push_back(CreateTestBuffer(*device, size, usage, memory));
    return buffers.back();
}

Texture* RhiDeviceTest::MakeTexture(uint32_t width, uint32_t height, uint32_t mips, TextureUsage usage)
{
    textures.push_back(CreateRgba8Texture(*device, width, height, mips, usage));
    return textures.back();
}

CommandEncoder* RhiDeviceTest::Encoder()
{
    CommandEncoder* encoder = nullptr;
    EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    return encoder;
}


void RhiDeviceTest::SubmitAndWait(CommandEncoder*& encoder)
{
    SubmitAndWaitFor(*queue, *pool, encoder);
}

std::vector<uint8_t> RhiDeviceTest::ReadBack(Buffer* buffer, uint64_t size)
{
    const void* mapped = buffer->Map();
    EXPECT_NE(mapped, nullptr);
    if (mapped == nullptr)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    // Copied before Unmap, after which the mapped pointer must not be read.
    std::vector<uint8_t> copy(bytes, bytes + size);
    buffer->Unmap();
    return copy;
}

bool RhiDeviceTest::LoggedOwn(const char* text)
{
    return shared->log.Contains(std::string(GetParam().logPrefix) + text);
}

INSTANTIATE_TEST_SUITE_P(Shared, RhiDeviceTest, ::testing::ValuesIn(SuiteBackends()), NameOf);

} // namespace foundation::rhi::testing_support
