// libshadercompiler.so: HLSL to SPIR-V through glslang's HLSL front end and SPIR-V back end, with
// SPIRV-Tools for optimisation. The engine opens this library at run time and reaches it only
// through the C table of Foundation/Shaders/CompilerAbi.h; no C++ type crosses, and nothing of
// glslang or SPIRV-Tools is exported (the link hides every symbol but the entry point).
//
// Everything the engine asks is expressed as glslang settings: defines and row-major packing as
// a preamble (so diagnostics keep the source's own line numbers), register shifts per register
// space through setShiftBindingForSet (space i is descriptor set i), includes through an
// includer over the engine's callback or the include folders (never outside them).
#include "Foundation/Shaders/CompilerAbi.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/optimizer.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string ToString(ShaderCompilerText text)
{
    return text.data != nullptr ? std::string(text.data, text.size) : std::string();
}

struct TargetEnv
{
    const char* name;
    glslang::EShTargetClientVersion client;
    glslang::EShTargetLanguageVersion spirv;
    spv_target_env tools;
};

constexpr TargetEnv kTargetEnvs[] = {
    {"vulkan1.0", glslang::EShTargetVulkan_1_0, glslang::EShTargetSpv_1_0, SPV_ENV_VULKAN_1_0},
    {"vulkan1.1", glslang::EShTargetVulkan_1_1, glslang::EShTargetSpv_1_3, SPV_ENV_VULKAN_1_1},
    {"vulkan1.2", glslang::EShTargetVulkan_1_2, glslang::EShTargetSpv_1_5, SPV_ENV_VULKAN_1_2},
    {"vulkan1.3", glslang::EShTargetVulkan_1_3, glslang::EShTargetSpv_1_6, SPV_ENV_VULKAN_1_3},
};

// Answers #include through the engine's callback when it gave one, else by searching the
// including file's folder and then the include folders (the working directory is never searched).
class Includer final : public glslang::TShader::Includer
{
public:
    static constexpr size_t kMaxIncludeDepth = 64;
    static constexpr const char* kTooDeep = "includes nested more than 64 deep (an include cycle?)";

    explicit Includer(const ShaderCompilerRequest& request) : m_request(request) {}

    // Only the system form is answered: glslang falls back to it for quoted includes too, so
    // every include reaches the engine exactly once.
    IncludeResult* includeSystem(const char* headerName, const char* includerName, size_t depth) override
    {
        // glslang follows include cycles without end; a result without a name is its failure form.
        if (depth > kMaxIncludeDepth)
            return new IncludeResult(std::string(), kTooDeep, std::strlen(kTooDeep), nullptr);
        if (m_request.loadInclude != nullptr)
        {
            const char* text = nullptr;
            uint64_t size = 0;
            void* token = nullptr;
            if (m_request.loadInclude(m_request.includeContext, headerName, std::strlen(headerName), &text, &size,
                                      &token) == 0)
                return nullptr;
            return new IncludeResult(headerName, text, static_cast<size_t>(size), token);
        }
        for (const std::string& path : Candidates(headerName, includerName))
        {
            std::ifstream file(path, std::ios::binary);
            if (!file)
                continue;
            auto* contents = new std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            return new IncludeResult(path, contents->data(), contents->size(), contents);
        }
        return nullptr;
    }

    void releaseInclude(IncludeResult* result) override
    {
        if (result == nullptr)
            return;
        if (result->headerName.empty())
        {
            // a failure made above; nothing of the engine's to give back
        }
        else if (m_request.loadInclude != nullptr)
        {
            if (m_request.releaseInclude != nullptr)
                m_request.releaseInclude(m_request.includeContext, result->userData);
        }
        else
        {
            delete static_cast<std::string*>(result->userData);
        }
        delete result;
    }

private:
    // Include names come from shader sources, which are content: they stay inside the include
    // folders (backslashes read as slashes; no absolute names, no ".." segments).
    std::vector<std::string> Candidates(std::string name, const char* includerName) const
    {
        std::vector<std::string> paths;
        for (char& c : name)
            c = c == '\\' ? '/' : c;
        if (name.empty() || name.front() == '/' || name == ".." || name.rfind("../", 0) == 0 ||
            name.find("/../") != std::string::npos ||
            (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0))
            return paths;
        const std::string includer = includerName != nullptr ? includerName : "";
        const size_t slash = includer.find_last_of('/');
        if (slash != std::string::npos)
            paths.push_back(includer.substr(0, slash + 1) + name);
        for (uint64_t i = 0; i < m_request.includeDirCount; ++i)
        {
            std::string dir = ToString(m_request.includeDirs[i]);
            if (!dir.empty() && dir.back() != '/')
                dir.push_back('/');
            paths.push_back(dir + name);
        }
        return paths;
    }

    const ShaderCompilerRequest& m_request;
};

// SPIRV-Tools' legalisation and performance recipes, with the dead-code passes told whether the
// stage interface must survive (the library's own recipes always trim it).
void RegisterLegalizationPasses(spvtools::Optimizer& optimizer, bool preserveInterface)
{
    optimizer.RegisterPass(spvtools::CreateWrapOpKillPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateMergeReturnPass())
        .RegisterPass(spvtools::CreateInlineExhaustivePass())
        .RegisterPass(spvtools::CreateEliminateDeadFunctionsPass())
        .RegisterPass(spvtools::CreatePrivateToLocalPass())
        .RegisterPass(spvtools::CreateFixStorageClassPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateScalarReplacementPass(0))
        .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateLocalMultiStoreElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateCCPPass())
        .RegisterPass(spvtools::CreateLoopUnrollPass(true))
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateCopyPropagateArraysPass())
        .RegisterPass(spvtools::CreateVectorDCEPass())
        .RegisterPass(spvtools::CreateDeadInsertElimPass())
        .RegisterPass(spvtools::CreateReduceLoadSizePass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateInterpolateFixupPass());
}

void RegisterPerformancePasses(spvtools::Optimizer& optimizer, bool preserveInterface)
{
    optimizer.RegisterPass(spvtools::CreateWrapOpKillPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateMergeReturnPass())
        .RegisterPass(spvtools::CreateInlineExhaustivePass())
        .RegisterPass(spvtools::CreateEliminateDeadFunctionsPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreatePrivateToLocalPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateScalarReplacementPass())
        .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateLocalMultiStoreElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateCCPPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateLoopUnrollPass(true))
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateRedundancyEliminationPass())
        .RegisterPass(spvtools::CreateCombineAccessChainsPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateScalarReplacementPass())
        .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateSSARewritePass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateVectorDCEPass())
        .RegisterPass(spvtools::CreateDeadInsertElimPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateIfConversionPass())
        .RegisterPass(spvtools::CreateCopyPropagateArraysPass())
        .RegisterPass(spvtools::CreateReduceLoadSizePass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass(preserveInterface))
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateRedundancyEliminationPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateSimplificationPass());
}

std::string BuildPreamble(const ShaderCompilerRequest& request)
{
    std::string preamble;
    if (request.rowMajor != 0)
        preamble += "#pragma pack_matrix(row_major)\n";
    for (uint64_t i = 0; i < request.defineCount; ++i)
    {
        const ShaderCompilerDefine& define = request.defines[i];
        preamble += "#define ";
        preamble += ToString(define.name);
        preamble += ' ';
        preamble += define.value.size != 0 ? ToString(define.value) : std::string("1");
        preamble += '\n';
    }
    return preamble;
}

void Emit(ShaderCompilerOutput& output, const std::string& messages, const std::vector<uint32_t>* code)
{
    output.messages = static_cast<char*>(std::malloc(messages.size() + 1));
    if (output.messages != nullptr)
    {
        std::memcpy(output.messages, messages.c_str(), messages.size() + 1);
        output.messagesLength = messages.size();
    }
    if (code == nullptr || code->empty())
        return;
    const size_t bytes = code->size() * sizeof(uint32_t);
    output.code = std::malloc(bytes);
    if (output.code == nullptr)
        return;
    std::memcpy(output.code, code->data(), bytes);
    output.codeSize = bytes;
    output.succeeded = 1;
}

void AppendLog(std::string& messages, const char* log)
{
    if (log != nullptr)
        messages += log;
}

int Compile(const ShaderCompilerRequest& request, ShaderCompilerOutput& output)
{
    EShLanguage language;
    switch (request.stage)
    {
    case 0: language = EShLangVertex; break;
    case 1: language = EShLangFragment; break;
    case 2: language = EShLangCompute; break;
    default:
        Emit(output, "shader stage " + std::to_string(request.stage) + " is not supported: only Vertex, Pixel and Compute compile",
             nullptr);
        return 1;
    }
    const std::string envName = ToString(request.targetEnv);
    const TargetEnv* env = nullptr;
    for (const TargetEnv& candidate : kTargetEnvs)
    {
        if (envName == candidate.name)
            env = &candidate;
    }
    if (env == nullptr)
    {
        Emit(output, "unknown SPIR-V target environment \"" + envName + "\"", nullptr);
        return 1;
    }
    if (request.source.size > static_cast<uint64_t>(INT32_MAX))
    {
        Emit(output, "shader source too large", nullptr);
        return 1;
    }

    const std::string entryPoint = ToString(request.entryPoint);
    const std::string preamble = BuildPreamble(request);
    const char* sourceText = request.source.data != nullptr ? request.source.data : "";
    const int sourceLength = static_cast<int>(request.source.size);

    glslang::TShader shader(language);
    shader.setStringsWithLengths(&sourceText, &sourceLength, 1);
    shader.setPreamble(preamble.c_str());
    shader.setEntryPoint(entryPoint.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, env->client);
    shader.setEnvTarget(glslang::EShTargetSpv, env->spirv);
    shader.setHlslIoMapping(true);
    // Storage buffers are Block-decorated StorageBuffer variables from SPIR-V 1.3 on; BufferBlock
    // is invalid there, and the HLSL front end does not switch by itself.
    if (env->spirv >= glslang::EShTargetSpv_1_3)
        shader.getIntermediate()->setUseStorageBuffer();
    if (request.debugInfo != 0)
        shader.setDebugInfo(true);
    const struct
    {
        uint32_t shift;
        glslang::TResourceType types[3];
        int count;
    } shifts[] = {
        {request.shiftB, {glslang::EResUbo}, 1},
        {request.shiftT, {glslang::EResTexture}, 1},
        {request.shiftS, {glslang::EResSampler}, 1},
        {request.shiftU, {glslang::EResUav, glslang::EResImage, glslang::EResSsbo}, 3},
    };
    for (uint32_t space = 0; space < request.shiftSpaceCount; ++space)
    {
        for (const auto& shift : shifts)
        {
            if (shift.shift == 0)
                continue;
            for (int i = 0; i < shift.count; ++i)
                shader.setShiftBindingForSet(shift.types[i], shift.shift, space);
        }
    }

    EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    if (request.debugInfo != 0)
        messages = static_cast<EShMessages>(messages | EShMsgDebugInfo);
    Includer includer(request);
    std::string log;
    const bool parsed = shader.parse(GetDefaultResources(), 100, false, messages, includer);
    AppendLog(log, shader.getInfoLog());
    if (!parsed)
    {
        Emit(output, log, nullptr);
        return 1;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    const bool linked = program.link(messages) && program.mapIO();
    AppendLog(log, program.getInfoLog());
    if (!linked)
    {
        Emit(output, log, nullptr);
        return 1;
    }

    const glslang::TIntermediate& intermediate = *program.getIntermediate(language);
    // glslang only warns about a missing entry point and emits a module without one.
    if (intermediate.getNumEntryPoints() == 0)
    {
        log += "ERROR: entry point '" + entryPoint + "' not found\n";
        Emit(output, log, nullptr);
        return 1;
    }
    std::vector<uint32_t> spirv;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.generateDebugInfo = request.debugInfo != 0;
    // The back end opens lexical scopes whenever debug information is on but pushes the enclosing
    // function scope only for the non-semantic form: plain OpLine output reads an empty scope
    // stack. The non-semantic form (source text included) is consistent and what debuggers read.
    options.emitNonSemanticShaderDebugInfo = request.debugInfo != 0;
    options.emitNonSemanticShaderDebugSource = request.debugInfo != 0;
    options.disableOptimizer = true;
    glslang::GlslangToSpv(intermediate, spirv, &logger, &options);
    log += logger.getAllMessages();

    const bool optimise = request.optimizationLevel != 0;
    if (optimise || intermediate.needsLegalization())
    {
        spvtools::Optimizer optimizer(env->tools);
        optimizer.SetMessageConsumer([&log](spv_message_level_t, const char*, const spv_position_t& position,
                                            const char* message) {
            log += "error: SPIR-V optimizer: ";
            log += message;
            log += " (word " + std::to_string(position.index) + ")\n";
        });
        const bool preserve = request.preserveInterface != 0;
        RegisterLegalizationPasses(optimizer, preserve);
        if (optimise)
            RegisterPerformancePasses(optimizer, preserve);
        std::vector<uint32_t> optimised;
        if (!optimizer.Run(spirv.data(), spirv.size(), &optimised))
        {
            Emit(output, log, nullptr);
            return 1;
        }
        spirv.swap(optimised);
    }
    Emit(output, log, &spirv);
    return output.succeeded != 0 ? 0 : 1;
}

int Initialize() { return glslang::InitializeProcess() ? 1 : 0; }

void Finalize() { glslang::FinalizeProcess(); }

int CompileEntry(const ShaderCompilerRequest* request, ShaderCompilerOutput* output)
{
    if (output == nullptr)
        return 1;
    *output = ShaderCompilerOutput{};
    if (request == nullptr || request->structSize < sizeof(ShaderCompilerRequest))
    {
        Emit(*output, "malformed compile request", nullptr);
        return 1;
    }
    // Nothing may unwind into the engine's C caller.
    try
    {
        return Compile(*request, *output);
    }
    catch (const std::exception& error)
    {
        std::free(output->code);
        std::free(output->messages);
        *output = ShaderCompilerOutput{};
        Emit(*output, std::string("shader compiler failed: ") + error.what(), nullptr);
    }
    catch (...)
    {
        std::free(output->code);
        std::free(output->messages);
        *output = ShaderCompilerOutput{};
        Emit(*output, "shader compiler failed", nullptr);
    }
    return 1;
}

constexpr ShaderCompilerApi kApi = {
    SHADER_COMPILER_ABI_VERSION, sizeof(ShaderCompilerApi), &Initialize, &Finalize, &CompileEntry,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const ShaderCompilerApi* ShaderCompilerCreate(uint32_t abiVersion)
{
    // The table carries the library's own version, so a caller expecting another can say which.
    static_cast<void>(abiVersion);
    return &kApi;
}
