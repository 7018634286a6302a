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
    explicit Event(core::IAllocator& allocator) noexcept : m_allocator(&allocator) {}
    ~Event() { m_allocator->Delete(m_state); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The new subscription's id; an empty handler is not stored and gets 0, which names nothing
    // (as does a handler the allocator had no room for).
    uint64_t Add(Handler handler)
    {
        if (!handler)
            return 0;
        State* state = EnsureState();
        if (!state)
            return 0;
        const uint64_t id = ++state->nextId;
        if (state->invoking > 0)
            state->pending.EmplaceBack(Entry{id, std::move(handler)});
        else
            Append(*state, Entry{id, std::move(handler)});
        return id;
    }

    // Ends the subscription `id` names, keeping the order of the others; false for an id that is
    // unknown or already removed.
    bool Remove(uint64_t id) noexcept
    {
        if (id == 0 || !m_state)
            return false;
        State& state = *m_state;
        for (uint64_t i = 0; i < state.entries.Size(); ++i)
        {
            if (state.entries[i].id != id)
                continue;
            if (state.invoking > 0)
            {
                state.entries[i].id = 0; // skipped from now on, freed when the invocations end
                state.removedWhileInvoking = true;
            }
            else
                state.entries.RemoveAt(i);
            return true;
        }
        for (uint64_t i = 0; i < state.pending.Size(); ++i)
        {
            if (state.pending[i].id == id)
            {
                state.pending.RemoveAt(i); // never called yet, so never running
                return true;
            }
        }
        return false;
    }

    void Invoke(Args... args) const
    {
        if (!m_state)
            return;
        State& state = *m_state;
        ++state.invoking;
        const uint64_t count = state.entries.Size();
        for (uint64_t i = 0; i < count; ++i)
        {
            const Entry& entry = state.entries[i];
            if (entry.id != 0)
                entry.handler(args...); // each handler takes its own copy
        }
        if (--state.invoking == 0)
            Settle(state);
    }
    void operator()(Args... args) const { Invoke(std::forward<Args>(args)...); }

    // Subscriptions in force (those waiting to join included).
    uint64_t Count() const noexcept
    {
        if (!m_state)
            return 0;
        uint64_t n = m_state->pending.Size();
        for (const Entry& entry : m_state->entries)
            n += entry.id != 0 ? 1 : 0;
        return n;
    }
    uint64_t Capacity() const noexcept { return m_state ? m_state->entries.Capacity() : 0; }

private:
    struct Entry
    {
        uint64_t id; // 0: removed during an invocation
        Handler handler;
    };

    // Most controls' events never get a handler, and a view holds many of them: the lists and
    // counters live in one block made by the first Add, so an unused event costs two pointers.
    struct State
    {
        explicit State(core::IAllocator& allocator) noexcept : entries(allocator), pending(allocator) {}
        core::Array<Entry> entries;
        core::Array<Entry> pending;
        uint64_t nextId = 0;
        uint32_t invoking = 0;
        bool removedWhileInvoking = false;
    };

    State* EnsureState()
    {
        if (!m_state)
            m_state = m_allocator->New<State>(*m_allocator);
        return m_state;
    }

    // Grows 0 -> 8 -> doubling.
    static void Append(State& state, Entry&& entry)
    {
        if (state.entries.Size() == state.entries.Capacity())
            state.entries.Reserve(state.entries.Capacity() == 0 ? 8 : state.entries.Capacity() * 2);
        state.entries.EmplaceBack(std::move(entry));
    }

    // After the outermost invocation: drop what was removed, then let the waiting handlers join.
    static void Settle(State& state)
    {
        if (state.removedWhileInvoking)
        {
            uint64_t kept = 0;
            for (uint64_t i = 0; i < state.entries.Size(); ++i)
                if (state.entries[i].id != 0)
                {
                    if (kept != i)
                        state.entries[kept] = std::move(state.entries[i]);
                    ++kept;
                }
            while (state.entries.Size() > kept)
                state.entries.PopBack();
            state.removedWhileInvoking = false;
        }
        for (Entry& entry : state.pending)
            Append(state, std::move(entry));
        state.pending.Clear();
    }

    core::IAllocator* m_allocator;
    // Invoking is const (a control's const accessors may report); what it settles afterwards is not
    // the event's observable state.
    mutable State* m_state = nullptr;
};

} // namespace foundation::ui
