#pragma once

// The field shapes the render records share: keyed scalars, colours and vectors as objects of
// their components, asset references by Guid, and enumerations stored narrower than they are held.
// Internal to the render module's record code.

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Serialization/KeyedVector.h"
#include "Foundation/Resource/Ref.h"

#include <cstdint>
#include <type_traits>

namespace engine::render::records {

namespace core = foundation::core;
using core::ISerializer;
using core::ScalarKind;

inline void KeyedF32(ISerializer& s, const char* key, float& value)
{
    s.Key(key);
    s.Scalar(&value, ScalarKind::F32);
}

inline void KeyedBool(ISerializer& s, const char* key, bool& value)
{
    s.Key(key);
    s.Scalar(&value, ScalarKind::Bool);
}

inline void KeyedU32(ISerializer& s, const char* key, uint32_t& value)
{
    s.Key(key);
    s.Scalar(&value, ScalarKind::U32);
}

inline void ColorFields(ISerializer& s, core::Color& color)
{
    s.BeginObject();
    KeyedF32(s, "r", color.r);
    KeyedF32(s, "g", color.g);
    KeyedF32(s, "b", color.b);
    KeyedF32(s, "a", color.a);
    s.EndObject();
}

inline void KeyedColor(ISerializer& s, const char* key, core::Color& color)
{
    s.Key(key);
    ColorFields(s, color);
}

using core::KeyedFloat2;
using core::KeyedFloat3;

inline void KeyedFloat4(ISerializer& s, const char* key, core::Float4& value)
{
    s.Key(key);
    s.BeginObject();
    KeyedF32(s, "x", value.x);
    KeyedF32(s, "y", value.y);
    KeyedF32(s, "z", value.z);
    KeyedF32(s, "w", value.w);
    s.EndObject();
}

using foundation::resource::KeyedRef;

// A 32-bit enumeration stored as its low byte: the byte goes to the serializer and comes back
// zero-extended, so an absent key keeps only the low byte the field had.
template <typename E>
void KeyedByteEnum(ISerializer& s, const char* key, E& field)
{
    uint8_t byte = static_cast<uint8_t>(static_cast<uint32_t>(field) & 0xFFu);
    s.Key(key);
    s.Scalar(&byte, ScalarKind::U8);
    field = static_cast<E>(uint32_t(byte));
}

// An enumeration stored as a u32 scalar; only reading assigns it back, keeping as many low bits as
// the enumeration holds.
template <typename E>
void KeyedWideEnum(ISerializer& s, const char* key, E& field)
{
    uint32_t value = static_cast<uint32_t>(field);
    s.Key(key);
    s.Scalar(&value, ScalarKind::U32);
    if (s.Mode() == core::SerializeMode::Read)
        field = static_cast<E>(static_cast<std::underlying_type_t<E>>(value));
}

} // namespace engine::render::records
