// Loading the compiler library and turning compile requests into its C records.
#include "Foundation/Shaders/Compiler.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Shaders/CompilerAbi.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef ENGINE_INSTALL_LIBDIR
// Fallback for builds that pass no install directory of their own; CompilerLibraryCandidates hands
// it on as the install location to look in.
#define ENGINE_INSTALL_LIBDIR "/usr/local/lib"
#endif

namespace foundation::shaders {

// Records how far createCompiler got, so that TearDown can undo a half-finished creation as well
// as a complete one.
struct Compiler::State
{
    void* library = nullptr;
    // Points at a table inside the loaded library, so it must not be used once the library is
    // closed.
    const ShaderCompilerApi* api = nullptr;
    bool initialised = false;
};

namespace {

// Borrows the text without copying or terminating it: the characters must stay alive until the
// library call that reads them returns.
ShaderCompilerText ToText(StringView text) noexcept
{
    return ShaderCompilerText{reinterpret_cast<const char*>(text.Data()), text.Size()};
}

// A malloc'd, NUL-terminated copy: the record's buffers are freed with free() whoever made them.
char* HeapText(const char* text, uint64_t& length) noexcept
{
    // Copying length + 1 bytes takes the terminator along, so an empty text still yields a
    // one-byte block and a non-null pointer. Null with length 0 therefore means that malloc
    // failed.
    length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
    {
        length = 0;
        return nullptr;
    }
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Returns 1, compile's failure code, so that a refusal is a single return statement. The record's
// old message pointer is overwritten, not freed, so the record must be empty on entry.
int32_t Refuse(CompileResult& result, const char* message) noexcept
{
    result.messages = HeapText(message, result.messagesLength);
    return 1;
}

// Null for the stages from RayGeneration up; compile then prints the number instead, as in "shader
// stage 5 is not supported".
const char* StageName(ShaderStage stage) noexcept
{
    switch (stage)
    {
    case ShaderStage::Vertex: return "Vertex";
    case ShaderStage::Pixel: return "Pixel";
    case ShaderStage::Compute: return "Compute";
    case ShaderStage::Mesh: return "Mesh";
    case ShaderStage::Amplification: return "Amplification";
    default: return nullptr;
    }
}

// Include requests from the library, answered by the engine's resolver. Each supplied text lives
// in a String of its own until the library hands its token back.
struct IncludeBridge
{
    IShaderIncludeResolver* resolver;
    IAllocator* allocator;

    static int Load(void* context, const char* name, uint64_t nameSize, const char** text, uint64_t* textSize,
                    void** token)
    {
        auto* self = static_cast<IncludeBridge*>(context);
        String* contents = self->allocator->New<String>(*self->allocator);
        if (contents == nullptr)
            return 0;
        // The resolver sees one spelling per file: a request for ./common/a.hlsl, with slashes of
        // either kind, arrives as common/a.hlsl.
        const String normalised =
            detail::NormaliseIncludeName(StringView(reinterpret_cast<const char8_t*>(name), nameSize));
        if (!self->resolver->LoadInclude(normalised, *contents))
        {
            // No token leaves this function on a refusal, so Release will not be called for this
            // String and it has to go here.
            self->allocator->Delete(contents);
            return 0;
        }
        *text = reinterpret_cast<const char*>(contents->Data());
        *textSize = contents->Size();
        *token = contents;
        // The token is the String itself and the text points into its storage, so both stay valid
        // until Release deletes it through the same allocator.
        return 1;
    }

    static void Release(void* context, void* token)
    {
        auto* self = static_cast<IncludeBridge*>(context);
        self->allocator->Delete(static_cast<String*>(token));
    }
};

// The order matters: finalize is code inside the library and is reached through its table, so it
// runs before dlclose, and the state holding both pointers goes last. Finalize is skipped unless
// initialize succeeded, which keeps the two calls paired.
void TearDown(Compiler::State* state, IAllocator& allocator) noexcept
{
    if (state == nullptr)
        return;
    if (state->initialised)
        state->api->finalize();
    if (state->library != nullptr)
        ::dlclose(state->library);
    allocator.Delete(state);
}

} // namespace

namespace detail {

Array<String> CompilerLibraryCandidates(StringView libraryPath)
{
    return core::RuntimeLibraryCandidates(libraryPath, true, StringView(reinterpret_cast<const char8_t*>(kShaderCompilerLibraryName)),
        StringView(reinterpret_cast<const char8_t*>(ENGINE_INSTALL_LIBDIR)));
}

String NormaliseIncludeName(StringView name)
{
    String out;
    out.Reserve(name.Size());
    for (char8_t c : name)
        out.PushBack(c == u8'\\' ? u8'/' : c);
    // The length test keeps out[skip + 1] in range. For "././a" skip goes 0, 2, 4 and stops with
    // one character left, giving "a"; "../a" is untouched because its second character is not a
    // slash.
    uint64_t skip = 0;
    while (out.Size() - skip > 1 && out[skip] == u8'.' && out[skip + 1] == u8'/')
        skip += 2;
    if (skip == 0)
        return out;
    return String(StringView(out.Data() + skip, out.Size() - skip));
}

} // namespace detail

int32_t createCompiler(const CompilerDesc& desc, Compiler*& out, IAllocator& allocator)
{
    out = nullptr;
    // Both blocks are obtained before the library is opened, so nothing after a successful
    // initialize can fail for lack of them.
    Compiler::State* state = allocator.New<Compiler::State>();
    void* compilerMemory = allocator.Allocate(sizeof(Compiler), alignof(Compiler));
    if (state == nullptr || compilerMemory == nullptr)
    {
        std::fprintf(stderr, "foundation.shaders: out of memory creating the shader compiler\n");
        allocator.Delete(state);
        allocator.Free(compilerMemory);
        return 1;
    }
    // Valid only until the Compiler is constructed: it frees compilerMemory as raw storage and
    // runs no destructor.
    const auto fail = [&]() {
        TearDown(state, allocator);
        allocator.Free(compilerMemory);
        return 1;
    };

    // Every candidate is a full path the engine chose; a bare name would let the loader's search
    // path (LD_LIBRARY_PATH, the current directory in RPATHs) decide which code runs.
    String errors;
    // Borrows from an element of candidates, which has to outlive the log line at the end.
    const char8_t* loadedFrom = nullptr;
    const Array<String> candidates = detail::CompilerLibraryCandidates(desc.libraryPath);
    for (const String& path : candidates)
    {
        // dlopen stops reading at the first NUL and would open a different, shorter path than the
        // one listed.
        if (core::detail::HasEmbeddedNul(path))
            continue;
        // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
        // later.
        state->library = ::dlopen(reinterpret_cast<const char*>(path.CStr()), RTLD_LAZY | RTLD_LOCAL);
        if (state->library != nullptr)
        {
            loadedFrom = path.CStr();
            break;
        }
        // Read straight after the failed dlopen, because the next dl call may replace the text.
        // The reasons are collected and printed only if every candidate fails.
        const char* reason = ::dlerror();
        if (!errors.IsEmpty())
            errors.Append(u8"; ");
        errors.Append(reason != nullptr ? reinterpret_cast<const char8_t*>(reason) : path.CStr());
    }
    if (state->library == nullptr)
    {
        std::fprintf(stderr, "foundation.shaders: dlopen(%s) failed: %s\n", kShaderCompilerLibraryName,
                     reinterpret_cast<const char*>(errors.CStr()));
        return fail();
    }

    void* symbol = ::dlsym(state->library, SHADER_COMPILER_ENTRY_POINT);
    if (symbol == nullptr)
    {
        std::fprintf(stderr, "foundation.shaders: shader compiler library missing ShaderCompilerCreate\n");
        return fail();
    }
    const auto create = reinterpret_cast<ShaderCompilerCreateFn>(symbol);
    const ShaderCompilerApi* api = create(SHADER_COMPILER_ABI_VERSION);
    // Tested left to right: structSize may be read only once the version is known to match. A
    // larger table is accepted, a shorter one would lack functions called here.
    if (api == nullptr || api->abiVersion != SHADER_COMPILER_ABI_VERSION || api->structSize < sizeof(ShaderCompilerApi))
    {
        std::fprintf(stderr, "foundation.shaders: shader compiler library ABI %u, expected %u\n",
                     api != nullptr ? api->abiVersion : 0u, SHADER_COMPILER_ABI_VERSION);
        return fail();
    }
    state->api = api;
    // initialize runs last, after all three pointers are known to be set. If it returns 0,
    // initialised stays false and TearDown does not call finalize.
    if (api->initialize == nullptr || api->finalize == nullptr || api->compile == nullptr || api->initialize() == 0)
    {
        std::fprintf(stderr, "foundation.shaders: glslang initialisation failed\n");
        return fail();
    }
    state->initialised = true;

    // From here the Compiler owns the state, and Destroy releases both.
    Compiler* compiler = core::Construct<Compiler>(compilerMemory, state, allocator);
    core::Logf(core::LogLevel::Info, u8"Materials", u8"Shader compiler loaded from {}", StringView(loadedFrom));
    out = compiler;
    return 0;
}

int32_t Compiler::compile(const char* source, uint64_t sourceSize, ShaderStage stage, StringView entryPoint,
                          ShaderTarget target, const CompileOptions& options, CompileResult& result)
{
    // Every refusal below relies on this emptied record. The caller must pass a record that is
    // default-initialised or filled by an earlier compile, since its pointers go to free(), and
    // source must not point into its old buffers.
    freeResult(result);
    if (target != ShaderTarget::SpirV)
        return Refuse(result, "ShaderTarget Dxil is not supported: this compiler produces SPIR-V only");
    if (stage != ShaderStage::Vertex && stage != ShaderStage::Pixel && stage != ShaderStage::Compute)
    {
        char message[160];
        const char* name = StageName(stage);
        if (name != nullptr)
            std::snprintf(message, sizeof(message), "shader stage %s is not supported: only Vertex, Pixel and Compute compile",
                          name);
        else
            std::snprintf(message, sizeof(message),
                          "shader stage %u is not supported: only Vertex, Pixel and Compute compile",
                          static_cast<unsigned>(stage));
        return Refuse(result, message);
    }

    // The request keeps bare pointers into this array, includeDirs and bridge, so all three are
    // declared at function scope to outlast the library call.
    Array<ShaderCompilerDefine> defines(*m_allocator);
    defines.Reserve(options.defines.Size());
    for (const ShaderDefine& define : options.defines)
        defines.PushBack(ShaderCompilerDefine{ToText(define.name), ToText(define.value)});
    Array<ShaderCompilerText> includeDirs(*m_allocator);
    IncludeBridge bridge{options.includeResolver, m_allocator};

    // Zeroing leaves loadInclude null, which is how the library learns to search includeDirs
    // instead.
    ShaderCompilerRequest request{};
    request.structSize = sizeof(request);
    // The cast works because Vertex, Pixel and Compute have the values 0, 1 and 2 that the C
    // record expects.
    request.stage = static_cast<uint32_t>(stage);
    request.source = ShaderCompilerText{source, source != nullptr ? sourceSize : 0};
    request.entryPoint = entryPoint.IsEmpty() ? ShaderCompilerText{"main", 4} : ToText(entryPoint);
    request.targetEnv = ToText(options.spirvTargetEnv);
    request.optimizationLevel = options.optimizationLevel;
    request.debugInfo = options.debugInfo ? 1 : 0;
    request.rowMajor = options.rowMajor ? 1 : 0;
    request.preserveInterface = options.preserveInterface ? 1 : 0;
    request.defines = defines.Data();
    request.defineCount = defines.Size();
    if (options.includeResolver != nullptr)
    {
        request.loadInclude = &IncludeBridge::Load;
        request.releaseInclude = &IncludeBridge::Release;
        request.includeContext = &bridge;
    }
    else
    {
        includeDirs.Reserve(options.includeDirs.Size());
        for (const StringView dir : options.includeDirs)
            includeDirs.PushBack(ToText(dir));
        request.includeDirs = includeDirs.Data();
        request.includeDirCount = includeDirs.Size();
    }
    request.shiftB = options.shiftB;
    request.shiftT = options.shiftT;
    request.shiftS = options.shiftS;
    request.shiftU = options.shiftU;
    request.shiftSpaceCount = options.shiftSpaceCount;

    ShaderCompilerOutput output{};
    m_state->api->compile(&request, &output);
    // The malloc'd buffers pass to the result here, even when the compile failed, and freeResult
    // releases them.
    result.code = static_cast<uint8_t*>(output.code);
    result.codeSize = output.code != nullptr ? output.codeSize : 0;
    result.messages = output.messages;
    result.messagesLength = output.messages != nullptr ? output.messagesLength : 0;
    if (result.messages == nullptr)
        result.messages = HeapText("", result.messagesLength);
    // A success flag alone is not enough: without code bytes the compile still counts as failed.
    result.succeeded = output.succeeded != 0 && result.code != nullptr && result.codeSize != 0;
    return result.succeeded ? 0 : 1;
}

void Compiler::freeResult(CompileResult& result) noexcept
{
    // free() ignores null and the record is reset afterwards, so freeing an empty or already freed
    // record does nothing.
    std::free(result.code);
    std::free(result.messages);
    result = CompileResult{};
}

void Compiler::Destroy() noexcept
{
    // Copied out first, because m_allocator is gone once the destructor has run and the allocator
    // is still needed to free this object's storage.
    IAllocator& allocator = *m_allocator;
    TearDown(m_state, allocator);
    this->~Compiler();
    allocator.Free(this);
}

} // namespace foundation::shaders
