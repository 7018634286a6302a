/*
 * Maps style properties and control states to and from the names in style sheets, and classifies
 * properties for inheritance, animation and redraw. One table serves both directions of the
 * property names, while the classifiers are switches over the enum. State names have one lookup
 * for drawable functions, and the pseudo-class lookup adds its aliases on top of it.
 */
#include "Foundation/UiCore/Style/StyleProperty.h"

namespace foundation::ui {

namespace {

// Indexed by the enum's numeric value, so the order must match StyleProperty exactly: entry 3 is
// "text-color" because TextColor is 3. A new property needs its name at the same position and a
// larger kStylePropertyCount.
constexpr const char8_t* kPropertyNames[kStylePropertyCount] = {
    u8"background",
    u8"checked-background",
    u8"menu-item-hover-drawable",
    u8"text-color",
    u8"text-dim-color",
    u8"placeholder-color",
    u8"border-color",
    u8"cursor-color",
    u8"selection-color",
    u8"accent-color",
    u8"success-color",
    u8"warning-color",
    u8"error-color",
    u8"font-size",
    u8"font-family",
    u8"corner-radius",
    u8"border-width",
    u8"spacing",
    u8"opacity",
    u8"width",
    u8"height",
    u8"padding",
    u8"margin",
    u8"word-wrap",
    u8"box-shadow",
    u8"min-width",
    u8"min-height",
    u8"max-width",
    u8"max-height",
    u8"top",
    u8"right",
    u8"bottom",
    u8"left",
    u8"z-index",
    u8"flex-grow",
    u8"flex-shrink",
    u8"position",
    u8"overflow",
    u8"align-self",
    u8"transition",
    u8"flex-basis",
    u8"text-overflow",
};

} // namespace

core::StringView StylePropertyName(StyleProperty property) noexcept
{
    const auto index = static_cast<uint32_t>(property);
    return index < kStylePropertyCount ? core::StringView(kPropertyNames[index]) : core::StringView();
}

core::Optional<StyleProperty> FindStyleProperty(core::StringView name) noexcept
{
    for (uint32_t i = 0; i < kStylePropertyCount; ++i)
        if (name == kPropertyNames[i])
            return static_cast<StyleProperty>(i);
    return {};
}

bool StylePropertyInherits(StyleProperty property) noexcept
{
    switch (property)
    {
    case StyleProperty::TextColor:
    case StyleProperty::TextDimColor:
    case StyleProperty::FontSize:
    case StyleProperty::FontFamily:
    case StyleProperty::WordWrap:
        return true;
    default:
        return false;
    }
}

bool StylePropertyAnimated(StyleProperty property) noexcept
{
    switch (property)
    {
    case StyleProperty::CheckedBackground:
    case StyleProperty::MenuItemHoverDrawable:
    case StyleProperty::FontFamily:
    case StyleProperty::WordWrap:
    case StyleProperty::ZIndex:
    case StyleProperty::Position:
    case StyleProperty::Overflow:
    case StyleProperty::AlignSelf:
    case StyleProperty::Transition:
    case StyleProperty::TextOverflow:
        return false;
    default:
        // Properties not listed above count as animated, so a new one that cannot blend must be
        // added to the list. The range test makes kStylePropertyAll, which is 42, answer false.
        return static_cast<uint32_t>(property) < kStylePropertyCount;
    }
}

bool StylePropertyVisualOnly(StyleProperty property) noexcept
{
    switch (property)
    {
    case StyleProperty::FontSize:
    case StyleProperty::FontFamily:
    case StyleProperty::BorderWidth:
    case StyleProperty::Spacing:
    case StyleProperty::Width:
    case StyleProperty::Height:
    case StyleProperty::Padding:
    case StyleProperty::Margin:
    case StyleProperty::WordWrap:
    case StyleProperty::MinWidth:
    case StyleProperty::MinHeight:
    case StyleProperty::MaxWidth:
    case StyleProperty::MaxHeight:
    case StyleProperty::Top:
    case StyleProperty::Right:
    case StyleProperty::Bottom:
    case StyleProperty::Left:
    case StyleProperty::FlexGrow:
    case StyleProperty::FlexShrink:
    case StyleProperty::Position:
    case StyleProperty::AlignSelf:
    case StyleProperty::FlexBasis:
        return false;
    default:
        // A new property lands here by default and gets only a redraw; one that affects layout has
        // to be listed above, or its changes would not be reported as moving the layout.
        return static_cast<uint32_t>(property) < kStylePropertyCount;
    }
}

namespace detail {

ControlState ParseStateName(core::StringView name) noexcept
{
    struct Named
    {
        const char8_t* name;
        ControlState state;
    };
    static constexpr Named kNames[] = {
        {u8"hover", ControlState::Hover},       {u8"pressed", ControlState::Pressed},
        {u8"focused", ControlState::Focused},   {u8"disabled", ControlState::Disabled},
        {u8"checked", ControlState::Checked},   {u8"indeterminate", ControlState::Indeterminate},
    };
    for (const Named& n : kNames)
        if (name == n.name)
            return n.state;
    // None doubles as the answer for an unknown name, which works because no entry in the table
    // maps to it.
    return ControlState::None;
}

core::Optional<ControlState> ParsePseudoClassState(core::StringView name) noexcept
{
    // These aliases exist only for selectors; ParseStateName does not know them, while "pressed"
    // and "focused" work in both places.
    if (name == u8"active")
        return ControlState::Pressed;
    if (name == u8"focus" || name == u8"focus-visible")
        return ControlState::Focused;
    const ControlState state = ParseStateName(name);
    // None must become an absent value here: a selector holding a present state with no flags
    // would match every state, since HasAllStates is true for an empty requirement.
    if (state == ControlState::None)
        return {};
    return state;
}

} // namespace detail

} // namespace foundation::ui
