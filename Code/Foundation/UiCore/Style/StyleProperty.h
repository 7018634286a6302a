// The vocabulary of the style system: the style properties a rule can declare (their numbers index a
// view's per-property cache, their names are what style sheets write), which of them inherit and
// animate, and the control-state flags that selectors and state-list drawables test.
#pragma once

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::ui {

enum class StyleProperty : uint32_t
{
    Background = 0,
    CheckedBackground = 1,
    MenuItemHoverDrawable = 2,
    TextColor = 3,
    TextDimColor = 4,
    PlaceholderColor = 5,
    BorderColor = 6,
    CursorColor = 7,
    SelectionColor = 8,
    AccentColor = 9,
    SuccessColor = 10,
    WarningColor = 11,
    ErrorColor = 12,
    FontSize = 13,
    FontFamily = 14,
    CornerRadius = 15,
    BorderWidth = 16,
    Spacing = 17,
    Opacity = 18,
    Width = 19,
    Height = 20,
    Padding = 21,
    Margin = 22,
    WordWrap = 23,
    BoxShadow = 24,
    MinWidth = 25,
    MinHeight = 26,
    MaxWidth = 27,
    MaxHeight = 28,
    Top = 29,
    Right = 30,
    Bottom = 31,
    Left = 32,
    ZIndex = 33,
    FlexGrow = 34,
    FlexShrink = 35,
    Position = 36,
    Overflow = 37,
    AlignSelf = 38,
    Transition = 39,
    FlexBasis = 40,
    TextOverflow = 41,
};

// One past the last property: a custom property for the parser, "all" in a transition spec.
inline constexpr uint32_t kStylePropertyCount = 42;
inline constexpr StyleProperty kStylePropertyAll = static_cast<StyleProperty>(kStylePropertyCount);

// The name style sheets write; empty for a value outside 0 to 41.
core::StringView StylePropertyName(StyleProperty property) noexcept;
// Exact, case-sensitive; no value for an unknown name.
core::Optional<StyleProperty> FindStyleProperty(core::StringView name) noexcept;
// Text colours, font size and family and word wrap take the parent's value when no rule gives one.
bool StylePropertyInherits(StyleProperty property) noexcept;
// Whether a change of the winning rule may start a transition (the background cross-fades).
bool StylePropertyAnimated(StyleProperty property) noexcept;
// Whether a change only needs a redraw: colours, drawables, corner radius, opacity, shadow, z-index,
// overflow, transition and text overflow. Any other property moves the layout.
bool StylePropertyVisualOnly(StyleProperty property) noexcept;

enum class ControlState : uint32_t
{
    None = 0,
    Hover = 1,
    Pressed = 2,
    Focused = 4,
    Disabled = 8,
    Checked = 16,
    Indeterminate = 32,
};

constexpr ControlState operator|(ControlState a, ControlState b) noexcept
{
    return static_cast<ControlState>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr ControlState operator&(ControlState a, ControlState b) noexcept
{
    return static_cast<ControlState>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
// Every flag of `required` is set in `state`.
constexpr bool HasAllStates(ControlState state, ControlState required) noexcept
{
    return (static_cast<uint32_t>(state) & static_cast<uint32_t>(required)) == static_cast<uint32_t>(required);
}

namespace detail {

// The state name of a drawable function: the one flag it names, or 0 for any other name.
ControlState ParseStateName(core::StringView name) noexcept;

// The flag a selector pseudo-class names ("active" is pressed; "focus" and "focus-visible" are
// focused); no value for a name that is not a state.
core::Optional<ControlState> ParsePseudoClassState(core::StringView name) noexcept;

// The 64-bit FNV-1a of a name's bytes, the hash that class, custom-property and variable names carry.
inline uint64_t StyleNameHash(core::StringView name) noexcept
{
    return core::Fnv1a64(reinterpret_cast<const unsigned char*>(name.Data()), name.Size());
}

} // namespace detail

} // namespace foundation::ui
