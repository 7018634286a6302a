/*
 * Builds property animations for a view by pairing a start, an end and an easing with a setter
 * that writes one of the view's fields. The public functions differ in the field and channel they
 * choose, and all go through one helper that allocates and labels the animation. The setters
 * capture a plain pointer to the view, which does not keep it alive. When allocation fails, the
 * result is an empty pointer, so callers must test it before use.
 */
#include "Foundation/UiCore/ViewAnimator.h"

#include "Foundation/UiCore/View.h"

namespace foundation::ui {

namespace {

// `From` is deduced from both endpoints, so they must have exactly the same type, a float pair or
// a Float2 pair.
template <typename A, typename From, typename Setter>
core::UniquePtr<Animation> Make(View& view, AnimationChannel channel, From from, From to, float duration,
                                Animation::EasingFunction easing, Setter setter)
{
    core::IAllocator& allocator = view.MemoryAllocator();
    // The setter is moved in, and it comes before the easing here, the reverse of this helper's
    // own parameter order.
    A* animation = allocator.New<A>(from, to, duration, static_cast<Setter&&>(setter), easing);
    if (!animation)
        return {};
    animation->SetTarget(&view);
    animation->SetChannel(channel);
    // The pointer carries the allocator that made the object, so that destruction returns the
    // memory to the same one.
    return core::UniquePtr<Animation>(animation, &allocator);
}

} // namespace

core::UniquePtr<Animation> ViewAnimator::FadeTo(View& view, float from, float to, float duration,
                                                EasingFunction easing)
{
    // This runs before the allocation, so the view stays at `from` even if no animation comes
    // back.
    view.m_opacity = from;
    View* v = &view;
    return Make<FloatAnimation>(view, AnimationChannel::Opacity, from, to, duration, easing,
                                core::Function<void(float)>([v](float value) { v->m_opacity = value; }));
}

// The start is fixed at 0, not the current opacity: a view at 0.6 drops to 0 at once.
core::UniquePtr<Animation> ViewAnimator::FadeIn(View& view, float duration, EasingFunction easing)
{
    return FadeTo(view, 0.0f, 1.0f, duration, easing);
}

// Only opacity changes; the view's visibility is left as it was.
core::UniquePtr<Animation> ViewAnimator::FadeOut(View& view, float duration, EasingFunction easing)
{
    return FadeTo(view, 1.0f, 0.0f, duration, easing);
}

// Writes x alone, so it can run beside TranslateY, but both use the Translation channel and
// cancelling that channel stops both.
core::UniquePtr<Animation> ViewAnimator::TranslateX(View& view, float from, float to, float duration,
                                                    EasingFunction easing)
{
    View* v = &view;
    return Make<FloatAnimation>(view, AnimationChannel::Translation, from, to, duration, easing,
                                core::Function<void(float)>([v](float value) { v->m_translation.x = value; }));
}

core::UniquePtr<Animation> ViewAnimator::TranslateY(View& view, float from, float to, float duration,
                                                    EasingFunction easing)
{
    View* v = &view;
    return Make<FloatAnimation>(view, AnimationChannel::Translation, from, to, duration, easing,
                                core::Function<void(float)>([v](float value) { v->m_translation.y = value; }));
}

// Writes both components, so it competes with a running TranslateX or TranslateY on the same view.
core::UniquePtr<Animation> ViewAnimator::TranslateTo(View& view, core::Float2 from, core::Float2 to, float duration,
                                                     EasingFunction easing)
{
    View* v = &view;
    return Make<Float2Animation>(view, AnimationChannel::Translation, from, to, duration, easing,
                                 core::Function<void(core::Float2)>([v](core::Float2 value) { v->m_translation = value; }));
}

// Drawing scales about the pivot: at 0.5, a 200-wide view with pivot x 0.5 spans 50 to 150.
core::UniquePtr<Animation> ViewAnimator::ScaleTo(View& view, float from, float to, float duration,
                                                 EasingFunction easing)
{
    View* v = &view;
    return Make<FloatAnimation>(view, AnimationChannel::Scale, from, to, duration, easing,
                                core::Function<void(float)>([v](float value) { v->m_scale = {value, value}; }));
}

// Angles are passed on unwrapped, so 6.0 to 0.2 turns back through 5.8 radians instead of taking
// the short way round.
core::UniquePtr<Animation> ViewAnimator::RotateTo(View& view, float from, float to, float duration,
                                                  EasingFunction easing)
{
    View* v = &view;
    return Make<FloatAnimation>(view, AnimationChannel::Rotation, from, to, duration, easing,
                                core::Function<void(float)>([v](float value) { v->m_rotation = value; }));
}

} // namespace foundation::ui
