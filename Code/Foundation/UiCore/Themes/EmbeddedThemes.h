// The style-sheet texts built into the toolkit: a flat dark theme, a flat light theme and a
// rounded dark theme, each a complete look for every control in the style-sheet language, written
// over the palette variables ("$primary-accent", "$surface", ...) so that one text serves any
// palette. DarkTheme and LightTheme (BuiltInThemes.h) load the flat texts; the rounded one is for
// callers that load it with a StyleSheetLoader like any sheet. Constant data; any thread.
#pragma once

#include "Foundation/Core/Text/String.h"

namespace foundation::ui {

struct EmbeddedThemes
{
    // UTF-8 views of constant texts, valid for the whole process.
    static core::StringView Dark() noexcept;
    static core::StringView Light() noexcept;
    static core::StringView RoundedDark() noexcept;
};

} // namespace foundation::ui
