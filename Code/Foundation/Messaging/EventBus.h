// EventBus: topic-keyed events with Variant payloads, queued when published and delivered later,
// in publish order, when the owner drains the bus.
//
// Topics are StringHash values of the event names, so publishers and subscribers share only the
// name. The bus owns its handlers and the queued payloads. It does not filter, prioritise or
// persist events, and it is not synchronised: subscribing, publishing and draining all happen on
// the owner's thread (the main thread), including from inside handlers while Drain runs.
//
// Changing subscriptions while Drain runs (from a handler) is safe and has this effect:
// - Subscribe: the new subscriber is not called for the event being delivered, but is for every
//   later event of the drain (the later events of the same pass included).
// - Unsubscribe: the subscriber is called for nothing from then on, not even the rest of the event
//   being delivered; every other subscriber still gets that event in its place in the order (none
//   is skipped or called twice). A handler may unsubscribe itself; it is destroyed when the
//   outermost Drain returns, never while it runs.
// - Clear: as Unsubscribe for every subscriber, and the queued events (those published during the
//   current pass) are dropped; the rest of the current pass reaches nobody.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Reflection/Variant.h"

#include <cstdint>

namespace foundation::messaging {

class EventBus
{
public:
    using Handler = core::Function<void(const core::Variant&)>;

    // Events still queued after this many delivery passes of one Drain are dropped.
    static constexpr uint32_t kMaxDrainPasses = 8;

    struct Subscriber
    {
        core::StringHash topic;
        uint32_t id = 0;
        Handler handler;
        bool removed = false; // unsubscribed during a drain; destroyed once the drain is over
    };

    struct PendingEvent
    {
        core::StringHash topic;
        core::Variant payload;
    };

    EventBus() = default;
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Returns the new subscription's id: 1, 2, 3, ... for the life of the bus (Clear does not
    // restart it), so 0 never names a subscription. The same handler may subscribe several times.
    uint32_t Subscribe(core::StringHash topic, Handler handler);
    // Removes the subscription with that id, keeping the others in order; an unknown id or 0 does
    // nothing.
    void Unsubscribe(uint32_t id);

    // Queues the event; it is delivered by the next Drain, or by the next pass of the running one.
    void Publish(core::StringHash topic, core::Variant payload);

    // Delivers the queue in passes: each pass takes the whole queue and hands every event, in
    // publish order, to the event's subscribers in subscription order. Events published by handlers
    // wait for the next pass. After kMaxDrainPasses passes whatever is still queued is dropped with
    // one Warning in category "Messaging".
    void Drain();

    // Destroys every handler and queued payload (see the header comment for Clear during Drain).
    void Clear();

    uint64_t SubscriberCount() const noexcept { return m_liveSubscribers; }
    uint64_t PendingCount() const noexcept { return m_queue.Size(); }

private:
    void DestroyRemoved();

    // In subscription order. Each subscriber lives in a block of its own so that a handler keeps
    // its address while it runs, even when it subscribes and the list grows.
    core::Array<Subscriber*> m_subscribers;
    core::Array<PendingEvent> m_queue; // publish order
    uint32_t m_nextId = 1;
    uint64_t m_liveSubscribers = 0;
    uint32_t m_drainDepth = 0; // nested Drain calls from handlers
    bool m_hasRemoved = false; // some subscriber waits in m_subscribers to be destroyed
};

} // namespace foundation::messaging
