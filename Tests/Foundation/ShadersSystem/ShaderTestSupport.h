// What the shader system tests share: the real compiler library, a null device that records the
// modules made from it (and can prefer another code format or report another API), an in-memory
// file system whose change source reports what a test tells it, and a recorder of RHI log lines.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/IFileSystem.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace shader_test {

using namespace foundation;
using shaders::ShaderFlags;
using shaders::ShaderStage;

inline core::StringView View(const std::string& text) { return test::View(text); }

// Every RHI message while alive, as "E " / "W " / "I " and the text.
class RhiLog
{
public:
    RhiLog() { rhi::SetLogSink(&RhiLog::Sink, this); }
    ~RhiLog() { rhi::SetLogSink(nullptr, nullptr); }
    RhiLog(const RhiLog&) = delete;
    RhiLog& operator=(const RhiLog&) = delete;

    size_t Count(const std::string& part) const
    {
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string All() const
    {
        std::string out;
        for (const std::string& line : lines)
            out += line + "\n";
        return out;
    }
    std::vector<std::string> lines;

private:
    static bool Sink(void* context, bool isError, const char* text)
    {
        static_cast<RhiLog*>(context)->lines.push_back(std::string(isError ? "E " : "I ") + text);
        return true;
    }
};

// The null device with a chosen preferred format and API; it counts module creations, keeps the
// code of the last one and can refuse them.
class RecordingDevice final : public rhi::null::NullDevice
{
public:
    explicit RecordingDevice(rhi::GraphicsApi graphicsApi = rhi::GraphicsApi::Vulkan,
                             rhi::ShaderFormat preferred = rhi::ShaderFormat::SpirV)
        : NullDevice(core::DefaultAllocator()), m_preferred(preferred)
    {
        api = graphicsApi;
    }
    rhi::ShaderFormat PreferredShaderFormat() const override { return m_preferred; }
    void SetPreferredShaderFormat(rhi::ShaderFormat preferred) { m_preferred = preferred; }
    int CreateShaderModule(const rhi::ShaderModuleDesc& desc, rhi::ShaderModule*& out) override
    {
        ++created;
        const auto* bytes = static_cast<const uint8_t*>(desc.code);
        lastCode.assign(bytes, bytes + desc.size);
        if (refuse)
        {
            out = nullptr;
            return 2;
        }
        ++live;
        return NullDevice::CreateShaderModule(desc, out);
    }
    void DestroyShaderModule(rhi::ShaderModule*& module) override
    {
        if (module)
            --live;
        NullDevice::DestroyShaderModule(module);
    }

    int created = 0;
    int live = 0;
    bool refuse = false;
    std::vector<uint8_t> lastCode;

private:
    rhi::ShaderFormat m_preferred;
};

// The change source of MemoryFileSystem: Poll hands out what the test queued.
class QueuedChanges final : public vfs::IChangeSource
{
public:
    void Track(core::StringView dir) override { tracked.push_back(test::Std(dir)); }
    void Untrack(core::StringView) override {}
    bool Poll(core::Array<core::String>& changed) override
    {
        ++polls;
        for (const std::string& path : queued)
            changed.PushBack(core::String(View(path)));
        const bool any = !queued.empty();
        queued.clear();
        return any;
    }
    std::vector<std::string> queued;
    std::vector<std::string> tracked;
    int polls = 0;
};

// Files by path in memory; directories are implied by the paths. Listing and watching can be
// switched off; every opened path is recorded.
class MemoryFileSystem final : public vfs::IFileSystem, public vfs::IEnumerableFileSystem, public vfs::IWatchableFileSystem
{
public:
    core::UniquePtr<core::IStream> Open(core::StringView path, core::sys::FileMode mode) override
    {
        opened.insert(test::Std(path));
        const auto it = files.find(test::Std(path));
        if (mode != core::sys::FileMode::Read || it == files.end())
            return core::UniquePtr<core::IStream>();
        auto* stream = core::DefaultAllocator().New<core::MemoryStream>(core::DefaultAllocator());
        stream->Write(it->second.data(), static_cast<int64_t>(it->second.size()));
        stream->Seek(0, core::sys::SeekOrigin::Begin);
        return core::UniquePtr<core::IStream>(stream, &core::DefaultAllocator());
    }
    bool Exists(core::StringView path) override
    {
        const std::string p = test::Std(path);
        for (const auto& [name, text] : files)
            if (name == p || name.rfind(p + "/", 0) == 0)
                return true;
        return false;
    }
    vfs::IEnumerableFileSystem* AsEnumerable() override { return listable ? this : nullptr; }
    vfs::IWatchableFileSystem* AsWatchable() override { return watchable ? this : nullptr; }
    vfs::IChangeSource* ChangeSource() override { return &changes; }

    core::Status Enumerate(core::StringView dir, core::Array<vfs::DirEntry>& out) override
    {
        const std::string prefix = dir.IsEmpty() ? std::string() : test::Std(dir) + "/";
        std::set<std::string> seen;
        bool any = false;
        for (const auto& [name, text] : files)
        {
            if (name.rfind(prefix, 0) != 0)
                continue;
            any = true;
            const std::string rest = name.substr(prefix.size());
            const size_t slash = rest.find('/');
            const std::string entry = rest.substr(0, slash);
            if (seen.insert(entry).second)
                out.PushBack(vfs::DirEntry{core::String(View(entry)), slash != std::string::npos});
        }
        return any ? core::Status() : core::Status(core::ErrorCode::NotFound);
    }

    std::map<std::string, std::string> files;
    std::set<std::string> opened;
    QueuedChanges changes;
    bool listable = true;
    bool watchable = true;
};

// The real compiler library the build made; null after a failure (reported by the test).
inline shaders::Compiler* LoadCompiler()
{
    shaders::Compiler* compiler = nullptr;
    shaders::CompilerDesc desc;
    desc.libraryPath = core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY));
    EXPECT_EQ(shaders::createCompiler(desc, compiler, core::DefaultAllocator()), 0);
    return compiler;
}

struct CompilerHandle
{
    CompilerHandle() : compiler(LoadCompiler()) {}
    ~CompilerHandle()
    {
        if (compiler)
            compiler->Destroy();
    }
    CompilerHandle(const CompilerHandle&) = delete;
    CompilerHandle& operator=(const CompilerHandle&) = delete;
    shaders::Compiler* compiler;
};

// Minimal stages that compile; a pixel shader whose output follows the flags it was built with
// (an empty directive writes no "variants:" line at all).
inline const char* const kVertexShader = "float4 main(uint id : SV_VertexID) : SV_Position\n"
                                         "{ return float4(float(id), 0.0, 0.0, 1.0); }\n";
inline std::string PixelShader(const std::string& directive)
{
    return (directive.empty() ? std::string() : "// variants: " + directive + "\n") +
           "float4 main() : SV_Target0\n"
           "{\n"
           "    float4 c = float4(0.0, 0.0, 0.0, 1.0);\n"
           "#ifdef SKINNED\n    c.r = 1.0;\n#endif\n"
           "#ifdef INSTANCED\n    c.g = 1.0;\n#endif\n"
           "#ifdef WIND\n    c.b = 1.0;\n#endif\n"
           "    return c;\n"
           "}\n";
}
inline const char* const kBrokenShader = "float4 main() : SV_Target0 { return undefinedThing; }\n";

} // namespace shader_test
