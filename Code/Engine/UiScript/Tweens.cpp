#include "Engine/UiScript/Tweens.h"

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Easing.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/UiCore/ViewAnimator.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace engine::uiscript {

namespace core = foundation::core;
namespace ui = foundation::ui;

namespace {

class ScriptTween;

// The live tweens of one UI context, by (view, channel): a view runs at most one tween per channel,
// so starting, retiring and destroying a tween each find its slot in constant time, however many
// tweens run. Made with a context's first tween and gone with its last, so a context that a later
// one reuses the address of never sees its tweens.
struct TweenTable
{
    core::HashMap<uint64_t, ScriptTween*> live;
};

// Main thread only, like every caller of this file.
core::HashMap<const ui::UIContext*, TweenTable*>& TablesByContext()
{
    // Never destroyed, so that tweens a manager destroys at exit still find it.
    static auto* tables = new core::HashMap<const ui::UIContext*, TweenTable*>();
    return *tables;
}

// Views are at least 8-byte aligned: the channel fits below the address.
uint64_t KeyOf(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    return uint64_t(reinterpret_cast<uintptr_t>(view)) ^ uint64_t(channel);
}

TweenTable* FindTable(const ui::UIContext* context) noexcept
{
    TweenTable** table = context ? TablesByContext().Find(context) : nullptr;
    return table ? *table : nullptr;
}

// The animation the view animator built, run as a tween: its timing is the inner animation's and
// each progress is passed on to the inner's setter. A live tween holds its (view, channel) slot in
// its context's table, which is how a retire finds it without touching the toolkit's own
// animations. A retired tween gives up its slot, writes nothing more and asks the manager to drop
// it at its next update, without a completion notice.
class ScriptTween final : public ui::Animation
{
public:
    ScriptTween(core::UniquePtr<ui::Animation> inner, const ui::UIContext* context) noexcept
        : Animation(inner->Duration(), inner->Easing()), m_inner(static_cast<core::UniquePtr<ui::Animation>&&>(inner)),
          m_context(context)
    {
        SetTarget(m_inner->Target());
        SetChannel(m_inner->Channel());
        SetDelay(m_inner->Delay());
        SetAutoReverse(m_inner->AutoReverse());
        SetRepeatCount(m_inner->RepeatCount());
    }
    ~ScriptTween() override { Retire(); }

    // Takes the slot of its view and channel; the caller retired the slot's earlier tween.
    bool Register() noexcept
    {
        core::HashMap<const ui::UIContext*, TweenTable*>& tables = TablesByContext();
        TweenTable** found = tables.Find(m_context);
        TweenTable* table = found ? *found : nullptr;
        if (!table)
        {
            table = new (std::nothrow) TweenTable();
            if (!table)
                return false;
            tables.InsertOrAssign(m_context, table);
        }
        table->live.InsertOrAssign(KeyOf(Target(), Channel()), this);
        m_registered = true;
        return true;
    }

    bool Update(float dt) override { return m_retired ? true : Animation::Update(dt); }
    void Apply(float progress) override
    {
        if (!m_retired)
            m_inner->Apply(progress);
    }

    void Retire() noexcept
    {
        m_retired = true;
        if (!m_registered)
            return;
        m_registered = false;
        TweenTable* table = FindTable(m_context);
        if (!table)
            return;
        table->live.Remove(KeyOf(Target(), Channel()));
        if (table->live.IsEmpty())
        {
            core::HashMap<const ui::UIContext*, TweenTable*>& tables = TablesByContext();
            tables.Remove(m_context);
            delete table;
            // No storage left behind once no tween runs anywhere.
            if (tables.IsEmpty())
                tables.Destroy();
        }
    }

private:
    core::UniquePtr<ui::Animation> m_inner;
    const ui::UIContext* m_context;
    bool m_registered = false;
    bool m_retired = false;
};

ScriptTween* LiveTween(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    TweenTable* table = view ? FindTable(view->Context()) : nullptr;
    ScriptTween** tween = table ? table->live.Find(KeyOf(view, channel)) : nullptr;
    return tween ? *tween : nullptr;
}

// The shared steps of the four ...To functions: a tween when seconds is positive and the view has
// a context, else the value at once (after retiring a running tween of the channel).
template <typename Build, typename Store>
void TweenOrStore(ui::View& view, ui::AnimationChannel channel, float seconds, Build&& build, Store&& store)
{
    if (seconds > 0.0f && StartTween(&view, build()))
        return;
    CancelTweens(&view, channel);
    store();
}

} // namespace

ui::Animation::EasingFunction EasingOf(Ease ease) noexcept
{
    static constexpr ui::Animation::EasingFunction kCurves[] = {
        &core::EaseInLinear,  &core::EaseInQuadratic, &core::EaseOutQuadratic, &core::EaseInOutQuadratic,
        &core::EaseOutBack,   &core::EaseOutBounce,   &core::EaseOutElastic,
    };
    const uint32_t index = static_cast<uint32_t>(ease);
    return index < sizeof(kCurves) / sizeof(kCurves[0]) ? kCurves[index] : &core::EaseInOutQuadratic;
}

bool StartTween(ui::View* view, core::UniquePtr<ui::Animation> animation)
{
    if (!view || !animation || !view->Context())
        return false;
    // Retired before the new tween joins the list, which it would otherwise retire too.
    CancelTweens(view, animation->Channel());
    core::IAllocator& allocator = view->MemoryAllocator();
    ScriptTween* tween =
        allocator.New<ScriptTween>(static_cast<core::UniquePtr<ui::Animation>&&>(animation), view->Context());
    if (!tween)
        return false;
    core::UniquePtr<ui::Animation> owned(tween, &allocator);
    if (!tween->Register())
        return false;
    view->Context()->Animations().Add(static_cast<core::UniquePtr<ui::Animation>&&>(owned));
    return true;
}

void CancelTweens(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    if (ScriptTween* tween = LiveTween(view, channel))
        tween->Retire();
}

uint32_t RunningTweens(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    return LiveTween(view, channel) ? 1u : 0u;
}

void FadeViewTo(ui::View* view, float opacity, float seconds, Ease ease)
{
    if (!view || !Finite(opacity) || !Finite(seconds))
        return;
    const float target = opacity < 0.0f ? 0.0f : (opacity > 1.0f ? 1.0f : opacity);
    TweenOrStore(
        *view, ui::AnimationChannel::Opacity, seconds,
        [&] { return ui::ViewAnimator::FadeTo(*view, view->Opacity(), target, seconds, EasingOf(ease)); },
        [&] { view->SetOpacity(target); });
}

void MoveViewTo(ui::View* view, core::Float2 to, float seconds, Ease ease)
{
    if (!view || !Finite(to.x) || !Finite(to.y) || !Finite(seconds))
        return;
    TweenOrStore(
        *view, ui::AnimationChannel::Translation, seconds,
        [&] { return ui::ViewAnimator::TranslateTo(*view, view->Translation(), to, seconds, EasingOf(ease)); },
        [&] { view->SetTranslation(to); });
}

void ScaleViewTo(ui::View* view, float scale, float seconds, Ease ease)
{
    if (!view || !Finite(scale) || !Finite(seconds))
        return;
    TweenOrStore(
        *view, ui::AnimationChannel::Scale, seconds,
        [&] { return ui::ViewAnimator::ScaleTo(*view, view->RenderScale().x, scale, seconds, EasingOf(ease)); },
        [&] { view->SetRenderScale({scale, scale}); });
}

void RotateViewTo(ui::View* view, float degrees, float seconds, Ease ease)
{
    const float radians = degrees * kRadiansPerDegree;
    if (!view || !Finite(radians) || !Finite(seconds))
        return;
    TweenOrStore(
        *view, ui::AnimationChannel::Rotation, seconds,
        [&] { return ui::ViewAnimator::RotateTo(*view, view->Rotation(), radians, seconds, EasingOf(ease)); },
        [&] { view->SetRotation(radians); });
}

void PulseView(ui::View* view, float peak, float seconds)
{
    if (!view || !(seconds > 0.0f) || !Finite(seconds) || !Finite(peak) || !view->Context())
        return;
    core::UniquePtr<ui::Animation> animation =
        ui::ViewAnimator::ScaleTo(*view, 1.0f, peak, seconds * 0.5f, &core::EaseOutQuadratic);
    if (!animation)
        return;
    animation->SetAutoReverse(true);
    animation->SetRepeatCount(1);
    StartTween(view, static_cast<core::UniquePtr<ui::Animation>&&>(animation));
}

} // namespace engine::uiscript
