// Theme extensions: code that adds or changes rules of every built-in theme sheet as it is made
// (DarkTheme::Create, LightTheme::Create and the game themes over them), and the process-wide list
// they are kept in.
//
// The registry does not own extensions; an extension leaves the list when it is destroyed, so the
// list never names a destroyed object. No lock: register, unregister, apply and destroy
// extensions on the UI thread.
#pragma once

#include "Foundation/UiCore/Style/Palette.h"

#include <cstdint>

namespace foundation::ui {

class StyleSheet;

class IThemeExtension
{
public:
    IThemeExtension() = default;
    IThemeExtension(const IThemeExtension&) = delete;
    IThemeExtension& operator=(const IThemeExtension&) = delete;
    // Unregisters this extension.
    virtual ~IThemeExtension();

    // May add or change rules of `sheet`, a theme made over `palette`.
    virtual void Apply(StyleSheet& sheet, ThemePalette palette) = 0;
};

struct ThemeRegistry
{
    // Appends `extension`; null and an extension already listed are ignored.
    static void RegisterExtension(IThemeExtension* extension);
    // Removes it, keeping the order of the others; an unlisted one changes nothing.
    static void UnregisterExtension(IThemeExtension* extension);
    // Apply on every listed extension in registration order.
    static void ApplyExtensions(StyleSheet& sheet, const ThemePalette& palette);
};

} // namespace foundation::ui
