#include "Foundation/Input/InputMap.h"

namespace foundation::input {

using core::ISerializer;
using core::ScalarKind;
using core::SerializeMode;

namespace {

void U8(ISerializer& s, const char* key, uint8_t& v)
{
    s.Key(key);
    s.Scalar(&v, ScalarKind::U8);
}
void U32(ISerializer& s, const char* key, uint32_t& v)
{
    s.Key(key);
    s.Scalar(&v, ScalarKind::U32);
}
void I32(ISerializer& s, const char* key, int32_t& v)
{
    s.Key(key);
    s.Scalar(&v, ScalarKind::I32);
}
void F32(ISerializer& s, const char* key, float& v)
{
    s.Key(key);
    s.Scalar(&v, ScalarKind::F32);
}
void Bool(ISerializer& s, const char* key, bool& v)
{
    s.Key(key);
    s.Scalar(&v, ScalarKind::Bool);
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
    U8(s, "kind", a.kind);
    F32(s, "sensitivity", a.sensitivity);
    F32(s, "gravity", a.gravity);
    Bool(s, "snap", a.snap);
    F32(s, "responseExponent", a.responseExponent);
    Bool(s, "timeScale", a.timeScale);
    U8(s, "interaction", a.interaction);
    F32(s, "interactionSeconds", a.interactionSeconds);
    ArrayOf(s, "bindings", a.bindings, [&](Binding& b) { SerializeBinding(s, b); });
}

void SerializeSet(ISerializer& s, ActionSet& set)
{
    Text(s, "name", set.name);
    I32(s, "priority", set.priority);
    ArrayOf(s, "actions", set.actions, [&](Action& a) { SerializeAction(s, a); });
}

} // namespace

void SerializeBinding(ISerializer& s, Binding& b)
{
    U8(s, "source", b.source);
    U32(s, "code", b.code);
    U32(s, "modifiers", b.modifiers);
    I32(s, "device", b.device);
    F32(s, "deadZone", b.deadZone);
    F32(s, "scale", b.scale);
    Bool(s, "invert", b.invert);
    Bool(s, "normalize", b.normalize);
    U32(s, "negX", b.negX);
    U32(s, "posX", b.posX);
    U32(s, "negY", b.negY);
    U32(s, "posY", b.posY);
    F32(s, "regionX", b.regionX);
    F32(s, "regionY", b.regionY);
    F32(s, "regionW", b.regionW);
    F32(s, "regionH", b.regionH);
    F32(s, "stickRadius", b.stickRadius);
}

void SerializeInputMap(ISerializer& s, InputMap& map)
{
    uint32_t version = kInputMapVersion;
    U32(s, "version", version);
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
