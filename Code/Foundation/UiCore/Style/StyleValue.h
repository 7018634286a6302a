// Style values: one declared or computed value of one style property, with the shared holders it
// points at (boxed fallbacks, variable references, transition lists) and the three operations the
// cascade needs on values: blending for transitions, change detection and variable fallbacks.
//
// A value is a tagged record, not a union: every slot exists, only the one its kind names is
// meaningful and the others keep their defaults. The holders are immutable once built and shared
// between copies. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/StyleProperty.h"
#include "Foundation/UiCore/Thickness.h"

#include <cstdint>

namespace foundation::ui {

enum class StyleValueKind : uint32_t
{
    None = 0,
    Color = 1,
    Float = 2,
    Thickness = 3,
    Drawable = 4,
    Bool = 5,
    String = 6,
    Length = 7,
    Shadow = 8,
    Transitions = 9,
    Inherit = 10,
    Initial = 11,
    Variable = 12,
};

// A length written as a sum of terms; `unit` names the unit of the first term written
// (0 plain, 1 pt, 2 px, 3 percent, 4 em) and takes no part in the resolved size.
struct Unit
{
    uint32_t unit = 0;
    float plain = 0.0f;
    float pt = 0.0f;
    float px = 0.0f;
    float percent = 0.0f;
    float em = 0.0f;
};

struct BoxShadow
{
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float blur = 0.0f;
    float spread = 0.0f;
    core::Color color{0.0f, 0.0f, 0.0f, 0.5f};
    bool inset = false;
};

enum class TransitionEasing : uint8_t
{
    Linear = 0,
    Ease = 1,
    EaseIn = 2,
    EaseOut = 3,
    EaseInOut = 4,
};

struct TransitionSpec
{
    StyleProperty property = kStylePropertyAll;
    float duration = 0.0f; // seconds
    float delay = 0.0f;    // seconds
    TransitionEasing easing = TransitionEasing::Ease;
};

class VariableReference;
class TransitionList;

class StyleValue
{
public:
    StyleValue() noexcept = default;
    StyleValue(const StyleValue&) = default;
    StyleValue(StyleValue&&) noexcept = default;
    StyleValue& operator=(const StyleValue&) = default;
    StyleValue& operator=(StyleValue&&) noexcept = default;
    ~StyleValue();

    static StyleValue None() noexcept { return StyleValue(); }
    static StyleValue ColorVal(core::Color color) noexcept;
    static StyleValue FloatVal(float number) noexcept;
    static StyleValue ThicknessVal(Thickness thickness) noexcept;
    static StyleValue DrawableRef(core::RefPtr<Drawable> drawable) noexcept;
    static StyleValue BoolVal(bool flag) noexcept;
    static StyleValue StringRef(core::StringView text);
    static StyleValue LengthVal(Unit length) noexcept;
    static StyleValue ShadowVal(const BoxShadow& shadow) noexcept;
    static StyleValue TransitionsRef(core::RefPtr<TransitionList> transitions) noexcept;
    static StyleValue Inherit() noexcept;
    static StyleValue Initial() noexcept;
    // The reference and its boxed fallback (none for a none fallback) are made on `allocator`.
    static StyleValue VariableRef(core::IAllocator& allocator, core::StringView name, const StyleValue& fallback);

    StyleValueKind GetKind() const noexcept { return m_kind; }
    bool IsNone() const noexcept { return m_kind == StyleValueKind::None; }
    // Inherit, initial and variable values mean nothing until resolved against a view.
    bool NeedsResolution() const noexcept
    {
        return m_kind == StyleValueKind::Inherit || m_kind == StyleValueKind::Initial ||
               m_kind == StyleValueKind::Variable;
    }

    // Engaged only when the kind matches exactly: a Length is no float and a Float no length.
    core::Optional<core::Color> AsColor() const noexcept;
    core::Optional<float> AsFloat() const noexcept;
    core::Optional<Thickness> AsThickness() const noexcept;
    core::Optional<bool> AsBool() const noexcept;
    core::Optional<Unit> AsLength() const noexcept;
    core::Optional<BoxShadow> AsShadow() const noexcept;
    // A view of this value's own text.
    core::Optional<core::StringView> AsString() const noexcept;
    // The held object when the kind matches, else null; the value keeps the reference.
    Drawable* AsDrawable() const noexcept;
    TransitionList* AsTransitions() const noexcept;
    VariableReference* Variable() const noexcept;

private:
    friend StyleValue LerpStyleValue(const StyleValue& a, const StyleValue& b, float t);
    friend bool StyleValueEquivalent(const StyleValue& a, const StyleValue& b) noexcept;

    explicit StyleValue(StyleValueKind kind) noexcept : m_kind(kind) {}

    StyleValueKind m_kind = StyleValueKind::None;
    core::Color m_color;
    float m_number = 0.0f;
    Thickness m_thickness;
    core::RefPtr<Drawable> m_drawable;
    bool m_flag = false;
    core::String m_text;
    Unit m_length;
    BoxShadow m_shadow;
    core::RefPtr<VariableReference> m_variable;
    core::RefPtr<TransitionList> m_transitions;
};

// Holds one value: the fallback of a variable reference.
class StyleValueBox : public core::Object
{
public:
    explicit StyleValueBox(StyleValue value) noexcept : m_value(static_cast<StyleValue&&>(value)) {}
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    const StyleValue& Value() const noexcept { return m_value; }

private:
    StyleValue m_value;
};

// A "var" reference to a custom property ("--" and a name), with the name's hash for quick lookups.
class VariableReference : public core::Object
{
public:
    VariableReference(core::StringView name, uint64_t hash, core::RefPtr<StyleValueBox> fallback);
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    core::StringView Name() const noexcept { return m_name; }
    uint64_t Hash() const noexcept { return m_hash; }
    // Null when no fallback was given.
    StyleValueBox* Fallback() const noexcept { return m_fallback.Get(); }

private:
    core::String m_name;
    uint64_t m_hash;
    core::RefPtr<StyleValueBox> m_fallback;
};

// The transition specs of a view, in the order written.
class TransitionList : public core::Object
{
public:
    TransitionList() noexcept = default;
    explicit TransitionList(core::Array<TransitionSpec> specs) noexcept : m_specs(static_cast<core::Array<TransitionSpec>&&>(specs)) {}
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    const core::Array<TransitionSpec>& Specs() const noexcept { return m_specs; }
    // The last spec naming the property or "all": a later entry overrides an earlier one. Null
    // when none does.
    const TransitionSpec* Find(StyleProperty property) const noexcept;

private:
    core::Array<TransitionSpec> m_specs;
};

// The value at t between a and b (a at t <= 0, b at t >= 1): numbers, lengths, thicknesses,
// colours and shadows blend; everything else switches at 0.5.
StyleValue LerpStyleValue(const StyleValue& a, const StyleValue& b, float t);
// Whether two values look the same (exact floats; drawables and transition lists by identity;
// unresolved values never).
bool StyleValueEquivalent(const StyleValue& a, const StyleValue& b) noexcept;
// A copy of the boxed fallback, or a none value.
StyleValue VariableFallback(const VariableReference& reference);

} // namespace foundation::ui
