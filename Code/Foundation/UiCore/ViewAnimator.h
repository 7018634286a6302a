// Ready-made animations of a view's opacity, render translation, scale and rotation. Each
// function allocates the animation from the view's own allocator and returns it with the view as
// target and the matching channel; none starts it, adds it to a manager or cancels others. The
// setters write the view's fields without invalidating it: the context redraws every frame while
// its manager holds any animation. A caller that wants one animation per property cancels the
// channel first (AnimationManager::CancelForView). The view must be reference-counted (made by
// MakeRef) and outlive the animation, which the context ensures by cancelling a leaving view's
// animations. UI thread only.
#pragma once

#include "Foundation/UiCore/Animation.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

struct ViewAnimator
{
    using EasingFunction = Animation::EasingFunction;

    // Also sets the opacity to `from` at once.
    static core::UniquePtr<Animation> FadeTo(View& view, float from, float to, float duration, EasingFunction easing);
    static core::UniquePtr<Animation> FadeIn(View& view, float duration, EasingFunction easing);
    static core::UniquePtr<Animation> FadeOut(View& view, float duration, EasingFunction easing);
    static core::UniquePtr<Animation> TranslateX(View& view, float from, float to, float duration,
                                                 EasingFunction easing);
    static core::UniquePtr<Animation> TranslateY(View& view, float from, float to, float duration,
                                                 EasingFunction easing);
    static core::UniquePtr<Animation> TranslateTo(View& view, core::Float2 from, core::Float2 to, float duration,
                                                  EasingFunction easing);
    // Both scale factors to the same value.
    static core::UniquePtr<Animation> ScaleTo(View& view, float from, float to, float duration, EasingFunction easing);
    // Radians.
    static core::UniquePtr<Animation> RotateTo(View& view, float from, float to, float duration,
                                               EasingFunction easing);
    // What the fades write, for an animation that keeps its own timing: the opacity, written
    // without invalidating the view. Valid while the view lives.
    static float* OpacityField(View& view) noexcept { return &view.m_opacity; }
};

} // namespace foundation::ui
