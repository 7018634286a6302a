/*
 * Keeps one process-wide list of script backend descriptors and answers lookups by scanning it
 * from the front. Registering replaces an entry of the same language, so a language is listed at
 * most once and removal can stop at its first match.
 */
#include "Foundation/Script/ScriptBackendRegistry.h"

namespace foundation::script {

ScriptBackendRegistry& ScriptBackendRegistry::Get()
{
    static ScriptBackendRegistry s_registry;
    return s_registry;
}

void ScriptBackendRegistry::Register(ScriptBackendDesc desc)
{
    for (ScriptBackendDesc& existing : m_backends)
    {
        if (existing.language == desc.language.GetView())
        {
            existing = static_cast<ScriptBackendDesc&&>(desc);
            return;
        }
    }
    // Grows by doubling, 8, 16, 32, and only when full; this is where pointers handed out earlier
    // stop being valid.
    if (m_backends.Size() == m_backends.Capacity())
        m_backends.Reserve(m_backends.Capacity() == 0 ? 8 : m_backends.Capacity() * 2);
    m_backends.PushBack(static_cast<ScriptBackendDesc&&>(desc));
}

const ScriptBackendDesc* ScriptBackendRegistry::FindByLanguage(StringView language) const
{
    for (const ScriptBackendDesc& desc : m_backends)
        if (desc.language == language)
            return &desc;
    // An unknown language is an ordinary result, so callers must test for null.
    return nullptr;
}

const ScriptBackendDesc* ScriptBackendRegistry::FindByExtension(StringView extension) const
{
    for (const ScriptBackendDesc& desc : m_backends)
        for (const String& candidate : desc.extensions)
            if (candidate == extension)
                return &desc;
    return nullptr;
}

void ScriptBackendRegistry::Unregister(StringView language)
{
    for (uint64_t i = 0; i < m_backends.Size(); ++i)
    {
        if (m_backends[i].language == language)
        {
            m_backends.RemoveAt(i);
            return;
        }
    }
}

} // namespace foundation::script
