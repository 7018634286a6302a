// The per-child sequence groups share between drawing and hit testing: the visual children in
// z-order, collected without allocating for up to 64 of them.
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/UIDebugOverlay.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/UiCore/ViewDrawRecording.h"

#include <cmath>
#include <cstddef>

namespace foundation::ui {

namespace {

constexpr uint64_t kInlineVisualChildren = 64;

int32_t ChildZIndex(const View* view) noexcept { return view ? view->Layout().zIndex.value : 0; }

// Groups with more children share one stack of slots that keeps its capacity, so a steady frame
// allocates nothing however wide its groups are. Nested groups push above their parent's range and
// address it by offset, as a nested push may move the storage. UI thread only.
core::Array<View*>& SpilledChildSlots()
{
    thread_local core::Array<View*> slots;
    return slots;
}

// The visual children of a group, ordered by ascending z-index (stable) when any is non-zero.
class OrderedChildren
{
public:
    explicit OrderedChildren(const ViewGroup& group)
    {
        m_count = group.VisualChildCount();
        View** slots = m_inline;
        if (m_count > kInlineVisualChildren)
        {
            core::Array<View*>& spill = SpilledChildSlots();
            m_spillBase = spill.Size();
            spill.Resize(m_spillBase + m_count);
            m_spilled = spill.Size() == m_spillBase + m_count;
            if (!m_spilled)
            {
                // The allocation failed and was reported: draw the first slots' worth only.
                spill.Resize(m_spillBase);
                m_count = kInlineVisualChildren;
            }
            else
                slots = spill.Data() + m_spillBase;
        }
        bool anyZ = false;
        for (uint64_t i = 0; i < m_count; ++i)
        {
            slots[i] = group.GetVisualChild(i);
            anyZ = anyZ || ChildZIndex(slots[i]) != 0;
        }
        if (anyZ && m_count > 1)
            for (uint64_t i = 1; i < m_count; ++i)
            {
                View* moving = slots[i];
                const int32_t z = ChildZIndex(moving);
                uint64_t j = i;
                for (; j > 0 && ChildZIndex(slots[j - 1]) > z; --j)
                    slots[j] = slots[j - 1];
                slots[j] = moving;
            }
    }
    ~OrderedChildren()
    {
        if (m_spilled)
            SpilledChildSlots().Resize(m_spillBase);
    }
    OrderedChildren(const OrderedChildren&) = delete;
    OrderedChildren& operator=(const OrderedChildren&) = delete;

    uint64_t Count() const noexcept { return m_count; }
    View* operator[](uint64_t i) const noexcept
    {
        return m_spilled ? SpilledChildSlots()[m_spillBase + i] : m_inline[i];
    }

private:
    View* m_inline[kInlineVisualChildren];
    uint64_t m_count = 0;
    uint64_t m_spillBase = 0;
    bool m_spilled = false;
};

// A point in the parent's coordinates taken into the child's, undoing what drawing applies in the
// reverse order: position, translation and pivot, then scale, then rotation.
core::Float2 ParentPointToChild(const View& child, core::Float2 p) noexcept
{
    const core::Rectangle& b = child.Bounds();
    p = {p.x - b.x, p.y - b.y};
    if (!child.HasRenderTransform())
        return p;
    const core::Float2 t = child.Translation();
    const core::Float2 pivot{child.Pivot().x * b.width, child.Pivot().y * b.height};
    p = {p.x - t.x - pivot.x, p.y - t.y - pivot.y};
    const core::Float2 s = child.RenderScale();
    if (s.x != 0.0f && s.y != 0.0f)
        p = {p.x / s.x, p.y / s.y};
    const float r = child.Rotation();
    if (r != 0.0f)
    {
        const float c = std::cos(-r);
        const float sn = std::sin(-r);
        p = {p.x * c - p.y * sn, p.x * sn + p.y * c};
    }
    return {p.x + pivot.x, p.y + pivot.y};
}

} // namespace

View* ViewGroup::HitTest(core::Float2 local)
{
    if (!IsHitTestVisible() || GetVisibility() != Visibility::Visible)
        return nullptr;
    if (!(local.x >= 0.0f && local.x < Width() && local.y >= 0.0f && local.y < Height()))
        return nullptr;
    const OrderedChildren children(*this);
    for (uint64_t i = children.Count(); i-- > 0;)
    {
        View* child = children[i];
        if (!child || child->GetVisibility() != Visibility::Visible || !child->IsHitTestVisible())
            continue;
        if (View* hit = child->HitTest(ParentPointToChild(*child, local)))
            return hit;
    }
    return IsHitTestSelf() ? this : nullptr;
}

void View::PrefetchDrawing() const noexcept
{
    const DrawRecording* recording = m_drawRecording.Get();
    if (!recording)
        return;
    // A replay reads the run and its key; a view drawn live last frame reads its last key and its
    // first drawable's run instead.
    const char* bytes = reinterpret_cast<const char*>(recording);
    uint64_t from = 0, to = offsetof(DrawRecording, previous);
    if (m_drewLive)
    {
        from = offsetof(DrawRecording, previous);
        to = offsetof(DrawRecording, drawables) + sizeof(DrawableRun);
    }
    for (uint64_t at = from & ~uint64_t(63); at < to; at += 64)
        __builtin_prefetch(bytes + at);
}

void View::DrawContent(UIDrawContext& context)
{
    vg::VGContext& vg = context.VG();
    // A view drawn inside another's recording changes without marking that one: the recording is
    // not kept (a view that can replay draws no children of its own).
    if (vg.IsRecording())
        vg.SpoilRecording();
    // Only a view that can replay lends its drawables runs: the ones of an ancestor are not its.
    DrawableRuns* const outer = context.SetDrawableRuns(nullptr);
    DrawLive(context);
    context.SetDrawableRuns(outer);
}

void View::DrawLive(UIDrawContext& context)
{
    vg::VGContext& vg = context.VG();
    // A cross-fade or transition changes the drawing from frame to frame without a redraw mark.
    if (!CanReplayDrawing() || context.Blend().IsActive() || IsTransitioning() || vg.IsRecording())
    {
        if (m_drawRecording)
            m_drawRecording->run.Invalidate();
        OnDraw(context);
        return;
    }
    const StyleCache& style = EnsureStyleCache();
    uint64_t lineage = 0;
    for (const View* v = m_parent; v; v = v->m_parent)
        lineage += uint64_t(v->m_drawSerial) + (v->m_inlineSheet ? v->m_inlineSheet->Version() : 0u);
    const ViewDrawKey key{m_context,
                          m_drawSerial,
                          lineage,
                          style.styleGeneration,
                          style.sheetEpoch,
                          style.sheetVersionSum,
                          GetControlState(),
                          Width(),
                          Height(),
                          IsEffectivelyEnabled()};
    DrawRecording* recording = m_drawRecording.Get();
    m_drewLive = false;
    if (recording && recording->run.IsValid() && recording->recorded == key && vg.Replay(recording->run))
        return;
    m_drewLive = true;
    if (!recording)
    {
        core::IAllocator& allocator = core::DefaultAllocator();
        m_drawRecording = core::UniquePtr<DrawRecording>(allocator.New<DrawRecording>(), &allocator);
        recording = m_drawRecording.Get();
        if (!recording)
        {
            OnDraw(context);
            return;
        }
    }
    const bool settled = recording->hasPrevious && recording->previous == key;
    recording->previous = key;
    recording->hasPrevious = true;
    if (!settled || !vg.BeginRecording(recording->run))
    {
        // Drawn live: what it draws from drawables that stayed the same is still kept, by their order.
        recording->run.Invalidate();
        recording->drawables.next = 0;
        context.SetDrawableRuns(&recording->drawables);
        OnDraw(context);
        return;
    }
    OnDraw(context);
    vg.EndRecording(recording->run);
    recording->recorded = key;
}

void ViewGroup::OnDraw(UIDrawContext& context) { DrawChildren(context); }

void ViewGroup::DrawChildren(UIDrawContext& context)
{
    vg::VGContext& vg = context.VG();
    const OrderedChildren children(*this);
    constexpr uint64_t kAhead = 3;
    for (uint64_t i = 0; i < children.Count() && i < kAhead; ++i)
        if (children[i])
            children[i]->PrefetchDrawing();
    for (uint64_t i = 0; i < children.Count(); ++i)
    {
        if (i + kAhead < children.Count() && children[i + kAhead])
            children[i + kAhead]->PrefetchDrawing();
        View* child = children[i];
        if (!child || child->GetVisibility() != Visibility::Visible)
            continue;
        const core::Rectangle& b = child->Bounds();
        const bool transformed = child->HasRenderTransform();
        if (!transformed && !context.IsRectVisible(b))
            continue;
        vg.PushState();
        vg.Translate(b.x, b.y);
        if (transformed)
        {
            const core::Float2 t = child->Translation();
            if (t.x != 0.0f || t.y != 0.0f)
                vg.Translate(t.x, t.y);
            const core::Float2 s = child->RenderScale();
            const bool scaled = s.x != 1.0f || s.y != 1.0f;
            if (scaled || child->Rotation() != 0.0f)
            {
                const core::Float2 pivot{child->Pivot().x * b.width, child->Pivot().y * b.height};
                vg.Translate(pivot.x, pivot.y);
                if (scaled)
                    vg.Scale(s.x, s.y);
                if (child->Rotation() != 0.0f)
                    vg.Rotate(child->Rotation());
                vg.Translate(-pivot.x, -pivot.y);
            }
        }
        const bool faded = child->Opacity() < 1.0f;
        if (faded)
            vg.PushOpacity(child->Opacity());
        // The "box-shadow" style: outer shadows under the content, inset ones over it.
        const core::Optional<BoxShadow> shadow = child->ResolveStyleBoxShadow(StyleProperty::BoxShadow);
        core::Rectangle shadowRect;
        float shadowRadius = 0.0f;
        if (shadow)
        {
            const float spread = shadow->inset ? -shadow->spread : shadow->spread;
            const float corner = child->ResolveStyleFloat(StyleProperty::CornerRadius, 0.0f);
            shadowRadius = std::fmax(std::fmax(corner, 0.0f) + spread, 0.0f);
            shadowRect = {shadow->offsetX - spread, shadow->offsetY - spread, b.width + 2.0f * spread,
                          b.height + 2.0f * spread};
            if (!shadow->inset)
                vg.FillBoxShadow(shadowRect, vg::CornerRadii(shadowRadius), shadow->blur, shadow->color, false);
        }
        const bool clipped = child->EffectiveClipsContent();
        if (clipped)
            context.PushClip({0.0f, 0.0f, b.width, b.height});
        const DrawBlend previous = context.SetBlend(child->CurrentDrawBlend());
        child->DrawContent(context);
        context.SetBlend(previous);
        if (shadow && shadow->inset)
            vg.FillBoxShadow(shadowRect, vg::CornerRadii(shadowRadius), shadow->blur, shadow->color, true);
        if (context.DebugSettings().Any())
            UIDebugOverlay::DrawOverlays(context, *child);
        if (clipped)
            context.PopClip();
        if (faded)
            vg.PopOpacity();
        vg.PopState();
    }
}

} // namespace foundation::ui
