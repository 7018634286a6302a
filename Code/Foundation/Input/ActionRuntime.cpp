/*
 * Turns device state into named actions. SetMap copies the map and compiles it into flat tables:
 * the controls to read, the bindings and the actions, numbered in map order across the sets.
 * Update then advances the frame number, reads the named controls into the snapshot, combines an
 * action's bindings, and runs the result through curve, smoothing, blocking and interaction into
 * its ActionState; queued rumble goes out last. Queries find that state through an ActionRef from
 * Resolve, so they show the latest Update until the next one, and a new map requires resolving
 * again.
 */
#include "Foundation/Input/ActionRuntime.h"

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Text/Format.h"

#include <cmath>
#include <cstring>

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
    // Either bit of a pair satisfies it: required 0x1 passes with held 0x2, while required 0x5
    // fails with held 0x1 because nothing of the 0xC pair is held. Held modifiers the binding does
    // not name never reject it.
    for (uint32_t group : {0x3u, 0xCu, 0x30u, 0xC0u})
        if ((required & group) != 0 && (held & group) == 0)
            return false;
    const uint32_t locks = required & ~0xFFu;
    return (held & locks) == locks;
}

[[gnu::always_inline]] inline float DeadZone(float value, float deadZone) noexcept
{
    // The cap at 0.99 keeps 1 - z above zero for the division below.
    const float z = Clamp(deadZone, 0.0f, 0.99f);
    if (!(std::fabs(value) > z)) // NaN input lands here and gives 0
        return 0.0f;
    // Rescales what lies beyond the zone to start at 0 and reach 1 at full deflection, so there is
    // no jump at the edge: 0.6 with a zone of 0.2 gives 0.4 / 0.8 = 0.5, and -0.6 gives -0.5.
    return Clamp(Sign(value) * (std::fabs(value) - z) / (1.0f - z), -1.0f, 1.0f);
}

} // namespace

// --- map and sets ---------------------------------------------------------------------------------

void ActionRuntime::SetMap(const InputMap& map)
{
    // Works on a copy of the map. Clearing m_names drops the resolved names, so an ActionRef from
    // the previous map no longer refers to the same entry and has to be resolved again; all action
    // states restart and all sets begin enabled.
    m_map = map;
    m_exclusive.Clear();
    m_names.Clear();
    m_states.Clear();
    m_setEnabled.Clear();
    uint64_t actions = 0;
    for (const ActionSet& set : m_map.sets)
        actions += set.actions.Size();
    // One state per action, in the same flat order Compile gives m_actions; Update indexes both
    // with one number.
    m_states.Resize(actions);
    m_setEnabled.Resize(m_map.sets.Size(), true);
    Compile();
}

void ActionRuntime::EnableSet(StringView name, bool enabled)
{
    // Goes through the whole list without stopping, so sets that share the name all change. An
    // unknown name does nothing.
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
    // Makes the next Update block actions that are pressed at that moment, so a key still down
    // from before the switch does not act under the new stack until it is released.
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
    // Reached when the top name matches no set. The result is the same as for an empty stack, and
    // Update then suppresses nothing on its account.
    return -1;
}

ActionRef ActionRuntime::Resolve(StringView name)
{
    // A name already resolved returns its earlier index, so repeated calls add no entries. A name
    // found in no set still gets an entry, with no pairs, and its queries read as released and
    // zero.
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
        // The strict comparison leaves equal priorities in map order. Priorities 0, 5, 5 end as 5,
        // 5, 0 with the two fives in their original order, and StateFor takes the first enabled
        // one.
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

using detail::Snapshot;

// Every control and axis channel gets one slot however many bindings name it; the index keeps
// compiling linear in the size of the map.
struct Slots
{
    core::HashMap<uint64_t, uint32_t> index;

    // Returns the slot already stored under the key, or appends the entry to the table and
    // remembers its position. One Slots object must serve one table only, since the index stores
    // positions in that table.
    template <typename T>
    uint32_t For(Array<T>& table, uint64_t key, const T& entry)
    {
        if (const uint32_t* found = index.Find(key))
            return *found;
        table.PushBack(entry);
        const auto slot = static_cast<uint32_t>(table.Size() - 1);
        index.InsertOrAssign(key, slot);
        return slot;
    }
};

} // namespace

// Collects what the bindings read while CompileBinding runs over them. Its methods register a
// control in the snapshot and return the slot at which evaluation will find its state. Digital
// slots share one byte table, with keys, mouse buttons and pad buttons at their own offsets; axis
// and channel slots are offsets within one pad's row.
struct detail::Compiler
{
    Snapshot& snapshot;
    Array<Binding>& touch;
    Slots padButtons;
    Slots axes;
    Slots channels;

    // Invalid key codes read the slot that is never held.
    uint32_t Key(uint32_t code)
    {
        if (!ValidKey(code))
            return 0;
        // keyNamed keeps a key bound several times from entering keyCodes twice, so it is polled
        // once per frame.
        if (!snapshot.keyNamed[code])
        {
            snapshot.keyNamed[code] = 1;
            snapshot.keyCodes.PushBack(code);
        }
        return detail::kKeySlots + code;
    }
    uint32_t MouseButton(uint32_t button)
    {
        snapshot.mouseButtons = static_cast<uint8_t>(snapshot.mouseButtons | (1u << button));
        return detail::kMouseButtonSlots + button;
    }
    uint32_t PadButton(uint32_t code, int32_t pad)
    {
        // The listening pad is part of the key: a button bound for any pad (-1, which becomes
        // 0xFFFFFFFF in the low half) and the same button bound for pad 0 are two slots, because
        // they can differ in state.
        const uint64_t key = uint64_t(code) << 32 | uint32_t(pad);
        return detail::kPadButtonSlots + padButtons.For(snapshot.padButtons, key, detail::PadButtonControl{code, pad});
    }
    uint32_t Axis(uint32_t code) { return axes.For(snapshot.padAxisCodes, code, code); }
    uint32_t Channel(uint32_t code, float deadZone)
    {
        const uint32_t axis = Axis(code);
        const float zone = deadZone == 0.0f ? 0.0f : deadZone; // one channel for -0 and 0
        uint32_t bits = 0;
        // The zone's bit pattern completes the key, so bindings on one axis with the same dead
        // zone share a channel and the dead zone is computed once per pad.
        std::memcpy(&bits, &zone, sizeof bits);
        return channels.For(snapshot.channels, uint64_t(axis) << 32 | bits, detail::AxisChannel{axis, zone});
    }
};

// Translates one binding into the form the action loop evaluates and registers its controls with
// the compiler. False means the binding cannot contribute (an out-of-range code or an unknown
// source), and the callers leave it out. The sign of an inverted binding and the clamped dead zone
// are settled here.
bool ActionRuntime::CompileBinding(const Binding& b, detail::Compiler& compiler, CompiledBinding& out)
{
    Snapshot& snapshot = compiler.snapshot;
    const auto source = static_cast<BindingSource>(b.source);
    out = CompiledBinding();
    out.source = b.source;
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
        out.op = b.modifiers == 0 ? Op::Digital : Op::DigitalModified;
        out.slot[0] = compiler.Key(b.code);
        snapshot.readsKeyboard = true;
        return true;
    case BindingSource::MouseButton:
        if (b.code >= shell::kMouseButtonCount)
            return false;
        out.op = Op::Digital;
        out.slot[0] = compiler.MouseButton(b.code);
        snapshot.readsMouse = true;
        return true;
    case BindingSource::MouseAxis:
        if (b.code > 2) // reads as 0, which never outweighs another binding
            return false;
        // Here the slot is the axis number itself (0 for X, 1 for Y, 2 for scroll), not a position
        // in the digital table. The op stays at the default of a fresh CompiledBinding.
        out.slot[0] = b.code;
        snapshot.readsMouse = snapshot.readsMouseMotion = true;
        return true;
    case BindingSource::MouseDelta: snapshot.readsMouse = snapshot.readsMouseMotion = true; return true;
    case BindingSource::GamepadButton:
        if (b.code >= shell::kGamepadButtonCount)
            return false;
        out.op = Op::Digital;
        // Held when any pad it listens to holds it.
        out.slot[0] = compiler.PadButton(b.code, b.device < 0 ? -1 : b.device);
        snapshot.readsGamepads = true;
        return true;
    case BindingSource::GamepadAxis:
        if (b.code >= shell::kGamepadAxisCount)
            return false;
        out.op = Op::PadAxis;
        out.slot[0] = compiler.Channel(b.code, out.deadZone);
        snapshot.readsGamepads = true;
        return true;
    case BindingSource::GamepadStick:
        // Code 0 selects the left stick and any other value the right one, so no code is refused.
        // These are raw axis slots, not channels: the stick's dead zone is applied to its length
        // in EvaluateOther, not per axis.
        out.slot[0] = compiler.Axis(uint32_t(b.code == 0 ? GamepadAxis::LeftX : GamepadAxis::RightX));
        out.slot[1] = compiler.Axis(uint32_t(b.code == 0 ? GamepadAxis::LeftY : GamepadAxis::RightY));
        snapshot.readsGamepads = true;
        return true;
    case BindingSource::KeyComposite:
        out.slot[0] = compiler.Key(b.negX);
        out.slot[1] = compiler.Key(b.posX);
        out.slot[2] = compiler.Key(b.negY);
        out.slot[3] = compiler.Key(b.posY);
        snapshot.readsKeyboard = true;
        return true;
    case BindingSource::TouchRegion:
    case BindingSource::TouchStick:
        out.op = Op::Touch;
        out.touch = static_cast<uint32_t>(compiler.touch.Size());
        // Touch keeps the whole binding, since EvaluateTouchBinding needs the region and the stick
        // radius, which the compiled form does not receive.
        compiler.touch.PushBack(b);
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
    // A fresh snapshot also forgets which keys were held before. It has to be reset before the
    // compiler fills it through its references.
    m_snapshot = Snapshot();
    detail::Compiler compiler{m_snapshot, m_touchBindings};
    for (const ActionSet& set : m_map.sets)
    {
        for (const Action& action : set.actions)
        {
            CompiledAction compiled;
            // The bindings of an action lie side by side from firstBinding on. Refused bindings
            // are not appended, so the count is taken from the table's growth and can be below
            // action.bindings.Size().
            compiled.firstBinding = static_cast<uint32_t>(m_bindings.Size());
            for (const Binding& binding : action.bindings)
            {
                CompiledBinding c;
                if (CompileBinding(binding, compiler, c))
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
        // The running end index of each set. With one set of two actions followed by one of three
        // this holds 2 and 5, which is how Update knows where a set stops.
        m_setActionEnd.PushBack(static_cast<uint32_t>(m_actions.Size()));
    }
    // Sized last, because the pad buttons form the table's tail and their number is known only
    // now.
    m_snapshot.digital.Resize(detail::kPadButtonSlots + m_snapshot.padButtons.Size(), uint8_t(0));
}

// --- frame ------------------------------------------------------------------------------------------

// The devices do not change within one evaluation, so each control the map uses is read once.
void ActionRuntime::ReadSnapshot(Snapshot& snapshot, IInputSourceProvider& provider, ConsumptionMask consumed)
{
    // A device is asked for only if the map names it and the mask leaves it free. A consumed
    // device takes the same path as an absent one: null here, so its controls read as released.
    // Gamepads are read whatever the mask says.
    IKeyboard* keyboard = snapshot.readsKeyboard && !consumed.keyboard ? provider.Keyboard() : nullptr;
    shell::IMouse* mouse = snapshot.readsMouse && !consumed.pointer ? provider.Mouse() : nullptr;
    snapshot.keyboard = keyboard != nullptr;
    snapshot.heldModifiers = keyboard ? static_cast<uint32_t>(keyboard->Modifiers()) : 0u;
    snapshot.mouse = mouse != nullptr;
    const bool motion = mouse && snapshot.readsMouseMotion;
    snapshot.mouseDeltaX = motion ? mouse->DeltaX() : 0.0f;
    snapshot.mouseDeltaY = motion ? mouse->DeltaY() : 0.0f;
    snapshot.mouseScrollY = motion ? mouse->ScrollY() : 0.0f;

    // Slots of keys and buttons the map does not name are never written and stay 0.
    const uint64_t digitalCount = detail::kPadButtonSlots + snapshot.padButtons.Size();
    snapshot.digital.Resize(digitalCount, uint8_t(0));
    snapshot.padIndex.Clear();
    snapshot.padAxes.Clear();
    snapshot.padChannels.Clear();
    snapshot.complete = snapshot.digital.Size() == digitalCount;
    if (!snapshot.complete)
        return; // out of memory for the table: the frame evaluates no bindings
    uint8_t* digital = snapshot.digital.Data();
    uint8_t* keys = digital + detail::kKeySlots;
    const uint32_t* keyCodes = snapshot.keyCodes.Data();
    const uint64_t keyCount = snapshot.keyCodes.Size();
    // The else branch clears the slots explicitly, since the table is reused between frames and
    // would otherwise keep the keys held in the last frame that had a keyboard.
    if (keyboard)
        for (uint64_t i = 0; i < keyCount; ++i)
            keys[keyCodes[i]] = keyboard->IsKeyDown(KeyCode(keyCodes[i])) ? detail::kHeld : 0;
    else
        for (uint64_t i = 0; i < keyCount; ++i)
            keys[keyCodes[i]] = 0;
    for (uint32_t button = 0; button < shell::kMouseButtonCount; ++button)
        if ((snapshot.mouseButtons >> button & 1u) != 0)
            digital[detail::kMouseButtonSlots + button] =
                mouse && mouse->IsButtonDown(shell::MouseButton(button)) ? detail::kHeld : 0;
    // Starts from released because ReadPads and ReadTaps only set these slots and never clear
    // them.
    std::memset(digital + detail::kPadButtonSlots, 0, snapshot.padButtons.Size());
    if (snapshot.readsGamepads)
        ReadPads(snapshot, provider);
    ReadTaps(snapshot, provider);
    // Must follow ReadTaps, which still needs the previous frame's values to tell a key repeat
    // from a new press. Only keys down now count; a tap leaves 0.
    for (uint64_t i = 0; i < keyCount; ++i)
        snapshot.keyHeldBefore[keyCodes[i]] = keys[keyCodes[i]] == detail::kHeld ? 1 : 0;
}

// Appends one row of axes and one of channels per connected pad, so row p belongs to padIndex[p].
// The rows stay dense even when some of the provider's pads are null or disconnected.
void ActionRuntime::ReadPads(Snapshot& snapshot, IInputSourceProvider& provider)
{
    uint8_t* padButtons = snapshot.digital.Data() + detail::kPadButtonSlots;
    const uint64_t padButtonCount = snapshot.padButtons.Size();
    const uint64_t axisCount = snapshot.padAxisCodes.Size();
    const uint64_t channelCount = snapshot.channels.Size();
    const int32_t padCount = provider.GamepadCount();
    for (int32_t i = 0; i < padCount; ++i)
    {
        IGamepad* pad = provider.Gamepad(i);
        if (!pad || !pad->Connected())
            continue;
        const uint64_t read = snapshot.padIndex.Size();
        snapshot.padIndex.PushBack(0);
        snapshot.padAxes.Resize((read + 1) * axisCount, 0.0f);
        snapshot.padChannels.Resize((read + 1) * channelCount, 0.0f);
        if (snapshot.padIndex.Size() != read + 1 || snapshot.padAxes.Size() != (read + 1) * axisCount ||
            snapshot.padChannels.Size() != (read + 1) * channelCount)
        {
            // Out of memory for another pad: evaluate with the pads read so far.
            snapshot.padIndex.Resize(read);
            snapshot.padAxes.Resize(read * axisCount);
            snapshot.padChannels.Resize(read * channelCount);
            return;
        }
        const int32_t index = pad->Index();
        snapshot.padIndex.Back() = index;
        float* axes = snapshot.padAxes.Data() + read * axisCount;
        for (uint64_t a = 0; a < axisCount; ++a)
            axes[a] = pad->Axis(GamepadAxis(snapshot.padAxisCodes.Data()[a]));
        float* channels = snapshot.padChannels.Data() + read * channelCount;
        for (uint64_t c = 0; c < channelCount; ++c)
        {
            const detail::AxisChannel& channel = snapshot.channels.Data()[c];
            channels[c] = DeadZone(axes[channel.axisSlot], channel.deadZone);
        }
        const detail::PadButtonControl* buttons = snapshot.padButtons.Data();
        // A slot already held is skipped, so with a binding for any pad the first pad holding the
        // button settles it.
        for (uint64_t b = 0; b < padButtonCount; ++b)
            if (padButtons[b] == 0 && (buttons[b].pad < 0 || buttons[b].pad == index) &&
                pad->IsButtonDown(GamepadButton(buttons[b].code)))
                padButtons[b] = detail::kHeld;
    }
}

// The frame's events, for what polling cannot see: a press whose down and up both fell between
// two evaluations. Several such presses in one frame are one tap. A key's down event while the key
// is already down (the previous evaluation saw it held, and no up came since) is a key repeat.
void ActionRuntime::ReadTaps(Snapshot& snapshot, IInputSourceProvider& provider)
{
    const bool keys = snapshot.keyboard && !snapshot.keyCodes.IsEmpty();
    const bool mouse = snapshot.mouse && snapshot.mouseButtons != 0;
    const bool pads = snapshot.readsGamepads && !snapshot.padButtons.IsEmpty();
    if (!keys && !mouse && !pads)
        return;
    const Span<const shell::InputEvent> events = provider.Events();
    if (events.Size() == 0)
        return;
    uint8_t* digital = snapshot.digital.Data();
    // Replays the events from the state the previous evaluation saw, so that the first down event
    // of a key that was already held is taken as a repeat.
    if (keys)
        for (uint32_t code : snapshot.keyCodes)
            snapshot.keyDownInEvents[code] = snapshot.keyHeldBefore[code];
    for (const shell::InputEvent& event : events)
    {
        switch (event.type)
        {
        case shell::InputEventType::KeyDown:
        case shell::InputEventType::KeyUp: {
            const auto code = uint32_t(event.key);
            if (!keys || !ValidKey(code) || !snapshot.keyNamed[code])
                break;
            const bool down = event.type == shell::InputEventType::KeyDown;
            // A key held last frame with the events up, down, up in this one goes 1, 0, 1, 0: the
            // down finds 0, so it is a new press and becomes a tap, provided polling sees the key
            // released.
            const bool repeat = down && snapshot.keyDownInEvents[code] != 0;
            snapshot.keyDownInEvents[code] = down ? 1 : 0;
            if (!down || repeat)
                break;
            uint8_t& slot = digital[detail::kKeySlots + code];
            // A slot already at kHeld stays so: polling found the key down, and the modifiers held
            // now decide. For a tap the modifiers come from the events, and several taps of one
            // frame pool theirs.
            if (slot == 0)
            {
                slot = detail::kTapped;
                snapshot.tapModifiers[code] = 0;
            }
            if (slot == detail::kTapped)
                snapshot.tapModifiers[code] |= static_cast<uint32_t>(event.modifiers);
            break;
        }
        case shell::InputEventType::MouseButtonDown: {
            const auto button = uint32_t(event.button);
            if (!mouse || button >= shell::kMouseButtonCount || (snapshot.mouseButtons >> button & 1u) == 0)
                break;
            uint8_t& slot = digital[detail::kMouseButtonSlots + button];
            if (slot == 0)
                slot = detail::kTapped;
            break;
        }
        case shell::InputEventType::GamepadButtonDown: {
            if (!pads)
                break;
            const detail::PadButtonControl* buttons = snapshot.padButtons.Data();
            uint8_t* padButtons = digital + detail::kPadButtonSlots;
            for (uint64_t b = 0; b < snapshot.padButtons.Size(); ++b)
                if (padButtons[b] == 0 && buttons[b].code == uint32_t(event.gamepadButton) &&
                    (buttons[b].pad < 0 || buttons[b].pad == event.gamepadIndex))
                    padButtons[b] = detail::kTapped;
            break;
        }
        default: break;
        }
    }
}

// The snapshot's arrays and values in locals, so that the action loop's stores (bytes, which may
// alias anything) do not make the compiler reload them for every binding.
struct detail::FrameView
{
    // Takes pointers into the snapshot's arrays, so it must be built after ReadSnapshot and
    // dropped before anything resizes them.
    explicit FrameView(const Snapshot& s) noexcept
        : digital(s.digital.Data()), padAxes(s.padAxes.Data()), padChannels(s.padChannels.Data()),
          padIndex(s.padIndex.Data()), padCount(s.padIndex.Size()), axisStride(s.padAxisCodes.Size()),
          channelStride(s.channels.Size()), tapModifiers(s.tapModifiers), heldModifiers(s.heldModifiers),
          mouseDeltaX(s.mouseDeltaX), mouseDeltaY(s.mouseDeltaY), mouseScrollY(s.mouseScrollY),
          complete(s.complete), keyboard(s.keyboard), mouse(s.mouse)
    {
    }
    const uint8_t* digital;
    const float* padAxes;
    const float* padChannels;
    const int32_t* padIndex;
    uint64_t padCount;
    uint64_t axisStride;
    uint64_t channelStride;
    const uint32_t* tapModifiers;
    uint32_t heldModifiers;
    float mouseDeltaX;
    float mouseDeltaY;
    float mouseScrollY;
    bool complete;
    bool keyboard;
    bool mouse;
};

namespace {

using detail::CompiledBinding;
using detail::FrameView;
using detail::Op;
using Result = ActionRuntime::BindingResult;

// Gamepad bindings listen to every present, connected pad, or only the one with the bound index.
// Visits the row of `values` (pad-major, `stride` per pad) of each such pad.
template <typename Visit>
[[gnu::always_inline]] inline void ForEachPad(int32_t device, const FrameView& f, const float* values, uint64_t stride,
                                              Visit visit)
{
    for (uint64_t p = 0; p < f.padCount; ++p)
        if (device < 0 || f.padIndex[p] == device)
            visit(values + p * stride);
}

float Larger(float a, float b) noexcept { return a > b ? a : b; }

// What a binding adds to its action's held test beyond its result: whether it is active because
// its control is down now (not only tapped within the frame), and how far its value pushes.
// `push` counts a single axis only on the side its scale points to, `reach` on both.
struct HeldTest
{
    bool held = false;
    float push = 0.0f;
    float reach = 0.0f;
};

// The sources that are rare in maps, kept out of the action loop.
[[gnu::noinline]] Result EvaluateOther(const CompiledBinding& b, const FrameView& f, HeldTest& test)
{
    Result r;
    switch (static_cast<BindingSource>(b.source))
    {
    case BindingSource::MouseAxis:
        if (f.mouse)
        {
            const float v = b.slot[0] == 0 ? f.mouseDeltaX : b.slot[0] == 1 ? f.mouseDeltaY : f.mouseScrollY;
            r.value = Float2(v * b.signedScale, 0.0f);
            // A motion of -3 with a signedScale of 1 gives push 0 and reach 3, so a digital action
            // is not pressed by it while an analog one counts as pushed.
            test.push = Larger(r.value.x, 0.0f);
            test.reach = std::fabs(r.value.x);
        }
        break;
    case BindingSource::MouseDelta:
        if (f.mouse)
        {
            r.value = Float2(f.mouseDeltaX * b.scale, f.mouseDeltaY * b.signedScale);
            test.push = test.reach = Larger(std::fabs(r.value.x), std::fabs(r.value.y));
        }
        break;
    case BindingSource::GamepadStick: {
        float best = 0.0f;
        ForEachPad(b.device, f, f.padAxes, f.axisStride, [&](const float* axes) {
            // The dead zone works on the stick's length, then the scales apply. The longest result
            // among the pads wins, and on a tie the earlier pad keeps it. Since best starts at 0,
            // a centred stick leaves the value zero.
            Float2 c = ActionRuntime::ApplyCircularDeadZone(Float2(axes[b.slot[0]], axes[b.slot[1]]), b.deadZone);
            Float2 candidate(c.x * b.scale, c.y * b.signedScale);
            const float squared = candidate.x * candidate.x + candidate.y * candidate.y;
            if (squared > best)
            {
                best = squared;
                r.value = candidate;
            }
        });
        test.push = test.reach = Larger(std::fabs(r.value.x), std::fabs(r.value.y));
        break;
    }
    case BindingSource::KeyComposite:
        if (f.keyboard)
        {
            auto down = [&](uint32_t slot) { return f.digital[slot] != 0 ? 1.0f : 0.0f; };
            const float x = down(b.slot[1]) - down(b.slot[0]);
            const float y = down(b.slot[3]) - down(b.slot[2]);
            Float2 v(x * b.scale, y * b.signedScale);
            const float length = Length(v);
            // Two keys at scale 1 give (1, 1) with length 1.414, brought to about (0.707, 0.707),
            // so a diagonal is no stronger than a single direction. Vectors of length 1 or less
            // stay as they are.
            if (b.normalize && length > 1.0f)
                v = Float2(v.x / length, v.y / length);
            r = {x != 0.0f || y != 0.0f, v};
            for (uint32_t k = 0; k < 4; ++k)
                test.held = test.held || f.digital[b.slot[k]] == detail::kHeld;
        }
        break;
    default: break;
    }
    return r;
}

// Down now or tapped within the frame, with the modifiers held now or those its taps carried.
[[gnu::always_inline]] inline bool DigitalHeld(const CompiledBinding& b, const FrameView& f)
{
    const uint8_t state = f.digital[b.slot[0]];
    if (state == 0 || b.op != Op::DigitalModified)
        return state != 0;
    // Subtracting kKeySlots turns the slot back into the key code that indexes tapModifiers. That
    // holds because CompileBinding gives DigitalModified to keys only.
    return ModifiersMatch(b.modifiers, state == detail::kHeld ? f.heldModifiers
                                                               : f.tapModifiers[b.slot[0] - detail::kKeySlots]);
}

// The pads' values of a PadAxis binding, in pad order.
template <typename Visit>
[[gnu::always_inline]] inline void PadAxisValues(const CompiledBinding& b, const FrameView& f, Visit visit)
{
    ForEachPad(b.device, f, f.padChannels, f.channelStride,
               [&](const float* channels) { visit(channels[b.slot[0]] * b.signedScale); });
}

// Per component the strongest value wins (the first of equals); any active binding holds it.
struct Combination
{
    float x = 0.0f;
    float y = 0.0f;
    bool active = false;
    bool held = false;  // an active binding's control is down now
    float push = 0.0f;  // the largest push and reach of the bindings that are not buttons
    float reach = 0.0f;

    [[gnu::always_inline]] void Test(const HeldTest& test)
    {
        held = held || test.held;
        push = Larger(push, test.push);
        reach = Larger(reach, test.reach);
    }
    [[gnu::always_inline]] void KeepX(float v)
    {
        // Compares magnitudes but stores the signed value: -0.8 replaces 0.5, while a later 0.8
        // does not replace -0.8.
        if (std::fabs(v) > std::fabs(x))
            x = v;
    }
    [[gnu::always_inline]] void Keep(const Result& r)
    {
        KeepX(r.value.x);
        if (std::fabs(r.value.y) > std::fabs(y))
            y = r.value.y;
        active = active || r.active;
    }
};

// One binding's own result, without touch.
Result EvaluateOn(const CompiledBinding& b, const FrameView& f)
{
    Result r;
    switch (b.op)
    {
    case Op::Digital:
    case Op::DigitalModified:
        if (DigitalHeld(b, f))
            r = {true, Float2(b.signedScale, 0.0f)};
        break;
    case Op::PadAxis:
        PadAxisValues(b, f, [&](float v) {
            if (std::fabs(v) > std::fabs(r.value.x))
                r.value.x = v;
        });
        break;
    case Op::Other: {
        HeldTest unused;
        r = EvaluateOther(b, f, unused);
        break;
    }
    case Op::Touch: break;
    }
    return r;
}

} // namespace

// Evaluates one binding on its own by compiling it into a temporary snapshot, so neither the map's
// tables nor the action states are touched. Touch bindings give an empty result because they need
// an action's finger state. A default ConsumptionMask is passed instead of m_consumption.
ActionRuntime::BindingResult ActionRuntime::EvaluateBinding(const Binding& binding, IInputSourceProvider& provider)
{
    Snapshot snapshot;
    Array<Binding> touch;
    detail::Compiler compiler{snapshot, touch};
    CompiledBinding compiled;
    if (!CompileBinding(binding, compiler, compiled) || compiled.op == Op::Touch)
        return BindingResult();
    ReadSnapshot(snapshot, provider, ConsumptionMask());
    return snapshot.complete ? EvaluateOn(compiled, FrameView(snapshot)) : BindingResult();
}

[[gnu::always_inline]] inline ActionRuntime::Combined ActionRuntime::CombineBindings(
    const CompiledAction& action, ActionState& state, const FrameView& frame, IInputSourceProvider& provider) const
{
    // Folding the common sources straight into the combination (rather than through a binding
    // result) lets the compiler drop the parts they never set.
    Combination c;
    const CompiledBinding* const first = m_bindings.Data() + action.firstBinding;
    for (const CompiledBinding* binding = first, *end = first + action.bindingCount; binding != end; ++binding)
    {
        const CompiledBinding& b = *binding;
        if (b.op == Op::Digital) [[likely]]
        {
            const uint8_t down = frame.digital[b.slot[0]];
            if (down != 0)
            {
                c.KeepX(b.signedScale);
                c.active = true;
                c.held = c.held || down == detail::kHeld;
            }
            continue;
        }
        switch (b.op)
        {
        case Op::Digital:
        case Op::DigitalModified:
            if (DigitalHeld(b, frame))
            {
                c.KeepX(b.signedScale);
                c.active = true;
                c.held = c.held || frame.digital[b.slot[0]] == detail::kHeld;
            }
            break;
        case Op::PadAxis:
            // An axis sets neither active nor held; whether it presses the action depends on how
            // far it pushes, which EvaluateAction judges.
            PadAxisValues(b, frame, [&](float v) {
                c.KeepX(v);
                c.push = Larger(c.push, v);
                c.reach = Larger(c.reach, std::fabs(v));
            });
            break;
        case Op::Other: {
            HeldTest test;
            const Result r = EvaluateOther(b, frame, test);
            c.Keep(r);
            c.Test(test);
            break;
        }
        case Op::Touch:
            // Touch keeps per-action finger state, so a consumed pointer skips it instead of
            // reading as absent.
            if (!m_consumption.pointer)
            {
                const Result r = EvaluateTouchBinding(m_touchBindings.Data()[b.touch], state, provider);
                c.Keep(r);
                const float reach = Larger(std::fabs(r.value.x), std::fabs(r.value.y));
                c.Test(HeldTest{r.active, reach, reach});
            }
            break;
        }
    }
    return Combined{BindingResult{c.active, Float2(c.x, c.y)}, c.held, c.push, c.reach};
}

[[gnu::always_inline]] inline void ActionRuntime::EvaluateAction(const CompiledAction& action, ActionState& state,
                                                                 const Combined& combined, float dt, bool suppressed,
                                                                 bool exclusiveChanged)
{
    // 1. The bindings, combined.
    Float2 value = combined.result.value;
    const bool active = combined.result.active;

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
            // With snap, a reversal drops the smoothed value to 0 first: from 0.6 towards -1 the
            // next step starts at 0 instead of working through the remaining 0.6.
            if (action.snap && v != 0.0f && s != 0.0f && ((s <= 0.0f && v > 0.0f) || (s > 0.0f && v <= 0.0f)))
                s = 0.0f;
            // Gravity sets the rate back to rest when it is positive, otherwise sensitivity serves
            // both ways. A sensitivity of 2 with a dt of 0.1 moves the value by at most 0.2 in
            // this frame.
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
    // changes) stays ignored until it is let go. A digital action is held by its buttons and by
    // how far its other bindings push (a single axis only on its scale's side); an analog one by
    // its smoothed value. A press only tapped within the frame is held for this one frame.
    bool pressedNow;
    bool pushed;
    if (action.kind == 0)
    {
        // The response curve applies to the push as well: with exponent 2 an axis at 0.6 gives
        // 0.36 and does not press the action, while 0.8 gives 0.64 and does.
        pushed = ApplyResponse(combined.push, action.responseExponent) > 0.5f;
        pressedNow = active || pushed;
    }
    else
    {
        const float magnitude = std::fabs(value.x) > std::fabs(value.y) ? std::fabs(value.x) : std::fabs(value.y);
        pressedNow = magnitude > 0.5f || active;
        pushed = ApplyResponse(combined.reach, action.responseExponent) > 0.5f;
    }
    const bool tapped = pressedNow && !combined.held && !pushed;
    if (pressedNow && (suppressed || exclusiveChanged))
        state.blocked = true;
    else if (!pressedNow)
        state.blocked = false;

    // 6.-7. Time scale and the value the queries read.
    if (action.timeScale)
    {
        // Applied after the press decision, so the time scale changes what Value returns but not
        // whether the action counts as pressed. At a scale of 0 the value is 0 while the action
        // can still be down.
        value.x *= m_timeScale;
        value.y *= m_timeScale;
    }
    const bool raw = pressedNow && !suppressed && !state.blocked;
    if (suppressed || state.blocked)
        value = Float2();
    state.x = value.x;
    state.y = value.y;

    // 8. Interaction. A tap within the frame was held for less than the frame: it adds no hold
    // time and never makes a Hold.
    bool down = false;
    switch (static_cast<Interaction>(action.interaction))
    {
    case Interaction::Hold:
        if (!raw || tapped)
        {
            state.holdTime = 0.0f;
            state.holdFired = false;
        }
        else
        {
            // With interactionSeconds 0.5 and a dt of 0.2 the hold time runs 0.2, 0.4, 0.6, so the
            // action goes down in the third frame and stays down until the input ends.
            state.holdTime += dt;
            down = state.holdTime >= action.interactionSeconds || state.holdFired;
            state.holdFired = down;
        }
        break;
    case Interaction::Tap:
        if (raw)
        {
            if (!tapped)
                state.holdTime += dt;
        }
        else
        {
            // Decided when the press ends: down lasts this one frame, because previousRaw is false
            // in the next. A press tapped within a frame added no time, so it is judged with a
            // duration of 0.
            down = state.previousRaw && state.holdTime <= action.interactionSeconds;
            state.holdTime = 0.0f;
        }
        break;
    case Interaction::DoubleTap:
        // Runs in each frame and is restarted by a first press, so within a pair it holds the time
        // since that press.
        state.tapTimer += dt;
        if (raw && !state.previousRaw)
        {
            if (state.tapTimer <= action.interactionSeconds)
            {
                down = true;
                // Puts the timer far beyond a usual window, so a third press starts a new pair
                // instead of completing another: with a window of 0.3 and presses 0.2 apart, the
                // second and fourth fire, the third does not.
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
    // Stamps only the frame of a change; WasPressed and WasReleased compare it with m_frame.
    // state.down must be overwritten after these tests, which need its old value.
    if (down && !state.down)
        state.pressedFrame = m_frame;
    else if (!down && state.down)
        state.releasedFrame = m_frame;
    state.down = down;
}

void ActionRuntime::Update(IInputSourceProvider& provider, float dt)
{
    // Advanced before the evaluation, so stamps carry this frame's number and queries made before
    // the next Update still match them.
    ++m_frame;
    const int32_t exclusive = ExclusiveTopSet();
    ReadSnapshot(m_snapshot, provider, m_consumption);
    const FrameView frame(m_snapshot);

    const CompiledAction* actions = m_actions.Data();
    ActionState* states = m_states.Data();
    const bool exclusiveChanged = m_exclusiveChanged;
    auto evaluate = [&](auto combine) {
        uint64_t flat = 0;
        for (uint64_t s = 0; s < m_map.sets.Size(); ++s)
        {
            // An exclusive set silences all others; -1 means there is none. A suppressed action is
            // still evaluated, so its blocking, smoothing and timers stay current.
            const bool suppressed = (exclusive != -1 && uint64_t(exclusive) != s) || !m_setEnabled[s];
            for (const uint64_t end = m_setActionEnd[s]; flat < end; ++flat)
                EvaluateAction(actions[flat], states[flat], combine(flat), dt, suppressed, exclusiveChanged);
        }
    };
    if (frame.complete) [[likely]]
        evaluate([&](uint64_t i) { return CombineBindings(actions[i], states[i], frame, provider); });
    else
        evaluate([](uint64_t) { return Combined(); }); // no input this frame, but time still passes
    // Cleared only after all actions have been evaluated with it, so one change affects exactly
    // one Update.
    m_exclusiveChanged = false;
    ApplyRumble(provider);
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
            // Displacement from the landing point in units of the radius: with 0.15 a move of
            // 0.075 gives 0.5, and a dead zone of 0.2 turns that into (0.5 - 0.2) / 0.8 = 0.375.
            // Beyond the radius the length is held at 1. The finger may leave the region, since
            // only its id is followed.
            Float2 d((p.x - state.fingerOriginX) / radius, (p.y - state.fingerOriginY) / radius);
            const float m = Length(d);
            if (m > 1.0f)
                d = Float2(d.x / m, d.y / m);
            Float2 c = ApplyCircularDeadZone(d, b.deadZone);
            r.value = Float2(c.x * b.scale, c.y * b.scale * (b.invert ? -1.0f : 1.0f));
            r.active = m > b.deadZone;
            return r;
        }
        // The tracked finger is gone. Falling through to the search lets another finger inside the
        // region take over in the same call.
        state.trackedFinger = 0;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        shell::TouchPoint p;
        if (touch->GetTouchPoint(i, p) && PointInside(b, p.x, p.y))
        {
            // Landing only sets the origin and this call still returns zero; deflection begins
            // with the next evaluation.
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
    // The pairs are sorted by priority, so the first enabled set decides which state a name reads.
    // A name whose sets are all disabled gives null, like an invalid ref, and the queries turn
    // that into false or zero.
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
    // Frame number 0 is excluded, so a stamp of 0 is not mistaken for a press before an Update has
    // counted.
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
    // Rounds to the nearest millisecond: 0.0016 s gives 1.6 + 0.5, cut to 2. Negative and NaN
    // durations become 0, and the limit test below keeps the conversion to uint32_t in range.
    const double ms = std::trunc(double(seconds > 0.0f ? seconds : 0.0f) * 1000.0 + 0.5);
    RumbleRequest request{gamepad, Clamp(low, 0.0f, 1.0f), Clamp(high, 0.0f, 1.0f),
                          ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms)};
    // One request per pad: a later call before the next Update replaces the earlier one instead of
    // queueing behind it.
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
    // The stop goes out before the requests, so a Rumble called after StopRumble in the same frame
    // still takes effect.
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
    // The negated comparison lets a NaN length enter here as well, where it gives zero.
    if (!(length > z) || std::isinf(length))
    {
        if (!std::isinf(length))
            return Float2();
        // An infinite component: full deflection along the infinite components' direction.
        Float2 direction(std::isinf(value.x) ? Sign(value.x) : 0.0f, std::isinf(value.y) ? Sign(value.y) : 0.0f);
        const float norm = Length(direction);
        return Float2(direction.x / norm, direction.y / norm);
    }
    // For (0.3, 0.4) and a zone of 0.2 the length is 0.5, scaled 0.375 and factor 0.75, which
    // gives (0.225, 0.3). The direction is kept and the length is capped at 1.
    const float scaled = (length - z) / (1.0f - z);
    const float factor = (scaled < 1.0f ? scaled : 1.0f) / length;
    return Float2(value.x * factor, value.y * factor);
}

float ActionRuntime::ApplyResponse(float value, float exponent) noexcept
{
    if (value == 0.0f || exponent == 1.0f)
        return value;
    // pow gives NaN for a negative base with a fractional exponent, so the magnitude is raised and
    // the sign put back: -0.5 with exponent 2 gives -0.25.
    return Sign(value) * std::pow(std::fabs(value), exponent);
}

float ActionRuntime::MoveToward(float current, float target, float maxDelta) noexcept
{
    // Ends exactly on the target instead of stepping past it: 0.9 towards 1 gives 1 with a
    // maxDelta of 0.2, and 0.95 with 0.05.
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
    // Gamepad sources belong to neither group and so are never consumed.
    return (m_consumption.pointer && IsPointerSource(source)) || (m_consumption.keyboard && IsKeyboardSource(source));
}

bool ActionRuntime::KeyDown(IKeyboard* keyboard, uint32_t code, uint32_t modifiers) noexcept
{
    if (!keyboard || !ValidKey(code) || !keyboard->IsKeyDown(KeyCode(code)))
        return false;
    return ModifiersMatch(modifiers, static_cast<uint32_t>(keyboard->Modifiers()));
}

} // namespace foundation::input
