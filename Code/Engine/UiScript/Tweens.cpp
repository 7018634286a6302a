#include "Engine/UiScript/Tweens.h"

#include "Foundation/Core/Math/Easing.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/UiCore/ViewAnimator.h"

#include <cmath>
#include <cstdint>

namespace engine::uiscript {

namespace core = foundation::core;
namespace ui = foundation::ui;

namespace {

// The animation the view animator built, run as a tween: its timing is the inner animation's and
// each progress is passed on to the inner's setter. Live tweens are linked in one list, which is
// how a retire finds them without touching the toolkit's own animations. A retired tween writes
// nothing more and asks the manager to drop it at its next update, without a completion notice.
class ScriptTween final : public ui::Animation
{
public:
    explicit ScriptTween(core::UniquePtr<ui::Animation> inner) noexcept
        : Animation(inner->Duration(), inner->Easing()), m_inner(static_cast<core::UniquePtr<ui::Animation>&&>(inner))
    {
        SetTarget(m_inner->Target());
        SetChannel(m_inner->Channel());
        SetDelay(m_inner->Delay());
        SetAutoReverse(m_inner->AutoReverse());
        SetRepeatCount(m_inner->RepeatCount());
        m_next = s_first;
        if (s_first)
            s_first->m_previous = this;
        s_first = this;
    }
    ~ScriptTween() override
    {
        if (m_previous)
            m_previous->m_next = m_next;
        else
            s_first = m_next;
        if (m_next)
            m_next->m_previous = m_previous;
    }

    bool Update(float dt) override { return m_retired ? true : Animation::Update(dt); }
    void Apply(float progress) override
    {
        if (!m_retired)
            m_inner->Apply(progress);
    }

    bool Drives(const ui::View* view, ui::AnimationChannel channel) const noexcept
    {
        return !m_retired && Target() == view && Channel() == channel;
    }
    void Retire() noexcept { m_retired = true; }

    static ScriptTween* First() noexcept { return s_first; }
    ScriptTween* Next() const noexcept { return m_next; }

private:
    // Trivially destructible, so tweens a manager destroys at exit still find it.
    static inline ScriptTween* s_first = nullptr;

    core::UniquePtr<ui::Animation> m_inner;
    ScriptTween* m_previous = nullptr;
    ScriptTween* m_next = nullptr;
    bool m_retired = false;
};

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
    ScriptTween* tween = allocator.New<ScriptTween>(static_cast<core::UniquePtr<ui::Animation>&&>(animation));
    if (!tween)
        return false;
    view->Context()->Animations().Add(core::UniquePtr<ui::Animation>(tween, &allocator));
    return true;
}

void CancelTweens(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    for (ScriptTween* tween = ScriptTween::First(); tween; tween = tween->Next())
        if (tween->Drives(view, channel))
            tween->Retire();
}

uint32_t RunningTweens(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    uint32_t count = 0;
    for (ScriptTween* tween = ScriptTween::First(); tween; tween = tween->Next())
        count += tween->Drives(view, channel) ? 1u : 0u;
    return count;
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
