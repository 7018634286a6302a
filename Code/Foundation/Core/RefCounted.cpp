/*
 * Each thread has its own pair of slots, both null at first, so concurrent MakeRef calls cannot
 * mix control blocks.
 */
#include "Foundation/Core/RefCounted.h"

namespace foundation::core::detail {

namespace {

thread_local RefControl* t_pendingControl = nullptr;
thread_local const RefCounted* t_pendingObject = nullptr;

} // namespace

RefControl*& PendingRefControl() noexcept { return t_pendingControl; }

const RefCounted*& PendingRefObject() noexcept { return t_pendingObject; }

} // namespace foundation::core::detail
