// Which typed or pasted characters a text field accepts: everything, decimal digits, hexadecimal
// digits, or what a caller's predicate says. A plain movable value owned by the editing behaviour
// of a field; UI thread only.
#pragma once

#include "Foundation/Core/Function.h"

#include <cstdint>

namespace foundation::ui {

enum class InputFilterMode : int
{
    None = 0,
    Digits = 1,
    HexDigits = 2,
    Custom = 3,
};

class InputFilter
{
public:
    InputFilter() noexcept = default;
    InputFilter(InputFilter&&) noexcept = default;
    InputFilter& operator=(InputFilter&&) noexcept = default;

    static InputFilter Digits() noexcept;
    static InputFilter HexDigits() noexcept;

    InputFilterMode Mode() const noexcept { return m_mode; }
    // Leaves the predicate alone, so a later switch back to Custom finds it again.
    void SetMode(InputFilterMode mode) noexcept { m_mode = mode; }
    // Replaces the predicate even with an empty one (which then accepts everything).
    void SetCustomFilter(core::Function<bool(char32_t)> predicate) noexcept;

    bool Accept(char32_t ch) const;

private:
    InputFilterMode m_mode = InputFilterMode::None;
    mutable core::Function<bool(char32_t)> m_predicate;
};

} // namespace foundation::ui
