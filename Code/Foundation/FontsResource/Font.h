// Font: the run-time product of a cooked font asset, as the game UI receives it (its default font and
// its extra fonts).
//
// Not built yet: the cooked record (FontResource), its factory and the baked sizes a font carries
// (glyph tables, atlases and their images). This build's font is its family name and nothing more,
// so the resource module "fonts" still makes no factory and binding a font asset fails in the
// resource manager; the type exists so that what binds fonts and what keeps them can be written
// against the real product.
//
// Threads: a Font is immutable once made and may be read from any thread.
#pragma once

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"

namespace foundation::fonts {

class Font final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Font" in "rtti::fonts", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

    // Copies the text.
    void SetFamily(core::StringView family) { m_family = core::String(family); }
    core::StringView Family() const noexcept { return m_family.GetView(); }

private:
    core::String m_family;
};

// The Font type in the global type registry's run-time domain; once per process.
void RegisterFontResource();

} // namespace foundation::fonts
