/*
 * Serves the ten built-in glyphs as drawables, shared between callers where possible. The named
 * accessors, the baking step and both Acquire overloads take their SVG text from one table through
 * ThemeIconSet::Svg, which holds the range check. Initialize fills the untinted slots up front,
 * while tinted glyphs are added by Acquire the first time a pair is asked for. Shutdown drops both
 * groups, and from then on Acquire parses a fresh vector drawable for each call.
 */
#include "Foundation/UiCore/Style/ThemeIcons.h"

namespace foundation::ui {

namespace {

// Indexed by the numeric value of ThemeIcon, so the order must follow the enum: entry 2 is the
// text of ArrowUp. A text left out would still compile and leave a null pointer in the last slot.
constexpr const char8_t* kIconTexts[kThemeIconCount] = {
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M3 8 L6.5 11.5 L13 5" fill="none" stroke="white" stroke-width="2"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 12"><path d="M2 4 L6 8 L10 4" fill="none" stroke="white" stroke-width="1.5"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 12"><path d="M2 8 L6 4 L10 8" fill="none" stroke="white" stroke-width="1.5"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 12"><path d="M3 2 L7 6 L3 10" fill="none" stroke="white" stroke-width="1.5"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 10"><path d="M2 3 L6 7 L10 3" fill="none" stroke="white" stroke-width="1.5"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 12"><path d="M2 2 L10 10 M10 2 L2 10" fill="none" stroke="white" stroke-width="1.5"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 12"><path d="M6 2 L6 10 M2 6 L10 6" fill="none" stroke="white" stroke-width="1.5"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 12"><path d="M2 6 L10 6" fill="none" stroke="white" stroke-width="1.5"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect x="1" y="1" width="6" height="6" fill="white"/></svg>)",
    u8R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><circle cx="4" cy="4" r="3" fill="white"/></svg>)",
};

core::StringView IconText(ThemeIcon icon) noexcept { return ThemeIconSet::Svg(icon); }

// Exact in all four channels, so a NaN channel never matches and every NaN tint is a new entry.
bool SameTint(const core::Color& a, const core::Color& b) noexcept
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

} // namespace

// Searched by name and never indexed by icon, so each row must pair its name with the right
// enumerator. Were a name listed twice, the first row would win.
const ThemeIconFromName::Entry ThemeIconFromName::kNames[kThemeIconCount] = {
    {u8"checkmark", ThemeIcon::Checkmark},
    {u8"arrow-down", ThemeIcon::ArrowDown},
    {u8"arrow-up", ThemeIcon::ArrowUp},
    {u8"chevron-right", ThemeIcon::ChevronRight},
    {u8"chevron-down", ThemeIcon::ChevronDown},
    {u8"close", ThemeIcon::Close},
    {u8"plus", ThemeIcon::Plus},
    {u8"minus", ThemeIcon::Minus},
    {u8"radio-mark-square", ThemeIcon::RadioMarkSquare},
    {u8"radio-mark-round", ThemeIcon::RadioMarkRound},
};

core::Optional<ThemeIcon> ThemeIconFromName(core::StringView name) noexcept
{
    for (const struct ThemeIconFromName::Entry& entry : ThemeIconFromName::kNames)
        if (name == entry.name)
            return entry.icon;
    return {};
}

core::StringView ThemeIcons::Checkmark() noexcept { return IconText(ThemeIcon::Checkmark); }
core::StringView ThemeIcons::ArrowDown() noexcept { return IconText(ThemeIcon::ArrowDown); }
core::StringView ThemeIcons::ArrowUp() noexcept { return IconText(ThemeIcon::ArrowUp); }
core::StringView ThemeIcons::ChevronRight() noexcept { return IconText(ThemeIcon::ChevronRight); }
core::StringView ThemeIcons::ChevronDown() noexcept { return IconText(ThemeIcon::ChevronDown); }
core::StringView ThemeIcons::Close() noexcept { return IconText(ThemeIcon::Close); }
core::StringView ThemeIcons::Plus() noexcept { return IconText(ThemeIcon::Plus); }
core::StringView ThemeIcons::Minus() noexcept { return IconText(ThemeIcon::Minus); }
core::StringView ThemeIcons::RadioMarkSquare() noexcept { return IconText(ThemeIcon::RadioMarkSquare); }
core::StringView ThemeIcons::RadioMarkRound() noexcept { return IconText(ThemeIcon::RadioMarkRound); }

core::StringView ThemeIconSet::Svg(ThemeIcon icon) noexcept
{
    // The enum can carry any uint8_t value, so the index is checked before the table is read:
    // ThemeIcon(10) gives 10, which is not below 10, and yields an empty view.
    const uint32_t index = uint32_t(icon);
    return index < kThemeIconCount ? core::StringView(kIconTexts[index]) : core::StringView();
}

ThemeIconSet& ThemeIconSet::Get()
{
    // The language guarantees that a function-local static is constructed once even when threads
    // race here. The set starts uninitialised, so sharing begins only after Initialize.
    static ThemeIconSet set;
    return set;
}

void ThemeIconSet::Initialize()
{
    // A repeated call must not rebuild the slots, or drawables already handed out would no longer
    // be the ones the set shares and bakes.
    if (m_initialized)
        return;
    for (uint32_t i = 0; i < kThemeIconCount; ++i)
        m_glyphs[i] = BakedSVGDrawable::FromString(core::DefaultAllocator(), Svg(ThemeIcon(i)));
    m_initialized = true;
}

void ThemeIconSet::Shutdown()
{
    // Only the set's own references go; a glyph still held elsewhere lives on through its count.
    // Call ClearBakedVariants before this if the baked images are going away too, because
    // afterwards the set can no longer reach those glyphs.
    for (core::RefPtr<BakedSVGDrawable>& glyph : m_glyphs)
        glyph = nullptr;
    m_tinted.Clear();
    m_initialized = false;
}

core::RefPtr<Drawable> ThemeIconSet::Acquire(ThemeIcon icon)
{
    ThemeIconSet& set = Get();
    const uint32_t index = uint32_t(icon);
    // The range test must come before the slot is read. An empty slot, left by a text that did not
    // parse, falls through to the vector path.
    if (set.m_initialized && index < kThemeIconCount && set.m_glyphs[index])
        return set.m_glyphs[index];
    return SVGDrawable::FromString(core::DefaultAllocator(), Svg(icon));
}

core::RefPtr<Drawable> ThemeIconSet::Acquire(ThemeIcon icon, core::Color tint)
{
    ThemeIconSet& set = Get();
    if (set.m_initialized)
    {
        // A linear scan, bounded by kMaxSharedTints entries.
        for (const TintedGlyph& entry : set.m_tinted)
            if (entry.icon == uint8_t(icon) && SameTint(entry.tint, tint))
                return entry.glyph;
        // Nothing is evicted at the limit: with 256 entries stored, known pairs are still found
        // above, while a new pair reaches the unshared drawable at the end on every call.
        if (set.m_tinted.Size() < kMaxSharedTints)
        {
            core::RefPtr<BakedSVGDrawable> glyph = BakedSVGDrawable::FromString(core::DefaultAllocator(), Svg(icon));
            if (glyph)
            {
                // The tint is kept twice: the drawable's copy colours the drawing and the entry's
                // copy is the lookup key, so the two must stay equal. Only non-null glyphs are
                // listed, which lets the loops over the tinted list skip a null check.
                glyph->tint = tint;
                set.m_tinted.PushBack(TintedGlyph{uint8_t(icon), tint, glyph});
                return glyph;
            }
        }
    }
    return SVGDrawable::FromString(core::DefaultAllocator(), Svg(icon), tint);
}

// Appends without clearing `out`. The pointers are borrowed and need the set's references, so use
// them before Shutdown.
void ThemeIconSet::CollectBakeable(core::Array<BakedSVGDrawable*>& out) const
{
    for (const core::RefPtr<BakedSVGDrawable>& glyph : m_glyphs)
        if (glyph)
            out.PushBack(glyph.Get());
    for (const TintedGlyph& entry : m_tinted)
        out.PushBack(entry.glyph.Get());
}

// The glyphs stay in the set and draw as vectors until they are given variants again.
void ThemeIconSet::ClearBakedVariants()
{
    for (const core::RefPtr<BakedSVGDrawable>& glyph : m_glyphs)
        if (glyph)
            glyph->ClearBakedVariants();
    for (const TintedGlyph& entry : m_tinted)
        entry.glyph->ClearBakedVariants();
}

} // namespace foundation::ui
