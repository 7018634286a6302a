#include "Foundation/Input/InputMap.h"

#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::input {

using core::ISerializer;
using core::SerializeMode;

namespace {

// One keyed scalar of the field's own kind.
template <typename T>
void Field(ISerializer& s, const char* key, T& v)
{
    s.Key(key);
    s.Scalar(&v, core::detail::ScalarKindOf<T>::kind);
}
void Text(ISerializer& s, const char* key, String& v)
{
    s.Key(key);
    s.Text(v);
}

// One array under `key`. Reading appends elements one at a time and stops at the first failure,
// so a hostile count costs no more memory than the elements really present.
template <typename T, typename Each>
void ArrayOf(ISerializer& s, const char* key, Array<T>& items, Each each)
{
    s.Key(key);
    const bool reading = s.Mode() == SerializeMode::Read;
    uint32_t count = static_cast<uint32_t>(items.Size());
    s.BeginArray(count);
    if (reading)
    {
        items.Clear();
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
    Text(s, "name", a.name);
    Field(s, "kind", a.kind);
    Field(s, "sensitivity", a.sensitivity);
    Field(s, "gravity", a.gravity);
    Field(s, "snap", a.snap);
    Field(s, "responseExponent", a.responseExponent);
    Field(s, "timeScale", a.timeScale);
    Field(s, "interaction", a.interaction);
    Field(s, "interactionSeconds", a.interactionSeconds);
    ArrayOf(s, "bindings", a.bindings, [&](Binding& b) { SerializeBinding(s, b); });
}

void SerializeSet(ISerializer& s, ActionSet& set)
{
    Text(s, "name", set.name);
    Field(s, "priority", set.priority);
    ArrayOf(s, "actions", set.actions, [&](Action& a) { SerializeAction(s, a); });
}

} // namespace

void SerializeBinding(ISerializer& s, Binding& b)
{
    Field(s, "source", b.source);
    Field(s, "code", b.code);
    Field(s, "modifiers", b.modifiers);
    Field(s, "device", b.device);
    Field(s, "deadZone", b.deadZone);
    Field(s, "scale", b.scale);
    Field(s, "invert", b.invert);
    Field(s, "normalize", b.normalize);
    Field(s, "negX", b.negX);
    Field(s, "posX", b.posX);
    Field(s, "negY", b.negY);
    Field(s, "posY", b.posY);
    Field(s, "regionX", b.regionX);
    Field(s, "regionY", b.regionY);
    Field(s, "regionW", b.regionW);
    Field(s, "regionH", b.regionH);
    Field(s, "stickRadius", b.stickRadius);
}

void SerializeInputMap(ISerializer& s, InputMap& map)
{
    uint32_t version = kInputMapVersion;
    Field(s, "version", version);
    if (s.Mode() == SerializeMode::Write)
    {
        ArrayOf(s, "sets", map.sets, [&](ActionSet& set) { SerializeSet(s, set); });
        return;
    }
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
