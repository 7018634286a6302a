/*
 * Finds the view whose tooltip is due, times it, and places one reused box in the popup layer of
 * the active input root. A hover change to another owner stores its id and restarts the hover
 * time; the per-frame update counts that time up to showDelay, opens the box, then counts the
 * shown time up to hideDelay. Opening puts the box into the layer, measures it and then moves it,
 * since its place depends on its size. The owner is looked up by id just before opening, so one
 * that has left yields null instead of a dangling pointer.
 */
#include "Foundation/UiCore/TooltipManager.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace {

constexpr Thickness kTooltipPadding{8.0f, 4.0f, 8.0f, 4.0f};
constexpr float kTooltipRadius = 4.0f;
constexpr core::Color kTooltipFill{40.0f / 255.0f, 42.0f / 255.0f, 50.0f / 255.0f, 230.0f / 255.0f};
constexpr core::Color kTooltipStroke{70.0f / 255.0f, 75.0f / 255.0f, 85.0f / 255.0f, 1.0f};
// The pointer anchor of AtPointer tooltips, from the pointer.
constexpr float kPointerOffsetX = 12.0f;
constexpr float kPointerOffsetY = 6.0f;

// Low edge `lo` when p lies before it, else p, but never past the far edge less the size.
float ClampIntoSpan(float p, float lo, float span, float size) noexcept
{
    if (p < lo)
        return lo;
    // With lo 0, span 100 and size 30, p = 90 gives 70. A size of 120 would put the limit at -20;
    // the inner max raises it to 0, so an oversized box keeps its near edge visible.
    return std::min(p, std::max(lo + span - size, lo));
}

// Where a tooltip of `extent` goes on one axis beside the anchor span [start, start + length): on
// the preferred side, flipped to the other one where it would cross the bound of [lo, hi) it faces.
float BesideAnchor(float start, float length, float extent, float lo, float hi, bool after) noexcept
{
    // With start 80, length 10, extent 20 and hi 100, the far side would end at 110, so the result
    // is 80 - 20 = 60. Touching the bound exactly does not flip. The flipped side is not tested
    // against its own bound; PositionTooltip clamps the result afterwards.
    if (after)
    {
        const float at = start + length;
        return at + extent > hi ? start - extent : at;
    }
    const float at = start - extent;
    return at < lo ? start + length : at;
}

} // namespace

// ---------------------------------------------------------------- TooltipView

core::TypeInfo const& TooltipView::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<TooltipView>("TooltipView", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

TooltipView::TooltipView() { SetPadding(kTooltipPadding); }

void TooltipView::SetContent(View* content)
{
    if (m_content)
        RemoveView(m_content);
    m_content = content;
    if (content)
        AddView(content);
}

void TooltipView::OnDraw(UIDrawContext& context)
{
    const core::Rectangle box{0.0f, 0.0f, Width(), Height()};
    if (Drawable* background = ResolveStyleDrawable(StyleProperty::Background))
        background->Draw(context, box);
    else
    {
        context.VG().FillRoundedRect(box, kTooltipRadius, kTooltipFill);
        context.VG().StrokeRoundedRect(box, kTooltipRadius, kTooltipStroke, 1.0f);
    }
    DrawChildren(context);
}

void TooltipView::OnMeasure(const BoxConstraints& constraints)
{
    // The content is measured in what the padding leaves, and the padding is added back: with the
    // default padding, content of 100 by 20 asks for 116 by 28, which the constraints may still
    // limit.
    const Thickness padding = Padding();
    core::Float2 content{0.0f, 0.0f};
    if (m_content)
    {
        m_content->Measure(constraints.Deflate(padding));
        content = m_content->MarginBoxSize();
    }
    SetMeasuredSize({constraints.ConstrainWidth(padding.left + padding.right + content.x),
                     constraints.ConstrainHeight(padding.top + padding.bottom + content.y)});
}

void TooltipView::OnLayout(float, float, float width, float height)
{
    if (!m_content)
        return;
    const Thickness padding = Padding();
    m_content->Layout(padding.left, padding.top, width - padding.left - padding.right,
                      height - padding.top - padding.bottom);
}

// ---------------------------------------------------------------- TooltipManager

TooltipManager::TooltipManager(UIContext* context)
    : m_context(context), m_view(core::MakeRef<TooltipView>(context->Allocator()))
{
}

TooltipManager::~TooltipManager()
{
    if (!m_view)
        return;
    // The layer may outlive the manager: it must hold no tooltip that still points into a context.
    if (PopupLayer* layer = core::Cast<PopupLayer>(m_view->Parent()))
        layer->ClosePopup(m_view.Get());
    if (UIContext* context = m_view->Context())
        context->DetachView(m_view.Get());
    m_view = nullptr;
}

bool TooltipManager::IsTooltipOrDescendant(const View* view) const noexcept
{
    return PopupLayer::IsDescendant(view, m_view.Get());
}

void TooltipManager::ClosePopup()
{
    // Closed in the layer it is open in, which stays right when the input root changed meanwhile.
    if (PopupLayer* layer = core::Cast<PopupLayer>(m_view->Parent()))
        layer->ClosePopup(m_view.Get());
    m_visible = false;
}

void TooltipManager::OnHoverChanged(View* hovered)
{
    // The pointer may move into an interactive tooltip without closing it.
    if (m_visible && IsTooltipOrDescendant(hovered))
        return;
    View* owner = hovered;
    // A provider makes its view the owner even if it has no content at the moment, so the walk
    // does not go on to an ancestor's text.
    while (owner && !owner->AsTooltipProvider() && owner->TooltipText().IsEmpty())
        owner = owner->Parent();
    const ViewId id = owner ? owner->Id() : ViewId{};
    // Moving between children of one owner ends here, so it neither restarts the hover time nor
    // closes an open tooltip.
    if (id == m_target)
        return;
    if (m_visible)
        ClosePopup();
    m_target = id;
    m_hoverTime = 0.0f;
}

void TooltipManager::Hide()
{
    if (m_visible)
        ClosePopup();
    // The target stays set, so Update counts from zero again. A press with no tooltip open also
    // lands here and postpones the opening.
    m_hoverTime = 0.0f;
}

void TooltipManager::OnMouseDown()
{
    if (m_visible && m_interactive && m_context)
    {
        const ViewId hovered = m_context->GetInputManager()->HoveredId();
        if (hovered.IsValid() && IsTooltipOrDescendant(m_context->GetViewById(hovered)))
            return;
    }
    Hide();
}

void TooltipManager::OnViewDeleted(const View* view) noexcept
{
    // Only the target is forgotten here; an open tooltip is closed by the next Update, which finds
    // the target invalid.
    if (view && view->Id() == m_target)
        m_target = ViewId{};
}

void TooltipManager::Update(float dt)
{
    if (!m_target.IsValid())
    {
        // The owner left while its tooltip was open: nothing else would ever close it.
        if (m_visible)
            Hide();
        return;
    }
    if (m_visible)
    {
        m_shownTime += dt;
        if (m_shownTime >= hideDelay)
            Hide();
        return;
    }
    // The time is not reset when Show opens nothing, so once past showDelay it is tried again on
    // every frame until content and a popup layer are there.
    m_hoverTime += dt;
    if (m_hoverTime < showDelay)
        return;
    View* view = m_context ? m_context->GetViewById(m_target) : nullptr;
    if (!view)
    {
        m_target = ViewId{};
        return;
    }
    Show(view);
}

void TooltipManager::Show(View* view)
{
    if (!view || !m_context)
        return;
    // This reference keeps the new content alive until the tooltip view has taken it as its child.
    core::RefPtr<View> content;
    if (ITooltipProvider* provider = view->AsTooltipProvider())
        content = provider->GetTooltipContent();
    else if (!view->TooltipText().IsEmpty())
        content = core::MakeRef<Label>(m_context->Allocator(), view->TooltipText());
    if (!content)
        return;
    // One view in two layer entries would be drawn and closed twice over.
    if (m_visible || m_view->Parent())
        ClosePopup();
    m_view->SetContent(content.Get());

    m_interactive = view->TooltipInteractive();
    // Both switches are set on every opening, because the reused view still carries those of the
    // previous owner.
    m_view->SetHitTestVisible(m_interactive);
    m_view->SetHitTestSelf(m_interactive);

    RootView* root = m_context->ActiveInputRoot();
    PopupLayer* layer = root ? root->GetPopupLayer() : nullptr;
    if (!layer)
        return;
    // The position 0, 0 is provisional; UpdatePopupPosition replaces it below, once the size is
    // known.
    layer->ShowPopup(m_view.Get(), nullptr, 0.0f, 0.0f, false, false, false, false);
    m_visible = true;
    m_shownTime = 0.0f;

    const core::Float2 room = root->LogicalSize();
    m_view->Measure({0.0f, room.x, 0.0f, room.y});
    const core::Float2 size = m_view->MeasuredSize();
    const auto placement = TooltipPlacement(view->TooltipPlacement());
    core::Rectangle anchor;
    if (placement == TooltipPlacement::AtPointer)
    {
        const InputManager* input = m_context->GetInputManager();
        // A pointer at (100, 50) gives a tooltip at (112, 57) while there is room: the anchor has
        // no width and a height of 1, and is then treated like Below.
        anchor = {input->MouseX() + kPointerOffsetX, input->MouseY() + kPointerOffsetY, 0.0f, 1.0f};
    }
    else
    {
        const core::Float2 origin = view->LocalToScreen({0.0f, 0.0f});
        anchor = {origin.x, origin.y, view->Width(), view->Height()};
    }
    const core::Float2 at =
        PositionTooltip(placement, anchor.x, anchor.y, anchor.width, anchor.height, size, {0.0f, 0.0f, room.x, room.y});
    layer->UpdatePopupPosition(m_view.Get(), at.x, at.y);
}

core::Float2 TooltipManager::PositionTooltip(TooltipPlacement placement, float ax, float ay, float aw, float ah,
                                             core::Float2 size, const core::Rectangle& bounds) noexcept
{
    const float w = size.x, h = size.y;
    const float right = bounds.x + bounds.width, bottom = bounds.y + bounds.height;
    float x = 0.0f, y = 0.0f;
    switch (placement)
    {
    case TooltipPlacement::Below:
    case TooltipPlacement::AtPointer:
        x = ax;
        y = BesideAnchor(ay, ah, h, bounds.y, bottom, true);
        break;
    case TooltipPlacement::Above:
        x = ax;
        y = BesideAnchor(ay, ah, h, bounds.y, bottom, false);
        break;
    case TooltipPlacement::Right:
        x = BesideAnchor(ax, aw, w, bounds.x, right, true);
        y = ay;
        break;
    case TooltipPlacement::Left:
        x = BesideAnchor(ax, aw, w, bounds.x, right, false);
        y = ay;
        break;
    }
    // The flip covers one axis; the clamp also corrects the other. In bounds of 800 by 600, a 100
    // by 28 tooltip Below an anchor at (760, 580) sized 30 by 15 would end at 623, so it flips to
    // y = 552, and x moves from 760 to 700.
    return {ClampIntoSpan(x, bounds.x, bounds.width, w), ClampIntoSpan(y, bounds.y, bounds.height, h)};
}

} // namespace foundation::ui
