// Constants the vector geometry shares, at the single precision the outlines are specified in.
#pragma once

namespace foundation::vg::detail {

inline constexpr float kPi = 3.14159265f;
inline constexpr float kTwoPi = 6.2831855f;

} // namespace foundation::vg::detail
