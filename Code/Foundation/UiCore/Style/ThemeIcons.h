// The built-in themes' small glyphs: ten SVG texts (check mark, arrows, chevrons, close cross,
// plus, minus, radio marks), every shape white so that a tint recolours it, and the process-wide
// set that turns them into shared drawables.
//
// Sharing is the point of the set: a hundred check boxes styled with the same glyph and tint hold
// one drawable, so a baker renders its raster variants once. While the set is initialised, untinted
// acquisitions share one glyph per icon and tinted ones one glyph per distinct (icon, tint) pair,
// up to kMaxSharedTints pairs; past that (and while the set is not initialised) every acquisition
// makes a fresh, unshared vector drawable. Drawables handed out stay valid after Shutdown.
//
// Only the creation of the process-wide set is synchronised; everything else is UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/SvgDrawable.h"

#include <cstdint>

namespace foundation::ui {

enum class ThemeIcon : uint8_t
{
    Checkmark = 0,
    ArrowDown = 1,
    ArrowUp = 2,
    ChevronRight = 3,
    ChevronDown = 4,
    Close = 5,
    Plus = 6,
    Minus = 7,
    RadioMarkSquare = 8,
    RadioMarkRound = 9,
};

inline constexpr uint32_t kThemeIconCount = 10;

// The style-sheet names of the icons ("checkmark", "arrow-down", ...). The table is
// ThemeIconFromName::kNames and the lookup the function of the same name (qualified lookup finds
// the struct, a call finds the function).
struct ThemeIconFromName
{
    struct Entry
    {
        const char8_t* name;
        ThemeIcon icon;
    };
    static const Entry kNames[kThemeIconCount];
};

// Exact, case-sensitive; no value for a name no icon has.
core::Optional<ThemeIcon> ThemeIconFromName(core::StringView name) noexcept;

struct ThemeIcons
{
    static core::StringView Checkmark() noexcept;
    static core::StringView ArrowDown() noexcept;
    static core::StringView ArrowUp() noexcept;
    static core::StringView ChevronRight() noexcept;
    static core::StringView ChevronDown() noexcept;
    static core::StringView Close() noexcept;
    static core::StringView Plus() noexcept;
    static core::StringView Minus() noexcept;
    static core::StringView RadioMarkSquare() noexcept;
    static core::StringView RadioMarkRound() noexcept;
};

class ThemeIconSet
{
public:
    struct TintedGlyph
    {
        uint8_t icon = 0;
        core::Color tint;
        core::RefPtr<BakedSVGDrawable> glyph;
    };

    // Tinted glyphs the set shares at most. Tints come from content (every reloaded theme may
    // bring new ones), so the list may not grow for ever; later tints are served unshared.
    static constexpr uint64_t kMaxSharedTints = 256;

    ThemeIconSet() = default;
    ThemeIconSet(const ThemeIconSet&) = delete;
    ThemeIconSet& operator=(const ThemeIconSet&) = delete;

    // The text of an icon; empty for a value that names none.
    static core::StringView Svg(ThemeIcon icon) noexcept;
    // The process-wide set, made on first use and destroyed at exit.
    static ThemeIconSet& Get();

    // Parses the ten glyphs (a text that does not parse leaves its slot empty); nothing when
    // already initialised.
    void Initialize();
    // Releases every glyph the set holds and empties the tinted list, keeping its storage.
    void Shutdown();
    bool IsInitialized() const noexcept { return m_initialized; }

    // On the process-wide set: the shared glyph, or a fresh vector drawable; null when the text
    // does not parse.
    static core::RefPtr<Drawable> Acquire(ThemeIcon icon);
    // The same with every colour replaced by `tint` (compared exactly; a NaN channel never matches).
    static core::RefPtr<Drawable> Acquire(ThemeIcon icon, core::Color tint);

    // Appends the untinted glyphs in icon order, then the tinted ones in list order, for a baker.
    // The set keeps its references.
    void CollectBakeable(core::Array<BakedSVGDrawable*>& out) const;
    // Drops the raster variants of every glyph the set holds.
    void ClearBakedVariants();

    const core::Array<TintedGlyph>& TintedGlyphs() const noexcept { return m_tinted; }

private:
    core::RefPtr<BakedSVGDrawable> m_glyphs[kThemeIconCount];
    core::Array<TintedGlyph> m_tinted;
    bool m_initialized = false;
};

} // namespace foundation::ui
