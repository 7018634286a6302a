// Element access behind every ContainerInfo: arrays of values, polymorphic arrays of object
// references, arrays of unique pointers, bounded arrays (a fixed element array and a count member
// of the owning object) and the float elements of matrices. The installers (TypeBuilder.h) build
// one static ContainerInfo per container type from these.
//
// getAt and setAt expect an index below size; every function checks its indexes (an Array's
// getAt through the Array's own contract check). None of them touches the reflection generation: code that inserts, removes or moves
// elements through a ContainerInfo increments it afterwards. Not synchronised.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Reflection/Invocation.h"

#include <cstdint>
#include <utility>

namespace foundation::core::detail {

// Moves element `from` to `to` by adjacent swaps; the elements between shift toward `from`.
template <typename Elements>
void BubbleMove(Elements& elements, uint64_t from, uint64_t to)
{
    using std::swap;
    for (uint64_t k = from; k < to; ++k)
        swap(elements[k], elements[k + 1]);
    for (uint64_t k = from; k > to; --k)
        swap(elements[k], elements[k - 1]);
}

template <typename A>
A& ContainerOf(Instance container)
{
    return *static_cast<A*>(container.Pointer());
}

// Removal and moves are shared by every Array family.
template <typename A>
struct ArrayShape
{
    static uint64_t Size(Instance c) { return ContainerOf<A>(c).Size(); }
    static Status RemoveAt(Instance c, uint64_t index)
    {
        A& array = ContainerOf<A>(c);
        if (index >= array.Size())
            return ErrorCode::InvalidArgument;
        array.RemoveAt(index);
        return ErrorCode::Ok;
    }
    static Status Move(Instance c, uint64_t from, uint64_t to)
    {
        A& array = ContainerOf<A>(c);
        if (from >= array.Size() || to >= array.Size())
            return ErrorCode::InvalidArgument;
        BubbleMove(array, from, to);
        return ErrorCode::Ok;
    }
    static Status NotSupported(Instance, uint64_t, Variant const&) { return ErrorCode::NotSupported; }
};

template <typename T>
struct ArrayOps : ArrayShape<Array<T>>
{
    static Variant GetAt(Instance c, uint64_t index) { return CopyToVariant(ContainerOf<Array<T>>(c)[index]); }
    static Status SetAt(Instance c, uint64_t index, Variant const& value)
    {
        Array<T>& array = ContainerOf<Array<T>>(c);
        if (index >= array.Size() || !ValueMatches<T>(value))
            return ErrorCode::InvalidArgument;
        AssignFromVariant(array[index], value);
        return ErrorCode::Ok;
    }
    static Instance EmplaceDefault(Instance c, uint64_t index)
    {
        Array<T>& array = ContainerOf<Array<T>>(c);
        if (index > array.Size())
            return Instance();
        return Instance(&array.Insert(index, T{}), &TypeOf<T>());
    }
    static Instance ElementAt(Instance c, uint64_t index)
    {
        Array<T>& array = ContainerOf<Array<T>>(c);
        return index < array.Size() ? Instance(&array[index], &TypeOf<T>()) : Instance();
    }
};

template <typename B>
struct PolymorphicArrayOps : ArrayShape<Array<RefPtr<B>>>
{
    using A = Array<RefPtr<B>>;
    // Installed once by RegisterPolymorphicArrayType.
    static inline RefPtr<B> (*s_create)(TypeInfo const& type) = nullptr;
    static inline bool (*s_canCreate)(TypeInfo const& type) = nullptr;

    static Variant GetAt(Instance c, uint64_t index)
    {
        RefPtr<B> const& element = ContainerOf<A>(c)[index];
        return element ? Variant::From(element) : Variant();
    }
    static Instance InsertNew(Instance c, uint64_t index, TypeInfo const& type)
    {
        A& array = ContainerOf<A>(c);
        if (!s_create || index > array.Size())
            return Instance();
        RefPtr<B> object = s_create(type);
        if (!object)
            return Instance();
        B* raw = object.Get();
        array.Insert(index, std::move(object));
        return Instance(raw, raw->GetType());
    }
    static bool CanCreate(TypeInfo const& type) { return s_canCreate && s_canCreate(type); }
    static Instance ElementAt(Instance c, uint64_t index)
    {
        A& array = ContainerOf<A>(c);
        if (index >= array.Size() || !array[index])
            return Instance();
        B* raw = array[index].Get();
        return Instance(raw, raw->GetType());
    }
};

template <typename T>
struct UniquePtrArrayOps : ArrayShape<Array<UniquePtr<T>>>
{
    using A = Array<UniquePtr<T>>;
    static Variant GetAt(Instance, uint64_t) { return Variant(); }
    static Instance EmplaceDefault(Instance, uint64_t) { return Instance(); }
    static Instance ElementAt(Instance c, uint64_t index)
    {
        A& array = ContainerOf<A>(c);
        if (index >= array.Size() || !array[index])
            return Instance();
        return Instance(array[index].Get(), &TypeOf<T>());
    }
};

// The owner's element array of capacity N and its count member; a stored count outside 0..N reads
// clamped.
template <typename Owner, typename E, uint64_t N, E (Owner::*Elements)[N], typename Count, Count Owner::*CountMember>
struct BoundedArrayOps
{
    static E* Items(Instance c) { return ContainerOf<Owner>(c).*Elements; }
    static Count& StoredCount(Instance c) { return ContainerOf<Owner>(c).*CountMember; }
    static uint64_t Size(Instance c)
    {
        Count count = StoredCount(c);
        if (count <= 0)
            return 0;
        return static_cast<uint64_t>(count) > N ? N : static_cast<uint64_t>(count);
    }
    // An index at or above the clamped count reads empty and writes nothing: it may lie past the
    // owner's element array.
    static Variant GetAt(Instance c, uint64_t index)
    {
        return index < Size(c) ? CopyToVariant(Items(c)[index]) : Variant();
    }
    static Status SetAt(Instance c, uint64_t index, Variant const& value)
    {
        if (index >= Size(c) || !ValueMatches<E>(value))
            return ErrorCode::InvalidArgument;
        AssignFromVariant(Items(c)[index], value);
        return ErrorCode::Ok;
    }
    static Instance EmplaceDefault(Instance c, uint64_t index)
    {
        uint64_t size = Size(c);
        if (index > size || size >= N)
            return Instance();
        E* items = Items(c);
        for (uint64_t k = size; k > index; --k)
            items[k] = std::move(items[k - 1]);
        items[index] = E{};
        StoredCount(c) = static_cast<Count>(size + 1);
        return Instance(&items[index], &TypeOf<E>());
    }
    static Status RemoveAt(Instance c, uint64_t index)
    {
        uint64_t size = Size(c);
        if (index >= size)
            return ErrorCode::InvalidArgument;
        E* items = Items(c);
        for (uint64_t k = index; k + 1 < size; ++k)
            items[k] = std::move(items[k + 1]);
        StoredCount(c) = static_cast<Count>(size - 1);
        return ErrorCode::Ok;
    }
    static Status Move(Instance c, uint64_t from, uint64_t to)
    {
        uint64_t size = Size(c);
        if (from >= size || to >= size)
            return ErrorCode::InvalidArgument;
        E* items = Items(c);
        BubbleMove(items, from, to);
        return ErrorCode::Ok;
    }
};

// A matrix M of N x N floats, row-major.
template <typename M, uint64_t N>
struct MatrixElementOps
{
    static_assert(sizeof(M) == N * N * sizeof(float), "a matrix is N x N floats");
    static float* Elements(Instance c) { return static_cast<float*>(c.Pointer()); }
    static uint64_t Size(Instance) { return N * N; }
    // An index at or above N x N reads empty and writes nothing: it lies past the matrix.
    static Variant GetAt(Instance c, uint64_t index)
    {
        return index < N * N ? Variant::From(Elements(c)[index]) : Variant();
    }
    static Status SetAt(Instance c, uint64_t index, Variant const& value)
    {
        if (index >= N * N || !value.Is<float>())
            return ErrorCode::InvalidArgument;
        Elements(c)[index] = *static_cast<float const*>(value.Data());
        return ErrorCode::Ok;
    }
};

} // namespace foundation::core::detail
