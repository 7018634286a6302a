// Precompiled AngelScript modules. A blob's bytes are the engine's envelope around the library's
// own bytecode: the magic "EASB", the envelope version, the bytecode version (the library's,
// AngelScriptBytecodeVersion), a hash of the engine's bound surface, the length of the bytecode,
// the bytecode, and an FNV-1a checksum of everything before it (little-endian throughout).
//
// The library's bytecode loader trusts its input, and blobs come from content. Only an envelope
// that is whole, of this library version, made against the same bound surface and unaltered
// reaches it; anything else is refused with the reason, so bytes of another VM or version and
// corrupt bytes never get that far.
//
// Threads: the thread that drives scripts (the engine is asked for its registrations).
#pragma once

#include "Foundation/ScriptAngelScript/AngelScriptContext.h"

namespace foundation::script {

// The version of the bytecode blobs carry: the library's (2.35.1).
uint32_t AngelScriptBytecodeVersion() noexcept;

// The bytecode of an engine module (an asIScriptModule*), debug information kept, enveloped in a
// new blob on `allocator`; null for a null module or when saving fails.
core::RefPtr<IScriptBlob> AngelScriptBlobFromModule(void* module, core::IAllocator& allocator);

// A hash of everything registered with `engine`, in registration order: object types with their
// behaviours, methods and properties, enums with their values, funcdefs, global functions and
// global properties. Bytecode refers to these by declaration, so it loads only where they match.
uint64_t AngelScriptSurfaceHash(AngelScript::asIScriptEngine* engine);

// The envelope around `bytecode`.
Array<uint8_t> MakeAngelScriptBlobEnvelope(Span<const uint8_t> bytecode, uint64_t surfaceHash);
// Null with `bytecode` set to the enveloped bytes when `bytes` is a sound envelope for
// `surfaceHash`; otherwise why it is refused.
const char* ReadAngelScriptBlobEnvelope(Span<const uint8_t> bytes, uint64_t surfaceHash,
                                        Span<const uint8_t>& bytecode) noexcept;

// The library's SaveByteCode and LoadByteCode of `module` over byte arrays; their results.
int SaveModuleBytecode(AngelScript::asIScriptModule* module, Array<uint8_t>& out);
int LoadModuleBytecode(AngelScript::asIScriptModule* module, Span<const uint8_t> bytecode);

} // namespace foundation::script
