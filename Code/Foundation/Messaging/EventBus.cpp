/*
 * Queues events by topic and hands them to subscribers when drained. Publishing only appends to
 * the queue; draining moves the queue out, delivers it, and repeats for whatever the handlers
 * published meanwhile. A depth counter tells the other methods that a drain is running, so they
 * mark subscribers as removed instead of deleting them. The outermost drain deletes the marked
 * ones at its end.
 */
#include "Foundation/Messaging/EventBus.h"

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Log.h"

#include <utility>

namespace foundation::messaging {

EventBus::~EventBus()
{
    for (Subscriber* subscriber : m_subscribers)
        core::DefaultAllocator().Delete(subscriber);
}

uint32_t EventBus::Subscribe(core::StringHash topic, Handler handler)
{
    Subscriber* subscriber = core::DefaultAllocator().New<Subscriber>();
    CORE_ASSERT_MSG(subscriber != nullptr, "EventBus subscriber allocation failed");
    if (!subscriber)
        return 0;
    subscriber->topic = topic;
    subscriber->id = m_nextId++;
    subscriber->handler = std::move(handler);
    m_subscribers.PushBack(subscriber);
    ++m_liveSubscribers;
    return subscriber->id;
}

void EventBus::Unsubscribe(uint32_t id)
{
    for (uint64_t i = 0; i < m_subscribers.Size(); ++i)
    {
        Subscriber* subscriber = m_subscribers[i];
        // Skipping marked entries keeps a repeated call during a drain from lowering the live
        // count twice.
        if (subscriber->removed || subscriber->id != id)
            continue;
        --m_liveSubscribers;
        if (m_drainDepth > 0)
        {
            // Its handler may be the one running; keep it, and the indexes of the scan, until the
            // drain is over.
            subscriber->removed = true;
            m_hasRemoved = true;
        }
        else
        {
            m_subscribers.RemoveAt(i);
            core::DefaultAllocator().Delete(subscriber);
        }
        return;
    }
}

void EventBus::Publish(core::StringHash topic, core::Variant payload)
{
    PendingEvent& event = m_queue.PushBack(PendingEvent{});
    event.topic = topic;
    event.payload = std::move(payload);
}

void EventBus::Drain()
{
    ++m_drainDepth;
    for (uint32_t pass = 0; pass < kMaxDrainPasses && !m_queue.IsEmpty(); ++pass)
    {
        // Moving the queue into a local lets handlers publish without disturbing the events being
        // iterated, and keeps each payload alive while its handlers run.
        const core::Array<PendingEvent> batch(std::move(m_queue));
        for (const PendingEvent& event : batch)
        {
            // Subscribers added from here on wait for the next event.
            const uint64_t count = m_subscribers.Size();
            for (uint64_t i = 0; i < count && i < m_subscribers.Size(); ++i)
            {
                Subscriber* subscriber = m_subscribers[i];
                // The flag is tested right before each call, so a removal made by an earlier
                // handler of this same event already counts.
                if (!subscriber->removed && subscriber->topic == event.topic)
                    subscriber->handler(event.payload);
            }
        }
    }
    // A handler that publishes its own topic again each time runs eight times for one initial
    // event; the ninth event is dropped here.
    if (!m_queue.IsEmpty())
    {
        core::Logf(core::LogLevel::Warning, u8"Messaging",
                   u8"event bus drain hit the {} pass cap - dropping the rest (runaway emit?)", kMaxDrainPasses);
        m_queue.Clear();
    }
    --m_drainDepth;
    // A nested Drain leaves the depth above 0 and must not delete, because the outer one is still
    // scanning the list.
    if (m_drainDepth == 0 && m_hasRemoved)
        DestroyRemoved();
}

void EventBus::Clear()
{
    m_queue.Clear();
    m_liveSubscribers = 0;
    if (m_drainDepth > 0)
    {
        for (Subscriber* subscriber : m_subscribers)
            subscriber->removed = true;
        // Entries marked earlier are still in the list, so this assignment cannot lose a pending
        // removal.
        m_hasRemoved = !m_subscribers.IsEmpty();
        return;
    }
    for (Subscriber* subscriber : m_subscribers)
        core::DefaultAllocator().Delete(subscriber);
    m_subscribers.Clear();
}

// Compacts in place and keeps the order: with A, B, C and B marked, C moves to index 1 and the
// size becomes 2.
void EventBus::DestroyRemoved()
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_subscribers.Size(); ++i)
    {
        Subscriber* subscriber = m_subscribers[i];
        if (subscriber->removed)
            core::DefaultAllocator().Delete(subscriber);
        else
            m_subscribers[kept++] = subscriber;
    }
    m_subscribers.Resize(kept);
    m_hasRemoved = false;
}

} // namespace foundation::messaging
