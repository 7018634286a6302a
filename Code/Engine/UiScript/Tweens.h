#pragma once

// The tweens behind the handles' fadeTo, moveTo, scaleTo, rotateTo and pulse (private to the UI
// script facade). A context's tweens run together as one animation of its animation manager, which
// advances them every UI frame; all but fades are built by the toolkit's ViewAnimator. One view runs at most one tween per
// channel: starting one retires the earlier tween of that view and channel.
//
// Only animations started here are retired. The toolkit's own animations on the same view and
// channel (a screen stack's transitions, whose completion removes a popped screen and gives focus
// back) keep running beside the tween; cancelling them would drop their completion and leave the
// screen behind.
//
// On a view without a UI context, or with seconds of 0 or less, the four ...To functions store the
// target at once (retiring a running tween of that channel) and PulseView does nothing. A target,
// seconds or peak that is not finite changes nothing.
//
// Threads: main thread only.

#include "Engine/UiScript/ViewHandle.h"

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/UiCore/Animation.h"

#include <cmath>

namespace engine::uiscript {

// Degrees to the radians a view stores.
inline constexpr float kRadiansPerDegree = 0.017453292f;

inline bool Finite(float value) noexcept { return std::isfinite(value); }

// The easing function of an Ease value; InOut for values outside 0..6.
foundation::ui::Animation::EasingFunction EasingOf(Ease ease) noexcept;

void FadeViewTo(foundation::ui::View* view, float opacity, float seconds, Ease ease);
void MoveViewTo(foundation::ui::View* view, foundation::core::Float2 to, float seconds, Ease ease);
void ScaleViewTo(foundation::ui::View* view, float scale, float seconds, Ease ease);
void RotateViewTo(foundation::ui::View* view, float degrees, float seconds, Ease ease);
void PulseView(foundation::ui::View* view, float peak, float seconds);

// Retires the view's running tweens on the channel, then hands the animation (wrapped as a tween) to
// the manager of the view's context. False when the view has no context (or the wrapper could not be
// made): the animation is destroyed and nothing changed.
bool StartTween(foundation::ui::View* view, foundation::core::UniquePtr<foundation::ui::Animation> animation);

// Retires the view's running tweens on the channel; other animations are left alone.
void CancelTweens(const foundation::ui::View* view, foundation::ui::AnimationChannel channel) noexcept;

// How many tweens run on the view and channel (for tests).
uint32_t RunningTweens(const foundation::ui::View* view, foundation::ui::AnimationChannel channel) noexcept;
// How many tweens run in the context, all views and channels (for tests and benchmarks).
uint64_t LiveTweens(const foundation::ui::UIContext* context) noexcept;

} // namespace engine::uiscript
