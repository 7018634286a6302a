// Serializer helpers shared by the animation records: small float vectors as keyed objects and
// arrays of structured elements whose claimed counts are checked against the bytes left.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::animation::detail {

// The float members of a vector-like element as an object of keys "x", "y" (and "z", "w").
template <typename T, int N>
inline void FloatsObject(core::ISerializer& s, T& value)
{
    static constexpr const char* kKeys[] = {"x", "y", "z", "w"};
    float* floats[] = {&value.x, &value.y, nullptr, nullptr};
    if constexpr (N >= 3)
        floats[2] = &value.z;
    if constexpr (N == 4)
        floats[3] = &value.w;
    s.BeginObject();
    for (int i = 0; i < N; ++i)
    {
        s.Key(kKeys[i]);
        s.Scalar(floats[i], core::ScalarKind::F32);
    }
    s.EndObject();
}

// An array of structured elements, each read from its default. `minBytes` is the least an element
// takes in an encoding that can tell its remaining bytes: a count those bytes cannot hold fails
// the payload before anything is reserved.
template <typename T, typename Element>
void StructArrayKey(core::ISerializer& s, const char* key, core::Array<T>& array, uint64_t minBytes, const T& initial,
                    Element&& element)
{
    s.Key(key);
    uint32_t count = uint32_t(array.Size());
    s.BeginArray(count);
    if (s.Mode() != core::SerializeMode::Read)
    {
        for (T& value : array)
            element(s, value);
        s.EndArray();
        return;
    }
    array.Clear();
    const int64_t left = s.RemainingBytes();
    if (left >= 0 && uint64_t(count) * minBytes > uint64_t(left))
    {
        s.FailPayload(core::ErrorCode::InvalidArgument);
        s.EndArray();
        return;
    }
    array.Reserve(core::detail::ReserveForCount<T>(left, count));
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        T value = initial;
        element(s, value);
        if (!s.IsPayloadOk())
            break;
        array.PushBack(value);
    }
    s.EndArray();
}

// Element i of a parallel array, or `fallback` where the array is short.
template <typename T>
const T& At(const core::Array<T>& array, uint64_t i, const T& fallback) noexcept
{
    return i < array.Size() ? array[i] : fallback;
}

} // namespace foundation::animation::detail
