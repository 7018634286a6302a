// The fixture of the RHI tests that reach the GPU only through the rhi:: interfaces, so one test
// runs on every backend: a suite instantiates them with the backends it links (see NamedBackend).
// One device is made for the whole suite on its first test and destroyed after its last, on an
// allocator that must have every byte back then. The backend's own failure lines (the Vulkan
// layer's messages; the WebGPU library's uncaptured errors and device loss) and the validating
// wrapper's lines fail the test that caused them, unless the test took them as expected.
#pragma once

#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Rhi/Resources.h"
#include "Support/LiveBytesAllocator.h"
#include "Support/RhiTestResources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace foundation::rhi::testing_support {

// A backend the shared tests run on.
struct NamedBackend
{
    // The instantiation's name, also what a test compares where the backends differ by design.
    const char* name = "";
    int (*create)(Backend*& out, core::IAllocator& allocator) = nullptr;
    // The prefix of the backend's own log lines ("[Vulkan] ", "[webgpu] ").
    const char* logPrefix = "";
    // Lines starting with any of these fail a test (null-terminated; "[Validation]" always does).
    const char* failing[4] = {};
    // Called once the suite's device exists (may be null).
    void (*deviceMade)() = nullptr;
};

inline void PrintTo(const NamedBackend& backend, std::ostream* out) { *out << backend.name; }

inline bool IsBackend(const NamedBackend& backend, const char* name) { return std::strcmp(backend.name, name) == 0; }

// One logged line: true for an error.
using LoggedLine = std::pair<bool, std::string>;

class SharedLog
{
public:
    static bool Sink(void* context, bool isError, const char* text)
    {
        auto* log = static_cast<SharedLog*>(context);
        std::lock_guard<std::mutex> lock(log->m_mutex);
        log->m_lines.emplace_back(isError, text);
        return true;
    }
    std::vector<LoggedLine> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_lines, {});
    }
    bool Contains(const std::string& start)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const LoggedLine& line : m_lines)
            if (line.second.rfind(start, 0) == 0)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
};

// Adds a failure for every line of `lines` that the backend counts as one.
void FailOnBackendLines(const NamedBackend& backend, const std::vector<LoggedLine>& lines);

// The suite's device, made once.
struct SharedDevice
{
    // Makes the backend (wrapped by the validating layer when `validated`) and a device on its first
    // adapter; false with `why` when there is none.
    bool Open(const NamedBackend& named, bool validated, std::string& why);
    // Destroys the device and the backend; every byte must be back.
    void Close();

    test::LiveBytesAllocator allocator;
    const NamedBackend* named = nullptr;
    Backend* backend = nullptr;
    Device* device = nullptr;
    AdapterInfo::Features features;
    SharedLog log;
};

class RhiDeviceTest : public ::testing::TestWithParam<NamedBackend>
{
public:
    static void TearDownTestSuite() { Shared().Close(); }

protected:
    void SetUp() override { Open(Shared(), false); }
    void TearDown() override;

    void Open(SharedDevice& shared, bool validated);

    static SharedDevice& Shared()
    {
        static SharedDevice shared;
        return shared;
    }

    ShaderModule* Module(const uint32_t* words, size_t bytes);
    Buffer* MakeBuffer(uint64_t size, BufferUsage usage, MemoryLocation memory);
    Texture* MakeTexture(uint32_t width, uint32_t height, uint32_t mips, TextureUsage usage);
    CommandEncoder* Encoder();
    static void CopyOut(CommandEncoder* encoder, Texture* texture, ResourceState state, Buffer* readBack,
        uint32_t size)
    {
        RecordCopyOut(encoder, texture, state, readBack, size);
    }
    // Finishes, submits and waits for the work, then gives the encoder back.
    void SubmitAndWait(CommandEncoder*& encoder);
    // The first `size` bytes of a read-back buffer, mapped and unmapped again (empty when it does not map).
    static std::vector<uint8_t> ReadBack(Buffer* buffer, uint64_t size);
    // True when the backend logged a line starting with its prefix and `text`.
    bool LoggedOwn(const char* text);
    const NamedBackend& Named() const { return GetParam(); }
    // The lines logged since the last call, the backend's failure lines included (the test has
    // taken them as expected).
    std::vector<LoggedLine> TakeLog() { return shared->log.Take(); }

    SharedDevice* shared = nullptr;
    Device* device = nullptr;
    Queue* queue = nullptr;
    CommandPool* pool = nullptr;
    AdapterInfo::Features features;
    std::vector<Buffer*> buffers;
    std::vector<Texture*> textures;
};

// The same over the validating wrapper: `device` is the wrapper.
class RhiValidatedDeviceTest : public RhiDeviceTest
{
public:
    static void TearDownTestSuite() { Shared().Close(); }

protected:
    void SetUp() override { Open(Shared(), true); }

    static SharedDevice& Shared()
    {
        static SharedDevice shared;
        return shared;
    }
};

// The backends the suite links, defined by each suite that runs the shared cases.
std::vector<NamedBackend> SuiteBackends();

inline std::string NameOf(const ::testing::TestParamInfo<NamedBackend>& info) { return info.param.name; }

} // namespace foundation::rhi::testing_support
