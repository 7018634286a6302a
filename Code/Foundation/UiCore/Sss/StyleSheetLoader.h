// The front end from style-sheet text to a sheet: it holds what a text may name (palette colours,
// SVG texts, images) and the provider through which imports, icons and images load, runs the
// tokenizer and parser, and publishes the palette as custom properties ("--primary") on a first
// rule for every view. Palette entries a text defines stay local to its load; icons and images it
// loads join the loader's maps for later loads. Images belong to the provider. One thread at a time.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Style/IResourceProvider.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

namespace foundation::ui {

class StyleSheetLoader
{
public:
    // Null until the caller sets it; not owned.
    IResourceProvider* provider = nullptr;

    explicit StyleSheetLoader(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}

    // Each replaces an earlier entry of the same name.
    void RegisterSvg(core::StringView name, core::StringView svgText);
    void RegisterImage(core::StringView name, image::ImageData const* image);
    void SetPaletteVariable(core::StringView name, core::Color color);
    // The eleven colours under "primary" ... "warning"; other names stay.
    void SetPalette(const ThemePalette& palette);

    // What the parser could read, after a "View" rule of the palette's custom properties when
    // there are any. `basePath` prefixes the paths the text names. Null only when the load failed
    // as a whole (LastFailure says why): the text and its imports hold more than
    // SSSParser::kMaxRules rules (a Warning names the cap and `documentName`), or an allocation
    // failed. A caller then keeps a sheet of its own.
    core::RefPtr<StyleSheet> Load(core::StringView text, core::StringView basePath,
                                  core::StringView documentName = core::StringView());
    enum class Failure : uint8_t
    {
        None,
        TooManyRules,
        OutOfMemory,
    };
    Failure LastFailure() const noexcept { return m_failure; }
    // The built-in drawable functions and type names, once per process.
    static void InitializeGlobals();

    const PaletteVariables& Palette() const noexcept { return m_palette; }
    const NamedSvgs& Svgs() const noexcept { return m_namedSvgs; }
    const NamedImages& Images() const noexcept { return m_namedImages; }

private:
    core::IAllocator& m_allocator;
    NamedSvgs m_namedSvgs;
    NamedImages m_namedImages;
    PaletteVariables m_palette;
    Failure m_failure = Failure::None;
};

} // namespace foundation::ui
