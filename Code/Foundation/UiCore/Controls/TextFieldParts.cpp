/*
 * Edits UTF-8 text by code-point range, lays out a line of it, and resolves and paints what
 * surrounds it: colours, focus ring, caret blink and side decorations. The edits turn code-point
 * indices into byte offsets first, then cut and join bytes. Nothing is cached here: colours are
 * looked up on the view in each call, and a decoration is measured again both when its width is
 * asked for and when it is drawn. A decoration view is no child of the field, so these functions
 * lend it the owner's context and do its measuring, placing and drawing themselves.
 */
#include "Foundation/UiCore/Controls/TextFieldParts.h"

#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/UiCore/View.h"

#include <cmath>
#include <cstring>

namespace foundation::ui::text_field {

uint64_t CharToByteOffset(core::StringView text, int index) noexcept
{
    uint64_t at = 0;
    // The size test ends the walk at the end of the text, so a too large index yields the text's
    // size. In "aé" index 1 gives byte 1 and index 2 gives byte 3, as é takes two bytes.
    for (int i = 0; i < index && at < text.Size(); ++i)
        core::DecodeUtf8(text, at); // the code points core::Utf8Length counts
    return at;
}

void Wipe(core::String& text) noexcept
{
    // An empty string has no first byte to take the address of.
    if (!text.IsEmpty())
    {
        char8_t* bytes = &text[0];
        std::memset(bytes, 0, text.Size());
        // The buffer is freed or reused next; the barrier keeps the zeros from being dropped as
        // dead stores.
        asm volatile("" : : "r"(bytes) : "memory");
    }
    text.Clear();
}

void ReplaceCodePoints(core::String& text, int start, int count, core::StringView with, bool wipeOld)
{
    // A view into the buffer of `text`, so `text` must stay untouched until the result is
    // complete.
    const core::StringView old = text.GetView();
    const uint64_t from = CharToByteOffset(old, start);
    // The count is walked from the tail that begins at `from`; a count of 0 or less makes this a
    // plain insertion. In "aéb" with start 1 and count 1, from is 1 and to is 3, so putting in
    // "xy" gives "axyb".
    const uint64_t to = count > 0 ? from + CharToByteOffset(old.SubStr(from, old.Size() - from), count) : from;
    core::String result(text.GetAllocator());
    // One allocation of the final size: growing while appending would free partial copies.
    result.Reserve(old.Size() - (to - from) + with.Size());
    result.Append(old.Data(), from);
    result.Append(with);
    result.Append(old.Data() + to, old.Size() - to);
    // Wiping waits until here because `old`, and `with` if it points into the same text, are read
    // up to the last append. It must come before the assignment, which gives the old buffer up.
    if (wipeOld)
        Wipe(text);
    text = static_cast<core::String&&>(result);
}

bool CaretVisible(float now, float reference) noexcept
{
    // Counts whole half seconds, and an even count shows the caret: 0.7 s after the reference
    // gives 1, hidden; 1.2 s gives 2, shown. A `now` slightly before the reference truncates to
    // zero and shows it too.
    const double t = std::trunc((double(now) - double(reference)) * 2.0);
    return std::fmod(t, 2.0) == 0.0;
}

core::Color FocusRingColor(const View& view)
{
    return view.ResolveStyleColor(StyleProperty::AccentColor, view.ResolveStyleColor(StyleProperty::CursorColor, kFocusRing));
}

core::Color DecorationColor(const View& view)
{
    return view.ResolveStyleColor(StyleProperty::TextDimColor,
                                  view.ResolveStyleColor(StyleProperty::PlaceholderColor, kPlaceholder));
}

void DrawFocusRing(const View& view, UIDrawContext& context, Drawable* background, const core::Rectangle& rect,
                   float width, core::Color colour)
{
    vg::VGContext& vg = context.VG();
    if (const RoundedRectDrawable* rounded = core::Cast<RoundedRectDrawable>(background))
    {
        // Once the background is a rounded rectangle it alone decides the shape: with all four
        // radii 0 the ring is square, and the corner-radius style is not consulted.
        const vg::CornerRadii r = rounded->Radii();
        if (r.topLeft != 0.0f || r.topRight != 0.0f || r.bottomRight != 0.0f || r.bottomLeft != 0.0f)
            vg.StrokeRoundedRect(rect, r, colour, width);
        else
            vg.StrokeRect(rect, colour, width);
        return;
    }
    const float radius = view.ResolveStyleFloat(StyleProperty::CornerRadius, 0.0f);
    if (radius > 0.0f)
        vg.StrokeRoundedRect(rect, radius, colour, width);
    else
        vg.StrokeRect(rect, colour, width);
}

float ShapeLine(fonts::CachedFont& font, core::StringView text, core::Array<fonts::GlyphPosition>& glyphs)
{
    // Cleared before the early return, so glyphs of an earlier line don't survive an empty text or
    // a missing font.
    glyphs.Clear();
    if (!font.font || text.IsEmpty())
        return 0.0f;
    if (!font.shaper)
        return font.font->MeasureString(text, glyphs);
    core::Result<float> width = font.shaper->ShapeText(*font.font, text, glyphs);
    if (width)
        return width.Value();
    // Drops whatever a failed shaping may have left, so the glyphs agree with the width of 0.
    glyphs.Clear();
    return 0.0f;
}

core::Color TextColor(const View& view)
{
    const core::Color colour = view.ResolveStyleColor(StyleProperty::TextColor, kText);
    return view.IsEffectivelyEnabled() ? colour : Palette::ComputeDisabled(colour);
}

void Decoration::SetText(core::StringView value)
{
    // An empty value also drops the view, and as HasText is then false the side ends up without a
    // decoration.
    view = nullptr;
    text = core::String(value);
    isText = true;
}

void Decoration::SetView(View* value)
{
    isText = false;
    text.Clear();
    view = core::RefPtr<View>(value);
}

void SyncDecorationContext(const View& owner, View& decoration)
{
    UIContext* context = owner.Context();
    if (!context || decoration.Context() == context)
        return;
    // Attaching lends the pointer; unregistering at once keeps the view out of the id table, so
    // routing and focus never find it.
    context->AttachView(&decoration);
    context->Unregister(&decoration);
}

namespace {

core::Float2 MeasureDecorationView(const View& owner, View& view)
{
    // The context comes first, because measuring may need its fonts and styles.
    SyncDecorationContext(owner, view);
    view.Measure(BoxConstraints{0.0f, kDecorationMaxSize, 0.0f, kDecorationMaxSize});
    return view.MeasuredSize();
}

} // namespace

float DecorationWidth(const View& owner, Decoration& decoration, fonts::IFont* font)
{
    // The gap is added to a real decoration alone: a text 12 wide takes 16, while an empty one
    // falls through to 0.
    if (decoration.HasText())
        return font ? font->MeasureString(decoration.text.GetView()) + kDecorationGap : 0.0f;
    if (decoration.HasView())
        return MeasureDecorationView(owner, *decoration.view).x + kDecorationGap;
    return 0.0f;
}

void DrawDecoration(const View& owner, UIDrawContext& context, Decoration& decoration, fonts::CachedFont* font, float x,
                    float y, float height)
{
    vg::VGContext& vg = context.VG();
    if (decoration.HasText())
    {
        if (!font || !font->font)
            return;
        const float width = font->font->MeasureString(decoration.text.GetView());
        vg.DrawText(decoration.text.GetView(), font, core::Rectangle{x, y, width, height}, fonts::TextAlignment::Left,
                    fonts::VerticalAlignment::Middle, DecorationColor(owner));
        return;
    }
    if (!decoration.HasView())
        return;
    View& view = *decoration.view;
    // Measured afresh, since no layout pass of the owner reaches a view that is not its child.
    // With y 10, height 30 and a view 20 high, top becomes 15.
    const core::Float2 size = MeasureDecorationView(owner, view);
    const float top = y + (height - size.y) * 0.5f;
    view.Layout(x, top, size.x, size.y);
    vg.PushState();
    // OnDraw paints from the view's own origin, so the origin is moved to its place; the saved
    // state undoes the move for whatever is drawn next.
    vg.Translate(x, top);
    view.OnDraw(context);
    vg.PopState();
}

} // namespace foundation::ui::text_field
