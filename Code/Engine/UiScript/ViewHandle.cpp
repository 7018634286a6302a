/*
 * Implements the shared handle members as calls on the held view, and builds the reflection
 * records of View and Ease. Getters and plain setters go straight to the view, while the timed
 * methods hand its raw pointer to the tween helpers; overloads without an ease argument pass
 * Ease::InOut. Angles are degrees on the script side and radians in the view. The two record
 * functions build and return a record but do not enter it in the global registry.
 */
#include "Engine/UiScript/ViewHandle.h"

#include "Engine/UiScript/Tweens.h"
#include "Foundation/UiCore/View.h"

#include <cmath>
#include <utility>

namespace engine::uiscript {

namespace core = foundation::core;
namespace ui = foundation::ui;

namespace {

constexpr float kDegreesPerRadian = 57.2957763671875f;

} // namespace

core::String ViewHandle::name() const
{
    return m_view ? core::String(m_view->Name()) : core::String();
}

bool ViewHandle::visible() const noexcept
{
    return m_view && m_view->GetVisibility() == ui::Visibility::Visible;
}

bool ViewHandle::enabled() const noexcept
{
    return m_view && m_view->IsEnabled();
}

void ViewHandle::setVisible(bool value)
{
    if (m_view)
        m_view->SetVisibility(value ? ui::Visibility::Visible : ui::Visibility::Hidden);
}

void ViewHandle::setEnabled(bool value)
{
    if (m_view)
        m_view->SetEnabled(value);
}

float ViewHandle::opacity() const noexcept
{
    return m_view ? m_view->Opacity() : 0.0f;
}

void ViewHandle::setOpacity(float value)
{
    // Both tests come before the cancel, so a rejected value leaves a running fade alone. The
    // clamp below would not stop NaN: NaN < 0 and NaN > 1 are both false, so NaN itself would be
    // stored.
    if (!m_view || !Finite(value))
        return;
    // Without this, a running fade would write its next value over the one set here.
    CancelTweens(m_view.Get(), ui::AnimationChannel::Opacity);
    m_view->SetOpacity(value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value));
}

void ViewHandle::fadeTo(float opacity, float seconds)
{
    // There is no null test here: an empty handle passes null on, so the helper has to accept it.
    // The other timed methods work the same way.
    FadeViewTo(m_view.Get(), opacity, seconds, Ease::InOut);
}

void ViewHandle::fadeTo(float opacity, float seconds, Ease ease)
{
    FadeViewTo(m_view.Get(), opacity, seconds, ease);
}

core::Float2 ViewHandle::translation() const noexcept
{
    return m_view ? m_view->Translation() : core::Float2{0.0f, 0.0f};
}

void ViewHandle::setTranslation(float x, float y)
{
    if (m_view && Finite(x) && Finite(y))
        m_view->SetTranslation({x, y});
}

float ViewHandle::rotation() const noexcept
{
    // A stored 1.5708 radians reads as about 90 degrees.
    return m_view ? m_view->Rotation() * kDegreesPerRadian : 0.0f;
}

void ViewHandle::setRotation(float degrees)
{
    // Testing the product covers the input too, because NaN or infinite degrees stay so after the
    // multiplication. Like setTranslation, this cancels no tween.
    const float radians = degrees * kRadiansPerDegree;
    if (m_view && Finite(radians))
        m_view->SetRotation(radians);
}

void ViewHandle::moveTo(float x, float y, float seconds)
{
    MoveViewTo(m_view.Get(), {x, y}, seconds, Ease::InOut);
}

void ViewHandle::moveTo(float x, float y, float seconds, Ease ease)
{
    MoveViewTo(m_view.Get(), {x, y}, seconds, ease);
}

float ViewHandle::scale() const noexcept
{
    // An empty handle answers 1, the unscaled factor, where opacity answers 0. After setScale, x
    // is the whole answer, since both axes got the same value.
    return m_view ? m_view->RenderScale().x : 1.0f;
}

void ViewHandle::setScale(float value)
{
    // Unlike opacity, a finite scale is not clamped: zero and negative factors pass through.
    if (!m_view || !Finite(value))
        return;
    CancelTweens(m_view.Get(), ui::AnimationChannel::Scale);
    m_view->SetRenderScale({value, value});
}

void ViewHandle::scaleTo(float scale, float seconds)
{
    ScaleViewTo(m_view.Get(), scale, seconds, Ease::InOut);
}

void ViewHandle::scaleTo(float scale, float seconds, Ease ease)
{
    ScaleViewTo(m_view.Get(), scale, seconds, ease);
}

void ViewHandle::rotateTo(float degrees, float seconds)
{
    RotateViewTo(m_view.Get(), degrees, seconds, Ease::InOut);
}

void ViewHandle::rotateTo(float degrees, float seconds, Ease ease)
{
    RotateViewTo(m_view.Get(), degrees, seconds, ease);
}

void ViewHandle::pulse(float peak, float seconds)
{
    PulseView(m_view.Get(), peak, seconds);
}

core::TypeInfo const& RttiRegisterValue_View() noexcept
{
    // Ease first, so the parameter records of the eased overloads name the full record.
    RttiRegisterEnum_Ease();
    // The static's initializer runs on the first call only; later calls go straight to the
    // finished record.
    static const core::TypeData s_type = [] {
        core::TypeBuilder<View> builder("View", kUiScriptNamespace);
        AddCommonViewMembers(builder);
        builder.Constructor<>();
        return builder.BuildInPlace();
    }();
    (void)s_type;
    return core::TypeOf<View>();
}

core::TypeInfo const& RttiRegisterEnum_Ease() noexcept
{
    // A new curve needs an entry here as well as in the enumeration, or the record will not know
    // its name.
    static const bool s_once = core::EnumBuilder<Ease>("Ease", kUiScriptNamespace)
                                   .Value("Linear", Ease::Linear)
                                   .Value("In", Ease::In)
                                   .Value("Out", Ease::Out)
                                   .Value("InOut", Ease::InOut)
                                   .Value("OutBack", Ease::OutBack)
                                   .Value("OutBounce", Ease::OutBounce)
                                   .Value("OutElastic", Ease::OutElastic)
                                   .Build();
    (void)s_once;
    return core::TypeOf<Ease>();
}

} // namespace engine::uiscript
