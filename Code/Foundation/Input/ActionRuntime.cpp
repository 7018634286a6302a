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
    Compile();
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

// --- compiling the map ------------------------------------------------------------------------------

namespace {

// The slot of a control in a snapshot's list of read controls; each control is read once a frame
// however many bindings name it.
uint16_t SlotFor(Array<uint32_t>& codes, uint32_t code)
{
    for (uint64_t i = 0; i < codes.Size(); ++i)
        if (codes[i] == code)
            return static_cast<uint16_t>(i);
    codes.PushBack(code);
    return static_cast<uint16_t>(codes.Size() - 1);
}

constexpr uint32_t kNeverHeldKey = 0xFFFFFFFFu;

// Invalid key codes share slot 0, which is never held.
uint16_t KeySlot(Array<uint32_t>& codes, uint32_t code) { return ValidKey(code) ? SlotFor(codes, code) : 0; }

} // namespace

bool ActionRuntime::CompileBinding(const Binding& b, Snapshot& snapshot, Array<Binding>& touch, CompiledBinding& out)
{
    if (snapshot.keyCodes.IsEmpty())
        snapshot.keyCodes.PushBack(kNeverHeldKey);
    const auto source = static_cast<BindingSource>(b.source);
    out = CompiledBinding();
    out.source = b.source;
    out.consumedBy = IsKeyboardSource(source) ? kKeyboardSource : IsPointerSource(source) ? kPointerSource : 0;
    out.normalize = b.normalize;
    out.device = b.device;
    out.modifiers = b.modifiers;
    out.scale = b.scale;
    out.signedScale = b.invert ? -b.scale : b.scale;
    out.deadZone = Clamp(b.deadZone, 0.0f, 0.99f);
    switch (source)
    {
    case BindingSource::Key:
        if (!ValidKey(b.code))
            return false;
        out.slot[0] = KeySlot(snapshot.keyCodes, b.code);
        return true;
    case BindingSource::MouseButton:
        if (b.code >= shell::kMouseButtonCount)
            return false;
        out.slot[0] = static_cast<uint16_t>(b.code);
        snapshot.mouseButtonsUsed = static_cast<uint8_t>(snapshot.mouseButtonsUsed | (1u << b.code));
        return true;
    case BindingSource::MouseAxis:
        if (b.code > 2) // reads as 0, which never outweighs another binding
            return false;
        out.slot[0] = static_cast<uint16_t>(b.code);
        snapshot.readsMouseMotion = true;
        return true;
    case BindingSource::MouseDelta: snapshot.readsMouseMotion = true; return true;
    case BindingSource::GamepadButton:
        if (b.code >= shell::kGamepadButtonCount)
            return false;
        out.slot[0] = SlotFor(snapshot.padButtonCodes, b.code);
        snapshot.readsGamepads = true;
        return true;
    case BindingSource::GamepadAxis:
        if (b.code >= shell::kGamepadAxisCount)
            return false;
        out.slot[0] = SlotFor(snapshot.padAxisCodes, b.code);
        snapshot.readsGamepads = true;
        return true;
    case BindingSource::GamepadStick:
        out.slot[0] = SlotFor(snapshot.padAxisCodes, uint32_t(b.code == 0 ? GamepadAxis::LeftX : GamepadAxis::RightX));
        out.slot[1] = SlotFor(snapshot.padAxisCodes, uint32_t(b.code == 0 ? GamepadAxis::LeftY : GamepadAxis::RightY));
        snapshot.readsGamepads = true;
        return true;
    case BindingSource::KeyComposite:
        out.slot[0] = KeySlot(snapshot.keyCodes, b.negX);
        out.slot[1] = KeySlot(snapshot.keyCodes, b.posX);
        out.slot[2] = KeySlot(snapshot.keyCodes, b.negY);
        out.slot[3] = KeySlot(snapshot.keyCodes, b.posY);
        return true;
    case BindingSource::TouchRegion:
    case BindingSource::TouchStick:
        out.touch = static_cast<uint32_t>(touch.Size());
        touch.PushBack(b);
        return true;
    default: return false;
    }
}

void ActionRuntime::Compile()
{
    m_bindings.Clear();
    m_actions.Clear();
    m_setActionEnd.Clear();
    m_touchBindings.Clear();
    m_snapshot = Snapshot();
    for (const ActionSet& set : m_map.sets)
    {
        for (const Action& action : set.actions)
        {
            CompiledAction compiled;
            compiled.firstBinding = static_cast<uint32_t>(m_bindings.Size());
            for (const Binding& binding : action.bindings)
            {
                CompiledBinding c;
                if (CompileBinding(binding, m_snapshot, m_touchBindings, c))
                    m_bindings.PushBack(c);
            }
            compiled.bindingCount = static_cast<uint32_t>(m_bindings.Size()) - compiled.firstBinding;
            compiled.kind = action.kind;
            compiled.interaction = action.interaction;
            compiled.snap = action.snap;
            compiled.timeScale = action.timeScale;
            compiled.sensitivity = action.sensitivity;
            compiled.gravity = action.gravity;
            compiled.responseExponent = action.responseExponent;
            compiled.interactionSeconds = action.interactionSeconds;
            m_actions.PushBack(compiled);
        }
        m_setActionEnd.PushBack(static_cast<uint32_t>(m_actions.Size()));
    }
    m_snapshot.keys.Resize(m_snapshot.keyCodes.Size(), uint8_t(0));
}

// --- frame ------------------------------------------------------------------------------------------

// The devices do not change within one evaluation, so each control the map uses is read once.
void ActionRuntime::ReadSnapshot(Snapshot& snapshot, IInputSourceProvider& provider)
{
    IKeyboard* keyboard = provider.Keyboard();
    snapshot.keyboard = keyboard != nullptr;
    snapshot.heldModifiers = keyboard ? static_cast<uint32_t>(keyboard->Modifiers()) : 0u;
    snapshot.keys.Resize(snapshot.keyCodes.Size(), uint8_t(0));
    uint8_t* keys = snapshot.keys.Data();
    const uint32_t* keyCodes = snapshot.keyCodes.Data();
    const uint64_t keyCount = snapshot.keyCodes.Size();
    if (keyCount != 0)
        keys[0] = 0;
    for (uint64_t i = 1; i < keyCount; ++i)
        keys[i] = keyboard && keyboard->IsKeyDown(KeyCode(keyCodes[i])) ? 1 : 0;

    snapshot.mouse = false;
    snapshot.mouseButtons = 0;
    snapshot.mouseDeltaX = snapshot.mouseDeltaY = snapshot.mouseScrollY = 0.0f;
    if (snapshot.mouseButtonsUsed != 0 || snapshot.readsMouseMotion)
    {
        if (shell::IMouse* mouse = provider.Mouse())
        {
            snapshot.mouse = true;
            for (uint32_t button = 0; button < shell::kMouseButtonCount; ++button)
                if ((snapshot.mouseButtonsUsed >> button & 1u) != 0 && mouse->IsButtonDown(shell::MouseButton(button)))
                    snapshot.mouseButtons = static_cast<uint8_t>(snapshot.mouseButtons | (1u << button));
            if (snapshot.readsMouseMotion)
            {
                snapshot.mouseDeltaX = mouse->DeltaX();
                snapshot.mouseDeltaY = mouse->DeltaY();
                snapshot.mouseScrollY = mouse->ScrollY();
            }
        }
    }

    snapshot.padIndex.Clear();
    snapshot.padButtons.Clear();
    snapshot.padAxes.Clear();
    if (!snapshot.readsGamepads)
        return;
    const uint64_t buttonCount = snapshot.padButtonCodes.Size();
    const uint64_t axisCount = snapshot.padAxisCodes.Size();
    const int32_t padCount = provider.GamepadCount();
    for (int32_t i = 0; i < padCount; ++i)
    {
        IGamepad* pad = provider.Gamepad(i);
        if (!pad || !pad->Connected())
            continue;
        snapshot.padIndex.PushBack(pad->Index());
        const uint64_t buttonBase = snapshot.padButtons.Size();
        const uint64_t axisBase = snapshot.padAxes.Size();
        snapshot.padButtons.Resize(buttonBase + buttonCount, uint8_t(0));
        snapshot.padAxes.Resize(axisBase + axisCount, 0.0f);
        if (snapshot.padButtons.Size() != buttonBase + buttonCount || snapshot.padAxes.Size() != axisBase + axisCount)
        {
            // Out of memory for another pad: evaluate with the pads read so far.
            snapshot.padIndex.PopBack();
            snapshot.padButtons.Resize(buttonBase);
            snapshot.padAxes.Resize(axisBase);
            return;
        }
        uint8_t* buttons = snapshot.padButtons.Data() + buttonBase;
        for (uint64_t b = 0; b < buttonCount; ++b)
            buttons[b] = pad->IsButtonDown(GamepadButton(snapshot.padButtonCodes.Data()[b])) ? 1 : 0;
        float* axes = snapshot.padAxes.Data() + axisBase;
        for (uint64_t a = 0; a < axisCount; ++a)
            axes[a] = pad->Axis(GamepadAxis(snapshot.padAxisCodes.Data()[a]));
    }
}

namespace {

// Gamepad bindings listen to every present, connected pad, or only the one with the bound index.
template <typename Visit>
[[gnu::always_inline]] inline void ForEachPad(int32_t device, const int32_t* padIndex, uint64_t padCount, Visit visit)
{
    for (uint64_t p = 0; p < padCount; ++p)
        if (device < 0 || padIndex[p] == device)
            visit(p);
}

} // namespace

// Inlined into the action loop: the result stays in registers instead of a returned struct.
[[gnu::always_inline]] inline ActionRuntime::BindingResult ActionRuntime::Evaluate(const CompiledBinding& b,
                                                                                   const Snapshot& snapshot)
{
    BindingResult r;
    const uint8_t* keys = snapshot.keys.Data();
    const uint64_t padCount = snapshot.padIndex.Size();
    const int32_t* padIndex = snapshot.padIndex.Data();
    switch (static_cast<BindingSource>(b.source))
    {
    case BindingSource::Key:
        if (keys[b.slot[0]] != 0 && (b.modifiers == 0 || ModifiersMatch(b.modifiers, snapshot.heldModifiers)))
            r = {true, Float2(b.signedScale, 0.0f)};
        break;
    case BindingSource::MouseButton:
        if ((snapshot.mouseButtons >> b.slot[0] & 1u) != 0)
            r = {true, Float2(b.signedScale, 0.0f)};
        break;
    case BindingSource::MouseAxis:
        if (snapshot.mouse)
        {
            const float v = b.slot[0] == 0 ? snapshot.mouseDeltaX : b.slot[0] == 1 ? snapshot.mouseDeltaY : snapshot.mouseScrollY;
            r.value = Float2(v * b.signedScale, 0.0f);
        }
        break;
    case BindingSource::MouseDelta:
        if (snapshot.mouse)
            r.value = Float2(snapshot.mouseDeltaX * b.scale, snapshot.mouseDeltaY * b.signedScale);
        break;
    case BindingSource::GamepadButton: {
        const uint64_t stride = snapshot.padButtonCodes.Size();
        const uint8_t* buttons = snapshot.padButtons.Data() + b.slot[0];
        ForEachPad(b.device, padIndex, padCount, [&](uint64_t p) {
            if (buttons[p * stride] != 0)
                r = {true, Float2(b.signedScale, 0.0f)};
        });
        break;
    }
    case BindingSource::GamepadAxis: {
        const uint64_t stride = snapshot.padAxisCodes.Size();
        const float* axes = snapshot.padAxes.Data() + b.slot[0];
        ForEachPad(b.device, padIndex, padCount, [&](uint64_t p) {
            const float v = DeadZone(axes[p * stride], b.deadZone) * b.signedScale;
            if (std::fabs(v) > std::fabs(r.value.x))
                r.value.x = v;
        });
        break;
    }
    case BindingSource::GamepadStick: {
        const uint64_t stride = snapshot.padAxisCodes.Size();
        const float* axes = snapshot.padAxes.Data();
        float best = 0.0f;
        ForEachPad(b.device, padIndex, padCount, [&](uint64_t p) {
            const float* pad = axes + p * stride;
            Float2 c = ActionRuntime::ApplyCircularDeadZone(Float2(pad[b.slot[0]], pad[b.slot[1]]), b.deadZone);
            Float2 candidate(c.x * b.scale, c.y * b.signedScale);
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
        if (snapshot.keyboard)
        {
            const float x = float(keys[b.slot[1]]) - float(keys[b.slot[0]]);
            const float y = float(keys[b.slot[3]]) - float(keys[b.slot[2]]);
            Float2 v(x * b.scale, y * b.signedScale);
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

ActionRuntime::BindingResult ActionRuntime::EvaluateBinding(const Binding& binding, IInputSourceProvider& provider)
{
    Snapshot snapshot;
    Array<Binding> touch;
    CompiledBinding compiled;
    const auto source = static_cast<BindingSource>(binding.source);
    if (source == BindingSource::TouchRegion || source == BindingSource::TouchStick ||
        !CompileBinding(binding, snapshot, touch, compiled))
        return BindingResult();
    ReadSnapshot(snapshot, provider);
    return Evaluate(compiled, snapshot);
}

void ActionRuntime::Update(IInputSourceProvider& provider, float dt)
{
    ++m_frame;
    const int32_t exclusive = ExclusiveTopSet();
    ReadSnapshot(m_snapshot, provider);
    const uint8_t consumed = static_cast<uint8_t>((m_consumption.keyboard ? kKeyboardSource : 0) |
                                                  (m_consumption.pointer ? kPointerSource : 0));

    const CompiledAction* actions = m_actions.Data();
    ActionState* states = m_states.Data();
    uint64_t flat = 0;
    for (uint64_t s = 0; s < m_map.sets.Size(); ++s)
    {
        const bool suppressed = (exclusive != -1 && uint64_t(exclusive) != s) || !m_setEnabled[s];
        for (const uint64_t end = m_setActionEnd[s]; flat < end; ++flat)
            EvaluateAction(actions[flat], states[flat], provider, dt, consumed, suppressed, m_exclusiveChanged);
    }
    m_exclusiveChanged = false;
    ApplyRumble(provider);
}

void ActionRuntime::EvaluateAction(const CompiledAction& action, ActionState& state, IInputSourceProvider& provider,
                                   float dt, uint8_t consumed, bool suppressed, bool exclusiveChanged)
{
    // 1. Bindings: per component the strongest value wins; any active binding holds the action.
    Float2 value;
    bool active = false;
    const CompiledBinding* bindings = m_bindings.Data() + action.firstBinding;
    for (uint32_t i = 0; i < action.bindingCount; ++i)
    {
        const CompiledBinding& binding = bindings[i];
        if ((binding.consumedBy & consumed) != 0)
            continue;
        const auto source = static_cast<BindingSource>(binding.source);
        const BindingResult r = (source == BindingSource::TouchRegion || source == BindingSource::TouchStick)
                                    ? EvaluateTouchBinding(m_touchBindings[binding.touch], state, provider)
                                    : Evaluate(binding, m_snapshot);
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
