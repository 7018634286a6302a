/* Stand-ins for the shader compiler library, one per loading failure: built as separate
 * libraries, each selected by one definition. */
#include "Foundation/Shaders/CompilerAbi.h"

#include <stddef.h>

#if defined(STANDIN_NoEntry)
/* Exports something, just not the entry point. */
__attribute__((visibility("default"))) int ShaderCompilerCreat(void) { return 0; }
#else
static int Initialize(void)
{
#if defined(STANDIN_InitFails)
    return 0;
#else
    return 1;
#endif
}
static void Finalize(void) {}
static int Compile(const ShaderCompilerRequest* request, ShaderCompilerOutput* output)
{
    (void)request;
    (void)output;
    return 1;
}

static const ShaderCompilerApi kApi = {
#if defined(STANDIN_WrongAbi)
    SHADER_COMPILER_ABI_VERSION + 1,
#else
    SHADER_COMPILER_ABI_VERSION,
#endif
    sizeof(ShaderCompilerApi), Initialize, Finalize, Compile};

__attribute__((visibility("default"))) const ShaderCompilerApi* ShaderCompilerCreate(uint32_t abiVersion)
{
    (void)abiVersion;
    return &kApi;
}
#endif
