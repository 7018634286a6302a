/*
 * Turns handler names into event bus subscriptions and routes all deliveries into one callback.
 * Bind sets the bus and the callback and has to come first, since without a bus the Ensure calls
 * do nothing. Each entry pairs an event name with its bus id, which prevents double subscriptions
 * and lets Clear undo them.
 */
#include "Engine/Script/ScriptEventSubscriptions.h"

namespace engine::script {

namespace core = foundation::core;

bool IsReservedHandler(core::StringView name) noexcept
{
    static constexpr const char8_t* kReserved[] = {
        u8"onStart", u8"onUpdate",       u8"onEnable",     u8"onDisable",      u8"onDestroy",    u8"onFixedUpdate",
        u8"onStop",  u8"onContactBegin", u8"onContactEnd", u8"onTriggerEnter", u8"onTriggerExit",
    };
    for (const char8_t* reserved : kReserved)
        if (name == reserved)
            return true;
    return false;
}

core::StringView HandlerEventName(core::StringView handler) noexcept
{
    // The size test comes first because handler[2] is read after it. "onX" is the shortest name
    // that passes and gives "X"; "onPlayerDied", 12 characters, gives the 10 after "on". The
    // result is a view into the handler's own text.
    if (handler.Size() < 3 || handler[0] != u8'o' || handler[1] != u8'n' || handler[2] < u8'A' ||
        handler[2] > u8'Z' || IsReservedHandler(handler))
        return core::StringView();
    return handler.SubStr(2, handler.Size() - 2);
}

void ScriptEventSubscriptions::Bind(foundation::messaging::EventBus* bus, Callback callback)
{
    // Must precede the new bus: the stored ids mean something only to the old one.
    Clear();
    m_bus = bus;
    m_callback = static_cast<Callback&&>(callback);
}

void ScriptEventSubscriptions::Ensure(core::StringView handler)
{
    const core::StringView event = HandlerEventName(handler);
    if (event.IsEmpty() || !m_bus)
        return;
    for (const Entry& entry : m_entries)
        if (entry.event == event)
            return;
    // The handler owns its copy of the name: a callback that clears the subscriptions while the bus
    // delivers must not pull the name from under the running handler.
    core::String name(event);
    const core::StringHash topic(event);
    // The lambda captures this, so the object must stay at its address while subscribed.
    const uint32_t id = m_bus->Subscribe(topic, [this, name](const core::Variant& payload) {
        if (m_callback)
            m_callback(name.GetView(), payload);
    });
    m_entries.PushBack(Entry{core::String(event), id});
}

void ScriptEventSubscriptions::EnsureFor(core::Span<const core::String> handlers)
{
    for (const core::String& handler : handlers)
        Ensure(handler.GetView());
}

void ScriptEventSubscriptions::EnsureFor(core::Span<const core::StringView> handlers)
{
    for (core::StringView handler : handlers)
        Ensure(handler);
}

void ScriptEventSubscriptions::Clear()
{
    // The bus and the callback are kept, so handlers can be subscribed again without another Bind.
    for (const Entry& entry : m_entries)
        if (m_bus)
            m_bus->Unsubscribe(entry.id);
    m_entries.Clear();
}

} // namespace engine::script
