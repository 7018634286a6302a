/*
 * Implements an editable text field and a masked variant of it. Mouse, key and text input is
 * handed to m_behavior, which calls back through the host methods to change m_text and to report
 * the change. Changing the text only sets m_glyphsDirty; the next draw, hit test or caret query
 * runs EnsureGlyphsValid, which reshapes the run and, for several lines, rebuilds the caret table
 * those queries read. Scrolling is put off in the same way: ResetBlink sets m_scrollToCaret, and
 * DrawTextContent acts on it once the run is current. The m_secret flag changes how old text is
 * released and how a commit is detected.
 */
#include "Foundation/UiCore/Controls/EditText.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/UiCore/Clipboard.h"
#include "Foundation/UiCore/ContextMenu.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

// The text's share of the desired width. OnMeasureContent adds the decorations and then applies
// the constraints, so this is a wish and not a minimum.
constexpr float kEditUnboundedWidth = 100.0f;
constexpr int kMultilineRows = 3;
// Lines scrolled per unit of wheel delta.
constexpr float kWheelLines = 3.0f;

} // namespace

// ---------------------------------------------------------------- EditText

core::TypeInfo const& EditText::StaticType() noexcept
{
    // Built on the first call and kept for the life of the program. Asking for the base's type in
    // the arguments makes sure that one exists first.
    static const core::TypeData s_type = core::TypeBuilder<EditText>("EditText", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

EditText::EditText()
{
    Placeholder.Bind(this, InvalidationKind::Visual);
    IsReadOnly.Bind(this, InvalidationKind::Visual);
    // Multiline changes the measured height, so it needs a new layout, while the placeholder and
    // the read-only flag only need a redraw.
    Multiline.Bind(this, InvalidationKind::Layout);
    MaxLength.Bind(this, InvalidationKind::Layout);
    // A run shaped as one line has no caret table and no wrapping, so switching the mode must
    // force a reshape.
    Multiline.Changed.Add([this](bool) { m_glyphsDirty = true; });
    SetFocusable(true);
    SetTabStop(true);
    SetCursor(CursorType::IBeam);
}

EditText::~EditText()
{
    // Has to happen here, while m_text still owns its buffer; the member's own destructor runs
    // after this body.
    if (m_secret)
        text_field::Wipe(m_text);
}

void EditText::MakeSecret()
{
    m_secret = true;
    m_behavior.AllowCopy = false;
    m_behavior.KeepUndoHistory = false;
    // Turning the history off concerns later edits, so entries recorded before this call are
    // dropped separately. The focus snapshot is another copy of the text and is wiped for the same
    // reason.
    m_behavior.GetUndoStack().Clear();
    text_field::Wipe(m_focusSnapshot);
}

// ---- text and decorations

void EditText::SetText(core::StringView text)
{
    const int limit = MaxLength.Value();
    // The limit counts code points but SubStr takes bytes. With a limit of 3, a text of "a", a
    // two-byte letter, "b" and "c" is cut at byte 4, after the "b", and never inside a character.
    if (limit > 0)
        text = text.SubStr(0, text_field::CharToByteOffset(text, limit));
    SetWholeText(text);
}

void EditText::SetWholeText(core::StringView text)
{
    // The copy is taken before m_text is touched, because the argument may be a view into m_text
    // itself, such as the result of Text(). Wiping or assigning first would destroy the source.
    core::String next(text, m_text.GetAllocator());
    if (m_secret)
        text_field::Wipe(m_text);
    m_text = static_cast<core::String&&>(next);
    m_glyphsDirty = true;
    m_scrollToCaret = true;
    // Reset comes after the new text is in place: the old caret, selection and undo entries hold
    // positions that mean nothing in it.
    m_behavior.Reset();
    Invalidate();
}

void EditText::SetPlaceholder(core::StringView text)
{
    Placeholder.SetValue(core::String(text));
    Invalidate();
}

void EditText::SetPrefix(core::StringView text)
{
    m_prefix.SetText(text);
    m_glyphsDirty = true;
    Invalidate();
}

void EditText::SetPrefix(View* view)
{
    m_prefix.SetView(view);
    m_glyphsDirty = true;
    Invalidate();
}

void EditText::SetSuffix(core::StringView text)
{
    m_suffix.SetText(text);
    m_glyphsDirty = true;
    Invalidate();
}

void EditText::SetSuffix(View* view)
{
    m_suffix.SetView(view);
    m_glyphsDirty = true;
    Invalidate();
}

// The result is built with the caller's allocator, so the caller's string keeps its own memory
// source.
void EditText::GetDisplayText(core::String& out) const { out = core::String(m_text.GetView(), out.GetAllocator()); }

Thickness EditText::ContentInset() const { return ResolveBoxMetrics().Chrome(); }

float EditText::GetPrefixWidth() { return text_field::DecorationWidth(*this, m_prefix, ResolveFace()); }

float EditText::GetSuffixWidth() { return text_field::DecorationWidth(*this, m_suffix, ResolveFace()); }

float EditText::FontSizeValue() const
{
    return ResolveStyleLength(StyleProperty::FontSize, 0.0f, text_field::kDefaultFontSize);
}

fonts::CachedFont* EditText::ResolveFont() const
{
    fonts::IFontService* service = Context() ? Context()->FontService() : nullptr;
    return service ? service->GetFont(ResolveStyleFontFamily().GetView(), FontSizeValue()) : nullptr;
}

fonts::IFont* EditText::ResolveFace() const
{
    fonts::CachedFont* font = ResolveFont();
    return font ? font->font : nullptr;
}

Thickness EditText::DefaultStylePadding() const { return Thickness(6.0f, 4.0f, 6.0f, 4.0f); }

core::Float2 EditText::OnMeasureContent(const BoxConstraints& c)
{
    // With a line height of 20, a multi-line field asks for 60 and a single-line field for 20,
    // before the constraints. The amount of text plays no part, so typing does not resize the
    // field.
    const float line = LineHeight();
    const float height = Multiline.Value() ? line * float(kMultilineRows) : line;
    const float width = kEditUnboundedWidth + GetPrefixWidth() + GetSuffixWidth();
    return {c.ConstrainWidth(width), c.ConstrainHeight(height)};
}

// ---- host operations

void EditText::ReplaceText(int start, int count, core::StringView text)
{
    // Only stores the change. Events, the modified flag and the caret blink belong to
    // OnTextModified, so a caller that uses this method alone changes the text without notice.
    text_field::ReplaceCodePoints(m_text, start, count, text, m_secret);
    m_glyphsDirty = true;
}

void EditText::OnTextModified()
{
    m_glyphsDirty = true;
    // Read by OnFocusLost for secret fields, which keep no earlier text to compare with.
    m_modifiedSinceFocus = true;
    ResetBlink();
    TextChanged.Invoke(this);
}

float EditText::LineHeight()
{
    fonts::IFont* face = ResolveFace();
    // Without a font the font size stands in for the line height, so measuring and scrolling still
    // have a usable step.
    return face ? face->Metrics().lineHeight : FontSizeValue();
}

IClipboard* EditText::Clipboard() { return Context() ? Context()->Clipboard() : nullptr; }

float EditText::CurrentTime() { return Context() ? Context()->TotalTime() : 0.0f; }

void EditText::ResetBlink()
{
    // The blink phase is counted from this time, so moving it to now shows the caret again
    // straight after input.
    m_blinkReference = CurrentTime();
    m_scrollToCaret = true;
    Invalidate();
}

// ---- glyph run and geometry

float EditText::VisibleTextWidth()
{
    const Thickness chrome = TextInset();
    return Width() - chrome.left - chrome.right - GetPrefixWidth() - GetSuffixWidth();
}

void EditText::EnsureGlyphsValid()
{
    // A wrapped run depends on the width it was shaped for.
    const float wrapWidth = Multiline.Value() ? VisibleTextWidth() : -1.0f;
    // A single line uses -1 as its wrap width, so resizing the view does not reshape it. A
    // multi-line run is reshaped when the visible width changes, say from 200 to 240, even if the
    // text did not.
    if (!m_glyphsDirty && wrapWidth == m_wrapWidth)
        return;
    m_glyphsDirty = false;
    m_wrapWidth = wrapWidth;
    m_glyphs.Clear();
    m_carets.Clear();
    m_runWidth = 0.0f;
    m_runHeight = 0.0f;
    fonts::CachedFont* font = ResolveFont();
    if (!font || !font->font)
        return;
    fonts::IFont& face = *font->font;
    const float lineHeight = face.Metrics().lineHeight;
    m_displayText.Clear();
    GetDisplayText(m_displayText);
    const core::StringView display = m_displayText.GetView();
    if (Multiline.Value() && font->shaper)
    {
        float height = 0.0f;
        // On empty text or a shaping error the run is left without glyphs, and any partial output
        // is dropped. The caret table is still built below, so positions stay valid and follow the
        // hard line feeds.
        if (!display.IsEmpty() && font->shaper->ShapeTextWrapped(face, display, wrapWidth, m_glyphs, height).IsOk())
        {
            m_runHeight = height;
            // Wrapped lines differ in length, so the run's width is the furthest right edge of any
            // glyph.
            for (const fonts::GlyphPosition& g : m_glyphs)
                m_runWidth = std::max(m_runWidth, g.x + g.advance);
        }
        else
            m_glyphs.Clear();
        BuildCaretTable(lineHeight);
        return;
    }
    // The caret table stays empty for a single line; its caret positions come from the shaper.
    m_runWidth = text_field::ShapeLine(*font, display, m_glyphs);
    m_runHeight = lineHeight;
}

void EditText::BuildCaretTable(float lineHeight)
{
    // One pass over the display text beside the run: a code point with a glyph puts its caret at
    // the glyph (so a soft-wrapped line starts where its first glyph stands); one without (a line
    // feed or carriage return) follows the glyph before it, and a line feed opens the next line.
    const core::StringView display = m_displayText.GetView();
    // Take "ab" and "c" split by a line feed, with advances of 10 and lines of 20. The carets are
    // (0,0), (10,0), (20,0) for the feed, (0,20) for "c" and (10,20) for the end: five entries for
    // four code points.
    float x = 0.0f;
    float y = 0.0f;
    uint64_t next = 0;
    int32_t ordinal = 0;
    for (uint64_t at = 0; at < display.Size(); ++ordinal)
    {
        const int32_t c = fonts::NextCodepoint(display, at);
        // The glyph's index is compared with the code point's ordinal, not its byte offset. The
        // cursor into the run moves only on a match, so the glyphs must come in text order.
        if (next < m_glyphs.Size() && m_glyphs[next].index == ordinal)
        {
            const fonts::GlyphPosition& g = m_glyphs[next++];
            m_carets.PushBack({g.x, g.y});
            x = g.x + g.advance;
            y = g.y;
            continue;
        }
        m_carets.PushBack({x, y});
        if (c == '\n')
        {
            x = 0.0f;
            y += lineHeight;
        }
    }
    // One entry more than there are code points: the position after the last character. Readers
    // rely on this when they take the size minus one as the highest position.
    m_carets.PushBack({x, y});
}

int EditText::MultilineHitTest(float x, float y)
{
    EnsureGlyphsValid();
    // A table that was never built gives -1 here and the hit falls to position 0; a table for
    // empty text has one entry and gives 0.
    const int count = int(m_carets.Size()) - 1;
    if (count < 0)
        return 0;
    const float lineHeight = LineHeight();
    const double line = lineHeight > 0.0f ? std::max(std::trunc(double(y) / double(lineHeight)), 0.0) : 0.0;
    int best = -1;
    float bestDistance = 0.0f;
    for (int i = 0; i <= count; ++i)
    {
        const core::Float2 caret = m_carets[uint64_t(i)];
        // Rounding absorbs small float errors in the summed line tops, which would otherwise make
        // a caret miss its own line.
        if (std::round(double(caret.y) / double(lineHeight)) != line)
            continue;
        const float distance = std::fabs(caret.x - x);
        // The strict comparison keeps the earlier position when two are equally near.
        if (best < 0 || distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    // No caret lies on the chosen line when the point is below the last one; that means the end of
    // the text.
    return best < 0 ? count : best;
}

float EditText::FallbackHitTest(float x) const
{
    const int count = int(core::Utf8Length(m_text.GetView()));
    if (count == 0 || !(m_runWidth > 0.0f))
        return 0.0f;
    // Treats the characters as equally wide and picks the nearest gap. With a run of 80 for 8 code
    // points, x = 34 gives 3 and x = 36 gives 4. The clamp covers points outside the run.
    const double v = std::trunc(double(x) / (double(m_runWidth) / double(count)) + 0.5);
    return float(std::clamp(v, 0.0, double(count)));
}

int EditText::HitTestPosition(float x, float y)
{
    EnsureGlyphsValid();
    const Thickness chrome = TextInset();
    fonts::CachedFont* font = ResolveFont();
    if (!font || !font->font || !font->shaper)
        return int(FallbackHitTest(x - chrome.left + m_scrollX));
    // Moves a point from the view's space to the run's. With an inset of 6, a prefix of 20 and a
    // scroll of 30, x = 50 becomes 54.
    const float tx = x - chrome.left - GetPrefixWidth() + m_scrollX;
    if (Multiline.Value())
        return MultilineHitTest(tx, y - chrome.top + m_scrollY);
    return font->shaper->HitTest(*font->font, GlyphSpan(), tx, 0.0f).InsertionIndex();
}

int EditText::HitTestGlyphPosition(float x, float y)
{
    // Takes a point already in the run's space, the space in which GetCursorXPosition and
    // GetCursorYPosition answer, so no inset, prefix or scroll is applied. HitTestPosition is the
    // one for mouse points.
    EnsureGlyphsValid();
    fonts::CachedFont* font = ResolveFont();
    if (!font || !font->font || !font->shaper)
        return 0;
    if (Multiline.Value())
        return MultilineHitTest(x, y);
    return font->shaper->HitTest(*font->font, GlyphSpan(), x, 0.0f).InsertionIndex();
}

float EditText::GetCursorXPosition(int index)
{
    EnsureGlyphsValid();
    fonts::CachedFont* font = ResolveFont();
    if (!font || !font->font || !font->shaper)
        return 0.0f;
    if (Multiline.Value())
    {
        if (m_carets.IsEmpty())
            return 0.0f;
        // The clamp keeps an index outside the text within the table.
        return m_carets[uint64_t(std::clamp(index, 0, int(m_carets.Size()) - 1))].x;
    }
    return font->shaper->GetCursorPosition(*font->font, GlyphSpan(), index);
}

float EditText::GetCursorYPosition(int index)
{
    EnsureGlyphsValid();
    if (Multiline.Value() && !m_carets.IsEmpty())
        return m_carets[uint64_t(std::clamp(index, 0, int(m_carets.Size()) - 1))].y;
    fonts::IFont* face = ResolveFace();
    if (!face)
        return 0.0f;
    // Without shaped lines only hard line feeds break lines.
    const core::StringView text = m_text.GetView();
    // Counts the feeds before the position: in "a", "b", "c" split by line feeds, position 3 has
    // one feed before it, so the result is one line height.
    const uint64_t end = text_field::CharToByteOffset(text, index);
    int feeds = 0;
    for (uint64_t i = 0; i < end; ++i)
        feeds += text[i] == '\n' ? 1 : 0;
    return face->Metrics().lineHeight * float(feeds);
}

void EditText::EnsureCursorVisible(fonts::CachedFont& font)
{
    if (!font.font || !font.shaper)
        return;
    const Thickness chrome = TextInset();
    const int caret = m_behavior.CursorPosition();
    if (Multiline.Value())
    {
        // Scrolls by the least amount that shows the whole caret line. With 60 visible, lines of
        // 20 and a caret at y = 80, the scroll goes from 0 to 80 + 20 - 60 = 40.
        const float visible = Height() - chrome.top - chrome.bottom;
        const float y = GetCursorYPosition(caret);
        const float h = LineHeight();
        float scroll = m_scrollY;
        if (scroll > y)
            scroll = y;
        else if (y + h - scroll > visible)
            scroll = y + h - visible;
        // The clamp also pulls the view back when the text has become shorter, and gives 0 when it
        // all fits.
        m_scrollY = std::clamp(scroll, 0.0f, std::max(0.0f, m_runHeight - visible));
        return;
    }
    const float visible = VisibleTextWidth();
    const float x = GetCursorXPosition(caret);
    float scroll = m_scrollX;
    // The same rule sideways: a caret already in view leaves the scroll as it was, so the text
    // does not shift at each step.
    if (x - scroll < 0.0f)
        scroll = x;
    else if (x - scroll > visible)
        scroll = x - visible;
    m_scrollX = std::clamp(scroll, 0.0f, std::max(0.0f, m_runWidth - visible));
}

// ---- drawing

void EditText::OnDraw(UIDrawContext& context)
{
    const core::Rectangle bounds{0.0f, 0.0f, Width(), Height()};
    Drawable* background = ResolveStyleDrawable(StyleProperty::Background);
    if (background)
        background->Draw(context, bounds, GetControlState());
    else
        context.VG().FillRect(bounds, text_field::kBackground);
    const bool focused = IsFocused();
    // Drawn before the clip is pushed, because the ring follows the view's outer bounds and the
    // clip covers only the area inside the chrome.
    if (focused)
        text_field::DrawFocusRing(*this, context, background, bounds, text_field::kFocusRingWidth,
                                  text_field::FocusRingColor(*this));

    const Thickness chrome = TextInset();
    const core::Rectangle box{chrome.left, chrome.top, std::max(Width() - chrome.left - chrome.right, 0.0f),
                              std::max(Height() - chrome.top - chrome.bottom, 0.0f)};
    // Cuts scrolled or overlong content at the chrome. It must be matched by the PopClip at the
    // end, or later drawing would stay clipped.
    context.PushClip(box);
    fonts::IFontService* service = context.FontService();
    fonts::CachedFont* font = service ? service->GetFont(ResolveStyleFontFamily().GetView(), FontSizeValue()) : nullptr;
    const float prefix = GetPrefixWidth();
    const float suffix = GetSuffixWidth();
    if (prefix > 0.0f)
        text_field::DrawDecoration(*this, context, m_prefix, font, box.x, box.y, box.height);
    // The suffix width includes the gap, which lies on its left side, so drawing starts one gap
    // into the reserved space.
    if (suffix > 0.0f)
        text_field::DrawDecoration(*this, context, m_suffix, font, box.x + box.width - suffix + text_field::kDecorationGap,
                                   box.y, box.height);
    DrawTextContent(context, box.x + prefix, box.y, box.width - prefix - suffix, box.height);
    context.PopClip();
}

void EditText::DrawTextContent(UIDrawContext& context, float x, float y, float w, float h)
{
    fonts::IFontService* service = context.FontService();
    fonts::CachedFont* font = service ? service->GetFont(ResolveStyleFontFamily().GetView(), FontSizeValue()) : nullptr;
    if (!font || !font->font)
        return;
    const fonts::FontMetrics metrics = font->font->Metrics();
    const float lineHeight = metrics.lineHeight;
    const bool multiline = Multiline.Value();
    EnsureGlyphsValid();
    // Done here because it needs the current run and the view's size, and before top and left are
    // computed, as they read the scroll offsets. Clearing the flag lets the wheel move the view
    // away from the caret without the next frame undoing it.
    if (m_scrollToCaret)
    {
        EnsureCursorVisible(*font);
        m_scrollToCaret = false;
    }
    // A single line is centred: a box 30 high with a line of 20 starts 5 down. Several lines start
    // at the top, less the scroll.
    const float top = multiline ? y - m_scrollY : y + (h - lineHeight) * 0.5f;
    const float left = x - m_scrollX;
    const bool focused = IsFocused();
    vg::VGContext& vg = context.VG();

    if (m_text.IsEmpty() && !Placeholder.Value().IsEmpty() && !focused)
    {
        vg.DrawText(Placeholder.Value().GetView(), font, core::Rectangle{x, y, w, h}, fonts::TextAlignment::Left,
                    multiline ? fonts::VerticalAlignment::Top : fonts::VerticalAlignment::Middle,
                    ResolveStyleColor(StyleProperty::PlaceholderColor, text_field::kPlaceholder));
        return;
    }
    // Painted before the glyphs so that the selected text stays readable on top.
    if (focused && m_behavior.HasSelection() && font->shaper)
    {
        const core::Color colour = ResolveStyleColor(StyleProperty::SelectionColor, text_field::kSelection);
        const int start = m_behavior.SelectionStart();
        const int end = m_behavior.SelectionEnd();
        if (multiline)
        {
            // A selection can span several shaped lines, so it may need more than one rectangle;
            // these are relative to the run's origin.
            core::Array<fonts::Rectangle> rects;
            font->shaper->GetSelectionRects(*font->font, GlyphSpan(), fonts::SelectionRange(start, end), lineHeight, rects);
            for (const fonts::Rectangle& r : rects)
                vg.FillRect(core::Rectangle{left + r.x, top + r.y, r.width, r.height}, colour);
        }
        else
        {
            const float x0 = GetCursorXPosition(start);
            const float x1 = GetCursorXPosition(end);
            vg.FillRect(core::Rectangle{left + x0, top, x1 - x0, lineHeight}, colour);
        }
    }
    if (!m_glyphs.IsEmpty())
    {
        // The run's y values are line tops, and the ascent moves them down to the baseline.
        vg.DrawPositionedGlyphs(GlyphSpan(), font, left, top + metrics.ascent, text_field::TextColor(*this));
    }
    // Asked for in the hidden phase of the blink too; if it were tied to the visible caret,
    // nothing would bring the caret back.
    if (focused && !IsReadOnly.Value() && Context())
        Context()->MarkNeedsRedraw();
    if (focused && !IsReadOnly.Value() && text_field::CaretVisible(CurrentTime(), m_blinkReference))
    {
        const int caret = m_behavior.CursorPosition();
        const float cx = GetCursorXPosition(caret);
        const float cy = multiline ? GetCursorYPosition(caret) : 0.0f;
        vg.FillRect(core::Rectangle{left + cx - 1.0f, top + cy, text_field::kCaretWidth, lineHeight},
                    ResolveStyleColor(StyleProperty::CursorColor, text_field::kCaret));
    }
}

// ---- input

void EditText::OnMouseDown(MouseEventArgs& e)
{
    if (!IsEffectivelyEnabled())
        return;
    if (e.button == MouseButton::Right)
    {
        if (!ContextMenuEnabled)
            return;
        ShowContextMenu(e.x, e.y);
        e.handled = true;
        return;
    }
    if (e.button != MouseButton::Left)
        return;
    // Only a single press starts a drag. After a double or triple press, mouse moves leave the
    // chosen word or whole text alone. The capture keeps moves coming when the pointer leaves the
    // field.
    if (e.clickCount <= 1)
    {
        m_dragSelecting = true;
        if (Context())
            Context()->GetFocusManager()->SetCapture(this);
    }
    m_behavior.HandleMouseDown(e.x, e.y, e.clickCount, e.modifiers);
    ResetBlink();
    e.handled = true;
}

void EditText::OnMouseMove(MouseEventArgs& e)
{
    if (!m_dragSelecting)
        return;
    m_behavior.HandleMouseMove(e.x, e.y);
    ResetBlink();
}

void EditText::OnMouseUp(MouseEventArgs& e)
{
    if (e.button != MouseButton::Left || !m_dragSelecting)
        return;
    m_dragSelecting = false;
    // The capture may have passed to another view in the meantime, so it is released only if this
    // field still holds it.
    if (Context() && Context()->GetFocusManager()->CapturedView() == this)
        Context()->GetFocusManager()->ReleaseCapture();
    e.handled = true;
}

void EditText::OnMouseWheel(MouseWheelEventArgs& e)
{
    if (!Multiline.Value())
        return;
    EnsureGlyphsValid();
    const Thickness chrome = TextInset();
    const float maxScroll = m_runHeight - (Height() - chrome.top - chrome.bottom);
    if (!(maxScroll > 0.0f))
        return;
    // A delta of 1 with lines of 20 moves the offset by -60, towards the top. The event is taken
    // at either end as well, so an outer scroller does not start moving there.
    m_scrollY = std::clamp(m_scrollY + LineHeight() * e.deltaY * -kWheelLines, 0.0f, maxScroll);
    InvalidateVisual();
    e.handled = true;
}

void EditText::OnKeyDown(KeyEventArgs& e)
{
    if (!IsEffectivelyEnabled() || e.key == KeyCode::Escape)
        return;
    if (e.key == KeyCode::Return && !Multiline.Value())
    {
        Submitted.Invoke(this);
        e.handled = true;
        return;
    }
    // The event is marked handled whether or not the behaviour had a use for the key.
    m_behavior.HandleKeyDown(e.key, e.modifiers);
    ResetBlink();
    e.handled = true;
}

void EditText::OnTextInput(TextInputEventArgs& e)
{
    if (!IsEffectivelyEnabled())
        return;
    m_behavior.HandleTextInput(e.codepoint);
    ResetBlink();
    e.handled = true;
}

void EditText::OnFocusGained()
{
    ResetBlink();
    m_modifiedSinceFocus = false;
    // A secret field keeps no second copy of its text and relies on the flag reset above.
    if (!m_secret)
        m_focusSnapshot = core::String(m_text.GetView());
}

void EditText::OnFocusLost()
{
    if (m_dragSelecting && Context() && Context()->GetFocusManager()->CapturedView() == this)
        Context()->GetFocusManager()->ReleaseCapture();
    m_dragSelecting = false;
    FocusLost.Invoke(this);
    // Evaluated after FocusLost, so text set by a listener counts in an ordinary field. Typing a
    // letter and deleting it again commits nothing there, but does in a secret field, where the
    // flag only records that an edit took place.
    const bool changed = m_secret ? m_modifiedSinceFocus : m_focusSnapshot.GetView() != m_text.GetView();
    if (!changed)
        return;
    // The baseline is renewed before the event, so a handler that leads back here does not commit
    // the same text twice.
    m_modifiedSinceFocus = false;
    if (!m_secret)
        m_focusSnapshot = core::String(m_text.GetView());
    TextCommitted.Invoke(this);
}

void EditText::OnActivate()
{
    Submitted.Invoke(this);
    // Activation commits without comparing. Renewing the baseline keeps a later loss of focus from
    // committing the same text again, and doing it after Submitted includes what a listener
    // changed.
    m_modifiedSinceFocus = false;
    if (!m_secret)
        m_focusSnapshot = core::String(m_text.GetView());
    TextCommitted.Invoke(this);
}

bool EditText::WantsTextInput() const { return IsEffectivelyEnabled() && !IsReadOnly.Value(); }

void EditText::ShowContextMenu(float x, float y)
{
    UIContext* context = Context();
    if (!context)
        return;
    core::RefPtr<ContextMenu> menu = core::MakeRef<ContextMenu>(context->Allocator());
    // The menu can outlive the field: its actions find the field again by id.
    auto send = [context, id = Id()](KeyCode key) {
        return [context, id, key] {
            if (EditText* field = core::Cast<EditText>(context->GetViewById(id)))
            {
                // Replays the shortcut on the behaviour, so menu and keyboard share one editing
                // path. It goes past OnKeyDown, and so past the PasswordBox override.
                field->m_behavior.HandleKeyDown(key, KeyModifiers::Ctrl);
                field->ResetBlink();
            }
        };
    };
    const bool readOnly = IsReadOnly.Value();
    // This and the clipboard test are evaluated once, when the menu opens; the items do not follow
    // later changes.
    const bool revealable = m_behavior.HasSelection() && !m_secret;
    if (!readOnly)
        menu->AddItem(u8"Cut", send(KeyCode::X), revealable);
    menu->AddItem(u8"Copy", send(KeyCode::C), revealable);
    if (!readOnly)
    {
        IClipboard* clipboard = context->Clipboard();
        menu->AddItem(u8"Paste", send(KeyCode::V), clipboard && clipboard->HasText());
    }
    menu->AddSeparator();
    menu->AddItem(u8"Select All", send(KeyCode::A), true);
    // The menu is placed in screen coordinates, while the point is local to the field.
    const core::Float2 at = LocalToScreen({x, y});
    menu->Show(context, at.x, at.y, nullptr);
}

// ---------------------------------------------------------------- PasswordBox

core::TypeInfo const& PasswordBox::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<PasswordBox>("PasswordBox", "rtti::ui", EditText::StaticType()).Build();
    return s_type.info;
}

PasswordBox::PasswordBox()
{
    MaskChar.Bind(this, InvalidationKind::Visual);
    // Redrawing alone would show the old run again, since the mask is part of the shaped text.
    MaskChar.Changed.Add([this](char32_t) { MarkGlyphsDirty(); });
    MakeSecret();
}

PasswordBox::~PasswordBox() = default;

void PasswordBox::GetDisplayText(core::String& out) const
{
    // Four bytes is the longest UTF-8 form of a code point. Five characters masked with a
    // three-byte sign give 15 bytes, and still five code points, so caret positions match those of
    // the real text.
    char8_t mask[4];
    const uint64_t size = core::detail::EncodeUtf8(uint32_t(MaskChar.Value()), mask);
    const uint64_t count = core::Utf8Length(Text());
    out.Clear();
    out.Reserve(count * size);
    for (uint64_t i = 0; i < count; ++i)
        out.Append(mask, size);
}

void PasswordBox::OnKeyDown(KeyEventArgs& e)
{
    // Tests the Ctrl bit alone, so the shortcuts are also caught when other modifiers are held.
    const bool ctrl = (e.modifiers & KeyModifiers::Ctrl) != KeyModifiers::None;
    if (ctrl && (e.key == KeyCode::X || e.key == KeyCode::C))
    {
        // A disabled box leaves the event unhandled, as the base class does, so it can go on to
        // others.
        if (IsEffectivelyEnabled())
            e.handled = true;
        return;
    }
    EditText::OnKeyDown(e);
}

} // namespace foundation::ui
