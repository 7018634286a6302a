/* The C boundary between the engine and the shader compiler library (libshadercompiler.so), which
 * the engine opens at run time so that the player runs without it.
 *
 * The library exports one function, ShaderCompilerCreate, which returns its table of functions
 * (a static table that outlives every caller; never freed). Only C types cross: texts are pointer
 * and byte count, never NUL-terminated unless said. The table's abiVersion is the library's own;
 * a caller that expects another version must not touch any other field.
 *
 * Memory: a compile's code and messages are malloc blocks that the caller owns and frees with
 * free(). Include texts stay the caller's until the library hands their token back.
 *
 * Threads: initialize and finalize pair up (counted); compile may run on one thread per request
 * at a time. */
#ifndef FOUNDATION_SHADERS_COMPILER_ABI_H
#define FOUNDATION_SHADERS_COMPILER_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHADER_COMPILER_ABI_VERSION 1u
#define SHADER_COMPILER_ENTRY_POINT "ShaderCompilerCreate"

typedef struct ShaderCompilerText
{
    const char* data;
    uint64_t size;
} ShaderCompilerText;

typedef struct ShaderCompilerDefine
{
    ShaderCompilerText name;
    ShaderCompilerText value; /* empty: defined as 1, as a command-line define would be */
} ShaderCompilerDefine;

/* Answers one include request. Returns nonzero and sets *text, *textSize and *token when it
 * supplied the file; the library calls releaseInclude with the token once it is done with the
 * text. Returns 0 when the file is unknown. */
typedef int (*ShaderCompilerLoadIncludeFn)(void* context, const char* name, uint64_t nameSize, const char** text,
                                           uint64_t* textSize, void** token);
typedef void (*ShaderCompilerReleaseIncludeFn)(void* context, void* token);

typedef struct ShaderCompilerRequest
{
    uint32_t structSize; /* sizeof(ShaderCompilerRequest) of the caller */
    uint32_t stage;      /* 0 vertex, 1 pixel, 2 compute; others are refused */
    ShaderCompilerText source;
    ShaderCompilerText entryPoint; /* never empty */
    ShaderCompilerText targetEnv;  /* "vulkan1.0" to "vulkan1.3" */
    int32_t optimizationLevel;     /* 0: no optimizer; anything else: the performance passes */
    uint8_t debugInfo;
    uint8_t rowMajor;
    uint8_t preserveInterface;
    uint8_t reserved;
    const ShaderCompilerDefine* defines;
    uint64_t defineCount;
    /* Used only when loadInclude is null. */
    const ShaderCompilerText* includeDirs;
    uint64_t includeDirCount;
    ShaderCompilerLoadIncludeFn loadInclude;
    ShaderCompilerReleaseIncludeFn releaseInclude;
    void* includeContext;
    /* Register shifts for b, t, s and u, applied in register spaces 0 to shiftSpaceCount - 1. */
    uint32_t shiftB;
    uint32_t shiftT;
    uint32_t shiftS;
    uint32_t shiftU;
    uint32_t shiftSpaceCount;
} ShaderCompilerRequest;

typedef struct ShaderCompilerOutput
{
    void* code; /* SPIR-V words, malloc'd; null when the compile failed */
    uint64_t codeSize;
    char* messages; /* NUL-terminated, malloc'd; never null after compile returns */
    uint64_t messagesLength;
    uint8_t succeeded;
} ShaderCompilerOutput;

typedef struct ShaderCompilerApi
{
    uint32_t abiVersion;
    uint32_t structSize;
    /* Nonzero when the compiler is ready; every success is matched by one finalize. */
    int (*initialize)(void);
    void (*finalize)(void);
    /* Fills *output (overwritten, not freed) and returns 0 when it holds code, 1 otherwise. */
    int (*compile)(const ShaderCompilerRequest* request, ShaderCompilerOutput* output);
} ShaderCompilerApi;

/* `abiVersion` is the caller's; the returned table carries the library's own. */
typedef const ShaderCompilerApi* (*ShaderCompilerCreateFn)(uint32_t abiVersion);

#ifdef __cplusplus
}
#endif

#endif
