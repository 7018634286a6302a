#pragma once

// Script handles of UI views. A handle is one strong reference to a ui::View, or nothing; it keeps
// the view object alive for as long as a script keeps the handle, also after the view left its tree
// (it is then detached: no UI context, so tweens apply their targets at once). Copying, moving and
// destroying a handle inside a Variant are the RefPtr's own operations.
//
// ViewHandle carries the members every handle type shares; AddCommonViewMembers registers them in
// their fixed order, so each handle type's registration lists them once. None of them reports an
// error: an empty handle answers the neutral defaults and ignores setters and tweens, and a number
// that is not finite changes nothing (so no NaN reaches layout, hit testing or drawing).
//
// Threads: main thread only, where scripts, the UI frame and the animation manager run.

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>
#include <type_traits>
#include <utility>


namespace engine::uiscript {

// The easing curve of a tween. Values outside 0..6 ease like InOut.
enum class Ease : int32_t
{
    Linear = 0,
    In = 1,
    Out = 2,
    InOut = 3,
    OutBack = 4,
    OutBounce = 5,
    OutElastic = 6,
};

// The reflection namespace of every UI script type.
inline constexpr const char* kUiScriptNamespace = "rtti::engine.ui.script";

class ViewHandle
{
public:
    using String = foundation::core::String;
    using Float2 = foundation::core::Float2;

    // The special members are inline (the RefPtr's own operations), so a module that only makes,
    // copies and drops handles (a UI component's rootGroup) needs no link to this one.
    ViewHandle() noexcept = default;
    explicit ViewHandle(foundation::core::RefPtr<foundation::ui::View> view) noexcept : m_view(std::move(view)) {}
    ViewHandle(const ViewHandle&) noexcept = default;
    ViewHandle(ViewHandle&& other) noexcept : m_view(std::move(other.m_view)) {}
    ViewHandle& operator=(const ViewHandle&) noexcept = default;
    ViewHandle& operator=(ViewHandle&& other) noexcept
    {
        if (this != &other)
            m_view = std::move(other.m_view);
        return *this;
    }
    ~ViewHandle() = default;

    // The held view; null for an empty handle.
    foundation::ui::View* Get() const noexcept { return m_view.Get(); }

    bool isValid() const noexcept { return m_view.Get() != nullptr; }
    String name() const;
    // Hidden and gone read false.
    bool visible() const noexcept;
    // The view's own flag; its ancestors' are not part of it.
    bool enabled() const noexcept;
    // False hides (keeps the layout place), it never makes the view gone.
    void setVisible(bool value);
    void setEnabled(bool value);
    float opacity() const noexcept;
    // Cancels a running opacity tween, then stores the value clamped to 0..1.
    void setOpacity(float value);
    void fadeTo(float opacity, float seconds);
    void fadeTo(float opacity, float seconds, Ease ease);
    Float2 translation() const noexcept;
    // Cancels nothing: a running move tween writes its next value at the next frame.
    void setTranslation(float x, float y);
    // Degrees; the view stores radians.
    float rotation() const noexcept;
    void setRotation(float degrees);
    void moveTo(float x, float y, float seconds);
    void moveTo(float x, float y, float seconds, Ease ease);
    // The horizontal factor.
    float scale() const noexcept;
    // Cancels a running scale tween (or pulse), then sets both factors.
    void setScale(float value);
    void scaleTo(float scale, float seconds);
    void scaleTo(float scale, float seconds, Ease ease);
    void rotateTo(float degrees, float seconds);
    void rotateTo(float degrees, float seconds, Ease ease);
    // Scale 1 out to the peak and back to exactly 1 over `seconds`; nothing on a detached view.
    void pulse(float peak, float seconds);

protected:
    foundation::core::RefPtr<foundation::ui::View> m_view;
};

// The handle of any view; it has no members of its own.
class View : public ViewHandle
{
public:
    using ViewHandle::ViewHandle;
};

// The shared members come in two runs: the head ("isValid" to "enabled") and the tail
// ("setVisible" to "pulse"). A handle type registers its own properties between them (a group's
// "childCount", a label's "text") and its own methods after the tail. H derives from ViewHandle
// without adding state, so the shared thunks act on it.
template <typename H>
foundation::core::TypeBuilder<H>& AddCommonViewHead(foundation::core::TypeBuilder<H>& b)
{
    static_assert(sizeof(H) == sizeof(ViewHandle) && std::is_base_of_v<ViewHandle, H>);
    using V = ViewHandle;
    b.template Method<&V::isValid>("isValid");
    b.template ComputedProperty<&V::name>("name");
    b.template ComputedProperty<&V::visible>("visible");
    b.template ComputedProperty<&V::enabled>("enabled");
    return b;
}

template <typename H>
foundation::core::TypeBuilder<H>& AddCommonViewTail(foundation::core::TypeBuilder<H>& b)
{
    static_assert(sizeof(H) == sizeof(ViewHandle) && std::is_base_of_v<ViewHandle, H>);
    using V = ViewHandle;
    using Fade2 = void (V::*)(float, float);
    using Fade3 = void (V::*)(float, float, Ease);
    using Move3 = void (V::*)(float, float, float);
    using Move4 = void (V::*)(float, float, float, Ease);
    b.template Method<&V::setVisible>("setVisible", {"value"});
    b.template Method<&V::setEnabled>("setEnabled", {"value"});
    b.template ComputedProperty<&V::opacity>("opacity");
    b.template Method<&V::setOpacity>("setOpacity", {"value"});
    b.template Method<static_cast<Fade2>(&V::fadeTo)>("fadeTo", {"opacity", "seconds"});
    b.template ComputedProperty<&V::translation>("translation");
    b.template Method<&V::setTranslation>("setTranslation", {"x", "y"});
    b.template ComputedProperty<&V::rotation>("rotation");
    b.template Method<&V::setRotation>("setRotation", {"degrees"});
    b.template Method<static_cast<Fade3>(&V::fadeTo)>("fadeTo", {"opacity", "seconds", "ease"});
    b.template Method<static_cast<Move3>(&V::moveTo)>("moveTo", {"x", "y", "seconds"});
    b.template Method<static_cast<Move4>(&V::moveTo)>("moveTo", {"x", "y", "seconds", "ease"});
    b.template ComputedProperty<&V::scale>("scale");
    b.template Method<&V::setScale>("setScale", {"value"});
    b.template Method<static_cast<Fade2>(&V::scaleTo)>("scaleTo", {"scale", "seconds"});
    b.template Method<static_cast<Fade3>(&V::scaleTo)>("scaleTo", {"scale", "seconds", "ease"});
    b.template Method<static_cast<Fade2>(&V::rotateTo)>("rotateTo", {"degrees", "seconds"});
    b.template Method<static_cast<Fade3>(&V::rotateTo)>("rotateTo", {"degrees", "seconds", "ease"});
    b.template Method<&V::pulse>("pulse", {"peak", "seconds"});
    return b;
}

// Both runs back to back: the table of a handle without own members.
template <typename H>
foundation::core::TypeBuilder<H>& AddCommonViewMembers(foundation::core::TypeBuilder<H>& b)
{
    return AddCommonViewTail(AddCommonViewHead(b));
}

// The record of View ("View" in "rtti::engine.ui.script"), built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_View() noexcept;
// The record of Ease, built once per process.
foundation::core::TypeInfo const& RttiRegisterEnum_Ease() noexcept;

} // namespace engine::uiscript
