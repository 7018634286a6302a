// The one thing every layout setter does: store the value and ask for a new layout pass.
#pragma once

#include "Foundation/UiCore/View.h"

#include <utility>

namespace foundation::ui {

template <typename T, typename V>
void SetLayoutField(View& owner, T& field, V&& value)
{
    field = std::forward<V>(value);
    owner.Invalidate();
}

} // namespace foundation::ui
