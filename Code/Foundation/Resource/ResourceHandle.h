// ResourceHandle: the one shared record of a bound asset's product, its build state and a one-shot
// ready callback. The manager keeps one handle per bound Guid for its whole life; Ref values and
// other holders share it.
//
// The handle holds no pointer back to the manager and keeps its product when the manager is gone.
// Reference counts are atomic (any thread may add or drop a reference); everything else belongs
// to the main thread.
#pragma once

#include "Foundation/Core/Function.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/RefCounted.h"

#include <cstdint>
#include <utility>

namespace foundation::resource {

// Stored as a byte.
enum class ResourceState : uint8_t
{
    Unloaded = 0, // never built
    Pending = 1,  // an asynchronous build is in flight
    Ready = 2,    // the last build produced a product
    Failed = 3,   // the last build produced no product
};

class ResourceHandle : public core::RefCounted
{
public:
    ResourceHandle() = default;
    ~ResourceHandle() override = default;

    // The current product; null until a build succeeds.
    core::Object* Get() const noexcept { return m_product.Get(); }
    // The product type id of the last build (0 before the first).
    uint64_t ProductTypeId() const noexcept { return m_productTypeId; }
    void SetProductTypeId(uint64_t id) noexcept { m_productTypeId = id; }
    ResourceState State() const noexcept { return m_state; }
    void SetState(ResourceState state) noexcept { m_state = state; }

    // Takes the new product and releases the old one; replacing with the same product does nothing.
    void Replace(core::RefPtr<core::Object> product) noexcept { m_product = std::move(product); }
    // Releases the product; the state is kept.
    void Flush() noexcept { m_product = nullptr; }

    // Destroys any previous callback and keeps this one until FireOnReady.
    void SetOnReady(core::Function<void()> callback) { m_onReady = std::move(callback); }
    // Moves the callback out (the handle is left without one), then calls it once; nothing when empty.
    void FireOnReady()
    {
        core::Function<void()> callback = std::move(m_onReady);
        if (callback)
            callback();
    }

private:
    core::RefPtr<core::Object> m_product;
    uint64_t m_productTypeId = 0;
    ResourceState m_state = ResourceState::Unloaded;
    core::Function<void()> m_onReady;
};

} // namespace foundation::resource
