/*
 * Picks the input source that feeds the action runtime each frame and maps mouse readings from a
 * fitted picture back to content coordinates. A bound provider replaces the shell source until it
 * is cleared. The fitted mouse reads the inner mouse on each call and keeps no position of its
 * own.
 */
#include "Engine/Input/InputSubsystem.h"

#include "Engine/Input/FittedInput.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Script/ScriptContext.h"

namespace engine::input {

InputSubsystem::InputSubsystem(foundation::shell::IInputManager* input) : m_shellSource(input) {}

void InputSubsystem::SetSourceProvider(IInputSourceProvider* provider, const void* key) noexcept
{
    m_active = provider;
    // Clearing the provider drops the key too, so readers fall back to the unbound-scene policy.
    m_boundKey = provider ? key : nullptr;
}

void InputSubsystem::ClearSourceProviderIf(const IInputSourceProvider* provider) noexcept
{
    // An owner that lets go late cannot unbind a provider that has since replaced its own.
    if (provider != nullptr && provider == m_active)
    {
        m_active = nullptr;
        m_boundKey = nullptr;
    }
}

IInputSourceProvider& InputSubsystem::ActiveSource() noexcept { return m_active ? *m_active : m_shellSource; }

void InputSubsystem::ExposeToScript(foundation::script::IScriptContext& context)
{
    context.SetService(u8"input.runtime", &m_runtime);
}

void InputSubsystem::Update(float dt)
{
    // Set before the update, so this frame's evaluation uses the current scale; without a context
    // the runtime keeps the last one.
    if (foundation::runtime::Context* context = GetContext())
        m_runtime.SetTimeScale(context->TimeScale());
    m_runtime.Update(ActiveSource(), dt);
}

// --- fitted input ---------------------------------------------------------------------------------

Float2 FittedInputSource::ToContent(Float2 p) const noexcept
{
    const foundation::core::FitRects rects = fit.Compute();
    const foundation::core::Rectangle& d = rects.dst;
    const foundation::core::Rectangle& s = rects.src;
    // Written as a negated comparison so a NaN size is caught along with zero and negatives; the
    // point then comes back unmapped instead of being divided by it.
    if (!(d.width > 0.0f) || !(d.height > 0.0f))
        return p;
    // With dst x 100, width 800 and src x 0, width 1600, p.x 500 gives 400 / 800 * 1600 = 800.
    return Float2((p.x - d.x) / d.width * s.width + s.x, (p.y - d.y) / d.height * s.height + s.y);
}

foundation::shell::IMouse& FittedMouse::Inner() const { return *m_source->Inner().Mouse(); }

float FittedMouse::X() const { return m_source->ToContent(Float2(Inner().X(), Inner().Y())).x; }
float FittedMouse::Y() const { return m_source->ToContent(Float2(Inner().X(), Inner().Y())).y; }
// A delta is a difference of two positions, so the rectangle offsets cancel and only the scale
// applies.
float FittedMouse::DeltaX() const { return Inner().DeltaX() * m_source->fit.Scale().x; }
float FittedMouse::DeltaY() const { return Inner().DeltaY() * m_source->fit.Scale().y; }

} // namespace engine::input
