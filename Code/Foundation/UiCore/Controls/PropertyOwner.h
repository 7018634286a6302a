// What a control's observable setting tells the view that owns it after a change.
#pragma once

#include <cstdint>

namespace foundation::ui {

enum class InvalidationKind : uint32_t
{
    Layout = 0, // redraw and a new layout pass
    Visual = 1, // redraw only
};

// The view's second base: properties notify it through this.
class IPropertyOwner
{
public:
    virtual ~IPropertyOwner() = default;
    virtual void OnPropertyChanged(InvalidationKind kind) = 0;
};

} // namespace foundation::ui
