/*
 * Supplies what script backends share: joining class sources into one chunk, and a map from names
 * to native service pointers. The default module load and the manager's source assembly use the
 * same join, so both produce the same text.
 */
#include "Foundation/Script/ScriptContext.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Script/ScriptManager.h"

namespace foundation::script {

namespace {

String JoinWithNewlines(Span<const StringView> sources)
{
    String text;
    for (StringView source : sources)
    {
        text.Append(source);
        // Ends each source's last line, so it cannot run into the next source's first: "a" and "b"
        // give "a\nb\n".
        text.PushBack(u8'\n');
    }
    return text;
}

} // namespace

core::TypeInfo const& IScriptDelegate::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<IScriptDelegate>("IScriptDelegate", "rtti::script", core::Object::StaticType()).Build();
    return s_type.info;
}

core::Status IScriptContext::LoadBehaviorModule(Span<const BehaviorModuleClass> classes, StringView moduleName)
{
    Array<StringView> sources;
    sources.Reserve(classes.Size());
    for (const BehaviorModuleClass& c : classes)
        sources.PushBack(c.source);
    String text = JoinWithNewlines(Span<const StringView>(sources.Data(), sources.Size()));
    return Load(text.GetView(), moduleName);
}

void IScriptContext::SetService(StringView name, void* service) { m_services.InsertOrAssign(String(name), service); }

void* IScriptContext::GetService(StringView name) const
{
    // Saves building a String key when no service was ever set.
    if (m_services.IsEmpty())
        return nullptr;
    void* const* found = m_services.Find(String(name));
    return found ? *found : nullptr;
}

String IScriptManager::AssembleBehaviorModuleSource(Span<const StringView> sources) const
{
    return JoinWithNewlines(sources);
}

} // namespace foundation::script
