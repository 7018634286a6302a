/*
 * Keeps a driver's pipeline data across runs: Open turns the stored file into the device's default
 * pipeline cache, and Close turns that cache back into a file. Both work on shared members: Open
 * records the path, the identity, the content fingerprint and the size and hash of what it read,
 * and Close uses them to decide on the write and to label it. A non-null m_cache is the open
 * state, so Close does nothing without it. Problems are logged as Warnings and not returned to the
 * caller.
 */
#include "Engine/Render/PipelineCacheStore.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Rhi/Device.h"

#include <cstring>

namespace engine::render {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

namespace {

core::StringView Text(const char* text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
}

// Makes every missing folder of `path`; an existing one is fine.
void MakeFolders(const core::String& path)
{
    core::String prefix;
    const char8_t* data = path.Data();
    // Starting at 1 skips the leading '/' of an absolute path. For "a/bc" the cuts fall at i = 1
    // ("a") and i = 4 (the whole path); the size test comes first, so data[i] is not read at the
    // end.
    for (uint64_t i = 1; i <= path.Size(); ++i)
        if (i == path.Size() || data[i] == u8'/')
        {
            prefix = core::String(core::StringView(data, i));
            const char* host = reinterpret_cast<const char*>(prefix.CStr());
            if (!core::sys::DirectoryExists(host))
                core::sys::CreateDirectory(host);
        }
}

} // namespace

PipelineCacheStore::PipelineCacheStore(core::IAllocator& allocator) : m_allocator(&allocator), m_path(allocator) {}

PipelineCacheStore::~PipelineCacheStore() { Close(); }

void PipelineCacheStore::Open(rhi::Device& device, core::StringView folder, uint64_t content)
{
    // The earlier cache must be written out while m_path, m_identity and m_content still describe
    // it.
    Close();
    rhi::PipelineCacheIdentity identity;
    if (folder.IsEmpty() || !device.GetPipelineCacheIdentity(identity))
        return;
    core::String folderText(folder, *m_allocator);
    // Turns "a//" into "a" before the separator is appended; the size test keeps a lone "/" from
    // becoming empty.
    while (folderText.Size() > 1 && folderText.Data()[folderText.Size() - 1] == u8'/')
        folderText = core::String(core::StringView(folderText.Data(), folderText.Size() - 1), *m_allocator);
    MakeFolders(folderText);
    m_path = folderText;
    m_path.Append(u8"/");
    m_path.Append(kFileName);

    core::Array<uint8_t> payload(*m_allocator);
    const char* why = "";
    const rhi::PipelineCacheRead read =
        rhi::ReadPipelineCacheFile(reinterpret_cast<const char*>(m_path.CStr()), identity, content, payload, why);
    if (read == rhi::PipelineCacheRead::Refused)
        core::Logf(core::LogLevel::Warning, u8"Render", u8"pipeline cache '{}' ignored ({}); it will be rewritten",
                   core::EscapeForLog(m_path), Text(why));

    // `desc` will point into `payload`, which must stay unchanged until the cache is created.
    rhi::PipelineCacheDesc desc;
    if (read == rhi::PipelineCacheRead::Loaded && !payload.IsEmpty())
    {
        desc.initialData = payload.Data();
        desc.initialDataSize = payload.Size();
    }
    rhi::PipelineCache* cache = nullptr;
    if (device.CreatePipelineCache(desc, cache) != 0 || cache == nullptr)
    {
        // The driver refused bytes our header accepted (it checks its own header too): start empty.
        cache = nullptr;
        if (desc.initialDataSize != 0 && device.CreatePipelineCache(rhi::PipelineCacheDesc{}, cache) == 0 && cache)
            core::Logf(core::LogLevel::Warning, u8"Render",
                       u8"pipeline cache '{}' ignored (the driver refused its data); it will be rewritten",
                       core::EscapeForLog(m_path));
        else
            cache = nullptr;
        // A size of 0 makes m_loaded false below, so Close writes whatever data the new cache
        // holds.
        desc = rhi::PipelineCacheDesc{};
    }
    if (cache == nullptr)
        return;
    m_device = &device;
    m_cache = cache;
    m_identity = identity;
    m_content = content;
    m_loaded = desc.initialDataSize != 0;
    m_readSize = m_loaded ? payload.Size() : 0;
    m_readHash = m_loaded ? core::Fnv1a64(payload.Data(), payload.Size()) : 0;
    device.SetDefaultPipelineCache(cache);
}

void PipelineCacheStore::Close()
{
    if (m_cache == nullptr)
        return;
    // Detached before it is destroyed, so the device does not keep a dangling default.
    m_device->SetDefaultPipelineCache(nullptr);
    const uint64_t size = m_cache->GetDataSize();
    // The limit leaves room for the header within the largest allowed file; empty or larger data
    // leaves the old file alone.
    if (size != 0 && size <= rhi::kPipelineCacheFileMaxBytes - rhi::kPipelineCacheFileHeaderBytes)
    {
        core::Array<uint8_t> data(*m_allocator);
        data.Resize(size);
        // With the same size and hash as the bytes read, the file is already current and is not
        // rewritten.
        if (m_cache->GetData(core::Span<uint8_t>(data.Data(), data.Size())) == 0 &&
            (!m_loaded || size != m_readSize || core::Fnv1a64(data.Data(), size) != m_readHash))
        {
            const core::Array<uint8_t> file = rhi::EncodePipelineCacheFile(
                m_identity, m_content, core::Span<const uint8_t>(data.Data(), data.Size()));
            if (!rhi::WritePipelineCacheFileAtomically(reinterpret_cast<const char*>(m_path.CStr()),
                                                       core::Span<const uint8_t>(file.Data(), file.Size())))
                core::Logf(core::LogLevel::Warning, u8"Render", u8"pipeline cache '{}' could not be written",
                           core::EscapeForLog(m_path));
        }
    }
    m_device->DestroyPipelineCache(m_cache);
    m_cache = nullptr;
    m_device = nullptr;
    m_loaded = false;
}

} // namespace engine::render
