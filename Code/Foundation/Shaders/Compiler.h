// The run-time shader compiler: a thin layer over the compiler library libshadercompiler.so,
// which the engine opens by itself (it is not linked, and the player runs without it; then only a
// cooked pack supplies shaders). createCompiler loads the library, Compiler::compile turns one
// HLSL source, stage and entry point into SPIR-V, and includes are answered by the engine's own
// IShaderIncludeResolver when one is given.
//
// The library is looked for only where the engine put it: CompilerDesc::libraryPath when given,
// else beside the running executable, else in the install prefix's lib directory; never through
// the loader's search path. Loading failures are printed once on standard error by
// createCompiler; compile failures print nothing (the text travels in CompileResult::messages).
//
// No locks: a compiler is used by one thread at a time. compile keeps no state between calls.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Shaders/Flags.h"

#include <cstdint>

namespace foundation::shaders {

using core::IAllocator;

inline constexpr const char* kShaderCompilerLibraryName = "libshadercompiler.so";

struct CompilerDesc
{
    // Path of the compiler library; empty selects the executable's directory, then the install
    // prefix's lib directory.
    StringView libraryPath;
};

enum class ShaderTarget : uint32_t
{
    SpirV = 0,
    Dxil = 1, // not produced by this compiler: every request for it fails
};

// Answers the include directives of a source from the engine's own files.
class IShaderIncludeResolver
{
public:
    virtual ~IShaderIncludeResolver() = default;
    // Fills `text` with the file's contents and returns true when it knows the file. The name has
    // slashes only and no leading "./".
    virtual bool LoadInclude(StringView name, String& text) = 0;
};

struct CompileOptions
{
    StringView shaderModel = u8"6_0";        // profile suffix; the SPIR-V path has no use for it
    StringView spirvTargetEnv = u8"vulkan1.3"; // "vulkan1.3" is SPIR-V 1.6, "vulkan1.1" SPIR-V 1.3
    int32_t optimizationLevel = 3;           // 0 runs no optimizer; 1 and up the performance passes
    bool debugInfo = false;
    bool rowMajor = false; // row-major matrix packing instead of column-major
    Span<const ShaderDefine> defines;
    Span<const StringView> includeDirs;                // searched only without a resolver
    IShaderIncludeResolver* includeResolver = nullptr; // may be null
    // Register-number shifts for b (constant buffer), t (texture), s (sampler), u (storage),
    // applied in register spaces 0 to shiftSpaceCount - 1 (space i is descriptor set i).
    uint32_t shiftB = 0;
    uint32_t shiftT = 0;
    uint32_t shiftS = 0;
    uint32_t shiftU = 0;
    uint32_t shiftSpaceCount = 0;
    // Keep stage inputs and outputs that the shader never reads or writes.
    bool preserveInterface = false;
};

// Both buffers are general-heap blocks released only by Compiler::freeResult.
struct CompileResult
{
    uint8_t* code = nullptr;
    uint64_t codeSize = 0;
    char* messages = nullptr; // NUL-terminated diagnostics, warnings included on success
    uint64_t messagesLength = 0;
    bool succeeded = false;
};

class Compiler
{
public:
    struct State;

    Compiler(State* state, IAllocator& allocator) noexcept : m_state(state), m_allocator(&allocator) {}
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // Frees what `result` held, then compiles. An empty entry point means "main". Returns 0 when
    // the result holds code, 1 otherwise; stages other than Vertex, Pixel and Compute and the Dxil
    // target fail with a message saying so.
    int32_t compile(const char* source, uint64_t sourceSize, ShaderStage stage, StringView entryPoint,
                    ShaderTarget target, const CompileOptions& options, CompileResult& result);
    // Frees both buffers and zeroes the record.
    static void freeResult(CompileResult& result) noexcept;
    // Closes the library and frees the state and this object through the allocator that made
    // them; the pointer is dead afterwards.
    void Destroy() noexcept;

private:
    ~Compiler() = default;

    State* m_state;
    IAllocator* m_allocator;
};

// Sets `out` to null, then loads the library and readies it. 0 and the new compiler on success; 1
// after printing one line on standard error naming the failure.
int32_t createCompiler(const CompilerDesc& desc, Compiler*& out, IAllocator& allocator);

namespace detail {

// The library paths createCompiler tries, in order.
Array<String> CompilerLibraryCandidates(StringView libraryPath);
// An include name as the resolver sees it: backslashes become slashes, and leading "./" pairs are
// dropped while the name is longer than one character.
String NormaliseIncludeName(StringView name);

} // namespace detail

} // namespace foundation::shaders
