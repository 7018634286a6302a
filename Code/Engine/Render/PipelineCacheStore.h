// PipelineCacheStore: keeps the device's pipeline cache between runs of a game, in
// "<folder>/pipelines.cache" (see Foundation/Rhi/PipelineCacheFile.h for the file).
//
// Open reads the file and, when it was made by this device and driver for the same shaders, hands
// its bytes to the driver as the initial data of the device's default pipeline cache; a damaged or
// foreign file, or one made for other shaders, is ignored with a Warning and replaced at Close.
// Close writes the driver's data back (atomically) when it differs from what was read, then
// detaches and destroys the cache. A device that keeps no pipeline cache data makes both no-ops.
//
// Ownership: the device is the caller's and outlives the store. Main thread only.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/PipelineCacheFile.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class PipelineCache;
} // namespace foundation::rhi

namespace engine::render {

class PipelineCacheStore
{
public:
    static constexpr const char8_t* kFileName = u8"pipelines.cache";

    explicit PipelineCacheStore(foundation::core::IAllocator& allocator);
    ~PipelineCacheStore();
    PipelineCacheStore(const PipelineCacheStore&) = delete;
    PipelineCacheStore& operator=(const PipelineCacheStore&) = delete;

    // `folder` is made when missing; `content` is the fingerprint of the shaders the pipelines are
    // made from. A second Open closes the first.
    void Open(foundation::rhi::Device& device, foundation::core::StringView folder, uint64_t content);
    void Close();

    bool IsOpen() const noexcept { return m_cache != nullptr; }
    // Whether Open handed stored bytes to the driver.
    bool Loaded() const noexcept { return m_loaded; }
    const foundation::core::String& Path() const noexcept { return m_path; }

private:
    foundation::core::IAllocator* m_allocator;
    foundation::rhi::Device* m_device = nullptr;
    foundation::rhi::PipelineCache* m_cache = nullptr;
    foundation::rhi::PipelineCacheIdentity m_identity;
    uint64_t m_content = 0;
    foundation::core::String m_path;
    bool m_loaded = false;
    uint64_t m_readSize = 0; // of the driver's bytes that were read
    uint64_t m_readHash = 0;
};

} // namespace engine::render
