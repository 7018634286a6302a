// ScriptEventSubscriptions: the game events a script object's handlers receive. A handler named
// "on" + an upper-case ASCII letter + more (onPlayerDied) subscribes, once, to the event named by
// the rest (PlayerDied), keyed by the FNV-1a hash of that name; lifecycle and physics handlers
// (IsReservedHandler) subscribe nothing. Every delivery goes to the one callback given to Bind, with
// the event's name and payload.
//
// Ownership: the bus belongs to the caller and must outlive the subscriptions (Clear, or destroy
// this first). Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Messaging/EventBus.h"

#include <cstdint>

namespace engine::script {

// "onStart", "onUpdate", "onEnable", "onDisable", "onDestroy", "onFixedUpdate", "onStop",
// "onContactBegin", "onContactEnd", "onTriggerEnter", "onTriggerExit".
bool IsReservedHandler(foundation::core::StringView name) noexcept;
// The event an event handler name subscribes to; empty when the name subscribes nothing.
foundation::core::StringView HandlerEventName(foundation::core::StringView handler) noexcept;

class ScriptEventSubscriptions
{
public:
    using Callback =
        foundation::core::Function<void(foundation::core::StringView name, const foundation::core::Variant& payload)>;

    ScriptEventSubscriptions() = default;
    ~ScriptEventSubscriptions() { Clear(); }
    ScriptEventSubscriptions(const ScriptEventSubscriptions&) = delete;
    ScriptEventSubscriptions& operator=(const ScriptEventSubscriptions&) = delete;

    // Unsubscribes what an earlier bus had, then keeps the bus and the callback.
    void Bind(foundation::messaging::EventBus* bus, Callback callback);
    // Subscribes every handler's event that is not subscribed yet; nothing without a bus.
    void EnsureFor(foundation::core::Span<const foundation::core::String> handlers);
    void EnsureFor(foundation::core::Span<const foundation::core::StringView> handlers);
    void Clear();

    uint64_t Count() const noexcept { return m_entries.Size(); }

private:
    struct Entry
    {
        foundation::core::String event;
        uint32_t id = 0;
    };
    void Ensure(foundation::core::StringView handler);

    foundation::messaging::EventBus* m_bus = nullptr;
    Callback m_callback;
    foundation::core::Array<Entry> m_entries;
};

} // namespace engine::script
