// ActionRuntime: evaluates every action of an input map once per frame into a value, a held state
// and press/release edges, from the devices an IInputSourceProvider exposes. It applies set
// priorities (Resolve), enabling, an exclusive-set stack, dead zones, response curves, smoothing,
// Hold/Tap/DoubleTap interactions, the UI's input consumption and queued gamepad rumble.
// ShellInputSource is the provider over the shell's input manager.
//
// Ownership: the runtime keeps its own copy of the map. ActionRefs index its name table and stay
// valid until the next SetMap.
// Presses shorter than a frame count: a key, mouse button or pad button whose down event came in
// the frame's events is active for that frame even when it is up again at the evaluation (Press,
// Tap and DoubleTap see it; a Hold does not fire from it), and its release follows in the next.
// A digital action bound to a single axis (a pad axis or a mouse axis) is held only while the
// axis is pushed the way the binding's scale points, so "MoveLeft" on the stick's x with scale -1
// and "MoveRight" with scale 1 are never held together.
//
// Threads: main thread only. SetMap compiles the map into flat binding records over a per-frame
// snapshot of the controls it names; Update allocates nothing (beyond growing the snapshot the
// first time more pads are connected than before).
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Input/InputMap.h"
#include "Foundation/Shell/Shell.h"

#include <cstdint>

namespace foundation::input {

using core::Float2;
using core::Span;

// The devices one evaluation reads.
class IInputSourceProvider
{
public:
    virtual ~IInputSourceProvider() = default;
    virtual shell::IKeyboard* Keyboard() = 0;
    virtual shell::IMouse* Mouse() = 0;
    virtual int32_t GamepadCount() const = 0;
    virtual shell::IGamepad* Gamepad(int32_t index) = 0;
    virtual shell::ITouch* Touch() { return nullptr; }
    virtual Span<const shell::InputEvent> Events() const { return Span<const shell::InputEvent>(); }
    // Where a pointer position of the events (window pixels) lies in the units of Mouse()'s X and
    // Y; the base returns it unchanged.
    virtual Float2 PointerFromWindow(Float2 windowPoint) const { return windowPoint; }
};

// Forwards to a shell input manager; without one every device is absent.
class ShellInputSource final : public IInputSourceProvider
{
public:
    explicit ShellInputSource(shell::IInputManager* input = nullptr) noexcept : m_input(input) {}
    void SetInput(shell::IInputManager* input) noexcept { m_input = input; }
    shell::IInputManager* Input() const noexcept { return m_input; }

    shell::IKeyboard* Keyboard() override { return m_input ? m_input->Keyboard() : nullptr; }
    shell::IMouse* Mouse() override { return m_input ? m_input->Mouse() : nullptr; }
    int32_t GamepadCount() const override { return m_input ? m_input->GamepadCount() : 0; }
    shell::IGamepad* Gamepad(int32_t index) override { return m_input ? m_input->GetGamepad(index) : nullptr; }
    shell::ITouch* Touch() override { return m_input ? m_input->Touch() : nullptr; }
    Span<const shell::InputEvent> Events() const override
    {
        return m_input ? m_input->Events() : Span<const shell::InputEvent>();
    }

private:
    shell::IInputManager* m_input;
};

struct ActionRef
{
    static constexpr uint32_t kInvalid = 0xFFFFFFFFu;
    uint32_t index = kInvalid;
    constexpr bool IsValid() const noexcept { return index != kInvalid; }
};

// The runtime's compiled form of a map; internal to ActionRuntime.
namespace detail {

// The map as SetMap compiles it: one flat record per binding with its device controls
// resolved to slots of a per-frame snapshot, so that a frame asks each device once for each
// control the map uses and then evaluates from plain arrays (no virtual calls, no lookups).
enum class Op : uint8_t
{
    Digital,         // held = the digital slot (a key, mouse button or pad button)
    DigitalModified, // a key that needs modifiers
    PadAxis,         // a dead-zoned axis channel of the pads
    Other,           // by `source`: mouse motion, sticks, composites
    Touch,
};
struct CompiledBinding
{
    Op op = Op::Other;
    uint8_t source = 0;       // the BindingSource
    bool normalize = false;
    uint32_t slot[4] = {};    // a digital slot, an axis channel, a stick's two pad axis slots, or a
                              // composite's -x +x -y +y key slots
    float signedScale = 0.0f; // scale, negated when inverted
    float deadZone = 0.0f;    // already in [0, 0.99]
    int32_t device = -1;
    uint32_t modifiers = 0;
    float scale = 0.0f;
    uint32_t touch = 0;       // index into the touch bindings
};
struct CompiledAction
{
    uint32_t firstBinding = 0;
    uint32_t bindingCount = 0;
    uint8_t kind = 0;
    uint8_t interaction = 0;
    bool snap = false;
    bool timeScale = false;
    float sensitivity = 0.0f;
    float gravity = 0.0f;
    float responseExponent = 1.0f;
    float interactionSeconds = 0.0f;
};

// The digital table: slot 0 is never held, then one slot per key code, one per mouse button,
// and one per (pad button, bound pad) pair the map names. A slot reads kHeld when the control is
// down at the evaluation, kTapped when it is up but went down during the frame (a press shorter
// than the frame, seen only in the frame's events), and 0 otherwise.
inline constexpr uint32_t kKeySlots = 1;
inline constexpr uint32_t kMouseButtonSlots = kKeySlots + shell::kKeyCodeCount;
inline constexpr uint32_t kPadButtonSlots = kMouseButtonSlots + shell::kMouseButtonCount;
inline constexpr uint8_t kHeld = 1;
inline constexpr uint8_t kTapped = 2;
struct PadButtonControl
{
    uint32_t code = 0;
    int32_t pad = -1; // the bound pad index, negative for any pad
};
// An axis with one dead zone applied, shared by the bindings that name both.
struct AxisChannel
{
    uint32_t axisSlot = 0;
    float deadZone = 0.0f;
};
// What one frame reads from the devices, for the controls the compiled map uses only.
struct Snapshot
{
    Array<uint32_t> keyCodes;           // the keys the map names, each once
    uint8_t mouseButtons = 0;           // bit per mouse button the map names
    Array<PadButtonControl> padButtons; // per pad button slot, from kPadButtonSlots on
    Array<uint8_t> digital;             // held per digital slot, this frame
    Array<uint32_t> padAxisCodes;   // per pad axis slot
    Array<AxisChannel> channels;    // per axis channel
    Array<int32_t> padIndex;        // this frame's present, connected pads in provider order
    Array<float> padAxes;           // pad-major: padIndex.Size() x padAxisCodes.Size()
    Array<float> padChannels;       // pad-major: padIndex.Size() x channels.Size()
    uint32_t heldModifiers = 0;
    // Per key code: whether the map names it; whether it was down at the previous evaluation (so
    // that a key-repeat's down event is not taken for a new press); the scratch state of the
    // event walk; and, for a tapped key, the modifiers its down events carried.
    uint8_t keyNamed[shell::kKeyCodeCount] = {};
    uint8_t keyHeldBefore[shell::kKeyCodeCount] = {};
    uint8_t keyDownInEvents[shell::kKeyCodeCount] = {};
    uint32_t tapModifiers[shell::kKeyCodeCount] = {};
    float mouseDeltaX = 0.0f;
    float mouseDeltaY = 0.0f;
    float mouseScrollY = 0.0f;
    bool complete = false; // every table this frame needs could be made
    bool keyboard = false; // present and not consumed this frame
    bool mouse = false;    // present and not consumed this frame
    bool readsKeyboard = false;
    bool readsMouse = false;
    bool readsMouseMotion = false;
    bool readsGamepads = false;
};
struct FrameView;
struct Compiler;

} // namespace detail

class ActionRuntime
{
public:
    struct ActionState
    {
        float x = 0.0f;
        float y = 0.0f;
        float smoothedX = 0.0f;
        float smoothedY = 0.0f;
        bool down = false;
        bool blocked = false;
        uint64_t pressedFrame = 0;
        uint64_t releasedFrame = 0;
        bool previousRaw = false;
        float holdTime = 0.0f;
        float tapTimer = 1e9f;
        bool holdFired = false;
        uint64_t trackedFinger = 0; // 0: none
        float fingerOriginX = 0.0f;
        float fingerOriginY = 0.0f;
    };

    struct RefEntry
    {
        struct Pair
        {
            uint32_t set = 0;
            uint32_t action = 0; // flat index into the action states
        };
        String name;
        Array<Pair> pairs; // by set priority, highest first; equal priorities in map order
    };

    // What the UI has taken this frame; consumed sources are skipped by the evaluation.
    struct ConsumptionMask
    {
        bool pointer = false;
        bool keyboard = false;
    };

    struct RumbleRequest
    {
        int32_t gamepad = 0;
        float low = 0.0f;
        float high = 0.0f;
        uint32_t durationMs = 0;
    };

    ActionRuntime() = default;

    // Copies the map and starts every action over: fresh states, every set enabled, an empty
    // exclusive stack and name table (earlier ActionRefs become meaningless).
    void SetMap(const InputMap& map);
    const InputMap& Map() const noexcept { return m_map; }

    // Byte-wise name comparison; every set of that name changes, unknown names change nothing.
    void EnableSet(StringView name, bool enabled);
    void DisableSet(StringView name) { EnableSet(name, false); }
    // The flag of the first set of that name; false when there is none.
    bool IsSetEnabled(StringView name) const;

    void PushExclusiveSet(StringView name);
    void PopExclusiveSet();
    uint64_t ExclusiveDepth() const noexcept { return m_exclusive.Size(); }
    // The first set named like the top of the stack; -1 when empty or no set has that name.
    int32_t ExclusiveTopSet() const;

    // Never fails: a name no action bears gets an entry whose queries answer false and 0.
    ActionRef Resolve(StringView name);

    void Update(IInputSourceProvider& provider, float dt);
    uint64_t Frame() const noexcept { return m_frame; }

    bool IsDown(ActionRef ref) const;
    bool WasPressed(ActionRef ref) const;
    bool WasReleased(ActionRef ref) const;
    float Value(ActionRef ref) const;
    Float2 Value2D(ActionRef ref) const;
    float Axis(ActionRef negative, ActionRef positive) const;
    Float2 Vector2(ActionRef negX, ActionRef posX, ActionRef negY, ActionRef posY) const;

    // Queued for the next Update; strengths clamped to [0, 1], a negative gamepad ignored, a
    // request already queued for that gamepad replaced.
    void Rumble(int32_t gamepad, float low, float high, float seconds);
    void StopRumble();
    void ApplyRumble(IInputSourceProvider& provider);
    Span<const RumbleRequest> PendingRumble() const noexcept
    {
        return Span<const RumbleRequest>(m_rumble.Data(), m_rumble.Size());
    }

    // Negative values become 0.
    void SetTimeScale(float scale) noexcept { m_timeScale = scale < 0.0f ? 0.0f : scale; }
    float TimeScale() const noexcept { return m_timeScale; }

    void SetConsumptionMask(ConsumptionMask mask) noexcept { m_consumption = mask; }
    ConsumptionMask GetConsumptionMask() const noexcept { return m_consumption; }

    // For input tracing: " name=(x,y) down" per action in map order, space-separated.
    void AppendStateSummary(String& out) const;

    // The dead zone is taken in [0, 0.99] and the result in [-1, 1], so no stick value (however
    // large, infinite or NaN) and no dead zone of a map gives a value outside the unit range.
    static float ApplyDeadZone(float value, float deadZone) noexcept;
    static Float2 ApplyCircularDeadZone(Float2 value, float deadZone) noexcept;
    static float ApplyResponse(float value, float exponent) noexcept;
    static float MoveToward(float current, float target, float maxDelta) noexcept;
    static bool IsPointerSource(BindingSource source) noexcept;
    static bool IsKeyboardSource(BindingSource source) noexcept;
    bool IsConsumed(BindingSource source) const noexcept;
    static bool KeyDown(shell::IKeyboard* keyboard, uint32_t code, uint32_t modifiers) noexcept;

    struct BindingResult
    {
        bool active = false;
        Float2 value;
    };
    // One binding against the provider's devices as they are now.
    static BindingResult EvaluateBinding(const Binding& binding, IInputSourceProvider& provider);
    static BindingResult EvaluateTouchBinding(const Binding& binding, ActionState& state,
                                              IInputSourceProvider& provider);
    const ActionState* StateFor(ActionRef ref) const;

private:
    using Op = detail::Op;
    using CompiledBinding = detail::CompiledBinding;
    using CompiledAction = detail::CompiledAction;
    using Snapshot = detail::Snapshot;
    using FrameView = detail::FrameView;

    void Compile();
    // False for a binding that can never give a value (an unknown source or control).
    static bool CompileBinding(const Binding& binding, detail::Compiler& compiler, CompiledBinding& out);
    // A consumed device reads as absent, which is what skipping its bindings amounts to.
    static void ReadSnapshot(Snapshot& snapshot, IInputSourceProvider& provider, ConsumptionMask consumed);
    static void ReadPads(Snapshot& snapshot, IInputSourceProvider& provider);
    // Marks the controls that went down and up again between two evaluations as tapped.
    static void ReadTaps(Snapshot& snapshot, IInputSourceProvider& provider);
    // An action's bindings combined, with what the held test needs beyond the value: whether an
    // active binding is down now (not only tapped within the frame), and the largest magnitude of
    // the other bindings' values, with a single axis counted only on the side its scale points to
    // (push) or on both (reach).
    struct Combined
    {
        BindingResult result;
        bool held = false;
        float push = 0.0f;
        float reach = 0.0f;
    };
    Combined CombineBindings(const CompiledAction& action, ActionState& state, const FrameView& frame,
                             IInputSourceProvider& provider) const;
    void EvaluateAction(const CompiledAction& action, ActionState& state, const Combined& combined, float dt,
                        bool suppressed, bool exclusiveChanged);

    InputMap m_map;
    Array<ActionState> m_states;
    Array<bool> m_setEnabled;
    Array<String> m_exclusive;
    Array<RefEntry> m_names;
    uint64_t m_frame = 0;
    float m_timeScale = 1.0f;
    ConsumptionMask m_consumption;
    bool m_exclusiveChanged = false;
    Array<RumbleRequest> m_rumble;
    bool m_stopAllRumble = false;
    Array<CompiledBinding> m_bindings;
    Array<CompiledAction> m_actions;   // flat, like m_states
    Array<uint32_t> m_setActionEnd;    // per set: one past its last flat action
    Array<Binding> m_touchBindings;    // touch bindings keep their full description
    Snapshot m_snapshot;
};

} // namespace foundation::input
