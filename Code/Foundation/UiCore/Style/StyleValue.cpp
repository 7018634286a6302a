/*
 * Builds, reads, blends and compares style values that carry one payload under a kind tag. The
 * static makers set the tag and fill the member that belongs to it; the accessors check the tag
 * and give an empty or null result for other kinds. A variable reference keeps its fallback in a
 * boxed value, which VariableFallback takes out again. LerpStyleValue and StyleValueEquivalent
 * read the members directly, so both check the tags before they touch a payload.
 */
#include "Foundation/UiCore/Style/StyleValue.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

namespace foundation::ui {

StyleValue::~StyleValue() = default;

StyleValue StyleValue::ColorVal(core::Color color) noexcept
{
    StyleValue v(StyleValueKind::Color);
    v.m_color = color;
    return v;
}

StyleValue StyleValue::FloatVal(float number) noexcept
{
    StyleValue v(StyleValueKind::Float);
    v.m_number = number;
    return v;
}

StyleValue StyleValue::ThicknessVal(Thickness thickness) noexcept
{
    StyleValue v(StyleValueKind::Thickness);
    v.m_thickness = thickness;
    return v;
}

// A null drawable still gives kind Drawable, and AsDrawable then returns null just as it does for
// another kind.
StyleValue StyleValue::DrawableRef(core::RefPtr<Drawable> drawable) noexcept
{
    StyleValue v(StyleValueKind::Drawable);
    v.m_drawable = static_cast<core::RefPtr<Drawable>&&>(drawable);
    return v;
}

StyleValue StyleValue::BoolVal(bool flag) noexcept
{
    StyleValue v(StyleValueKind::Bool);
    v.m_flag = flag;
    return v;
}

StyleValue StyleValue::StringRef(core::StringView text)
{
    StyleValue v(StyleValueKind::String);
    v.m_text = core::String(text);
    return v;
}

StyleValue StyleValue::LengthVal(Unit length) noexcept
{
    StyleValue v(StyleValueKind::Length);
    v.m_length = length;
    return v;
}

StyleValue StyleValue::ShadowVal(const BoxShadow& shadow) noexcept
{
    StyleValue v(StyleValueKind::Shadow);
    v.m_shadow = shadow;
    return v;
}

StyleValue StyleValue::TransitionsRef(core::RefPtr<TransitionList> transitions) noexcept
{
    StyleValue v(StyleValueKind::Transitions);
    v.m_transitions = static_cast<core::RefPtr<TransitionList>&&>(transitions);
    return v;
}

StyleValue StyleValue::Inherit() noexcept { return StyleValue(StyleValueKind::Inherit); }
StyleValue StyleValue::Initial() noexcept { return StyleValue(StyleValueKind::Initial); }

// The fallback is boxed because a value cannot contain another value directly. It may itself be a
// variable, which allows chains; a None fallback makes no box. The name is hashed with the
// function SetCustom uses, so a reference and a custom entry of the same name carry the same hash.
StyleValue StyleValue::VariableRef(core::IAllocator& allocator, core::StringView name, const StyleValue& fallback)
{
    core::RefPtr<StyleValueBox> box;
    if (!fallback.IsNone())
        box = core::MakeRef<StyleValueBox>(allocator, fallback);
    StyleValue v(StyleValueKind::Variable);
    v.m_variable = core::MakeRef<VariableReference>(allocator, name, detail::StyleNameHash(name),
                                                    static_cast<core::RefPtr<StyleValueBox>&&>(box));
    return v;
}

core::Optional<core::Color> StyleValue::AsColor() const noexcept
{
    return m_kind == StyleValueKind::Color ? core::Optional<core::Color>(m_color) : core::Optional<core::Color>();
}
core::Optional<float> StyleValue::AsFloat() const noexcept
{
    return m_kind == StyleValueKind::Float ? core::Optional<float>(m_number) : core::Optional<float>();
}
core::Optional<Thickness> StyleValue::AsThickness() const noexcept
{
    return m_kind == StyleValueKind::Thickness ? core::Optional<Thickness>(m_thickness) : core::Optional<Thickness>();
}
core::Optional<bool> StyleValue::AsBool() const noexcept
{
    return m_kind == StyleValueKind::Bool ? core::Optional<bool>(m_flag) : core::Optional<bool>();
}
core::Optional<Unit> StyleValue::AsLength() const noexcept
{
    return m_kind == StyleValueKind::Length ? core::Optional<Unit>(m_length) : core::Optional<Unit>();
}
core::Optional<BoxShadow> StyleValue::AsShadow() const noexcept
{
    return m_kind == StyleValueKind::Shadow ? core::Optional<BoxShadow>(m_shadow) : core::Optional<BoxShadow>();
}
// The view refers to this value's own text, so it must not outlive the value or a change of it.
core::Optional<core::StringView> StyleValue::AsString() const noexcept
{
    return m_kind == StyleValueKind::String ? core::Optional<core::StringView>(m_text.GetView())
                                            : core::Optional<core::StringView>();
}
Drawable* StyleValue::AsDrawable() const noexcept
{
    return m_kind == StyleValueKind::Drawable ? m_drawable.Get() : nullptr;
}
TransitionList* StyleValue::AsTransitions() const noexcept
{
    return m_kind == StyleValueKind::Transitions ? m_transitions.Get() : nullptr;
}
VariableReference* StyleValue::Variable() const noexcept
{
    return m_kind == StyleValueKind::Variable ? m_variable.Get() : nullptr;
}

core::TypeInfo const& StyleValueBox::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<StyleValueBox>("StyleValueBox", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

VariableReference::VariableReference(core::StringView name, uint64_t hash, core::RefPtr<StyleValueBox> fallback)
    : m_name(name), m_hash(hash), m_fallback(static_cast<core::RefPtr<StyleValueBox>&&>(fallback))
{
}

core::TypeInfo const& VariableReference::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<VariableReference>("VariableReference", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

core::TypeInfo const& TransitionList::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<TransitionList>("TransitionList", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

// Goes through the whole list instead of stopping at the first match, so the last one wins,
// whether it names the property or is kStylePropertyAll. With P then All, a search for P gives
// All; with All then P it gives P. Null means that neither occurs; otherwise the pointer leads
// into the list.
const TransitionSpec* TransitionList::Find(StyleProperty property) const noexcept
{
    const TransitionSpec* found = nullptr;
    for (const TransitionSpec& spec : m_specs)
        if (spec.property == property || spec.property == kStylePropertyAll)
            found = &spec;
    return found;
}

namespace {

// Linear: 10 to 20 at t = 0.25 gives 12.5. It does not clamp t; LerpStyleValue has dealt with
// values outside 0 to 1 before calling it.
float Mix(float a, float b, float t) noexcept { return a + (b - a) * t; }

core::Color Mix(core::Color a, core::Color b, float t) noexcept
{
    return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t), Mix(a.a, b.a, t)};
}

// A Float operand of a length blend counts as a length of its plain term alone.
Unit AsUnitTerms(const StyleValue& v) noexcept
{
    if (const core::Optional<Unit> length = v.AsLength())
        return *length;
    Unit u;
    // Relies on the caller having checked IsNumeric: a kind other than Length must be Float here,
    // or an empty optional would be read.
    u.plain = *v.AsFloat();
    return u;
}

bool IsNumeric(StyleValueKind kind) noexcept { return kind == StyleValueKind::Float || kind == StyleValueKind::Length; }

bool Same(core::Color a, core::Color b) noexcept { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
bool Same(const Thickness& a, const Thickness& b) noexcept
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

// Kinds that have no blend, and pairs of different kinds, jump at the midpoint; Float with Length
// is the one mixed pair that blends.
StyleValue LerpStyleValue(const StyleValue& a, const StyleValue& b, float t)
{
    // At the ends the operand itself is returned, so a finished blend is exactly `b`, with its
    // kind and without rounding.
    if (t <= 0.0f)
        return a;
    if (t >= 1.0f)
        return b;
    const StyleValueKind ka = a.m_kind;
    const StyleValueKind kb = b.m_kind;
    if (ka == StyleValueKind::Float && kb == StyleValueKind::Float)
        return StyleValue::FloatVal(Mix(a.m_number, b.m_number, t));
    // Two Floats were handled above, so at least one side is a Length here and the result is one
    // too. Float 10 to a Length of 20 px at t = 0.5 gives one Length with plain 5 and px 10.
    if (IsNumeric(ka) && IsNumeric(kb))
    {
        const Unit ua = AsUnitTerms(a);
        const Unit ub = AsUnitTerms(b);
        Unit r;
        // The unit follows the target; a Float target has none to give, so 0 is used.
        r.unit = kb == StyleValueKind::Length ? ub.unit : 0;
        r.plain = Mix(ua.plain, ub.plain, t);
        r.pt = Mix(ua.pt, ub.pt, t);
        r.px = Mix(ua.px, ub.px, t);
        r.percent = Mix(ua.percent, ub.percent, t);
        r.em = Mix(ua.em, ub.em, t);
        return StyleValue::LengthVal(r);
    }
    if (ka == kb)
    {
        switch (ka)
        {
        case StyleValueKind::Shadow: {
            BoxShadow s;
            s.offsetX = Mix(a.m_shadow.offsetX, b.m_shadow.offsetX, t);
            s.offsetY = Mix(a.m_shadow.offsetY, b.m_shadow.offsetY, t);
            s.blur = Mix(a.m_shadow.blur, b.m_shadow.blur, t);
            s.spread = Mix(a.m_shadow.spread, b.m_shadow.spread, t);
            s.color = Mix(a.m_shadow.color, b.m_shadow.color, t);
            // A flag has no halfway value: it is that of `a` below t = 0.5 and that of `b` from
            // there on.
            s.inset = t < 0.5f ? a.m_shadow.inset : b.m_shadow.inset;
            return StyleValue::ShadowVal(s);
        }
        case StyleValueKind::Thickness:
            return StyleValue::ThicknessVal({Mix(a.m_thickness.left, b.m_thickness.left, t),
                                             Mix(a.m_thickness.top, b.m_thickness.top, t),
                                             Mix(a.m_thickness.right, b.m_thickness.right, t),
                                             Mix(a.m_thickness.bottom, b.m_thickness.bottom, t)});
        case StyleValueKind::Color:
            return StyleValue::ColorVal(Mix(a.m_color, b.m_color, t));
        default:
            break;
        }
    }
    // Reached by Bool, String, Drawable and the other kinds without a blend, and by differing
    // kinds: t = 0.49 gives `a`, 0.5 gives `b`.
    return t < 0.5f ? a : b;
}

// Floats are compared exactly, with no tolerance. A Float 1 and a Length of plain 1 are not
// equivalent, as the kinds differ, though LerpStyleValue blends them. A value need not be
// equivalent to itself: Inherit against Inherit gives false.
bool StyleValueEquivalent(const StyleValue& a, const StyleValue& b) noexcept
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind)
    {
    case StyleValueKind::None:
        return true;
    case StyleValueKind::Color:
        return Same(a.m_color, b.m_color);
    case StyleValueKind::Thickness:
        return Same(a.m_thickness, b.m_thickness);
    case StyleValueKind::Shadow:
        return a.m_shadow.offsetX == b.m_shadow.offsetX && a.m_shadow.offsetY == b.m_shadow.offsetY &&
               a.m_shadow.blur == b.m_shadow.blur && a.m_shadow.spread == b.m_shadow.spread &&
               Same(a.m_shadow.color, b.m_shadow.color) && a.m_shadow.inset == b.m_shadow.inset;
    case StyleValueKind::Float:
        return a.m_number == b.m_number;
    case StyleValueKind::Length:
        return a.m_length.unit == b.m_length.unit && a.m_length.plain == b.m_length.plain &&
               a.m_length.pt == b.m_length.pt && a.m_length.px == b.m_length.px &&
               a.m_length.percent == b.m_length.percent && a.m_length.em == b.m_length.em;
    case StyleValueKind::Bool:
        return a.m_flag == b.m_flag;
    case StyleValueKind::String:
        return a.m_text.GetView() == b.m_text.GetView();
    // Drawables and transition lists compare by identity, so two separate objects with the same
    // contents count as different.
    case StyleValueKind::Drawable:
        return a.m_drawable.Get() == b.m_drawable.Get();
    case StyleValueKind::Transitions:
        return a.m_transitions.Get() == b.m_transitions.Get();
    default: // inherit, initial and variables mean nothing until resolved
        return false;
    }
}

// Returns a copy of the boxed value, one level deep: a fallback that is itself a variable comes
// back unresolved. None results when the cast yields no box, which matches VariableRef making no
// box for a None fallback.
StyleValue VariableFallback(const VariableReference& reference)
{
    const StyleValueBox* box = core::Cast<StyleValueBox>(reference.Fallback());
    return box ? box->Value() : StyleValue::None();
}

} // namespace foundation::ui
