/*
 * Splits each change to the stack in two: the entry list and focus scope are updated in the call
 * itself, while adding and removing views, the lifecycle hooks and focus restoring go through
 * RunStructural, which may defer them. Deferred closures therefore capture the shared Link plus
 * owning references to the screens, and look the stack up again when they run. Push and Pop end in
 * PlayTransition; Pop's removal hangs on its completion, whereas Replace and Clear remove without
 * one.
 */
#include "Foundation/UiGamekit/ScreenStack.h"

#include "Foundation/Core/Math/Easing.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/ViewAnimator.h"

#include <utility>

namespace foundation::ui::gamekit {

namespace {

// Used when a TransitionDesc gives a duration of zero or less.
constexpr float kDefaultTransitionSeconds = 0.2f;
// Where an entering screen's scale starts and a leaving screen's scale ends.
constexpr float kScaledDown = 0.9f;

} // namespace

ScreenStack::ScreenStack() noexcept : m_link(core::MakeRef<Link>(core::DefaultAllocator()))
{
    if (m_link)
        m_link->stack = this;
}

// Clearing the back pointer is what turns outstanding closures into no-ops; they share ownership
// of the Link, so reading it stays valid after the stack is gone.
ScreenStack::~ScreenStack()
{
    if (m_link)
        m_link->stack = nullptr;
}

UIContext* ScreenStack::Ctx() const noexcept { return m_root ? m_root->Context() : nullptr; }

FocusManager* ScreenStack::Focus() const noexcept
{
    UIContext* context = Ctx();
    return context ? context->GetFocusManager() : nullptr;
}

bool ScreenStack::SafeToMutateNow() const noexcept
{
    const UIContext* context = Ctx();
    return !context || context->CurrentPhase() == UIContext::Phase::Idle;
}

// The else branch can use Ctx() unchecked, because SafeToMutateNow is false only when a context
// exists. An action may thus run before this returns or later, so it must own whatever it uses.
void ScreenStack::RunStructural(core::Function<void()> action)
{
    if (!action)
        return;
    if (SafeToMutateNow())
        action();
    else
        Ctx()->MutationQueueRef().QueueAction(std::move(action));
}

bool ScreenStack::IsStacked(const UIScreen* screen) const noexcept
{
    for (const Entry& entry : m_entries)
        if (entry.screen.Get() == screen)
            return true;
    return false;
}

// Capacity grows 0, 8, 16, 32 and so on.
void ScreenStack::Append(Entry entry)
{
    if (m_entries.Size() == m_entries.Capacity())
        m_entries.Reserve(m_entries.Capacity() == 0 ? 8 : m_entries.Capacity() * 2);
    m_entries.PushBack(std::move(entry));
}

// The list must not be empty; Pop, Replace and Clear each check first.
ScreenStack::Entry ScreenStack::TakeTop()
{
    Entry top = std::move(m_entries.Back());
    m_entries.PopBack();
    return top;
}

void ScreenStack::UpdateFocusScope() noexcept
{
    if (!m_root)
        return;
    UIScreen* top = Top();
    m_root->SetFocusScope(top && top->ShieldsInput() ? top : nullptr);
}

// With A at the bottom, B hiding what is below it, and C on top not hiding, the walk leaves C and
// B visible and A hidden. A leaving screen is no longer in the list, so its visibility is left
// alone.
void ScreenStack::RecomputeVisibility()
{
    bool covered = false;
    for (uint64_t i = m_entries.Size(); i-- > 0;)
    {
        UIScreen* screen = m_entries[i].screen.Get();
        screen->SetVisibility(covered ? Visibility::Hidden : Visibility::Visible);
        covered = covered || screen->HidesBelow();
    }
}

void ScreenStack::Push(core::RefPtr<UIScreen> screen)
{
    // A screen stacked twice would be entered twice and left by the first pop while still counted.
    if (!m_root || !screen || IsStacked(screen.Get()))
        return;
    // Saved at the call, not in the deferred part, so the entry records the focus as it was before
    // the new screen arrives.
    FocusManager::SavedFocus saved;
    if (FocusManager* focus = Focus())
        saved = focus->SaveAndClearFocus();
    // Has to be read before Append, after which Top() is the new screen itself.
    core::RefPtr<UIScreen> below(Top());
    Append({screen, saved});
    UpdateFocusScope();
    RunStructural([link = m_link, screen, below]() {
        ScreenStack* self = link->stack;
        if (!self || !self->m_root)
            return;
        if (below)
            below->OnHidden();
        screen->SetHitTestSelf(screen->ShieldsInput());
        self->m_root->AddView(screen.Get());
        self->RecomputeVisibility();
        // A hook may have pushed or popped: the scope follows whatever is on top now.
        self->UpdateFocusScope();
        screen->OnEnter();
        screen->OnShown();
        self->FocusDefault(FocusSource::Unspecified);
        self->PlayTransition(screen.Get(), screen->InTransition(), true, {});
    });
}

void ScreenStack::Pop()
{
    if (m_entries.IsEmpty())
        return;
    Entry top = TakeTop();
    UpdateFocusScope();
    // The pointer and the description are taken before the call because the closure moves
    // top.screen out. The pointer stays valid, since the closure then holds the reference.
    UIScreen* screen = top.screen.Get();
    const TransitionDesc desc = screen->OutTransition();
    PlayTransition(screen, desc, false, [link = m_link, leaving = std::move(top.screen), saved = top.savedFocus]() {
        ScreenStack* stack = link->stack;
        if (!stack)
            return;
        // A completion fires during the animation update, when the root's children may not change,
        // so the removal goes through RunStructural again. With no transition, this runs within
        // Pop itself if the context is idle.
        stack->RunStructural([link, leaving, saved]() {
            ScreenStack* self = link->stack;
            // Pushed again while it was leaving: it stays where the new push put it.
            if (!self || self->IsStacked(leaving.Get()))
                return;
            if (self->m_root)
                self->m_root->RemoveView(leaving.Get());
            leaving->OnExit();
            self->RecomputeVisibility();
            if (UIScreen* newTop = self->Top())
                newTop->OnShown();
            if (FocusManager* focus = self->Focus())
                focus->RestoreFocus(saved);
        });
    });
}

// The caller has already taken the entry off the list; the captured reference keeps the screen
// alive until OnExit has run.
void ScreenStack::RemoveAtOnce(core::RefPtr<UIScreen> screen)
{
    RunStructural([link = m_link, screen]() {
        ScreenStack* self = link->stack;
        if (!self)
            return;
        if (self->m_root)
            self->m_root->RemoveView(screen.Get());
        screen->OnExit();
    });
}

void ScreenStack::Replace(core::RefPtr<UIScreen> screen)
{
    // Taking the top off for a screen that Push then refuses would leave the stack one short.
    if (screen && screen.Get() != Top() && IsStacked(screen.Get()))
        return;
    if (m_entries.IsEmpty())
    {
        Push(std::move(screen));
        return;
    }
    Entry top = TakeTop();
    UpdateFocusScope();
    RemoveAtOnce(std::move(top.screen));
    // Growth past this count shows that Push accepted the screen: from three entries, TakeTop
    // leaves two and a successful Push makes three. Without the check, a refused Push would let
    // the line below overwrite the saved focus of another entry.
    const uint64_t count = m_entries.Size();
    Push(std::move(screen));
    // What Push saved lies in the screen just replaced; the focus from before that screen is what
    // its successor's leaving should give back.
    if (m_entries.Size() > count)
        m_entries.Back().savedFocus = top.savedFocus;
}

void ScreenStack::Clear()
{
    while (!m_entries.IsEmpty())
        RemoveAtOnce(TakeTop().screen);
    UpdateFocusScope();
}

bool ScreenStack::HandleBack()
{
    // False with zero or one screen tells the caller that back was not consumed here.
    if (m_entries.Size() < 2)
        return false;
    Pop();
    return true;
}

bool ScreenStack::FocusDefault(FocusSource source)
{
    UIScreen* top = Top();
    FocusManager* focus = Focus();
    if (!top || !focus)
        return false;
    // A name that matches no view falls through to the first focusable view.
    if (!top->DefaultFocus().IsEmpty())
        if (View* named = top->FindByName(top->DefaultFocus()))
        {
            focus->SetFocus(named, source);
            return true;
        }
    if (!focus->FocusFirstIn(top))
        return false;
    // FocusFirstIn focuses as code does; the caller says how the focus came.
    focus->SetFocus(focus->FocusedView(), source);
    return true;
}

void ScreenStack::PlayTransition(UIScreen* screen, const TransitionDesc& desc, bool entering,
                                 core::Function<void()> done)
{
    // A context implies a root, so m_root needs no check further down.
    UIContext* context = Ctx();
    if (!context || !screen || desc.kind == TransitionKind::None)
    {
        if (done)
            done();
        return;
    }
    Animation::EasingFunction easing = desc.easing ? desc.easing : entering ? &core::EaseOutCubic : &core::EaseInCubic;
    const float duration = desc.duration > 0.0f ? desc.duration : kDefaultTransitionSeconds;
    const core::Float2 size = m_root->LogicalSize();
    // Slides and scales start where they begin at once, as fades do, so a screen pushed after the
    // frame's animation update is not drawn once at its resting place.
    auto slide = [&](bool horizontal, float offset) {
        // For a logical width of 1280, SlideLeft enters from 1280 to 0 and leaves from 0 to 1280;
        // SlideRight uses -1280. Leaving retraces the entering path.
        const float from = entering ? offset : 0.0f, to = entering ? 0.0f : offset;
        // Starting from the current translation keeps the other axis unchanged.
        core::Float2 t = screen->Translation();
        (horizontal ? t.x : t.y) = from;
        screen->SetTranslation(t);
        return horizontal ? ViewAnimator::TranslateX(*screen, from, to, duration, easing)
                          : ViewAnimator::TranslateY(*screen, from, to, duration, easing);
    };
    core::UniquePtr<Animation> main;
    switch (desc.kind)
    {
    case TransitionKind::Fade:
        main = entering ? ViewAnimator::FadeIn(*screen, duration, easing) : ViewAnimator::FadeOut(*screen, duration, easing);
        break;
    case TransitionKind::SlideLeft: main = slide(true, size.x); break;
    case TransitionKind::SlideRight: main = slide(true, -size.x); break;
    case TransitionKind::SlideUp: main = slide(false, size.y); break;
    case TransitionKind::SlideDown: main = slide(false, -size.y); break;
    case TransitionKind::Scale:
    {
        const float from = entering ? kScaledDown : 1.0f, to = entering ? 1.0f : kScaledDown;
        screen->SetRenderScale({from, from});
        // Scale runs two animations of equal duration, but only the fade becomes main, so `done`
        // is attached once.
        context->Animations().Add(ViewAnimator::ScaleTo(*screen, from, to, duration, easing));
        main = entering ? ViewAnimator::FadeIn(*screen, duration, easing) : ViewAnimator::FadeOut(*screen, duration, easing);
        break;
    }
    default: break;
    }
    // `done` must still run when there is no animation, or a popped screen would never leave the
    // root.
    if (!main)
    {
        if (done)
            done();
        return;
    }
    // Attached before main is moved into the context's animations, after which the local pointer
    // is empty.
    if (done)
        main->Completed.Add([finish = std::move(done)](Animation*) mutable { finish(); });
    context->Animations().Add(std::move(main));
}

} // namespace foundation::ui::gamekit
