#include "Foundation/Input/ActionRuntime.h"

#include "Foundation/Core/Text/Format.h"

#include <cmath>

namespace foundation::input {

using shell::GamepadAxis;
using shell::GamepadButton;
using shell::IGamepad;
using shell::IKeyboard;
using shell::KeyCode;

namespace {

float Sign(float v) noexcept { return v < 0.0f ? -1.0f : 1.0f; }

float Clamp(float v, float lo, float hi) noexcept
{
    if (!(v >= lo)) // NaN lands here too
        return lo;
    return v > hi ? hi : v;
}

float Length(Float2 v) noexcept { return std::sqrt(v.x * v.x + v.y * v.y); }

bool ValidKey(uint32_t code) noexcept { return code < shell::kKeyCodeCount; }

bool PointInside(const Binding& b, float x, float y) noexcept
{
    return b.regionX <= x && x <= b.regionX + b.regionW && b.regionY <= y && y <= b.regionY + b.regionH;
}

// Each side's modifier group a binding names must be held; lock modifiers must all be on.
bool ModifiersMatch(uint32_t required, uint32_t held) noexcept
{
    for (uint32_t group : {0x3u, 0xCu, 0x30u, 0xC0u})
        if ((required & group) != 0 && (held & group) == 0)
            return false;
    const uint32_t locks = required & ~0xFFu;
    return (held & locks) == locks;
}

[[gnu::always_inline]] inline float DeadZone(float value, float deadZone) noexcept
{
    const float z = Clamp(deadZone, 0.0f, 0.99f);
    if (!(std::fabs(value) > z)) // NaN input lands here and gives 0
        return 0.0f;
    return Clamp(Sign(value) * (std::fabs(value) - z) / (1.0f - z), -1.0f, 1.0f);
}

using Devices = ActionRuntime::FrameDevices;
using Result = ActionRuntime::BindingResult;

// Gamepad bindings listen to every present, connected pad, or only the one with the bound index.
template <typename Visit>
inline void ForEachGamepad(const Binding& binding, const Devices& devices, Visit visit)
{
    for (uint64_t i = 0; i < devices.padCount; ++i)
    {
        const ActionRuntime::PadEntry& entry = devices.pads[i];
        if (binding.device >= 0 && entry.index != binding.device)
            continue;
        visit(*entry.pad);
    }
}

// Inlined into the action loop: the result stays in registers instead of a returned struct.
[[gnu::always_inline]] inline Result EvaluateBindingOn(const Binding& b, const Devices& devices)
{
    const float s = b.invert ? -1.0f : 1.0f;
    Result r;
    switch (static_cast<BindingSource>(b.source))
    {
    case BindingSource::Key:
        if (devices.keyboard && ValidKey(b.code) && devices.keyboard->IsKeyDown(KeyCode(b.code)) &&
            ModifiersMatch(b.modifiers, devices.heldModifiers))
            r = {true, Float2(s * b.scale, 0.0f)};
        break;
    case BindingSource::MouseButton:
        if (shell::IMouse* mouse = devices.mouse;
            mouse && b.code < shell::kMouseButtonCount && mouse->IsButtonDown(shell::MouseButton(b.code)))
            r = {true, Float2(s * b.scale, 0.0f)};
        break;
    case BindingSource::MouseAxis:
        if (shell::IMouse* mouse = devices.mouse)
        {
            const float v = b.code == 0 ? mouse->DeltaX() : b.code == 1 ? mouse->DeltaY() : b.code == 2 ? mouse->ScrollY() : 0.0f;
            r.value = Float2(s * v * b.scale, 0.0f);
        }
        break;
    case BindingSource::MouseDelta:
        if (shell::IMouse* mouse = devices.mouse)
            r.value = Float2(mouse->DeltaX() * b.scale, mouse->DeltaY() * b.scale * s);
        break;
    case BindingSource::GamepadButton:
        if (b.code < shell::kGamepadButtonCount)
            ForEachGamepad(b, devices, [&](IGamepad& pad) {
                if (pad.IsButtonDown(GamepadButton(b.code)))
                    r = {true, Float2(s * b.scale, 0.0f)};
            });
        break;
    case BindingSource::GamepadAxis:
        if (b.code < shell::kGamepadAxisCount)
            ForEachGamepad(b, devices, [&](IGamepad& pad) {
                const float v = DeadZone(pad.Axis(GamepadAxis(b.code)), b.deadZone) * b.scale * s;
                if (std::fabs(v) > std::fabs(r.value.x))
                    r.value.x = v;
            });
        break;
    case BindingSource::GamepadStick: {
        const GamepadAxis ax = b.code == 0 ? GamepadAxis::LeftX : GamepadAxis::RightX;
        const GamepadAxis ay = b.code == 0 ? GamepadAxis::LeftY : GamepadAxis::RightY;
        float best = 0.0f;
        ForEachGamepad(b, devices, [&](IGamepad& pad) {
            Float2 c = ActionRuntime::ApplyCircularDeadZone(Float2(pad.Axis(ax), pad.Axis(ay)), b.deadZone);
            Float2 candidate(c.x * b.scale, c.y * b.scale * s);
            const float squared = candidate.x * candidate.x + candidate.y * candidate.y;
            if (squared > best)
            {
                best = squared;
                r.value = candidate;
            }
        });
        break;
    }
    case BindingSource::KeyComposite:
        if (IKeyboard* keyboard = devices.keyboard)
        {
            auto held = [&](uint32_t code) { return ValidKey(code) && keyboard->IsKeyDown(KeyCode(code)) ? 1.0f : 0.0f; };
            const float x = held(b.posX) - held(b.negX);
            const float y = held(b.posY) - held(b.negY);
            Float2 v(x * b.scale, y * b.scale * s);
            const float length = Length(v);
            if (b.normalize && length > 1.0f)
                v = Float2(v.x / length, v.y / length);
            r = {x != 0.0f || y != 0.0f, v};
        }
        break;
    default: break;
    }
    return r;
}

} // namespace

// --- map and sets ---------------------------------------------------------------------------------

void ActionRuntime::SetMap(const InputMap& map)
{
    m_map = map;
    m_exclusive.Clear();
    m_names.Clear();
    m_states.Clear();
    m_setEnabled.Clear();
    uint64_t actions = 0;
    for (const ActionSet& set : m_map.sets)
        actions += set.actions.Size();
    m_states.Resize(actions);
    m_setEnabled.Resize(m_map.sets.Size(), true);
}

void ActionRuntime::EnableSet(StringView name, bool enabled)
{
    for (uint64_t i = 0; i < m_map.sets.Size(); ++i)
        if (m_map.sets[i].name.GetView() == name)
            m_setEnabled[i] = enabled;
}

bool ActionRuntime::IsSetEnabled(StringView name) const
{
    for (uint64_t i = 0; i < m_map.sets.Size(); ++i)
        if (m_map.sets[i].name.GetView() == name)
            return m_setEnabled[i];
    return false;
}

void ActionRuntime::PushExclusiveSet(StringView name)
{
    m_exclusive.PushBack(String(name));
    m_exclusiveChanged = true;
}

void ActionRuntime::PopExclusiveSet()
{
    if (!m_exclusive.IsEmpty())
        m_exclusive.PopBack();
    m_exclusiveChanged = true;
}

int32_t ActionRuntime::ExclusiveTopSet() const
{
    if (m_exclusive.IsEmpty())
        return -1;
    StringView top = m_exclusive.Back().GetView();
    for (uint64_t i = 0; i < m_map.sets.Size(); ++i)
        if (m_map.sets[i].name.GetView() == top)
            return static_cast<int32_t>(i);
    return -1;
}

ActionRef ActionRuntime::Resolve(StringView name)
{
    for (uint64_t i = 0; i < m_names.Size(); ++i)
        if (m_names[i].name.GetView() == name)
            return ActionRef{static_cast<uint32_t>(i)};

    RefEntry entry;
    entry.name = String(name);
    uint32_t flat = 0;
    for (uint32_t s = 0; s < m_map.sets.Size(); ++s)
    {
        const ActionSet& set = m_map.sets[s];
        for (uint64_t a = 0; a < set.actions.Size(); ++a, ++flat)
            if (set.actions[a].name.GetView() == name)
                entry.pairs.PushBack(RefEntry::Pair{s, flat});
    }
    // Stable insertion sort by priority, highest first.
    for (uint64_t i = 1; i < entry.pairs.Size(); ++i)
    {
        RefEntry::Pair moving = entry.pairs[i];
        const int32_t priority = m_map.sets[moving.set].priority;
        uint64_t j = i;
        while (j > 0 && m_map.sets[entry.pairs[j - 1].set].priority < priority)
        {
            entry.pairs[j] = entry.pairs[j - 1];
            --j;
        }
        entry.pairs[j] = moving;
    }
    m_names.PushBack(static_cast<RefEntry&&>(entry));
    return ActionRef{static_cast<uint32_t>(m_names.Size() - 1)};
}

// --- frame ------------------------------------------------------------------------------------------

namespace {

// The devices do not change within one evaluation, so each is asked for once.
ActionRuntime::FrameDevices ReadDevices(IInputSourceProvider& provider, Array<ActionRuntime::PadEntry>& pads)
{
    ActionRuntime::FrameDevices devices;
    devices.keyboard = provider.Keyboard();
    devices.heldModifiers = devices.keyboard ? static_cast<uint32_t>(devices.keyboard->Modifiers()) : 0u;
    devices.mouse = provider.Mouse();
    pads.Clear();
    const int32_t padCount = provider.GamepadCount();
    for (int32_t i = 0; i < padCount; ++i)
        if (IGamepad* pad = provider.Gamepad(i); pad && pad->Connected())
            pads.PushBack(ActionRuntime::PadEntry{pad, pad->Index()});
    devices.pads = pads.Data();
    devices.padCount = pads.Size();
    return devices;
}

} // namespace

ActionRuntime::BindingResult ActionRuntime::EvaluateBinding(const Binding& binding, IInputSourceProvider& provider)
{
    Array<PadEntry> pads;
    return EvaluateBindingOn(binding, ReadDevices(provider, pads));
}

void ActionRuntime::Update(IInputSourceProvider& provider, float dt)
{
    ++m_frame;
    const int32_t exclusive = ExclusiveTopSet();
    FrameDevices devices = ReadDevices(provider, m_pads);
    devices.keyboardConsumed = m_consumption.keyboard;
    devices.pointerConsumed = m_consumption.pointer;

    uint64_t flat = 0;
    for (uint64_t s = 0; s < m_map.sets.Size(); ++s)
    {
        const bool suppressed = (exclusive != -1 && uint64_t(exclusive) != s) || !m_setEnabled[s];
        for (const Action& action : m_map.sets[s].actions)
            EvaluateAction(action, m_states[flat++], devices, provider, dt, suppressed, m_exclusiveChanged);
    }
    m_exclusiveChanged = false;
    ApplyRumble(provider);
}

void ActionRuntime::EvaluateAction(const Action& action, ActionState& state, const FrameDevices& devices,
                                   IInputSourceProvider& provider, float dt, bool suppressed, bool exclusiveChanged)
{
    // 1. Bindings: per component the strongest value wins; any active binding holds the action.
    Float2 value;
    bool active = false;
    for (const Binding& binding : action.bindings)
    {
        const auto source = static_cast<BindingSource>(binding.source);
        if ((devices.pointerConsumed && IsPointerSource(source)) ||
            (devices.keyboardConsumed && IsKeyboardSource(source)))
            continue;
        const BindingResult r = (source == BindingSource::TouchRegion || source == BindingSource::TouchStick)
                                    ? EvaluateTouchBinding(binding, state, provider)
                                    : EvaluateBindingOn(binding, devices);
        if (std::fabs(r.value.x) > std::fabs(value.x))
            value.x = r.value.x;
        if (std::fabs(r.value.y) > std::fabs(value.y))
            value.y = r.value.y;
        active = active || r.active;
    }

    // 2. Response curve.
    if (action.responseExponent != 1.0f)
    {
        value.x = ApplyResponse(value.x, action.responseExponent);
        value.y = ApplyResponse(value.y, action.responseExponent);
    }

    // 3. Smoothing of analog actions.
    if (action.sensitivity > 0.0f && action.kind != 0)
    {
        auto smooth = [&](float& s, float v) {
            if (action.snap && v != 0.0f && s != 0.0f && ((s <= 0.0f && v > 0.0f) || (s > 0.0f && v <= 0.0f)))
                s = 0.0f;
            const float rate = (v == 0.0f && action.gravity > 0.0f) ? action.gravity : action.sensitivity;
            s = MoveToward(s, v, rate * dt);
            return s;
        };
        value.x = smooth(state.smoothedX, value.x);
        value.y = smooth(state.smoothedY, value.y);
    }
    else
    {
        state.smoothedX = value.x;
        state.smoothedY = value.y;
    }

    // 4.-5. Held input and blocking: input held while suppressed (or while the exclusive stack
    // changes) stays ignored until it is let go.
    const float magnitude = std::fabs(value.x) > std::fabs(value.y) ? std::fabs(value.x) : std::fabs(value.y);
    const bool pressedNow = magnitude > 0.5f || active;
    if (pressedNow && (suppressed || exclusiveChanged))
        state.blocked = true;
    else if (!pressedNow)
        state.blocked = false;

    // 6.-7. Time scale and the value the queries read.
    if (action.timeScale)
    {
        value.x *= m_timeScale;
        value.y *= m_timeScale;
    }
    const bool raw = pressedNow && !suppressed && !state.blocked;
    if (suppressed || state.blocked)
        value = Float2();
    state.x = value.x;
    state.y = value.y;

    // 8. Interaction.
    bool down = false;
    switch (static_cast<Interaction>(action.interaction))
    {
    case Interaction::Hold:
        if (!raw)
        {
            state.holdTime = 0.0f;
            state.holdFired = false;
        }
        else
        {
            state.holdTime += dt;
            down = state.holdTime >= action.interactionSeconds || state.holdFired;
            state.holdFired = down;
        }
        break;
    case Interaction::Tap:
        if (raw)
        {
            state.holdTime += dt;
        }
        else
        {
            down = state.previousRaw && state.holdTime <= action.interactionSeconds;
            state.holdTime = 0.0f;
        }
        break;
    case Interaction::DoubleTap:
        state.tapTimer += dt;
        if (raw && !state.previousRaw)
        {
            if (state.tapTimer <= action.interactionSeconds)
            {
                down = true;
                state.tapTimer = 1e9f;
            }
            else
            {
                state.tapTimer = 0.0f;
            }
        }
        break;
    case Interaction::Press:
    default: down = raw; break;
    }

    // 9. Edges.
    state.previousRaw = raw;
    if (down && !state.down)
        state.pressedFrame = m_frame;
    else if (!down && state.down)
        state.releasedFrame = m_frame;
    state.down = down;
}

ActionRuntime::BindingResult ActionRuntime::EvaluateTouchBinding(const Binding& b, ActionState& state,
                                                                 IInputSourceProvider& provider)
{
    BindingResult r;
    shell::ITouch* touch = provider.Touch();
    if (!touch)
    {
        state.trackedFinger = 0;
        return r;
    }
    const int32_t count = touch->TouchCount();
    if (static_cast<BindingSource>(b.source) == BindingSource::TouchRegion)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            shell::TouchPoint p;
            if (touch->GetTouchPoint(i, p) && PointInside(b, p.x, p.y))
                return BindingResult{true, Float2(b.scale, 0.0f)};
        }
        return r;
    }

    // A virtual stick anchored where the finger landed.
    if (state.trackedFinger != 0)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            shell::TouchPoint p;
            if (!touch->GetTouchPoint(i, p) || p.id != state.trackedFinger)
                continue;
            const float radius = b.stickRadius > 0.0f ? b.stickRadius : 0.15f;
            Float2 d((p.x - state.fingerOriginX) / radius, (p.y - state.fingerOriginY) / radius);
            const float m = Length(d);
            if (m > 1.0f)
                d = Float2(d.x / m, d.y / m);
            Float2 c = ApplyCircularDeadZone(d, b.deadZone);
            r.value = Float2(c.x * b.scale, c.y * b.scale * (b.invert ? -1.0f : 1.0f));
            r.active = m > b.deadZone;
            return r;
        }
        state.trackedFinger = 0;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        shell::TouchPoint p;
        if (touch->GetTouchPoint(i, p) && PointInside(b, p.x, p.y))
        {
            state.trackedFinger = p.id;
            state.fingerOriginX = p.x;
            state.fingerOriginY = p.y;
            break;
        }
    }
    return r;
}

// --- queries ------------------------------------------------------------------------------------------

const ActionRuntime::ActionState* ActionRuntime::StateFor(ActionRef ref) const
{
    if (!ref.IsValid() || ref.index >= m_names.Size())
        return nullptr;
    for (const RefEntry::Pair& pair : m_names[ref.index].pairs)
        if (m_setEnabled[pair.set])
            return &m_states[pair.action];
    return nullptr;
}

bool ActionRuntime::IsDown(ActionRef ref) const
{
    const ActionState* s = StateFor(ref);
    return s && s->down;
}

bool ActionRuntime::WasPressed(ActionRef ref) const
{
    const ActionState* s = StateFor(ref);
    return s && s->down && s->pressedFrame == m_frame && m_frame != 0;
}

bool ActionRuntime::WasReleased(ActionRef ref) const
{
    const ActionState* s = StateFor(ref);
    return s && !s->down && s->releasedFrame == m_frame && m_frame != 0;
}

float ActionRuntime::Value(ActionRef ref) const
{
    const ActionState* s = StateFor(ref);
    return s ? s->x : 0.0f;
}

Float2 ActionRuntime::Value2D(ActionRef ref) const
{
    const ActionState* s = StateFor(ref);
    return s ? Float2(s->x, s->y) : Float2();
}

float ActionRuntime::Axis(ActionRef negative, ActionRef positive) const { return Value(positive) - Value(negative); }

Float2 ActionRuntime::Vector2(ActionRef negX, ActionRef posX, ActionRef negY, ActionRef posY) const
{
    Float2 v(Value(posX) - Value(negX), Value(posY) - Value(negY));
    const float length = Length(v);
    if (length > 1.0f)
        v = Float2(v.x / length, v.y / length);
    return v;
}

// --- rumble ---------------------------------------------------------------------------------------------

void ActionRuntime::Rumble(int32_t gamepad, float low, float high, float seconds)
{
    if (gamepad < 0)
        return;
    const double ms = std::trunc(double(seconds > 0.0f ? seconds : 0.0f) * 1000.0 + 0.5);
    RumbleRequest request{gamepad, Clamp(low, 0.0f, 1.0f), Clamp(high, 0.0f, 1.0f),
                          ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms)};
    for (RumbleRequest& queued : m_rumble)
    {
        if (queued.gamepad == gamepad)
        {
            queued = request;
            return;
        }
    }
    m_rumble.PushBack(request);
}

void ActionRuntime::StopRumble()
{
    m_rumble.Clear();
    m_stopAllRumble = true;
}

void ActionRuntime::ApplyRumble(IInputSourceProvider& provider)
{
    if (m_stopAllRumble)
    {
        const int32_t count = provider.GamepadCount();
        for (int32_t i = 0; i < count; ++i)
            if (IGamepad* pad = provider.Gamepad(i))
                pad->SetRumble(0.0f, 0.0f, 0);
        m_stopAllRumble = false;
    }
    for (const RumbleRequest& request : m_rumble)
        if (IGamepad* pad = provider.Gamepad(request.gamepad))
            pad->SetRumble(request.low, request.high, request.durationMs);
    m_rumble.Clear();
}

// --- tracing and numeric helpers --------------------------------------------------------------------

void ActionRuntime::AppendStateSummary(String& out) const
{
    uint64_t flat = 0;
    for (const ActionSet& set : m_map.sets)
    {
        for (const Action& action : set.actions)
        {
            const ActionState& s = m_states[flat++];
            if (out.Size() != 0)
                out.PushBack(u8' ');
            out.Append(action.name.GetView());
            core::FormatToV(out, u8"=({},{}){}", s.x, s.y, s.down ? u8" down" : u8"");
        }
    }
}

float ActionRuntime::ApplyDeadZone(float value, float deadZone) noexcept { return DeadZone(value, deadZone); }

Float2 ActionRuntime::ApplyCircularDeadZone(Float2 value, float deadZone) noexcept
{
    const float z = Clamp(deadZone, 0.0f, 0.99f);
    const float length = Length(value);
    if (!(length > z) || std::isinf(length))
    {
        if (!std::isinf(length))
            return Float2();
        // An infinite component: full deflection along the infinite components' direction.
        Float2 direction(std::isinf(value.x) ? Sign(value.x) : 0.0f, std::isinf(value.y) ? Sign(value.y) : 0.0f);
        const float norm = Length(direction);
        return Float2(direction.x / norm, direction.y / norm);
    }
    const float scaled = (length - z) / (1.0f - z);
    const float factor = (scaled < 1.0f ? scaled : 1.0f) / length;
    return Float2(value.x * factor, value.y * factor);
}

float ActionRuntime::ApplyResponse(float value, float exponent) noexcept
{
    if (value == 0.0f || exponent == 1.0f)
        return value;
    return Sign(value) * std::pow(std::fabs(value), exponent);
}

float ActionRuntime::MoveToward(float current, float target, float maxDelta) noexcept
{
    if (std::fabs(target - current) <= maxDelta)
        return target;
    return current + (target > current ? maxDelta : -maxDelta);
}

bool ActionRuntime::IsPointerSource(BindingSource source) noexcept
{
    return source == BindingSource::MouseButton || source == BindingSource::MouseAxis ||
           source == BindingSource::MouseDelta || source == BindingSource::TouchRegion ||
           source == BindingSource::TouchStick;
}

bool ActionRuntime::IsKeyboardSource(BindingSource source) noexcept
{
    return source == BindingSource::Key || source == BindingSource::KeyComposite;
}

bool ActionRuntime::IsConsumed(BindingSource source) const noexcept
{
    return (m_consumption.pointer && IsPointerSource(source)) || (m_consumption.keyboard && IsKeyboardSource(source));
}

bool ActionRuntime::KeyDown(IKeyboard* keyboard, uint32_t code, uint32_t modifiers) noexcept
{
    if (!keyboard || !ValidKey(code) || !keyboard->IsKeyDown(KeyCode(code)))
        return false;
    return ModifiersMatch(modifiers, static_cast<uint32_t>(keyboard->Modifiers()));
}

} // namespace foundation::input
