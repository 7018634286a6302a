// shader_cook: the build step that turns the data root's "Shaders" folder into the cooked packs
// "Shaders/shaders.dpak" (Vulkan) and "Shaders/shaders.webgpu.dpak" (WebGPU), so the player runs
// without the compiler library and compiles nothing at start.
//
// Usage: shader_cook <compiler library> <data root> <output pack> [--webgpu]
// For every shader file and stage it compiles each subset of the flags the file's variants
// directive declares (flags 0 alone without a directive) as SPIR-V, with the options compile mode
// uses on a Vulkan device (on a WebGPU device with --webgpu), and records the declared masks. Includes resolve from the "Shaders"
// folder as at run time. A compile error prints the file and the compiler's text and exits 1,
// writing nothing; the pack is replaced in one step.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Rhi/Types.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <cstdio>
#include <cstring>

using namespace foundation;
using shaders::ShaderFlags;

namespace {

core::StringView Arg(const char* text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
}

const char* Chars(const core::String& text) { return reinterpret_cast<const char*>(text.CStr()); }

// Compiles one variant into the pack; false after printing why.
bool CookVariant(shaders::Compiler& compiler, shaders::FileShaderSourceProvider& provider,
                 const shaders::FileShaderSourceProvider::Entry& entry, const core::String& text, ShaderFlags flags,
                 rhi::GraphicsApi api, shaders::CookedShaderPack& pack)
{
    core::Array<shaders::ShaderDefine> defines;
    shaders::AppendDefines(flags, defines);
    const shaders::CompileOptions options =
        shaders::ShaderSystem::OptionsFor(api, text, defines, &provider);
    shaders::CompileResult result;
    const int32_t status =
        compiler.compile(reinterpret_cast<const char*>(text.Data()), text.Size(), entry.stage, u8"main",
                         shaders::ShaderSystem::TargetFor(api), options, result);
    if (status != 0 || !result.succeeded)
    {
        std::fprintf(stderr, "shader_cook: %s (flags %u) failed to compile:\n%s\n", Chars(entry.path),
                     shaders::ToBits(flags), result.messages != nullptr ? result.messages : "");
        shaders::Compiler::freeResult(result);
        return false;
    }
    pack.Add(entry.baseName, entry.stage, flags, shaders::CookedShaderFormat::SpirV,
             core::Span<const uint8_t>(result.code, result.codeSize));
    shaders::Compiler::freeResult(result);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool webGpu = argc == 5 && std::strcmp(argv[4], "--webgpu") == 0;
    if (argc != 4 && !webGpu)
    {
        std::fprintf(stderr, "usage: shader_cook <compiler library> <data root> <output pack> [--webgpu]\n");
        return 2;
    }
    const rhi::GraphicsApi api = webGpu ? rhi::GraphicsApi::WebGpu : rhi::GraphicsApi::Vulkan;
    core::IAllocator& allocator = core::DefaultAllocator();
    shaders::Compiler* compiler = nullptr;
    if (shaders::createCompiler(shaders::CompilerDesc{Arg(argv[1])}, compiler, allocator) != 0)
        return 1;

    vfs::NativeFileSystem files(Arg(argv[2]), allocator);
    shaders::FileShaderSourceProvider provider(allocator);
    int exitCode = 0;
    shaders::CookedShaderPack pack;
    if (provider.Initialize(files, core::StringView(shaders::ShaderSystemHost::kSourceFolder)) != core::ErrorCode::Ok)
    {
        std::fprintf(stderr, "shader_cook: no Shaders folder in %s\n", argv[2]);
        exitCode = 1;
    }
    for (const shaders::FileShaderSourceProvider::Entry& entry : provider.Entries())
    {
        if (exitCode != 0)
            break;
        core::String text;
        if (!provider.ReadWholeFile(entry.path, text))
        {
            std::fprintf(stderr, "shader_cook: %s cannot be read\n", Chars(entry.path));
            exitCode = 1;
            break;
        }
        const core::Optional<ShaderFlags> directive = shaders::ParseVariantDirective(text);
        const uint32_t declared = directive.HasValue() ? shaders::ToBits(*directive) : 0u;
        pack.AddDeclaredMask(entry.baseName, entry.stage, static_cast<ShaderFlags>(declared));
        // Every subset of the declared bits, the full set first and 0 last.
        for (uint32_t subset = declared;; subset = (subset - 1) & declared)
        {
            if (!CookVariant(*compiler, provider, entry, text, static_cast<ShaderFlags>(subset), api, pack))
            {
                exitCode = 1;
                break;
            }
            if (subset == 0)
                break;
        }
    }
    compiler->Destroy();
    if (exitCode != 0)
        return exitCode;

    core::MemoryStream stream(allocator);
    if (pack.Write(stream) != core::ErrorCode::Ok ||
        !core::WriteFileAtomic(Arg(argv[3]), core::Span<const std::byte>(
                                                 reinterpret_cast<const std::byte*>(stream.Bytes().Data()),
                                                 stream.Bytes().Size()),
                               allocator)
             .IsOk())
    {
        std::fprintf(stderr, "shader_cook: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("shader_cook: %llu variants of %llu shader files into %s\n",
                static_cast<unsigned long long>(pack.Count()), static_cast<unsigned long long>(provider.ShaderFileCount()),
                argv[3]);
    return 0;
}
