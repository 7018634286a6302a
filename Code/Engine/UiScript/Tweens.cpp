#include "Engine/UiScript/Tweens.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Easing.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/UiCore/ViewAnimator.h"

#include <cmath>
#include <cstdint>

namespace engine::uiscript {

namespace core = foundation::core;
namespace ui = foundation::ui;

namespace {

// Views are at least 8-byte aligned: the channel fits below the address.
uint64_t KeyOf(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    return uint64_t(reinterpret_cast<uintptr_t>(view)) ^ uint64_t(channel);
}

// The live tweens of one UI context, run by its animation manager as one animation: a game fades
// thousands of views at once, and one animation walking dense records costs a fraction of one
// animation object (and its inner one) a tween. A view runs at most one tween per channel, so
// starting, retiring and forgetting a tween each find its record through (view, channel) in
// constant time, and a retired record leaves by a swap with the last.
//
// Fades, the common case, are plain records written straight to the view; every other tween keeps
// the animation the view animator built and passes each step to it. Made with a context's first
// tween and destroyed by the manager once none is left (or with the manager), when it leaves the
// table of contexts, so a context that a later one reuses the address of never sees its tweens.
class TweenBatch final : public ui::Animation
{
public:
    explicit TweenBatch(const ui::UIContext* context) noexcept;
    ~TweenBatch() override;

    static TweenBatch* Of(const ui::UIContext* context) noexcept;
    // The batch of the view's context, made and handed to its manager when there is none; null
    // when it cannot be made.
    static TweenBatch* Ensure(ui::View& view);

    bool AddFade(ui::View& view, float from, float to, float seconds, EasingFunction easing);
    bool AddAnimation(ui::View& view, core::UniquePtr<ui::Animation> animation);
    bool Has(const ui::View* view, ui::AnimationChannel channel) const noexcept
    {
        return m_slots.Find(KeyOf(view, channel)) != nullptr;
    }
    // Drops the record of the view and channel, which writes nothing more.
    void Retire(const ui::View* view, ui::AnimationChannel channel) noexcept;
    uint64_t LiveCount() const noexcept { return m_slots.Size(); }

    bool Update(float dt) override;
    void Apply(float) override {}
    void ForgetView(const ui::View* view, ui::AnimationChannel channel) noexcept override;

private:
    struct Fade
    {
        ui::View* view;
        // The view's opacity field (see ViewAnimator::OpacityField).
        float* opacity;
        float from;
        float to;
        float elapsed;
        float duration;
        EasingFunction easing;
    };
    struct Other
    {
        ui::View* view;
        ui::AnimationChannel channel;
        core::UniquePtr<ui::Animation> animation;
    };
    // A slot names a fade by its index, another tween by its index with the top bit set.
    static constexpr uint32_t kOtherBit = 0x80000000u;

    void RemoveFade(uint32_t index) noexcept;
    void RemoveOther(uint32_t index) noexcept;

    const ui::UIContext* m_context;
    core::Array<Fade> m_fades;
    core::Array<Other> m_others;
    core::HashMap<uint64_t, uint32_t> m_slots;
};

// Main thread only, like every caller of this file.
core::HashMap<const ui::UIContext*, TweenBatch*>& BatchesByContext()
{
    // Never destroyed, so that batches a manager destroys at exit still find it.
    static auto* batches = new core::HashMap<const ui::UIContext*, TweenBatch*>();
    return *batches;
}

TweenBatch::TweenBatch(const ui::UIContext* context) noexcept : Animation(0.0f, nullptr), m_context(context) {}

TweenBatch::~TweenBatch()
{
    core::HashMap<const ui::UIContext*, TweenBatch*>& batches = BatchesByContext();
    TweenBatch** found = batches.Find(m_context);
    if (found && *found == this)
        batches.Remove(m_context);
    // No storage left behind once no tween runs anywhere.
    if (batches.IsEmpty())
        batches.Destroy();
}

TweenBatch* TweenBatch::Of(const ui::UIContext* context) noexcept
{
    TweenBatch** found = context ? BatchesByContext().Find(context) : nullptr;
    return found ? *found : nullptr;
}

TweenBatch* TweenBatch::Ensure(ui::View& view)
{
    ui::UIContext* context = view.Context();
    if (!context)
        return nullptr;
    if (TweenBatch* batch = Of(context))
        return batch;
    core::IAllocator& allocator = core::DefaultAllocator();
    TweenBatch* batch = allocator.New<TweenBatch>(context);
    if (!batch)
        return nullptr;
    BatchesByContext().InsertOrAssign(context, batch);
    context->Animations().Add(core::UniquePtr<ui::Animation>(batch, &allocator));
    return batch;
}

bool TweenBatch::AddFade(ui::View& view, float from, float to, float seconds, EasingFunction easing)
{
    const uint64_t index = m_fades.Size();
    if (index >= kOtherBit)
        return false;
    m_fades.PushBack(Fade{&view, ui::ViewAnimator::OpacityField(view), from, to, 0.0f, seconds, easing});
    m_slots.InsertOrAssign(KeyOf(&view, ui::AnimationChannel::Opacity), uint32_t(index));
    return true;
}

bool TweenBatch::AddAnimation(ui::View& view, core::UniquePtr<ui::Animation> animation)
{
    const uint64_t index = m_others.Size();
    if (index >= kOtherBit)
        return false;
    const ui::AnimationChannel channel = animation->Channel();
    animation->Start();
    m_others.PushBack(Other{&view, channel, static_cast<core::UniquePtr<ui::Animation>&&>(animation)});
    m_slots.InsertOrAssign(KeyOf(&view, channel), uint32_t(index) | kOtherBit);
    return true;
}

void TweenBatch::RemoveFade(uint32_t index) noexcept
{
    m_slots.Remove(KeyOf(m_fades[index].view, ui::AnimationChannel::Opacity));
    const uint64_t last = m_fades.Size() - 1;
    if (index != last)
    {
        m_fades[index] = m_fades[last];
        m_slots.InsertOrAssign(KeyOf(m_fades[index].view, ui::AnimationChannel::Opacity), index);
    }
    m_fades.PopBack();
}

void TweenBatch::RemoveOther(uint32_t index) noexcept
{
    // Out of the list first: destroying the animation may reach this batch again.
    core::UniquePtr<ui::Animation> removed(static_cast<core::UniquePtr<ui::Animation>&&>(m_others[index].animation));
    m_slots.Remove(KeyOf(m_others[index].view, m_others[index].channel));
    const uint64_t last = m_others.Size() - 1;
    if (index != last)
    {
        m_others[index] = static_cast<Other&&>(m_others[last]);
        m_slots.InsertOrAssign(KeyOf(m_others[index].view, m_others[index].channel), index | kOtherBit);
    }
    m_others.PopBack();
}

void TweenBatch::Retire(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    const uint32_t* slot = m_slots.Find(KeyOf(view, channel));
    if (!slot)
        return;
    const uint32_t index = *slot;
    if (index & kOtherBit)
        RemoveOther(index & ~kOtherBit);
    else
        RemoveFade(index);
}

void TweenBatch::ForgetView(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    if (!view)
        return;
    if (channel != ui::AnimationChannel::None)
    {
        Retire(view, channel);
        return;
    }
    for (const ui::AnimationChannel each : {ui::AnimationChannel::Opacity, ui::AnimationChannel::Translation,
                                            ui::AnimationChannel::Scale, ui::AnimationChannel::Rotation})
        Retire(view, each);
}

bool TweenBatch::Update(float dt)
{
    // The records written here call out to nothing, so the walk cannot be disturbed; a finished
    // record leaves by a swap and its place is looked at again.
    for (uint64_t i = 0; i < m_fades.Size();)
    {
        Fade& fade = m_fades[i];
        fade.elapsed += dt;
        if (fade.elapsed < fade.duration)
        {
            const float linear = fade.elapsed / fade.duration;
            const float p = fade.easing ? fade.easing(linear) : linear;
            *fade.opacity = fade.from + (fade.to - fade.from) * p;
            ++i;
            continue;
        }
        // The end value exactly, without easing.
        *fade.opacity = fade.to;
        RemoveFade(uint32_t(i));
    }
    for (uint64_t i = 0; i < m_others.Size();)
    {
        if (m_others[i].animation->Update(dt))
            RemoveOther(uint32_t(i));
        else
            ++i;
    }
    // Done once nothing is left: the manager destroys the batch, and a later tween makes another.
    return m_slots.IsEmpty();
}

// The shared steps of the four ...To functions: a tween when seconds is positive and the view has
// a context, else the value at once (after retiring a running tween of the channel).
template <typename Build, typename Store>
void TweenOrStore(ui::View& view, ui::AnimationChannel channel, float seconds, Build&& build, Store&& store)
{
    if (seconds > 0.0f && StartTween(&view, build()))
        return;
    CancelTweens(&view, channel);
    store();
}

} // namespace

ui::Animation::EasingFunction EasingOf(Ease ease) noexcept
{
    static constexpr ui::Animation::EasingFunction kCurves[] = {
        &core::EaseInLinear,  &core::EaseInQuadratic, &core::EaseOutQuadratic, &core::EaseInOutQuadratic,
        &core::EaseOutBack,   &core::EaseOutBounce,   &core::EaseOutElastic,
    };
    const uint32_t index = static_cast<uint32_t>(ease);
    return index < sizeof(kCurves) / sizeof(kCurves[0]) ? kCurves[index] : &core::EaseInOutQuadratic;
}

bool StartTween(ui::View* view, core::UniquePtr<ui::Animation> animation)
{
    if (!view || !animation || !view->Context())
        return false;
    // Retired before the new tween joins, which would otherwise share its slot.
    CancelTweens(view, animation->Channel());
    TweenBatch* batch = TweenBatch::Ensure(*view);
    return batch && batch->AddAnimation(*view, static_cast<core::UniquePtr<ui::Animation>&&>(animation));
}

void CancelTweens(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    if (TweenBatch* batch = view ? TweenBatch::Of(view->Context()) : nullptr)
        batch->Retire(view, channel);
}

uint32_t RunningTweens(const ui::View* view, ui::AnimationChannel channel) noexcept
{
    const TweenBatch* batch = view ? TweenBatch::Of(view->Context()) : nullptr;
    return batch && batch->Has(view, channel) ? 1u : 0u;
}

uint64_t LiveTweens(const ui::UIContext* context) noexcept
{
    const TweenBatch* batch = TweenBatch::Of(context);
    return batch ? batch->LiveCount() : 0u;
}

void FadeViewTo(ui::View* view, float opacity, float seconds, Ease ease)
{
    if (!view || !Finite(opacity) || !Finite(seconds))
        return;
    const float target = opacity < 0.0f ? 0.0f : (opacity > 1.0f ? 1.0f : opacity);
    CancelTweens(view, ui::AnimationChannel::Opacity);
    if (seconds > 0.0f)
        if (TweenBatch* batch = TweenBatch::Ensure(*view))
            if (batch->AddFade(*view, view->Opacity(), target, seconds, EasingOf(ease)))
                return;
    view->SetOpacity(target);
}

void MoveViewTo(ui::View* view, core::Float2 to, float seconds, Ease ease)
{
    if (!view || !Finite(to.x) || !Finite(to.y) || !Finite(seconds))
        return;
    TweenOrStore(
        *view, ui::AnimationChannel::Translation, seconds,
        [&] { return ui::ViewAnimator::TranslateTo(*view, view->Translation(), to, seconds, EasingOf(ease)); },
        [&] { view->SetTranslation(to); });
}

void ScaleViewTo(ui::View* view, float scale, float seconds, Ease ease)
{
    if (!view || !Finite(scale) || !Finite(seconds))
        return;
    TweenOrStore(
        *view, ui::AnimationChannel::Scale, seconds,
        [&] { return ui::ViewAnimator::ScaleTo(*view, view->RenderScale().x, scale, seconds, EasingOf(ease)); },
        [&] { view->SetRenderScale({scale, scale}); });
}

void RotateViewTo(ui::View* view, float degrees, float seconds, Ease ease)
{
    const float radians = degrees * kRadiansPerDegree;
    if (!view || !Finite(radians) || !Finite(seconds))
        return;
    TweenOrStore(
        *view, ui::AnimationChannel::Rotation, seconds,
        [&] { return ui::ViewAnimator::RotateTo(*view, view->Rotation(), radians, seconds, EasingOf(ease)); },
        [&] { view->SetRotation(radians); });
}

void PulseView(ui::View* view, float peak, float seconds)
{
    if (!view || !(seconds > 0.0f) || !Finite(seconds) || !Finite(peak) || !view->Context())
        return;
    core::UniquePtr<ui::Animation> animation =
        ui::ViewAnimator::ScaleTo(*view, 1.0f, peak, seconds * 0.5f, &core::EaseOutQuadratic);
    if (!animation)
        return;
    animation->SetAutoReverse(true);
    animation->SetRepeatCount(1);
    StartTween(view, static_cast<core::UniquePtr<ui::Animation>&&>(animation));
}

} // namespace engine::uiscript
