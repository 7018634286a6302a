/*
 * Builds a modal-style box from a column of title, content and button row, shows it centred in the
 * popup layer of the active input root, and reports how it ended. Show attaches the dialog to the
 * layer, measures it against the root's size, places it and moves the focus into it. A button with
 * a result, the Escape key or a refusing filter all lead to Close, which raises Closed at once but
 * leaves the removal from the layer to the context's mutation queue. The closing flag links the
 * two: Close sets it, Show clears it.
 */
#include "Foundation/UiCore/Dialog.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace {

constexpr float kDialogRadius = 6.0f;
constexpr core::Color kDialogFill{50.0f / 255.0f, 52.0f / 255.0f, 62.0f / 255.0f, 1.0f};
constexpr core::Color kDialogStroke{80.0f / 255.0f, 85.0f / 255.0f, 100.0f / 255.0f, 1.0f};
constexpr Thickness kBodyInset{12.0f, 10.0f, 12.0f, 10.0f};
constexpr float kBodyGap = 10.0f;
constexpr float kTitleHeight = 24.0f;
constexpr float kButtonRowHeight = 36.0f;
constexpr float kButtonGap = 8.0f;
// The share of the root a dialog may cover at most on each axis.
constexpr float kRootShare = 0.8f;

// Width fill, and a fixed height when one is given.
LayoutStyle FillWidth(LayoutStyle layout, float height = -1.0f)
{
    layout.width.Set(SizeSpec::Fill());
    // The negative default leaves the height of the given layout as it was.
    if (height >= 0.0f)
        layout.height.Set(SizeSpec::Fixed(height));
    return layout;
}

} // namespace

core::TypeInfo const& Dialog::StaticType() noexcept
{
    static const core::TypeData s_type = core::TypeBuilder<Dialog>("Dialog", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

Dialog::Dialog(core::StringView title) : m_title(title)
{
    // Lets Show put the focus on the dialog itself when nothing inside can take it.
    SetFocusable(true);
    SetClipsContent(true);
    MinWidth.Bind(this, InvalidationKind::Layout);
    MinHeight.Bind(this, InvalidationKind::Layout);
    MaxWidth.Bind(this, InvalidationKind::Layout);
    MaxHeight.Bind(this, InvalidationKind::Layout);

    core::IAllocator& allocator = MemoryAllocator();
    m_body = core::MakeRef<FlexLayout>(allocator);
    m_body->SetColumn(true);
    m_body->SetSpacing(kBodyGap);
    m_body->SetPadding(kBodyInset);
    core::RefPtr<Label> label = core::MakeRef<Label>(allocator, title);
    m_titleLabel = label.Get();
    m_body->AddView(label.Get(), FillWidth({}, kTitleHeight));
    m_buttonRow = core::MakeRef<FlexLayout>(allocator);
    m_buttonRow->SetJustify(Justify::End);
    m_buttonRow->SetSpacing(kButtonGap);
    m_body->AddView(m_buttonRow.Get(), FillWidth({}, kButtonRowHeight));
    ViewGroup::AddView(m_body.Get());
}

Dialog::~Dialog() = default;

View* Dialog::GetVisualChild(uint64_t index) const { return index == 0 ? m_body.Get() : nullptr; }

void Dialog::SetContent(View* view)
{
    // The same view given again must survive being taken out.
    core::RefPtr<View> keep(view);
    if (m_content)
        m_body->RemoveView(m_content);
    // The button row is taken out and added again last, so it stays below the content whatever was
    // set before.
    m_body->RemoveView(m_buttonRow.Get());
    m_content = view;
    if (view)
    {
        // The content keeps its declared layout except for two things: it fills the width, and it
        // grows to take the height left over by the title and the buttons.
        LayoutStyle layout = FillWidth(view->DeclaredLayout());
        layout.flexGrow.Set(1.0f);
        m_body->AddView(view, layout);
    }
    m_body->AddView(m_buttonRow.Get());
}

Button* Dialog::AddButton(core::StringView text, DialogResult result)
{
    core::RefPtr<Button> button = core::MakeRef<Button>(MemoryAllocator(), text);
    // A button with the result None gets no handler, so what it does is left to the caller.
    if (result != DialogResult::None)
        // The dialog is found from the button when clicked, so a button taken out of the dialog,
        // or outliving it, closes nothing.
        button->Click.Add([result](ButtonBase* clicked) {
            for (View* v = clicked; v; v = v->Parent())
                if (Dialog* dialog = core::Cast<Dialog>(v))
                {
                    dialog->Close(result);
                    return;
                }
        });
    m_buttonRow->AddView(button.Get());
    return button.Get();
}

void Dialog::Show(UIContext* context, bool extra)
{
    if (!context)
        return;
    // Makes a dialog that was closed before able to close again.
    m_closing = false;
    // A refusing filter still raises Closed with Cancel, so the caller gets an answer although
    // nothing was shown.
    if (context->dialogFilter && !context->dialogFilter(*this))
    {
        Close(DialogResult::Cancel);
        return;
    }
    RootView* root = context->ActiveInputRoot();
    PopupLayer* layer = root ? root->GetPopupLayer() : nullptr;
    if (!layer)
        return;
    // One view in two entries of a layer would be closed, detached and drawn twice over.
    if (PopupLayer* open = core::Cast<PopupLayer>(Parent()))
        open->ClosePopup(this);
    // The position 0, 0 is provisional; the right one needs the measured size and is set through
    // UpdatePopupPosition below.
    layer->ShowPopup(this, nullptr, 0.0f, 0.0f, false, true, extra, true);

    const core::Float2 room = root->LogicalSize();
    // In a root of 1000 x 600 the dialog may take up to 800 x 480, or less where MaxWidth or
    // MaxHeight is lower.
    Measure({MinWidth.Value(), std::min(kRootShare * room.x, MaxWidth.Value()), MinHeight.Value(),
             std::min(kRootShare * room.y, MaxHeight.Value())});
    const core::Float2 size = MeasuredSize();
    // Centred: a width of 400 in a root 1000 wide gives x 300.
    const float x = (room.x - size.x) * 0.5f, y = (room.y - size.y) * 0.5f;
    Layout(x, y, size.x, size.y);
    layer->UpdatePopupPosition(this, x, y);

    FocusManager* focus = context->GetFocusManager();
    // Focus has to end up inside the dialog or on it, so that key presses such as Escape reach
    // OnKeyDown.
    if (!focus->FocusFirstIn(this))
        focus->SetFocus(this, FocusSource::Unspecified);
}

void Dialog::Close(DialogResult result)
{
    // A second Close, for instance from within a Closed handler, does nothing, so Closed is raised
    // once per showing.
    if (m_closing)
        return;
    m_closing = true;
    // None leaves the stored result as it is, and that one is reported.
    if (result != DialogResult::None)
        m_result = result;
    // A handler may drop the last outside reference; this one keeps the dialog alive through the
    // event and, copied into the queued action, until it is removed.
    core::RefPtr<Dialog> held(this);
    Closed.Invoke(this, m_result);
    UIContext* context = Context();
    // Without a context there is no queue to post the removal to.
    if (!context)
        return;
    // Closed in the layer it is open in, after the handler that closed it has returned.
    context->MutationQueueRef().QueueAction([held]() {
        if (PopupLayer* layer = core::Cast<PopupLayer>(held->Parent()))
            layer->ClosePopup(held.Get());
    });
}

void Dialog::OnKeyDown(KeyEventArgs& e)
{
    // Other keys pass through unhandled.
    if (e.key != KeyCode::Escape)
        return;
    Close(DialogResult::Cancel);
    e.handled = true;
}

void Dialog::OnMeasure(const BoxConstraints& k)
{
    const float maxWidth = MaxWidth.Value(), maxHeight = MaxHeight.Value();
    // A MaxWidth of 0 or less sets no limit of its own, which leaves the constraint's.
    const float widthLimit = std::min(maxWidth > 0.0f ? maxWidth : kUnbounded, k.maxWidth);
    // Height is left unbounded to learn what the body needs at this width.
    m_body->Measure({0.0f, widthLimit, 0.0f, kUnbounded});
    const core::Float2 body = m_body->MeasuredSize();
    // The minimum is applied last and wins: a body of 900 under a limit of 800 becomes 800, but
    // with a minimum of 850 it becomes 850.
    const float width = std::max(std::min(body.x, widthLimit), std::max(k.minWidth, MinWidth.Value()));
    const float floor = std::max(k.minHeight, MinHeight.Value());
    float height = body.y;
    // A body shorter than the minimum is raised to it, and the upper limits are not looked at: 120
    // with a minimum of 200 gives 200. A taller body is cut instead: 700 under a limit of 480
    // gives 480.
    if (floor > body.y)
        height = floor;
    else
    {
        height = std::min(body.y, k.maxHeight);
        if (maxHeight > 0.0f)
            height = std::min(height, maxHeight);
    }
    // Grown or cut: the content fills, or is squeezed into, exactly what the dialog has.
    if (height != body.y)
        m_body->Measure(BoxConstraints::Exact(width, height));
    SetMeasuredSize({width, height});
}

void Dialog::OnLayout(float, float, float width, float height) { m_body->Layout(0.0f, 0.0f, width, height); }

void Dialog::OnDraw(UIDrawContext& context)
{
    const core::Rectangle box{0.0f, 0.0f, Width(), Height()};
    if (Drawable* background = ResolveStyleDrawable(StyleProperty::Background))
        background->Draw(context, box, GetControlState());
    else
    {
        context.VG().FillRoundedRect(box, kDialogRadius, kDialogFill);
        context.VG().StrokeRoundedRect(box, kDialogRadius, kDialogStroke, 1.0f);
    }
    // The popup layer draws its popups without their own clip.
    if (ClipsContent())
        context.PushClip(box);
    DrawChildren(context);
    // Tests the same condition as the push, so the clips stay balanced.
    if (ClipsContent())
        context.PopClip();
}

core::RefPtr<Dialog> Dialog::Alert(core::IAllocator& allocator, core::StringView title, core::StringView message)
{
    core::RefPtr<Dialog> dialog = core::MakeRef<Dialog>(allocator, title);
    core::RefPtr<Label> text = core::MakeRef<Label>(allocator, message);
    // A long message breaks into lines within the width limit instead of being laid out as a
    // single one.
    text->WordWrap.SetValue(true);
    dialog->SetContent(text.Get());
    dialog->AddButton(u8"OK", DialogResult::Ok);
    return dialog;
}

core::RefPtr<Dialog> Dialog::Confirm(core::IAllocator& allocator, core::StringView title, core::StringView message)
{
    // Reuses the alert with its OK button and appends Cancel after it; Escape reports the same
    // result as that button.
    core::RefPtr<Dialog> dialog = Alert(allocator, title, message);
    dialog->AddButton(u8"Cancel", DialogResult::Cancel);
    return dialog;
}

} // namespace foundation::ui
