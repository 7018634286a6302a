/*
 * Answers whether one code point may enter a field: the stored mode picks the test, and the
 * predicate is consulted in Custom mode alone.
 */
#include "Foundation/UiCore/Text/InputFilter.h"

#include <utility>

namespace foundation::ui {

InputFilter InputFilter::Digits() noexcept
{
    InputFilter filter;
    filter.m_mode = InputFilterMode::Digits;
    return filter;
}

InputFilter InputFilter::HexDigits() noexcept
{
    InputFilter filter;
    filter.m_mode = InputFilterMode::HexDigits;
    return filter;
}

void InputFilter::SetCustomFilter(core::Function<bool(char32_t)> predicate) noexcept
{
    m_predicate = std::move(predicate);
    m_mode = InputFilterMode::Custom;
}

bool InputFilter::Accept(char32_t ch) const
{
    switch (m_mode)
    {
    case InputFilterMode::Digits:
        return ch >= U'0' && ch <= U'9';
    case InputFilterMode::HexDigits:
        return (ch >= U'0' && ch <= U'9') || (ch >= U'a' && ch <= U'f') || (ch >= U'A' && ch <= U'F');
    case InputFilterMode::Custom:
        // Emptiness is tested first, so Custom mode without a predicate accepts everything and
        // never calls an empty function.
        return m_predicate.IsEmpty() || m_predicate(ch);
    default:
        return true; // unknown values behave like None
    }
}

} // namespace foundation::ui
