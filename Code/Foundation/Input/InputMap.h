// Input maps: the asset through which a game names its actions (jump, move, confirm) and binds each
// to keys, mouse buttons and axes, gamepad buttons, axes and sticks, key composites and touch
// regions. An InputMap is an ordered list of ActionSets; sets carry a priority that decides which
// of two same-named actions answers. SerializeInputMap reads and writes the asset's one layout
// (version 2) in both directions.
//
// Not here: evaluating actions (ActionRuntime.h), the resource type (foundation.input.resource).
// Threads: plain values; one thread at a time.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::input {

using core::Array;
using core::String;
using core::StringView;

enum class BindingSource : uint8_t
{
    Key = 0,
    MouseButton = 1,
    MouseAxis = 2,
    MouseDelta = 3,
    GamepadButton = 4,
    GamepadAxis = 5,
    GamepadStick = 6,
    KeyComposite = 7,
    TouchRegion = 8,
    TouchStick = 9,
};

// How an action's raw activity becomes its held state; any other stored value acts as Press.
enum class Interaction : uint8_t
{
    Press = 0,
    Hold = 1,
    Tap = 2,
    DoubleTap = 3,
};

struct Binding
{
    uint8_t source = 0;      // a BindingSource; values above TouchStick never activate
    uint32_t code = 0;       // KeyCode, MouseButton, GamepadButton, GamepadAxis, mouse axis or stick
    uint32_t modifiers = 0;  // KeyModifiers a Key binding requires
    int32_t device = -1;     // gamepad index; negative: every gamepad
    float deadZone = 0.15f;
    float scale = 1.0f;
    bool invert = false;     // negates the value (the vertical component of two-axis sources)
    bool normalize = true;   // a KeyComposite vector longer than 1 is shortened to 1
    uint32_t negX = 0;
    uint32_t posX = 0;
    uint32_t negY = 0;
    uint32_t posY = 0;
    float regionX = 0.0f;    // touch region, normalised touch coordinates, edges inside
    float regionY = 0.0f;
    float regionW = 1.0f;
    float regionH = 1.0f;
    float stickRadius = 0.15f; // travel for full deflection of a TouchStick; <= 0 means 0.15
};

struct Action
{
    String name;
    uint8_t kind = 0;                // 0 digital; anything else analog (smoothed)
    Array<Binding> bindings;
    float sensitivity = 0.0f;        // value units per second toward the input; <= 0: no smoothing
    float gravity = 0.0f;            // rate back toward 0 when the input is 0; <= 0: sensitivity
    bool snap = false;               // a reversing input jumps to 0 first
    float responseExponent = 1.0f;
    bool timeScale = false;          // the value follows the runtime's time scale
    uint8_t interaction = 0;         // an Interaction
    float interactionSeconds = 0.3f; // limit of Hold, Tap and DoubleTap
};

struct ActionSet
{
    String name;        // several sets may share a name
    int32_t priority = 0;
    Array<Action> actions;
};

struct InputMap
{
    Array<ActionSet> sets;
};

inline constexpr uint32_t kInputMapVersion = 2;

// Reading: a "version" other than 2 fails the payload with NotSupported and leaves the map as it
// was; otherwise the sets are replaced by what the stream holds. Elements are added one by one
// while the stream keeps reading cleanly, so a count larger than the data never allocates more
// than the data describes.
void SerializeInputMap(core::ISerializer& s, InputMap& map);
void SerializeBinding(core::ISerializer& s, Binding& binding);

} // namespace foundation::input
