// Time-based animations of view properties. An `Animation` turns elapsed seconds into a progress
// between 0 and 1 (delay, easing, repeats, auto-reverse) and hands it to `Apply`; `FloatAnimation`
// and `Float2Animation` map the progress onto a value passed to a setter callback. The
// `AnimationManager` of a UIContext owns the running animations and advances them once per frame;
// `ViewAnimator` (ViewAnimator.h) builds ready-made animations of a view's opacity and render
// transform.
//
// Ownership: the manager owns what it was given and destroys each animation through the allocator
// its UniquePtr carries. An animation's target is not owned; it only names what `CancelForView`
// matches. Cancelled animations are destroyed without completing and without a final value.
//
// Completed handlers run inside the manager's walk. They may add animations (those join the next
// update) and cancel any, their own and the views they remove included: while the walk runs a
// cancellation only marks, and marked animations are neither advanced nor completed and are
// destroyed once the walk ends. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/UiCore/Controls/Event.h"

#include <cstdint>

namespace foundation::ui {

class View;

// Which property of its target an animation drives; one byte.
enum class AnimationChannel : uint8_t
{
    None = 0, // none in particular
    Opacity = 1,
    Translation = 2, // render translation, x, y or both
    Scale = 3,
    Rotation = 4,
};

class Animation
{
public:
    // Maps linear progress to eased progress; null is linear.
    using EasingFunction = float (*)(float);

    // Each handler once, in the order added, when the animation completes.
    Event<void(Animation*)> Completed;

    // Negative durations count as 0.
    Animation(float duration, EasingFunction easing) noexcept;
    virtual ~Animation() = default;
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // Idle again: elapsed and cycle 0, neither running nor complete.
    virtual void Reset();
    // Advances by dt seconds; true when the manager is to drop the animation (it completed now or
    // earlier). A stopped animation stays where it is and returns false.
    virtual bool Update(float dt);
    // Shows the value of a progress; 0 and 1 are the start and end values.
    virtual void Apply(float progress) = 0;
    // For an animation that drives many views at once (its own target is none): the manager was
    // asked to cancel the animations of `view` (on `channel`, or on every channel for None), and
    // this one must let go of that view's part, at once, without writing it again.
    virtual void ForgetView(const View* view, AnimationChannel channel) noexcept
    {
        (void)view;
        (void)channel;
    }

    // Sets running, unless complete: a complete animation stays so until Reset.
    void Start() noexcept
    {
        if (!m_complete)
            m_running = true;
    }
    // Pauses in place; the next Start resumes from there.
    void Stop() noexcept { m_running = false; }
    // The end of a cycle: the next repeat starts at once (time past the cycle's end is dropped,
    // the delay is waited only before the first), or the animation completes.
    void FinishCycle();
    // Completes without applying any value: not running, complete, handlers called.
    void MarkComplete();

    View* Target() const noexcept { return m_target; }
    void SetTarget(View* view) noexcept { m_target = view; }
    AnimationChannel Channel() const noexcept { return m_channel; }
    void SetChannel(AnimationChannel channel) noexcept { m_channel = channel; }
    float Duration() const noexcept { return m_duration; }
    void SetDuration(float seconds) noexcept { m_duration = seconds > 0.0f ? seconds : 0.0f; }
    float Delay() const noexcept { return m_delay; }
    void SetDelay(float seconds) noexcept { m_delay = seconds > 0.0f ? seconds : 0.0f; }
    EasingFunction Easing() const noexcept { return m_easing; }
    void SetEasing(EasingFunction easing) noexcept { m_easing = easing; }
    // Odd cycles run backwards.
    bool AutoReverse() const noexcept { return m_autoReverse; }
    void SetAutoReverse(bool on) noexcept { m_autoReverse = on; }
    // Extra cycles after the first; -1 repeats without end.
    int32_t RepeatCount() const noexcept { return m_repeatCount; }
    void SetRepeatCount(int32_t count) noexcept { m_repeatCount = count; }
    bool IsRunning() const noexcept { return m_running; }
    bool IsComplete() const noexcept { return m_complete; }
    // Seconds since the start, the delay included.
    float Elapsed() const noexcept { return m_elapsed; }
    // Cycles finished so far.
    int32_t Cycle() const noexcept { return m_cycle; }

private:
    friend class AnimationManager;

    float m_elapsed = 0.0f;
    float m_duration;
    float m_delay = 0.0f;
    EasingFunction m_easing;
    bool m_running = false;
    bool m_complete = false;
    bool m_autoReverse = false;
    int32_t m_repeatCount = 0;
    int32_t m_cycle = 0;
    View* m_target = nullptr;
    AnimationChannel m_channel = AnimationChannel::None;
    // Set by a cancellation during the manager's walk; the manager destroys it after the walk.
    bool m_cancelled = false;
};

// from + (to - from) * progress, given to the setter. Applying with an empty setter is a contract
// violation.
class FloatAnimation : public Animation
{
public:
    FloatAnimation(float from, float to, float duration, core::Function<void(float)> setter,
                   EasingFunction easing) noexcept
        : Animation(duration, easing), m_from(from), m_to(to), m_setter(static_cast<core::Function<void(float)>&&>(setter))
    {
    }
    void Apply(float progress) override { m_setter(m_from + (m_to - m_from) * progress); }
    float From() const noexcept { return m_from; }
    float To() const noexcept { return m_to; }

private:
    float m_from;
    float m_to;
    core::Function<void(float)> m_setter;
};

// The same per component.
class Float2Animation : public Animation
{
public:
    Float2Animation(core::Float2 from, core::Float2 to, float duration, core::Function<void(core::Float2)> setter,
                    EasingFunction easing) noexcept
        : Animation(duration, easing), m_from(from), m_to(to),
          m_setter(static_cast<core::Function<void(core::Float2)>&&>(setter))
    {
    }
    void Apply(float progress) override
    {
        m_setter(core::Float2{m_from.x + (m_to.x - m_from.x) * progress, m_from.y + (m_to.y - m_from.y) * progress});
    }
    core::Float2 From() const noexcept { return m_from; }
    core::Float2 To() const noexcept { return m_to; }

private:
    core::Float2 m_from;
    core::Float2 m_to;
    core::Function<void(core::Float2)> m_setter;
};

class AnimationManager
{
public:
    explicit AnimationManager(core::IAllocator& allocator) noexcept : m_active(allocator), m_pending(allocator) {}
    ~AnimationManager();
    AnimationManager(const AnimationManager&) = delete;
    AnimationManager& operator=(const AnimationManager&) = delete;

    // Starts the animation and takes it over; during an update it waits for the next one. Null is
    // ignored.
    void Add(core::UniquePtr<Animation> animation);
    // Advances every animation that was active when the call began, each once, from the last to
    // the first (the active order is not stable); drops the complete ones, then lets the waiting
    // ones join in the order they were added.
    void Update(float dt);
    // Active and waiting animations, those cancelled during the running update left out.
    uint64_t ActiveCount() const noexcept { return m_active.Size() + m_pending.Size() - m_marked; }
    // Destroys every animation (marks them while an update runs).
    void CancelAll();
    // Every animation whose target is `view` (identity only: null matches the untargeted ones).
    void CancelForView(const View* view);
    // Those of them that drive `channel`.
    void CancelForView(const View* view, AnimationChannel channel);
    bool IsUpdating() const noexcept { return m_updating; }

private:
    // Tells the untargeted animations to let go of `view`.
    void ForgetView(const View* view, AnimationChannel channel) noexcept;
    template <typename Match>
    void Cancel(const Match& match);
    static void SwapRemove(core::Array<core::UniquePtr<Animation>>& list, uint64_t index);
    void Sweep();

    core::Array<core::UniquePtr<Animation>> m_active;
    core::Array<core::UniquePtr<Animation>> m_pending;
    bool m_updating = false;
    // Animations marked cancelled and not yet destroyed.
    uint64_t m_marked = 0;
};

} // namespace foundation::ui
