// ScriptBackendRegistry: the process-wide list of script languages the engine can run. Each backend
// registers one descriptor at start-up (its language name, a display name, the extensions of its
// source files and a factory for its IScriptManager); run hosts look backends up by language (for
// script class resources) and by file extension (for the game script).
//
// Lookups compare bytes exactly: "as" finds a backend that lists "as", never "AS" or ".as".
// Pointers and spans handed out stay valid until the next Register, which may grow the list.
// Threads: registration and lookups on the main thread; only the registry's creation is safe
// against concurrent first use.
#pragma once

#include "Foundation/Core/Function.h"
#include "Foundation/Script/ScriptManager.h"

namespace foundation::script {

struct ScriptBackendDesc
{
    String language;                // the key, compared byte for byte
    String displayName;             // shown to people
    Array<String> extensions;       // without the dot, in the order given
    // A new, empty manager on the allocator; empty when the backend cannot be instantiated.
    core::Function<core::RefPtr<IScriptManager>(core::IAllocator&)> factory;

    ScriptBackendDesc() = default;
    ScriptBackendDesc(ScriptBackendDesc&&) noexcept = default;
    ScriptBackendDesc& operator=(ScriptBackendDesc&&) noexcept = default;
    ScriptBackendDesc(const ScriptBackendDesc&) = delete;
    ScriptBackendDesc& operator=(const ScriptBackendDesc&) = delete;
};

class ScriptBackendRegistry
{
public:
    static ScriptBackendRegistry& Get();

    // A descriptor of a language already listed replaces that entry in place; others append.
    void Register(ScriptBackendDesc desc);
    const ScriptBackendDesc* FindByLanguage(StringView language) const;
    // The first descriptor, in registration order, that lists `extension`.
    const ScriptBackendDesc* FindByExtension(StringView extension) const;
    Span<const ScriptBackendDesc> All() const noexcept
    {
        return Span<const ScriptBackendDesc>(m_backends.Data(), m_backends.Size());
    }

    // Removes the descriptor of `language`; for tests that register backends of their own.
    void Unregister(StringView language);

private:
    Array<ScriptBackendDesc> m_backends;
};

} // namespace foundation::script
