// The AngelScript script backend, as the rest of the engine sees it: its registration with the
// script backend registry (language "angelscript", display name "AngelScript", extension "as") and
// the few entry points tools use. Everything else lives behind IScriptManager
// (AngelScriptManager.h holds the backend's own types).
//
// Threads: registration during start-up on the main thread; a manager and what it makes belong to
// the thread that drives scripts.
#pragma once

#include "Foundation/Script/ScriptManager.h"

namespace foundation::script {

// Registers the backend with ScriptBackendRegistry::Get(); called once at start-up, before the
// Luau backend.
void RegisterAngelScriptBackend();

// A new AngelScript manager on `allocator`; null when the allocation fails or the library refuses
// to make an engine (so a run host reports the language as having no backend).
core::RefPtr<IScriptManager> CreateScriptManager(core::IAllocator& allocator);

// The library's engine (an AngelScript::asIScriptEngine*) of `manager`, which must be an
// AngelScript manager (not checked).
void* AngelScriptEngineHandle(IScriptManager& manager) noexcept;

// The section added to every module built from source: Coroutine::waitUntil over wait(0).
StringView AngelScriptCoroutineModulePrelude() noexcept;

} // namespace foundation::script
