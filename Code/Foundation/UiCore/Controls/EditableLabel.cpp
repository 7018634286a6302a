/*
 * Turns an edit field into a label that is edited in place. The flag m_editing selects the mode,
 * and the input, focus and drawing handlers either serve the label or pass on to EditText
 * depending on it. BeginEdit saves the text in m_startText; an edit ends through CommitEdit or
 * CancelEdit, which both call LeaveEditing before firing their event. A refused commit ends in
 * CancelEdit, which puts the saved text back.
 */
#include "Foundation/UiCore/Controls/EditableLabel.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/Fonts/FontViews.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

namespace foundation::ui {

namespace {

constexpr float kBoxOutset = 2.0f;
constexpr float kBoxOutline = 1.0f;

// True for an empty text as well. It knows just these four characters, so a no-break space counts
// as content.
bool IsBlank(core::StringView text) noexcept
{
    for (char8_t c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

void LogDebug(const char8_t* line) { core::Logf(core::LogLevel::Debug, u8"UI", u8"{}", core::StringView(line)); }

} // namespace

core::TypeInfo const& EditableLabel::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<EditableLabel>("EditableLabel", "rtti::ui", EditText::StaticType()).Build();
    return s_type.info;
}

EditableLabel::EditableLabel()
{
    TextIndent.Bind(this, InvalidationKind::Layout);
    TextAlign.Bind(this, InvalidationKind::Visual);
    Ellipsis.Bind(this, InvalidationKind::Visual);
    FontSize.Bind(this, InvalidationKind::Layout);
    FontFamily.Bind(this, InvalidationKind::Visual);
    TextColor.Bind(this, InvalidationKind::Visual);
    EditOnDoubleClick.Bind(this, InvalidationKind::Layout);
    EditOnSlowClick.Bind(this, InvalidationKind::Layout);
    SetCursor(CursorType::Arrow);
    IsReadOnly.SetValue(true);
    SetFocusable(false);
    SetTabStop(false);
}

EditableLabel::~EditableLabel() = default;

void EditableLabel::SetText(core::StringView text)
{
    if (!m_editing)
        EditText::SetText(text);
}

void EditableLabel::BeginEdit()
{
    if (m_editing)
        return;
    m_editing = true;
    m_slowClickPending = false;
    // A copy, taken before any key can change the text: CommitEdit compares against it and
    // CancelEdit writes it back.
    m_startText = core::String(Text());
    IsReadOnly.SetValue(false);
    // Must precede SetFocus, since the label is not focusable until here.
    SetFocusable(true);
    SetTabStop(true);
    SetCursor(CursorType::IBeam);
    if (UIContext* context = Context())
        context->GetFocusManager()->SetFocus(this, FocusSource::Unspecified);
    // Feeds the edit behaviour Ctrl+A to select the whole text, so typing replaces the old name.
    Behavior().HandleKeyDown(KeyCode::A, KeyModifiers::Ctrl);
    ResetBlink();
}

void EditableLabel::LeaveEditing()
{
    // Cleared first: if a call below leads back into OnFocusLost, CommitEdit or CancelEdit, they
    // find no edit to end twice.
    m_editing = false;
    IsReadOnly.SetValue(true);
    SetFocusable(false);
    SetTabStop(false);
    SetCursor(CursorType::Arrow);
}

void EditableLabel::CommitEdit()
{
    if (!m_editing)
        return;
    // An owned copy, because the view given to Committed must stay valid even when a handler sets
    // a new text.
    const core::String text(Text());
    if (IsBlank(text.GetView()))
    {
        LogDebug(u8"EditableLabel commit rejected: empty");
        CancelEdit();
        return;
    }
    if (text.GetView() == m_startText.GetView())
    {
        LogDebug(u8"EditableLabel commit rejected: unchanged");
        CancelEdit();
        return;
    }
    if (Validator && !Validator(text.GetView()))
    {
        LogDebug(u8"EditableLabel commit rejected: validator");
        CancelEdit();
        return;
    }
    // Editing ends before the event, so a handler's SetText is not ignored and its BeginEdit
    // starts a new edit.
    LeaveEditing();
    Committed.Invoke(this, text.GetView());
}

void EditableLabel::CancelEdit()
{
    if (!m_editing)
        return;
    LeaveEditing();
    EditText::SetText(m_startText.GetView());
    Cancelled.Invoke(this);
}

void EditableLabel::OnMouseDown(MouseEventArgs& e)
{
    if (m_editing)
    {
        EditText::OnMouseDown(e);
        return;
    }
    if (e.button != MouseButton::Left)
        return;
    // The first press of a double click came through with a count of 1 and armed the slow click;
    // BeginEdit disarms it.
    if (e.clickCount >= 2 && EditOnDoubleClick.Value())
    {
        BeginEdit();
        e.handled = true;
        return;
    }
    if (e.clickCount != 1 || !EditOnSlowClick.Value())
        return;
    const float now = Context() ? Context()->TotalTime() : 0.0f;
    // Clicks at 10.0 s and 10.9 s are 0.9 apart and start the edit. A second click at 10.2 is too
    // early and becomes the new first one, so a third at 10.7 is measured from 10.2 and starts it.
    // Without a context, now is 0 and the minimum is not reached.
    const float since = now - m_lastClickTime;
    if (m_slowClickPending && since > kSlowClickMin && since < kSlowClickMax)
    {
        BeginEdit();
        m_slowClickPending = false;
        e.handled = true;
        return;
    }
    m_slowClickPending = true;
    m_lastClickTime = now;
}

void EditableLabel::OnKeyDown(KeyEventArgs& e)
{
    if (!m_editing)
        return;
    if (e.key == KeyCode::Escape)
    {
        CancelEdit();
        e.handled = true;
        return;
    }
    if (e.key == KeyCode::Return)
    {
        LogDebug(u8"EditableLabel commit via Return key");
        CommitEdit();
        e.handled = true;
        return;
    }
    EditText::OnKeyDown(e);
}

void EditableLabel::OnFocusLost()
{
    // Saved focus outstanding means a popup took it (the context menu): the edit goes on.
    if (m_editing && Context() && Context()->GetFocusManager()->FocusStackDepth() == 0)
    {
        LogDebug(u8"EditableLabel commit via focus-lost");
        CommitEdit();
    }
    EditText::OnFocusLost();
}

void EditableLabel::OnActivate()
{
    if (!m_editing)
    {
        EditText::OnActivate();
        return;
    }
    LogDebug(u8"EditableLabel commit via OnActivate");
    CommitEdit();
}

void EditableLabel::OnDraw(UIDrawContext& context)
{
    if (!m_editing)
    {
        DrawDisplay(context);
        return;
    }
    const float indent = TextIndent.Value();
    // With TextIndent 10 and a width of 100 the box runs from 8 to 100: past the text on the left,
    // but not beyond the control's right edge.
    const core::Rectangle box{indent - kBoxOutset, 0.0f, Width() - indent + kBoxOutset, Height()};
    if (Drawable* background = ResolveStyleDrawable(StyleProperty::Background))
        background->Draw(context, box);
    else
        context.VG().FillRect(box, text_field::kBackground);
    context.VG().StrokeRect(box, text_field::FocusRingColor(*this), kBoxOutline);
    DrawEditContent(context, indent);
}

void EditableLabel::DrawEditContent(UIDrawContext& context, float indent)
{
    const float width = Width() - indent;
    context.PushClip({indent, 0.0f, width, Height()});
    DrawTextContent(context, indent, 0.0f, width, Height());
    context.PopClip();
}

void EditableLabel::DrawDisplay(UIDrawContext& context)
{
    const core::StringView text = Text();
    fonts::IFontService* service = context.FontService();
    if (text.IsEmpty() || !service)
        return;
    // The label's own value wins, then the style's, then the built-in default; the colour below
    // follows the same order.
    const core::Optional<float>& ownSize = FontSize.Value();
    const float size = ownSize ? *ownSize : ResolveStyleLength(StyleProperty::FontSize, 0.0f, text_field::kDefaultFontSize);
    fonts::CachedFont* font = service->GetFont(ResolveStyleFontFamily(FontFamily.Value().GetView()).GetView(), size);
    if (!font || !font->font)
        return;
    const core::Optional<core::Color>& ownColour = TextColor.Value();
    const core::Color colour = ownColour ? *ownColour : ResolveStyleColor(StyleProperty::TextColor, text_field::kText);
    const float indent = TextIndent.Value();
    const float width = Width() - indent;
    // Declared outside the branch because shown may view into it until DrawText has run.
    core::String truncated;
    core::StringView shown = text;
    if (Ellipsis.Value())
    {
        truncated = fonts::TruncateToWidth(*font->font, text, width, u8"...");
        shown = truncated.GetView();
    }
    context.VG().DrawText(shown, font, core::Rectangle{indent, 0.0f, width, Height()}, TextAlign.Value(),
                          fonts::VerticalAlignment::Middle, colour);
}

} // namespace foundation::ui
