#include "Foundation/UiCore/Themes/ThemeRegistry.h"

#include "Foundation/Core/Containers/Array.h"

#include <new>

namespace foundation::ui {

namespace {

// Made on first use and never destroyed: an extension that is itself a static object may be
// destroyed, and so unregister, after every other static of the process is gone. The list frees
// its storage whenever it empties, so nothing stays allocated once every extension has left.
core::Array<IThemeExtension*>& Extensions()
{
    alignas(core::Array<IThemeExtension*>) static unsigned char s_storage[sizeof(core::Array<IThemeExtension*>)];
    static core::Array<IThemeExtension*>* const s_list = new (s_storage) core::Array<IThemeExtension*>();
    return *s_list;
}

} // namespace

IThemeExtension::~IThemeExtension() { ThemeRegistry::UnregisterExtension(this); }

void ThemeRegistry::RegisterExtension(IThemeExtension* extension)
{
    if (!extension)
        return;
    core::Array<IThemeExtension*>& list = Extensions();
    for (IThemeExtension* listed : list)
        if (listed == extension)
            return;
    list.PushBack(extension);
}

void ThemeRegistry::UnregisterExtension(IThemeExtension* extension)
{
    core::Array<IThemeExtension*>& list = Extensions();
    for (uint64_t i = 0; i < list.Size(); ++i)
        if (list[i] == extension)
        {
            list.RemoveAt(i);
            if (list.IsEmpty())
                list.Destroy();
            return;
        }
}

void ThemeRegistry::ApplyExtensions(StyleSheet& sheet, const ThemePalette& palette)
{
    core::Array<IThemeExtension*>& list = Extensions();
    // By index: an extension may register another while it applies, which moves the storage.
    for (uint64_t i = 0; i < list.Size(); ++i)
        list[i]->Apply(sheet, palette);
}

} // namespace foundation::ui
