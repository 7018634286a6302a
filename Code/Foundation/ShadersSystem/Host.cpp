/*
 * Picks where a device's shaders come from and wires up the objects that serve them. Initialize
 * tries to open a compiler, picks the pack path for the device, weighs policy, compiler and source
 * files, and then gives a new ShaderSystem the pack, a file provider, or both. LoadPack reads
 * through the file system that Initialize stores, so before that it just returns false. The system
 * works through plain pointers to the pack, provider and compiler held here, which sets the order
 * of teardown in Shutdown.
 */
#include "Foundation/ShadersSystem/Host.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/Vfs/IFileSystem.h"

namespace foundation::shaders {

ShaderSystemHost::ShaderSystemHost(IAllocator& allocator) : m_allocator(&allocator), m_compilerPath(allocator) {}

ShaderSystemHost::~ShaderSystemHost() { Shutdown(); }

bool ShaderSystemHost::HasShaderSources(vfs::IFileSystem& fileSystem)
{
    const StringView folder(kSourceFolder);
    if (!fileSystem.Exists(folder))
        return false;
    vfs::IEnumerableFileSystem* listing = fileSystem.AsEnumerable();
    // A file system that cannot list gives no way to look, so sources are assumed; under Auto with
    // a compiler this keeps the pack from being counted as wanted for lack of sources.
    if (listing == nullptr)
        return true;
    Array<vfs::DirEntry> found;
    if (!listing->Enumerate(folder, found).IsOk())
        return false;
    for (const vfs::DirEntry& file : found)
    {
        if (file.isDirectory)
            continue;
        // The size tests let through names at least as long as the suffix: ".hlsl" has five
        // characters, so even a file named just that counts.
        if ((file.name.Size() > 4 && FileShaderSourceProvider::EndsWith(file.name, u8".hlsl")) ||
            (file.name.Size() > 5 && FileShaderSourceProvider::EndsWith(file.name, u8".hlsli")))
            return true;
    }
    return false;
}

bool ShaderSystemHost::LoadPack() { return LoadPack(StringView(kPackPath)); }

// Reads into a new object and swaps it in only after every check has passed, so a refused file
// leaves the earlier pack and its fingerprint as they were.
bool ShaderSystemHost::LoadPack(StringView path)
{
    if (m_fileSystem == nullptr)
        return false;
    core::UniquePtr<core::IStream> stream = m_fileSystem->Open(path, core::sys::FileMode::Read);
    if (!stream || !stream->IsValid())
        return false;
    CookedShaderPack* pack = m_allocator->New<CookedShaderPack>();
    if (pack == nullptr)
        return false;
    String why;
    if (pack->Read(*stream, &why) != core::ErrorCode::Ok || pack->IsEmpty())
    {
        // A pack can read Ok and still be refused for being empty; this gives the warning a reason
        // when Read supplied none.
        if (why.IsEmpty())
            why = String(u8"it holds no variants");
        core::Logf(core::LogLevel::Warning, u8"Shaders", u8"the cooked shader pack '{}' is refused: {}",
                   core::EscapeForLog(path), why);
        m_allocator->Delete(pack);
        return false;
    }
    m_allocator->Delete(m_pack);
    m_pack = pack;
    uint64_t fingerprint = core::kFnv1a64OffsetBasis;
    for (const CookedShaderPack::Entry& entry : m_pack->Entries())
    {
        // Widening the four fields to 64 bits gives one block of 32 bytes without padding, so no
        // indeterminate bytes get into the hash.
        const uint64_t fields[4] = {entry.nameHash, static_cast<uint64_t>(entry.stage),
                                    static_cast<uint64_t>(ToBits(entry.flags)), static_cast<uint64_t>(entry.format)};
        // Each call is seeded with the previous result, so the fingerprint also depends on the
        // order of the entries.
        fingerprint = core::Fnv1a64(reinterpret_cast<const unsigned char*>(fields), sizeof(fields), fingerprint);
        fingerprint = core::Fnv1a64(entry.code.Data(), entry.code.Size(), fingerprint);
    }
    m_packFingerprint = fingerprint;
    return true;
}

bool ShaderSystemHost::Initialize(rhi::Device& device, vfs::IFileSystem& fileSystem, ShaderPackPolicy policy)
{
    m_fileSystem = &fileSystem;
    Compiler* compiler = nullptr;
    // Failing to get a compiler is no error yet, since a pack may still serve; the checks further
    // down decide. The compiler does not come from m_allocator, which is why Shutdown releases it
    // with Destroy.
    if (createCompiler(CompilerDesc{m_compilerPath}, compiler, core::DefaultAllocator()) == 0)
        m_compiler = compiler;
    // The Vulkan pack's SPIR-V variants keep real push constants, which WebGPU cannot take:
    // pipelines made from them are invalid, so a WebGPU device that takes SPIR-V reads only its own
    // pack, and without one compiles every variant or has none. (One that takes WGSL reads the
    // main pack's WGSL variants, WebGPU's own.)
    const StringView packPath = PackPathFor(device.api, device.PreferredShaderFormat());
    const bool webGpuPack = packPath == StringView(kWebGpuPackPath);
    // Only the WebGPU pack is probed here. For the main pack this is true even when the file does
    // not exist, and LoadPack finds that out.
    const bool packServes = !webGpuPack || fileSystem.Exists(packPath);
    if (m_compiler == nullptr && !packServes)
    {
        rhi::LogErrorf("ShaderSystem: the cooked shader pack has no WebGPU variants; WebGPU needs the run-time shader "
                       "compiler");
        return false;
    }
    const bool sources = HasShaderSources(fileSystem);

    // Separates a pack that was asked for, whose failure is logged as an error below, from one
    // that is merely preferred and may fail without that error.
    bool wanted = false;
    // With a compiler and sources the pack is still taken when usable (it spares compiling every
    // variant at start), with the sources behind it for whatever it lacks; without a usable pack
    // that is ordinary compile mode, so nothing is reported.
    bool preferred = false;
    bool loaded = false;
    switch (policy)
    {
    case ShaderPackPolicy::Pack:
        wanted = true;
        break;
    case ShaderPackPolicy::CompileOnly: break;
    default:
        if (m_compiler == nullptr || !sources)
            wanted = true;
        else
        {
            // The buffer is there for the call's sake; its content is never read, only whether the
            // result is non-zero.
            char value[1024];
            wanted = core::sys::GetEnvironmentVariable("OPTION_USE_SHADER_PACK", value, sizeof(value)) != 0;
            preferred = !wanted;
        }
        break;
    }
    // A compiler exists if this is reached with packServes false, so the host goes on to compile
    // mode, and clearing wanted also avoids the pack-mode error.
    if (!packServes)
        wanted = preferred = false;
    if (wanted || preferred)
        loaded = LoadPack(packPath);

    // Also where CompileOnly ends without a compiler, since that policy never sets loaded.
    if (m_compiler == nullptr && !loaded)
        return false;
    ShaderSystem* system = m_compiler != nullptr ? m_allocator->New<ShaderSystem>(*m_compiler, device)
                                                 : m_allocator->New<ShaderSystem>(device);
    if (system == nullptr)
        return false;
    m_allocator->Delete(m_system);
    m_system = system;

    if (loaded)
    {
        m_system->SetCookedPack(m_pack);
        // The provider is an extra here: ShaderSystem turns to it for variants the pack lacks and
        // for files edited while running. If it cannot start, the pack serves alone and Initialize
        // still succeeds.
        if (m_compiler != nullptr && sources)
        {
            m_allocator->Delete(m_provider);
            m_provider = m_allocator->New<FileShaderSourceProvider>(*m_allocator);
            if (m_provider != nullptr &&
                m_provider->Initialize(fileSystem, StringView(kSourceFolder)) == core::ErrorCode::Ok)
            {
                m_system->SetSourceProvider(m_provider);
                m_system->SetIncludeResolver(m_provider);
            }
            else
            {
                m_allocator->Delete(m_provider);
                m_provider = nullptr;
            }
        }
        rhi::LogInfof("ShaderSystemHost: cooked shader pack (%u variants)%s", static_cast<unsigned>(m_pack->Count()),
                      m_compiler != nullptr ? " - registered sources still compile" : "");
        return true;
    }
    // A compiler is certain from here on, because the case with neither compiler nor pack has
    // already returned.
    if (wanted)
        rhi::LogErrorf("ShaderSystemHost: pack mode requested but no usable Shaders/shaders.dpak in the data root - "
                       "falling back to dev compilation");
    m_allocator->Delete(m_provider);
    m_provider = m_allocator->New<FileShaderSourceProvider>(*m_allocator);
    if (m_provider == nullptr || m_provider->Initialize(fileSystem, StringView(kSourceFolder)) != core::ErrorCode::Ok)
    {
        m_allocator->Delete(m_provider);
        m_provider = nullptr;
        rhi::LogErrorf("ShaderSystemHost: no Shaders/ folder in the data root - only explicitly registered shaders "
                       "will resolve");
        // Still a success: the system can compile text given to RegisterSource, only without a
        // provider or include resolver.
        return true;
    }
    m_system->SetSourceProvider(m_provider);
    m_system->SetIncludeResolver(m_provider);
    return true;
}

rhi::ShaderModule* ShaderSystemHost::GetVariant(StringView name, ShaderStage stage, ShaderFlags flags)
{
    return m_system != nullptr ? m_system->GetVariant(name, stage, flags) : nullptr;
}

// The system goes first because it holds pointers to the provider, pack and compiler and destroys
// its modules as it dies. Each pointer is cleared, so the destructor can run this again after an
// explicit call.
void ShaderSystemHost::Shutdown()
{
    m_allocator->Delete(m_system);
    m_system = nullptr;
    m_allocator->Delete(m_provider);
    m_provider = nullptr;
    m_allocator->Delete(m_pack);
    m_pack = nullptr;
    m_packFingerprint = 0;
    if (m_compiler != nullptr)
        m_compiler->Destroy();
    m_compiler = nullptr;
}

} // namespace foundation::shaders
