#pragma once

// ObjectWatch: tells whether a reference-counted object still lives without keeping it alive. It
// holds the object's control block (never the object), so the block's memory, and with it the
// object's address, is not handed out again while the watch exists: a table keyed by the address
// cannot mistake a newer object for the one it watched. An object not made by MakeRef has no block
// and counts as alive for as long as it is watched. Main thread only (the audio subsystem's tables).

#include "Foundation/Core/RefCounted.h"

namespace engine::audio {

class ObjectWatch
{
public:
    ObjectWatch() noexcept = default;
    explicit ObjectWatch(const foundation::core::RefCounted& object) noexcept : m_control(object.Control())
    {
        if (m_control)
            m_control->weak.fetch_add(1);
    }
    ObjectWatch(ObjectWatch&& other) noexcept : m_control(other.m_control) { other.m_control = nullptr; }
    ObjectWatch& operator=(ObjectWatch&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_control = other.m_control;
            other.m_control = nullptr;
        }
        return *this;
    }
    ObjectWatch(const ObjectWatch&) = delete;
    ObjectWatch& operator=(const ObjectWatch&) = delete;
    ~ObjectWatch() { Reset(); }

    bool Alive() const noexcept { return !m_control || m_control->strong.load() > 0; }
    // The object has a control block, so Alive tells for certain; without one the watcher cannot
    // know when the object goes.
    bool Watched() const noexcept { return m_control != nullptr; }

    void Reset() noexcept
    {
        foundation::core::RefControl* control = m_control;
        m_control = nullptr;
        if (control && control->weak.fetch_sub(1) == 1 && control->allocator)
            control->allocator->Free(control->memory);
    }

private:
    foundation::core::RefControl* m_control = nullptr;
};

} // namespace engine::audio
