/*
 * Carries an input map between memory and a serializer, with one routine per level for both
 * directions: the map walks its sets, a set its actions, an action its bindings. The serializer's
 * mode decides whether a keyed call reads or writes the field it is given. Failure travels in the
 * serializer's payload state, so the routines return nothing and the caller must ask the
 * serializer.
 */
#include "Foundation/Input/InputMap.h"

#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::input {

using core::ISerializer;
using core::KeyedScalar;
using core::KeyedText;
using core::SerializeMode;

namespace {

// One array under `key`. Reading appends elements one at a time and stops at the first failure,
// so a hostile count costs no more memory than the elements really present.
template <typename T, typename Each>
void ArrayOf(ISerializer& s, const char* key, Array<T>& items, Each each)
{
    s.Key(key);
    const bool reading = s.Mode() == SerializeMode::Read;
    uint32_t count = static_cast<uint32_t>(items.Size());
    // Writing passes the element count in; reading gets back the count the stream claims, which
    // the loop below does not take on trust.
    s.BeginArray(count);
    if (reading)
    {
        items.Clear();
        // The payload is checked before each append: with a count of 1000 and a failure inside the
        // third element, the loop ends with three elements, the last one incomplete.
        for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
            each(items.PushBack(T()));
    }
    else
    {
        for (T& item : items)
            each(item);
    }
    s.EndArray();
}

void SerializeAction(ISerializer& s, Action& a)
{
    KeyedText(s, "name", a.name);
    KeyedScalar(s, "kind", a.kind);
    KeyedScalar(s, "sensitivity", a.sensitivity);
    KeyedScalar(s, "gravity", a.gravity);
    KeyedScalar(s, "snap", a.snap);
    KeyedScalar(s, "responseExponent", a.responseExponent);
    KeyedScalar(s, "timeScale", a.timeScale);
    KeyedScalar(s, "interaction", a.interaction);
    KeyedScalar(s, "interactionSeconds", a.interactionSeconds);
    ArrayOf(s, "bindings", a.bindings, [&](Binding& b) { SerializeBinding(s, b); });
}

void SerializeSet(ISerializer& s, ActionSet& set)
{
    KeyedText(s, "name", set.name);
    KeyedScalar(s, "priority", set.priority);
    ArrayOf(s, "actions", set.actions, [&](Action& a) { SerializeAction(s, a); });
}

} // namespace

// Each field goes through whatever the source is, and no range is checked: a source above
// TouchStick or a stickRadius of 0 loads as stored.
void SerializeBinding(ISerializer& s, Binding& b)
{
    KeyedScalar(s, "source", b.source);
    KeyedScalar(s, "code", b.code);
    KeyedScalar(s, "modifiers", b.modifiers);
    KeyedScalar(s, "device", b.device);
    KeyedScalar(s, "deadZone", b.deadZone);
    KeyedScalar(s, "scale", b.scale);
    KeyedScalar(s, "invert", b.invert);
    KeyedScalar(s, "normalize", b.normalize);
    KeyedScalar(s, "negX", b.negX);
    KeyedScalar(s, "posX", b.posX);
    KeyedScalar(s, "negY", b.negY);
    KeyedScalar(s, "posY", b.posY);
    KeyedScalar(s, "regionX", b.regionX);
    KeyedScalar(s, "regionY", b.regionY);
    KeyedScalar(s, "regionW", b.regionW);
    KeyedScalar(s, "regionH", b.regionH);
    KeyedScalar(s, "stickRadius", b.stickRadius);
}

void SerializeInputMap(ISerializer& s, InputMap& map)
{
    uint32_t version = kInputMapVersion;
    KeyedScalar(s, "version", version);
    if (s.Mode() == SerializeMode::Write)
    {
        ArrayOf(s, "sets", map.sets, [&](ActionSet& set) { SerializeSet(s, set); });
        return;
    }
    // Tested before any set is read, so a stored 1 or 3 fails alike and the caller's map stays
    // untouched.
    if (version != kInputMapVersion)
    {
        s.FailPayload(core::ErrorCode::NotSupported);
        return;
    }
    // A map that fails half way is not half applied: the caller's map changes only on success.
    InputMap read;
    ArrayOf(s, "sets", read.sets, [&](ActionSet& set) { SerializeSet(s, set); });
    if (s.IsPayloadOk())
        map = static_cast<InputMap&&>(read);
}

} // namespace foundation::input
