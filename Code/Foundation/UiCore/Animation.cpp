#include "Foundation/UiCore/Animation.h"

namespace foundation::ui {

// ---------------------------------------------------------------- Animation

Animation::Animation(float duration, EasingFunction easing) noexcept
    : m_duration(duration > 0.0f ? duration : 0.0f), m_easing(easing)
{
}

void Animation::Reset()
{
    m_elapsed = 0.0f;
    m_cycle = 0;
    m_running = false;
    m_complete = false;
}

bool Animation::Update(float dt)
{
    if (!m_running || m_complete)
        return m_complete;
    m_elapsed += dt;
    if (m_delay > 0.0f && m_elapsed < m_delay)
        return false;
    const bool reversed = m_autoReverse && (m_cycle & 1) != 0;
    if (m_duration <= 0.0f)
        Apply(1.0f); // a zero-length cycle shows its end value, backwards or not
    else
    {
        const float t = m_elapsed - m_delay;
        if (t < m_duration)
        {
            float p = t / m_duration;
            if (reversed)
                p = 1.0f - p;
            if (m_easing)
                p = m_easing(p);
            Apply(p);
            return false;
        }
        // The end value exactly, without easing.
        Apply(reversed ? 0.0f : 1.0f);
    }
    FinishCycle();
    return m_complete;
}

void Animation::FinishCycle()
{
    if (m_repeatCount == -1 || m_cycle < m_repeatCount)
    {
        ++m_cycle;
        m_elapsed = m_delay;
        return;
    }
    MarkComplete();
}

void Animation::MarkComplete()
{
    m_running = false;
    m_complete = true;
    Completed.Invoke(this);
}

// ---------------------------------------------------------------- AnimationManager

AnimationManager::~AnimationManager()
{
    m_active.Destroy();
    m_pending.Destroy();
}

void AnimationManager::Add(core::UniquePtr<Animation> animation)
{
    if (!animation)
        return;
    animation->Start();
    (m_updating ? m_pending : m_active).PushBack(static_cast<core::UniquePtr<Animation>&&>(animation));
}

void AnimationManager::SwapRemove(core::Array<core::UniquePtr<Animation>>& list, uint64_t index)
{
    // Out of the list first: the animation's destructor may reach the manager again.
    core::UniquePtr<Animation> removed(static_cast<core::UniquePtr<Animation>&&>(list[index]));
    const uint64_t last = list.Size() - 1;
    if (index != last)
        list[index] = static_cast<core::UniquePtr<Animation>&&>(list[last]);
    list.PopBack();
}

void AnimationManager::Update(float dt)
{
    m_updating = true;
    for (uint64_t i = m_active.Size(); i-- > 0;)
    {
        Animation* animation = m_active[i].Get();
        // A handler earlier in this walk cancelled it: it neither moves nor completes.
        if (animation->m_cancelled)
            continue;
        if (!animation->Update(dt))
            continue;
        if (animation->m_cancelled)
            --m_marked;
        SwapRemove(m_active, i);
    }
    m_updating = false;
    Sweep();
    for (core::UniquePtr<Animation>& waiting : m_pending)
        m_active.PushBack(static_cast<core::UniquePtr<Animation>&&>(waiting));
    m_pending.Clear();
}

void AnimationManager::Sweep()
{
    if (m_marked == 0)
        return;
    for (uint64_t i = m_active.Size(); i-- > 0;)
        if (i < m_active.Size() && m_active[i]->m_cancelled)
            SwapRemove(m_active, i);
    // The waiting list keeps the order the animations were added in.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_pending.Size(); ++i)
    {
        if (m_pending[i]->m_cancelled)
        {
            m_pending[i].Reset();
            continue;
        }
        if (kept != i)
            m_pending[kept] = static_cast<core::UniquePtr<Animation>&&>(m_pending[i]);
        ++kept;
    }
    while (m_pending.Size() > kept)
        m_pending.PopBack();
    m_marked = 0;
}

template <typename Match>
void AnimationManager::Cancel(const Match& match)
{
    if (m_updating)
    {
        // The walk may be inside one of these animations (a completed handler that removed its
        // own view ends up here): mark now, destroy after the walk.
        auto mark = [&](core::Array<core::UniquePtr<Animation>>& list) {
            for (core::UniquePtr<Animation>& animation : list)
                if (!animation->m_cancelled && match(*animation))
                {
                    animation->m_cancelled = true;
                    ++m_marked;
                }
        };
        mark(m_active);
        mark(m_pending);
        return;
    }
    // Re-checked bounds: a destroyed animation's setter may own something that cancels more.
    for (uint64_t i = m_active.Size(); i-- > 0;)
        if (i < m_active.Size() && match(*m_active[i]))
            SwapRemove(m_active, i);
    for (uint64_t i = m_pending.Size(); i-- > 0;)
        if (i < m_pending.Size() && match(*m_pending[i]))
            SwapRemove(m_pending, i);
}

void AnimationManager::CancelAll()
{
    Cancel([](const Animation&) { return true; });
}

void AnimationManager::CancelForView(const View* view)
{
    ForgetView(view, AnimationChannel::None);
    Cancel([view](const Animation& a) { return a.m_target == view; });
}

void AnimationManager::CancelForView(const View* view, AnimationChannel channel)
{
    ForgetView(view, channel);
    Cancel([view, channel](const Animation& a) { return a.m_target == view && a.m_channel == channel; });
}

void AnimationManager::ForgetView(const View* view, AnimationChannel channel) noexcept
{
    // Only animations without a target of their own drive other views.
    for (core::UniquePtr<Animation>& animation : m_active)
        if (!animation->m_target && !animation->m_cancelled)
            animation->ForgetView(view, channel);
    for (core::UniquePtr<Animation>& animation : m_pending)
        if (!animation->m_target && !animation->m_cancelled)
            animation->ForgetView(view, channel);
}

} // namespace foundation::ui
