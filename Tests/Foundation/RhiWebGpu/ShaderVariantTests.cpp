// The engine's own shaders on a WebGPU device: every variant the shader cook makes (each file of
// Data/Shaders, each subset of the flags it declares) compiles with the options the shader system
// uses for WebGPU, and the library accepts the module without an uncaptured error. The library's
// SPIR-V reader has no push constants, so this holds the shared shaders' push-constant macro to
// its WebGPU form.
#include "Foundation/Shaders/Compiler.h"
#include "Foundation/ShadersSystem/FileProvider.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "StandInFixtures.h"

namespace foundation::rhi::webgpu {
namespace {

TEST_F(WebGpuOnTheMachine, EveryCookedVariantCompilesForWebGpuAndMakesAModule)
{
    shaders::CompilerDesc compilerDesc;
    compilerDesc.libraryPath = u8"" SHADER_COMPILER_LIBRARY;
    shaders::Compiler* compiler = nullptr;
    ASSERT_EQ(shaders::createCompiler(compilerDesc, compiler, core::DefaultAllocator()), 0);
    vfs::NativeFileSystem files(core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator());
    shaders::FileShaderSourceProvider provider(core::DefaultAllocator());
    ASSERT_EQ(provider.Initialize(files, core::StringView(shaders::ShaderSystemHost::kSourceFolder)), core::ErrorCode::Ok);

    shaders::CompileResult result;
    uint32_t variants = 0;
    for (const shaders::FileShaderSourceProvider::Entry& entry : provider.Entries())
    {
        const std::string path(reinterpret_cast<const char*>(entry.path.Data()), entry.path.Size());
        core::String text;
        ASSERT_TRUE(provider.ReadWholeFile(entry.path, text)) << path;
        const core::Optional<shaders::ShaderFlags> directive = shaders::ParseVariantDirective(text);
        const uint32_t declared = directive.HasValue() ? shaders::ToBits(*directive) : 0u;
        for (uint32_t subset = declared;; subset = (subset - 1) & declared)
        {
            core::Array<shaders::ShaderDefine> defines;
            shaders::AppendDefines(static_cast<shaders::ShaderFlags>(subset), defines);
            const shaders::CompileOptions options =
                shaders::ShaderSystem::OptionsFor(GraphicsApi::WebGpu, text, defines, &provider);
            const int32_t status = compiler->compile(reinterpret_cast<const char*>(text.Data()), text.Size(), entry.stage,
                u8"main", shaders::ShaderSystem::TargetFor(GraphicsApi::WebGpu), options, result);
            EXPECT_TRUE(status == 0 && result.succeeded)
                << path << " flags " << subset << ":\n" << (result.messages != nullptr ? result.messages : "");
            if (status == 0 && result.succeeded)
            {
                ShaderModule* module = nullptr;
                EXPECT_EQ(device->CreateShaderModule(ShaderModuleDesc{result.code, result.codeSize, {}}, module), kStatusOk)
                    << path << " flags " << subset;
                // An error the library reports for this module names it here, not at the end.
                device->WaitIdle();
                for (const std::string& line : g_log.errors)
                    ADD_FAILURE() << path << " flags " << subset << ": " << line;
                g_log.errors.clear();
                if (module != nullptr)
                    device->DestroyShaderModule(module);
                ++variants;
            }
            if (subset == 0)
                break;
        }
    }
    shaders::Compiler::freeResult(result);
    compiler->Destroy();
    EXPECT_GT(variants, 100u);
}

} // namespace
} // namespace foundation::rhi::webgpu
