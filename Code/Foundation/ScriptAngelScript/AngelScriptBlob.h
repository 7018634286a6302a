// Precompiled AngelScript modules. A blob's bytes are the engine's envelope around the library's
// own bytecode: the magic "EASB", the envelope version, the bytecode version (the library's,
// AngelScriptBytecodeVersion), a hash of the engine's bound surface, the length of the bytecode,
// the bytecode, and an FNV-1a checksum of everything before it (little-endian throughout).
//
// The library's bytecode loader trusts its input: crafted bytes abort or crash it, and a checksum
// stops only damage, not a forger who recomputes it. So bytecode reaches the loader only when its
// envelope is exactly one this process made from a module it compiled itself (remembered by
// SHA-256 digest for the life of the process); bytecode from content or any other process is
// refused, and behaviour classes build from the source they carry instead. Before that, an
// envelope that is not whole, of this library version, made against the same bound surface and
// unaltered is refused with its own reason.
//
// Threads: the thread that drives scripts (the engine is asked for its registrations).
#pragma once

#include "Foundation/ScriptAngelScript/AngelScriptContext.h"

namespace foundation::script {

// The version of the bytecode blobs carry: the library's (2.35.1).
uint32_t AngelScriptBytecodeVersion() noexcept;

// The bytecode of an engine module (an asIScriptModule*), debug information kept, enveloped in a
// new blob on `allocator` and remembered as made here; null for a null module or when saving fails.
core::RefPtr<IScriptBlob> AngelScriptBlobFromModule(void* module, core::IAllocator& allocator);

// A hash of everything registered with `engine`, in registration order: object types with their
// behaviours, methods and properties, enums with their values, funcdefs, global functions and
// global properties. Bytecode refers to these by declaration, so it loads only where they match.
uint64_t AngelScriptSurfaceHash(AngelScript::asIScriptEngine* engine);

// The envelope around `bytecode`. It is not vouched for: only AngelScriptBlobFromModule does that.
Array<uint8_t> MakeAngelScriptBlobEnvelope(Span<const uint8_t> bytecode, uint64_t surfaceHash);
// Null with `bytecode` set to the enveloped bytes when `bytes` is a sound envelope for
// `surfaceHash`; otherwise why it is refused. Says nothing about where the bytes were made.
const char* ReadAngelScriptBlobEnvelope(Span<const uint8_t> bytes, uint64_t surfaceHash,
                                        Span<const uint8_t>& bytecode) noexcept;
// Whether `envelope` is byte for byte one that AngelScriptBlobFromModule made in this process.
bool AngelScriptBlobMadeHere(Span<const uint8_t> envelope);

// The library's SaveByteCode and LoadByteCode of `module` over byte arrays; their results.
int SaveModuleBytecode(AngelScript::asIScriptModule* module, Array<uint8_t>& out);
int LoadModuleBytecode(AngelScript::asIScriptModule* module, Span<const uint8_t> bytecode);

} // namespace foundation::script
