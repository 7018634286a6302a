// Event<void(Args...)>: the multicast event through which controls report what happened (clicks,
// checked states, values). Handlers run in the order added, each with its own copy of the
// arguments; subscription ids count up from 1 per event and are never reused.
//
// An invocation calls the handlers registered when it began. Handlers added meanwhile wait in a
// side list and join after the outermost invocation ends, so a running handler's own storage never
// moves under it; handlers removed meanwhile are skipped at once and freed once no invocation runs
// any more (a handler may remove itself). UI thread only; nothing is locked.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>
#include <utility>

namespace foundation::ui {

template <typename Sig>
class Event;

template <typename... Args>
class Event<void(Args...)>
{
public:
    using Handler = core::Function<void(Args...)>;

    Event() noexcept : Event(core::DefaultAllocator()) {}
    explicit Event(core::IAllocator& allocator) noexcept : m_entries(allocator), m_pending(allocator) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The new subscription's id; an empty handler is not stored and gets 0, which names nothing.
    uint64_t Add(Handler handler)
    {
        if (!handler)
            return 0;
        const uint64_t id = ++m_nextId;
        if (m_invoking > 0)
            m_pending.EmplaceBack(Entry{id, std::move(handler)});
        else
            Append(Entry{id, std::move(handler)});
        return id;
    }

    // Ends the subscription `id` names, keeping the order of the others; false for an id that is
    // unknown or already removed.
    bool Remove(uint64_t id) noexcept
    {
        if (id == 0)
            return false;
        for (uint64_t i = 0; i < m_entries.Size(); ++i)
        {
            if (m_entries[i].id != id)
                continue;
            if (m_invoking > 0)
            {
                m_entries[i].id = 0; // skipped from now on, freed when the invocations end
                m_removedWhileInvoking = true;
            }
            else
                m_entries.RemoveAt(i);
            return true;
        }
        for (uint64_t i = 0; i < m_pending.Size(); ++i)
        {
            if (m_pending[i].id == id)
            {
                m_pending.RemoveAt(i); // never called yet, so never running
                return true;
            }
        }
        return false;
    }

    void Invoke(Args... args) const
    {
        ++m_invoking;
        const uint64_t count = m_entries.Size();
        for (uint64_t i = 0; i < count; ++i)
        {
            const Entry& entry = m_entries[i];
            if (entry.id != 0)
                entry.handler(args...); // each handler takes its own copy
        }
        if (--m_invoking == 0)
            Settle();
    }
    void operator()(Args... args) const { Invoke(std::forward<Args>(args)...); }

    // Subscriptions in force (those waiting to join included).
    uint64_t Count() const noexcept
    {
        uint64_t n = m_pending.Size();
        for (const Entry& entry : m_entries)
            n += entry.id != 0 ? 1 : 0;
        return n;
    }
    uint64_t Capacity() const noexcept { return m_entries.Capacity(); }

private:
    struct Entry
    {
        uint64_t id; // 0: removed during an invocation
        Handler handler;
    };

    // Grows 0 -> 8 -> doubling.
    void Append(Entry&& entry) const
    {
        if (m_entries.Size() == m_entries.Capacity())
            m_entries.Reserve(m_entries.Capacity() == 0 ? 8 : m_entries.Capacity() * 2);
        m_entries.EmplaceBack(std::move(entry));
    }

    // After the outermost invocation: drop what was removed, then let the waiting handlers join.
    void Settle() const
    {
        if (m_removedWhileInvoking)
        {
            uint64_t kept = 0;
            for (uint64_t i = 0; i < m_entries.Size(); ++i)
                if (m_entries[i].id != 0)
                {
                    if (kept != i)
                        m_entries[kept] = std::move(m_entries[i]);
                    ++kept;
                }
            while (m_entries.Size() > kept)
                m_entries.PopBack();
            m_removedWhileInvoking = false;
        }
        for (Entry& entry : m_pending)
            Append(std::move(entry));
        m_pending.Clear();
    }

    // Invoking is const (a control's const accessors may report); what it settles afterwards is not
    // the event's observable state.
    mutable core::Array<Entry> m_entries;
    mutable core::Array<Entry> m_pending;
    uint64_t m_nextId = 0;
    mutable uint32_t m_invoking = 0;
    mutable bool m_removedWhileInvoking = false;
};

} // namespace foundation::ui
