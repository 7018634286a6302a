// ShaderSystemHost: decides once per device whether shaders come from the cooked pack
// "Shaders/shaders.dpak" of the data root or are compiled at run time from its "Shaders" folder,
// creates the ShaderSystem accordingly and owns everything it made (system, file provider, pack,
// compiler). The render subsystem and the game UI each build one, with the policy Auto:
// - no compiler library, or no shader sources: the pack;
// - otherwise the pack only when "OPTION_USE_SHADER_PACK" is set to any non-empty value;
// - a wanted pack that is missing or unusable: one error line and compile mode, when a compiler
//   exists; with neither pack nor compiler Initialize is false and there is no system.
// In pack mode with a compiler, sources registered at run time still compile.
// A WebGPU device that takes SPIR-V reads its own pack, "Shaders/shaders.webgpu.dpak" (the same
// format, its variants compiled with the WebGPU options), since the Vulkan pack's SPIR-V keeps real
// push constants that WebGPU pipelines cannot take; without that pack it compiles at run time.
//
// Ownership: the device and the data-root file system are the caller's and outlive the host.
// Initialize runs once per host (Shutdown first to run it again). Main thread only.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Types.h"
#include "Foundation/ShadersSystem/FileProvider.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstdint>

namespace foundation::vfs {
class IFileSystem;
}

namespace foundation::shaders {

enum class ShaderPackPolicy : uint32_t
{
    Auto = 0,
    Pack = 1,
    CompileOnly = 2, // never opens the pack
    // Any other value behaves like Auto.
};

class ShaderSystemHost
{
public:
    static constexpr const char8_t* kPackPath = u8"Shaders/shaders.dpak";
    static constexpr const char8_t* kWebGpuPackPath = u8"Shaders/shaders.webgpu.dpak";
    // The pack a device of `api` preferring `format` reads.
    static StringView PackPathFor(rhi::GraphicsApi api, rhi::ShaderFormat format) noexcept
    {
        return StringView(api == rhi::GraphicsApi::WebGpu && format == rhi::ShaderFormat::SpirV ? kWebGpuPackPath
                                                                                                : kPackPath);
    }
    static constexpr const char8_t* kSourceFolder = u8"Shaders";

    explicit ShaderSystemHost(IAllocator& allocator);
    ~ShaderSystemHost();
    ShaderSystemHost(const ShaderSystemHost&) = delete;
    ShaderSystemHost& operator=(const ShaderSystemHost&) = delete;

    // The compiler library Initialize opens; empty (the default) takes the places createCompiler
    // knows. For tools and tests that run away from the player's folder.
    void SetCompilerLibraryPath(StringView path) { m_compilerPath = String(path, *m_allocator); }

    // True when a pack or a compiler is usable; the system is then ready.
    bool Initialize(rhi::Device& device, vfs::IFileSystem& fileSystem, ShaderPackPolicy policy);
    // Whether "Shaders" holds a non-folder file whose name ends in ".hlsl" or ".hlsli"; true also
    // when "Shaders" exists on a file system that cannot list.
    static bool HasShaderSources(vfs::IFileSystem& fileSystem);
    // Reads the pack of the data root; keeps it (replacing an earlier one) only when it reads Ok
    // and is not empty.
    bool LoadPack();
    // The same from `path` of the data root.
    bool LoadPack(StringView path);

    ShaderSystem* System() const noexcept { return m_system; }
    bool IsReady() const noexcept { return m_system != nullptr; }
    bool UsingPack() const noexcept { return m_pack != nullptr; }
    uint64_t PackVariantCount() const noexcept { return m_pack != nullptr ? m_pack->Count() : 0; }
    // A hash of every variant of the held pack (names, stages, flags, formats and code); 0 without
    // one. What a pipeline cache made from the pack's shaders is tied to.
    uint64_t PackFingerprint() const noexcept { return m_packFingerprint; }
    bool HasCompiler() const noexcept { return m_compiler != nullptr; }
    // The file provider of compile mode, else null.
    FileShaderSourceProvider* Provider() const noexcept { return m_provider; }
    rhi::ShaderModule* GetVariant(StringView name, ShaderStage stage, ShaderFlags flags);

    // Destroys the system, then the provider, the pack and the compiler.
    void Shutdown();

private:
    Compiler* m_compiler = nullptr;
    CookedShaderPack* m_pack = nullptr;
    FileShaderSourceProvider* m_provider = nullptr;
    IAllocator* m_allocator;
    vfs::IFileSystem* m_fileSystem = nullptr;
    ShaderSystem* m_system = nullptr;
    String m_compilerPath;
    uint64_t m_packFingerprint = 0;
};

} // namespace foundation::shaders
