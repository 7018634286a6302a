#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"

namespace foundation::script {

using core::Array;
using core::Span;
using core::String;
using core::StringView;

namespace {

Array<String>& ExtraFacadeStorage()
{
    static Array<String> s_names;
    return s_names;
}

Array<StringView>& ExtraFacadeViews()
{
    static Array<StringView> s_views;
    return s_views;
}

Array<const core::TypeInfo*>& ExtraRootStorage()
{
    static Array<const core::TypeInfo*> s_types;
    return s_types;
}

} // namespace

Span<const StringView> BehaviorFacadeNames() noexcept
{
    static const StringView s_names[] = {u8"Entity", u8"Log", u8"Time", u8"Random",
                                         u8"Scene", u8"SceneEvents", u8"ScenePrefabs"};
    return Span<const StringView>(s_names, sizeof(s_names) / sizeof(s_names[0]));
}

void RegisterExtraFacadeName(StringView name)
{
    if (name == StringView(u8"Game") || name == StringView(u8"Level"))
    {
        core::Logf(core::LogLevel::Error, u8"Script",
                   u8"facade name '{}' is reserved for a user contract class - registration refused",
                   core::EscapeForLog(name));
        return;
    }
    Array<String>& storage = ExtraFacadeStorage();
    for (const String& existing : storage)
        if (existing.GetView() == name)
            return;
    storage.PushBack(String(name));
    // The views are rebuilt because growing the storage may have moved the strings.
    Array<StringView>& views = ExtraFacadeViews();
    views.Clear();
    for (const String& stored : storage)
        views.PushBack(stored.GetView());
}

Span<const StringView> ExtraFacadeNames() noexcept
{
    const Array<StringView>& views = ExtraFacadeViews();
    return Span<const StringView>(views.Data(), views.Size());
}

void RegisterExtraScriptRootType(const core::TypeInfo* type)
{
    if (!type)
        return;
    Array<const core::TypeInfo*>& types = ExtraRootStorage();
    for (const core::TypeInfo* existing : types)
        if (existing == type)
            return;
    types.PushBack(type);
}

Span<const core::TypeInfo* const> ExtraScriptRootTypes() noexcept
{
    const Array<const core::TypeInfo*>& types = ExtraRootStorage();
    return Span<const core::TypeInfo* const>(types.Data(), types.Size());
}

} // namespace foundation::script
