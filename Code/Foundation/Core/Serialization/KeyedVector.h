// A vector field of a record: the key, then an object of its components by name.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::core {

inline void KeyedFloat2(ISerializer& s, const char* key, Float2& value)
{
    s.Key(key);
    s.BeginObject();
    KeyedScalar(s, "x", value.x);
    KeyedScalar(s, "y", value.y);
    s.EndObject();
}

inline void KeyedFloat3(ISerializer& s, const char* key, Float3& value)
{
    s.Key(key);
    s.BeginObject();
    KeyedScalar(s, "x", value.x);
    KeyedScalar(s, "y", value.y);
    KeyedScalar(s, "z", value.z);
    s.EndObject();
}

} // namespace foundation::core
