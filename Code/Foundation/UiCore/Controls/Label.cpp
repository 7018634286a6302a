/*
 * Measures and draws text as one line, as several split at newlines, or word-wrapped. Both passes
 * take the text from LaidOutText, which caps its length, and resolve font family and size from the
 * label's properties and the style. Each pass has its own ShapedCache, keyed by text, family,
 * size, width and wrapping, so an unchanged label is not measured, split or truncated again. The
 * pattern is the same throughout: when Matches fails, Rekey clears the old results and the caller
 * fills in those it needs.
 */
#include "Foundation/UiCore/Controls/Label.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Fonts/FontViews.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace {

constexpr float kDefaultFontSize = 16.0f;
// What a wrapped label asks for when nothing bounds its width.
constexpr float kUnboundedWrapWidth = 10000.0f;
constexpr core::Color kDefaultTextColor{220.0f / 255.0f, 225.0f / 255.0f, 235.0f / 255.0f, 1.0f};

} // namespace

bool Label::ShapedCache::Matches(core::StringView text_, core::StringView family_, float size_, float maxWidth_,
                                 bool wrap_) const noexcept
{
    // The cheap comparisons come first and the text, possibly long, last. Colour and alignment are
    // no part of the key because they change none of the cached results.
    return wrap == wrap_ && size == size_ && maxWidth == maxWidth_ && family.GetView() == family_ &&
           text.GetView() == text_;
}

// Leaves the cache matching the new key but without results, so the caller must fill in what it
// will read on the next match. The lines are views into the cache's own text and cannot outlive
// its replacement.
void Label::ShapedCache::Rekey(core::StringView text_, core::StringView family_, float size_, float maxWidth_,
                               bool wrap_)
{
    text = core::String(text_);
    family = core::String(family_);
    size = size_;
    maxWidth = maxWidth_;
    wrap = wrap_;
    extent = {0.0f, 0.0f};
    lines.Clear();
    displayText.Clear();
}

const Label::ShapedCache& Label::EmptyCache() noexcept
{
    static const ShapedCache s_empty;
    return s_empty;
}

// Allocated at first need, so a label that is never measured or drawn with a font carries no
// cache. Callers test the result for null.
Label::ShapedCache* Label::EnsureCache(core::UniquePtr<ShapedCache>& cache)
{
    if (!cache)
    {
        core::IAllocator& allocator = core::DefaultAllocator();
        cache = core::UniquePtr<ShapedCache>(allocator.New<ShapedCache>(), &allocator);
    }
    return cache.Get();
}

core::TypeInfo const& Label::StaticType() noexcept
{
    static const core::TypeData s_type = core::TypeBuilder<Label>("Label", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

Label::Label() { BindProperties(); }

Label::Label(core::StringView text) : Text(core::String(text)) { BindProperties(); }

void Label::BindProperties()
{
    // Text, wrapping and font size change the measured extent and need a layout. Alignment, colour
    // and the ellipsis affect only drawing; OnMeasure measures the whole text even when it will be
    // cut.
    Text.Bind(this, InvalidationKind::Layout);
    TextAlign.Bind(this, InvalidationKind::Visual);
    VerticalAlign.Bind(this, InvalidationKind::Visual);
    WordWrap.Bind(this, InvalidationKind::Layout);
    Ellipsis.Bind(this, InvalidationKind::Visual);
    FontSize.Bind(this, InvalidationKind::Layout);
    FontFamily.Bind(this, InvalidationKind::Visual);
    TextColor.Bind(this, InvalidationKind::Visual);
}

Label::~Label() = default;

void Label::SetText(core::StringView text)
{
    Text.SetValue(core::String(text));
    Invalidate();
}

float Label::ResolveFontSize() const
{
    const core::Optional<float>& own = FontSize.Value();
    // The label's own size wins, then the style's, then the default of 16.
    return own ? *own : ResolveStyleLength(StyleProperty::FontSize, 0.0f, kDefaultFontSize);
}

fonts::CachedFont* Label::ResolveFont() const
{
    return Context() ? ResolveFont(Context()->FontService()) : nullptr;
}

fonts::CachedFont* Label::ResolveFont(fonts::IFontService* service) const
{
    if (!service)
        return nullptr;
    return service->GetFont(ResolveStyleFontFamily(FontFamily.Value().GetView()).GetView(), ResolveFontSize());
}

core::Color Label::ResolvedTextColor() const
{
    const core::Optional<core::Color>& own = TextColor.Value();
    return own ? *own : ResolveStyleColor(StyleProperty::TextColor, kDefaultTextColor);
}

bool Label::EffectiveEllipsis() const
{
    // Either one turns it on, so a false property does not switch off an ellipsis set by the
    // style.
    return Ellipsis.Value() || ResolveStyleString(StyleProperty::TextOverflow, {}).GetView() == u8"ellipsis";
}

// Counts UTF-8 characters and cuts just before the first one too many, so a multi-byte character
// is never split. For "aéb" (4 bytes) and a maximum of 2, the third character starts at byte 3 and
// the first 3 bytes are returned.
core::StringView Label::FirstCharacters(core::StringView text, uint64_t maxCharacters) noexcept
{
    uint64_t characters = 0;
    for (uint64_t i = 0; i < text.Size(); ++i)
    {
        // Every byte but a continuation byte starts a character.
        if ((uint8_t(text[i]) & 0xC0u) == 0x80u)
            continue;
        if (characters == maxCharacters)
            return text.SubStr(0, i);
        ++characters;
    }
    return text;
}

core::StringView Label::LaidOutText()
{
    const core::StringView text = Text.Value().GetView();
    // A text has at most as many characters as bytes, so a short one needs no counting.
    if (text.Size() <= kMaxCharacters)
        return text;
    const core::StringView kept = FirstCharacters(text, kMaxCharacters);
    // This runs in each measure and draw; remembering the byte length keeps the same cut text from
    // being logged every time.
    if (kept.Size() != text.Size() && m_cutTextSize != text.Size())
    {
        m_cutTextSize = text.Size();
        core::Logf(core::LogLevel::Warning, u8"UI", u8"label \"{}\": text of {} bytes cut to its first {} characters",
                   core::EscapeForLog(Name()), text.Size(), kMaxCharacters);
    }
    return kept;
}

bool Label::HasNewlines(core::StringView text) noexcept
{
    for (char8_t c : text)
        if (c == '\n')
            return true;
    return false;
}

// Gives one line more than there are newlines: "a\n" becomes "a" and an empty line, and an empty
// text is one empty line.
void Label::SplitLines(core::StringView text, core::Array<core::StringView>& lines)
{
    uint64_t begin = 0;
    for (uint64_t i = 0; i < text.Size(); ++i)
        if (text[i] == '\n')
        {
            lines.PushBack(text.SubStr(begin, i - begin));
            begin = i + 1;
        }
    lines.PushBack(text.SubStr(begin, text.Size() - begin));
}

// Splits the cache's copy of the text, not the caller's, so the views stay valid as long as the
// key does.
const core::Array<core::StringView>& Label::CachedLines(ShapedCache& cache)
{
    // A rekeyed cache has no lines, and a split text has at least one.
    if (cache.lines.IsEmpty())
        SplitLines(cache.text.GetView(), cache.lines);
    return cache.lines;
}

float Label::GetBaseline() const
{
    const fonts::CachedFont* font = ResolveFont();
    return font && font->font ? font->font->Metrics().ascent : -1.0f;
}

void Label::OnMeasure(const BoxConstraints& c)
{
    const float size = ResolveFontSize();
    const core::StringView text = LaidOutText();
    fonts::CachedFont* font = text.IsEmpty() ? nullptr : ResolveFont();
    // Without text or a usable font the label still asks for the height of one font size, at no
    // width.
    core::Float2 extent{0.0f, size};
    ShapedCache* measureCache = font && font->font ? EnsureCache(m_measureCache) : nullptr;
    if (measureCache)
    {
        const core::String family = ResolveStyleFontFamily(FontFamily.Value().GetView());
        fonts::IFont& face = *font->font;
        ShapedCache& cache = *measureCache;
        if (WordWrap.Value() && font->shaper)
        {
            const float width = c.BoundedMaxWidth(kUnboundedWrapWidth);
            if (!cache.Matches(text, family.GetView(), size, width, true))
            {
                cache.Rekey(text, family.GetView(), size, width, true);
                core::Array<fonts::GlyphPosition> glyphs(MemoryAllocator());
                float height = 0.0f;
                const bool shaped = bool(font->shaper->ShapeTextWrapped(face, text, width, glyphs, height));
                // A wrapped label takes the whole width it was offered, not that of its widest
                // line. The glyphs are dropped, as only the height is wanted here.
                cache.extent = {width, shaped ? height : size};
            }
        }
        else if (!cache.Matches(text, family.GetView(), size, -1.0f, false))
        {
            // The width in the key is -1 because unwrapped text measures the same under any
            // constraint, so another offered width still matches.
            cache.Rekey(text, family.GetView(), size, -1.0f, false);
            const float lineHeight = face.Metrics().lineHeight;
            if (HasNewlines(text))
            {
                const core::Array<core::StringView>& lines = CachedLines(cache);
                float widest = 0.0f;
                for (core::StringView line : lines)
                    widest = std::max(widest, face.MeasureString(line));
                cache.extent = {widest, float(lines.Size()) * lineHeight};
            }
            else
                cache.extent = {face.MeasureString(text), lineHeight};
        }
        extent = cache.extent;
    }
    SetMeasuredSize({c.ConstrainWidth(extent.x), c.ConstrainHeight(extent.y)});
}

void Label::OnDraw(UIDrawContext& context)
{
    const core::StringView text = LaidOutText();
    fonts::IFontService* service = context.FontService();
    if (text.IsEmpty() || !service)
        return;
    const core::String family = ResolveStyleFontFamily(FontFamily.Value().GetView());
    const float size = ResolveFontSize();
    fonts::CachedFont* font = service->GetFont(family.GetView(), size);
    // Kept apart from the measure cache because the two passes use different keys and fill in
    // different results. In a shared cache OnMeasure could match an entry rekeyed here for its
    // lines alone and take its zero extent as measured.
    ShapedCache* drawCache = font ? EnsureCache(m_drawCache) : nullptr;
    if (!drawCache)
        return;
    core::Color colour = ResolvedTextColor();
    if (!IsEffectivelyEnabled())
        colour = Palette::ComputeDisabled(colour);
    const fonts::TextAlignment h = TextAlign.Value();
    const fonts::VerticalAlignment v = VerticalAlign.Value();
    const float w = Width();
    const float ht = Height();
    vg::VGContext& vg = context.VG();
    ShapedCache& cache = *drawCache;

    // Without a shaper the text was measured unwrapped, and is drawn so: wrapped drawing would
    // draw nothing.
    if (WordWrap.Value() && font->shaper)
    {
        float y = 0.0f;
        // Text aligned to the top starts at 0, so its height is not needed and not measured.
        if (v != fonts::VerticalAlignment::Top)
        {
            if (!cache.Matches(text, family.GetView(), size, w, true))
            {
                cache.Rekey(text, family.GetView(), size, w, true);
                cache.extent.y = vg::VGContext::MeasureTextWrapped(text, font, w);
            }
            // With a view of 100 and a text of 60, middle alignment starts at 20 and bottom at 40;
            // a text taller than the view starts above it, at a negative y.
            y = v == fonts::VerticalAlignment::Middle ? (ht - cache.extent.y) * 0.5f : ht - cache.extent.y;
        }
        vg.DrawTextWrapped(text, font, core::Float2{0.0f, y}, w, colour, h);
        return;
    }
    if (!font->font)
        return;
    if (HasNewlines(text))
    {
        // Several lines are neither wrapped nor cut.
        const float lineHeight = font->font->Metrics().lineHeight;
        if (!cache.Matches(text, family.GetView(), size, -1.0f, false))
            cache.Rekey(text, family.GetView(), size, -1.0f, false);
        const core::Array<core::StringView>& lines = CachedLines(cache);
        const float total = float(lines.Size()) * lineHeight;
        float y = v == fonts::VerticalAlignment::Top      ? 0.0f
                  : v == fonts::VerticalAlignment::Middle ? (ht - total) * 0.5f
                                                          : ht - total;
        for (core::StringView line : lines)
        {
            // Lines outside the clip make no quads; the box is widened by a line for overhangs.
            if (vg.IsRectVisible(core::Rectangle{-lineHeight, y - lineHeight, w + 2.0f * lineHeight, 3.0f * lineHeight}))
                vg.DrawText(line, font, core::Rectangle{0.0f, y, w, lineHeight}, h, fonts::VerticalAlignment::Top,
                            colour);
            // Advances for skipped lines too, so the visible ones keep their places.
            y += lineHeight;
        }
        return;
    }
    core::StringView shown = text;
    if (EffectiveEllipsis())
    {
        // Keyed by the view's width, since a resize changes where the text is cut.
        if (!cache.Matches(text, family.GetView(), size, w, false))
        {
            cache.Rekey(text, family.GetView(), size, w, false);
            cache.displayText = fonts::TruncateToWidth(*font->font, text, w, u8"...");
        }
        shown = cache.displayText.GetView();
    }
    vg.DrawText(shown, font, core::Rectangle{0.0f, 0.0f, w, ht}, h, v, colour);
}

} // namespace foundation::ui
