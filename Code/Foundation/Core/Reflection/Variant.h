// Variant and Instance: the one tagged value through which reflection, scripts, the event bus and
// the attribute and constant tables pass values of any reflected type, and the untyped object
// address that property, method and container functions operate on.
//
// A Variant owns a copy of its value (inline up to 24 bytes with alignment up to 16, else one heap
// block of exactly the value's size and alignment from DefaultAllocator()), or one reference to an
// Object, or borrows a value inside another object while keeping that object's root alive, or
// describes a value found only when used (a resolving Variant, 24 bytes of plain context and a
// resolver function). A borrow is valid only while the reflection generation is unchanged.
// Instance owns nothing.
//
// Neither type is synchronised: one thread at a time per object. Copies of object Variants adjust
// the object's atomic reference count, so copies may travel between threads.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RefCounted.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

struct TypeInfo;
class Object;
class Variant;

template <typename T>
TypeInfo const& TypeOf() noexcept;

// Per held type: copy, move and destroy a value in place, its record, its size and alignment.
struct VariantVTable
{
    void (*Copy)(void* destination, void const* source);
    // The source stays a valid T that the caller destroys.
    void (*Move)(void* destination, void* source);
    void (*Destroy)(void* value);
    TypeInfo const* (*Type)();
    uint32_t size;
    uint32_t alignment;
};

namespace detail {

// The destroy function of every trivially destructible type; Variant skips calling it.
inline void DestroyNothing(void*) noexcept {}

template <typename T>
struct VariantOps
{
    static void Copy(void* destination, void const* source) { ::new (destination) T(*static_cast<T const*>(source)); }
    static void Move(void* destination, void* source) { ::new (destination) T(std::move(*static_cast<T*>(source))); }
    static void DestroyValue(void* value) { static_cast<T*>(value)->~T(); }
    static constexpr void (*Destroy)(void*) =
        std::is_trivially_destructible_v<T> ? &DestroyNothing : &VariantOps::DestroyValue;
};

template <typename T>
TypeInfo const* VariantTypeInfo() noexcept
{
    return &TypeOf<T>();
}

template <typename T>
struct IsRefPtr : std::false_type
{
};
template <typename X>
struct IsRefPtr<RefPtr<X>> : std::true_type
{
    using Target = X;
};

// Whether `held`, a table's record, has the type id of `wanted`; the slow half of Variant::Is.
bool SameTypeId(TypeInfo const* held, TypeInfo const& wanted) noexcept;

} // namespace detail

// One static table per held type. Objects share the table of RefPtr<Object>.
template <typename T>
inline constexpr VariantVTable kVariantVTable = {&detail::VariantOps<T>::Copy, &detail::VariantOps<T>::Move,
                                                 detail::VariantOps<T>::Destroy, &detail::VariantTypeInfo<T>,
                                                 static_cast<uint32_t>(sizeof(T)),
                                                 static_cast<uint32_t>(alignof(T))};

class Variant
{
public:
    // Returns the address a resolving Variant denotes now, or null; reads its context from the
    // Variant's storage (ResolveContext()).
    using Resolver = void* (*)(Variant const& self);

    static constexpr uint64_t kInlineSize = 24;
    static constexpr uint64_t kInlineAlignment = 16;

    Variant() noexcept : m_storage{} {}
    Variant(Variant const& other) : m_storage{} { CopyFrom(other); }
    Variant(Variant&& other) noexcept : m_storage{} { MoveFrom(other); }
    // `other` may live inside the value this Variant holds (an element of a held Array of
    // Variants, a field of a held struct), so it is taken over before the current value dies.
    Variant& operator=(Variant const& other)
    {
        if (this != &other)
        {
            Variant copy(other);
            Reset();
            MoveFrom(copy);
        }
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept
    {
        if (this != &other)
        {
            Variant taken(std::move(other));
            Reset();
            MoveFrom(taken);
        }
        return *this;
    }
    ~Variant()
    {
        if (m_ops)
            DestroyValue();
    }

    // A plain value holding a copy of `value`; a RefPtr to an Object class gives an object Variant
    // typed by the object's dynamic record (the class's StaticType() when null).
    template <typename T>
    static Variant From(T&& value);
    // An object Variant: type is the object's GetType(), Object's record for null.
    static Variant FromObject(RefPtr<Object> const& object);
    // A borrow of `address` (a value of record `type`) kept alive by `root`'s object: an object
    // Variant, another borrow (whose root is kept), or a resolving Variant (no root is kept). Null
    // address or type, or an empty root, give an empty Variant. Other roots are not supported.
    static Variant Borrow(void* address, TypeInfo const* type, Variant const& root);
    // A resolving Variant of record `type`: `contextSize` (at most 24) bytes of trivially copyable
    // context are copied into the storage, where `resolver` finds them.
    static Variant Resolving(TypeInfo const* type, Resolver resolver, void const* context, uint64_t contextSize);

    // Applies the storage rule for a value about to be constructed in place after the caller set
    // the table: the inline storage, or a new heap block (null when the allocation fails).
    void* AllocateStorage(uint64_t size, uint64_t alignment)
    {
        if (size <= kInlineSize && alignment <= kInlineAlignment)
        {
            m_onHeap = false;
            return m_storage;
        }
        return AllocateHeapBlock(size, alignment);
    }

    // The value's address: the heap block when on the heap, else the inline storage (also for an
    // empty Variant).
    void* Data() noexcept { return m_onHeap ? HeapBlock() : static_cast<void*>(m_storage); }
    void const* Data() const noexcept { return m_onHeap ? HeapBlock() : static_cast<void const*>(m_storage); }
    void* ValuePointer() noexcept { return Data(); }
    void const* ValuePointer() const noexcept { return Data(); }

    // The explicit record when set, else the table's, else null.
    TypeInfo const* Type() const noexcept { return m_type ? m_type : (m_ops ? m_ops->Type() : nullptr); }
    VariantVTable const* Ops() const noexcept { return m_ops; }
    bool OnHeap() const noexcept { return m_onHeap; }

    // The table is T's, or the table's record has T's type id. The explicit record is not consulted.
    template <typename T>
    bool Is() const noexcept
    {
        if (m_ops == &kVariantVTable<T>)
            return true;
        if (!m_ops)
            return false;
        return detail::SameTypeId(m_ops->Type(), TypeOf<T>());
    }

    explicit operator bool() const noexcept { return m_ops != nullptr || m_resolver != nullptr; }
    bool IsEmpty() const noexcept { return m_ops == nullptr && m_resolver == nullptr; }

    bool IsObject() const noexcept { return m_type && !m_borrowAddress && !m_resolver; }
    // The held object when IsObject(), else null.
    Object* AsObject() const noexcept { return IsObject() ? HeldObject() : nullptr; }

    bool IsBorrow() const noexcept { return m_borrowAddress != nullptr; }
    void* BorrowAddress() const noexcept { return m_borrowAddress; }
    // A borrow made in the current reflection generation.
    bool BorrowValid() const noexcept;
    // The root object a typed borrow keeps alive, else null.
    Object* BorrowRoot() const noexcept { return (IsBorrow() && m_type) ? HeldObject() : nullptr; }

    bool IsResolving() const noexcept { return m_resolver != nullptr; }
    Variant const& ResolveContext() const noexcept { return *this; }
    void* Resolve() const { return m_resolver ? m_resolver(*this) : nullptr; }

    // The value as a signed integer of the record's size (1, 2, 4 or 8 bytes, sign-extended); 0 for
    // other sizes and without a record.
    int64_t AsEnumInt() const noexcept;

    // Destroys the value (freeing a heap block) and clears every field.
    void Reset() noexcept
    {
        if (m_ops)
            DestroyValue();
        ClearFields();
    }

private:
    void* HeapBlock() const noexcept
    {
        void* block;
        std::memcpy(&block, m_storage, sizeof(block));
        return block;
    }
    Object* HeldObject() const noexcept;
    void* AllocateHeapBlock(uint64_t size, uint64_t alignment);
    // Runs the table's destructor (skipped for trivially destructible values) and frees a heap block.
    void DestroyValue() noexcept
    {
        if (m_ops->Destroy != &detail::DestroyNothing)
            m_ops->Destroy(Data());
        if (m_onHeap)
            DefaultAllocator().Free(HeapBlock());
    }
    void CopyFrom(Variant const& other);
    // Inline: every Variant returned by value or stored into an argument list passes through here.
    void MoveFrom(Variant& other) noexcept
    {
        TakeDescription(other);
        if (m_ops)
        {
            if (other.m_onHeap)
            {
                // The block changes hands; the value itself is not touched.
                m_onHeap = true;
                std::memcpy(m_storage, other.m_storage, sizeof(void*));
            }
            else
            {
                // Inline at the source means inline here too: same size and alignment.
                m_ops->Move(m_storage, other.m_storage);
                if (m_ops->Destroy != &detail::DestroyNothing)
                    m_ops->Destroy(other.m_storage);
            }
        }
        else if (m_resolver)
        {
            std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
        }
        other.ClearFields();
    }
    // The fields that describe the value (type, operations, borrow and resolver), not the storage.
    void TakeDescription(Variant const& other) noexcept
    {
        m_type = other.m_type;
        m_ops = other.m_ops;
        m_borrowAddress = other.m_borrowAddress;
        m_borrowGeneration = other.m_borrowGeneration;
        m_resolver = other.m_resolver;
    }
    // From's value half, a function of its own: with a single named result and no other return,
    // the compiler builds that result in the caller's slot.
    template <typename U, typename T>
    static Variant FromValue(T&& value);
    void ClearFields() noexcept
    {
        std::memset(m_storage, 0, sizeof(m_storage));
        m_onHeap = false;
        m_type = nullptr;
        m_ops = nullptr;
        m_borrowAddress = nullptr;
        m_borrowGeneration = 0;
        m_resolver = nullptr;
    }
    static Variant FromObjectPointer(Object* object, TypeInfo const* nullType);

    // Leaves the storage for a value about to be constructed into it (From).
    struct UninitializedStorage
    {
    };
    explicit Variant(UninitializedStorage) noexcept {}

    alignas(kInlineAlignment) unsigned char m_storage[kInlineSize];
    bool m_onHeap = false;
    TypeInfo const* m_type = nullptr;
    VariantVTable const* m_ops = nullptr;
    void* m_borrowAddress = nullptr;
    uint64_t m_borrowGeneration = 0;
    Resolver m_resolver = nullptr;
};

// The untyped address of an object together with its record. Owns nothing.
class Instance
{
public:
    constexpr Instance() noexcept = default;
    constexpr Instance(void* pointer, TypeInfo const* type) noexcept : m_pointer(pointer), m_type(type) {}

    template <typename T>
    static Instance From(T* pointer) noexcept
    {
        return Instance(const_cast<std::remove_cv_t<T>*>(pointer), &TypeOf<std::remove_cv_t<T>>());
    }

    bool IsEmpty() const noexcept { return m_pointer == nullptr; }
    void* Pointer() const noexcept { return m_pointer; }
    TypeInfo const* Type() const noexcept { return m_type; }

private:
    void* m_pointer = nullptr;
    TypeInfo const* m_type = nullptr;
};

// The Instance a Variant denotes: the resolved address, a valid borrow's address, the held object,
// or the held value's address (with the matching record); empty for a stale borrow or a resolver
// that returns null.
Instance ToInstance(Variant& value);

// The address ToInstance(value) gives, without looking up the record.
inline void* ToAddress(Variant& value)
{
    if (value.IsResolving())
        return value.Resolve();
    if (value.IsBorrow())
        return value.BorrowValid() ? value.BorrowAddress() : nullptr;
    if (value.IsObject())
        return value.AsObject();
    return value.ValuePointer();
}

template <typename T>
Variant Variant::From(T&& value)
{
    using U = std::remove_cvref_t<T>;
    static_assert(!std::is_same_v<U, Variant>, "a Variant is copied, not wrapped");
    if constexpr (detail::IsRefPtr<U>::value)
    {
        using X = typename detail::IsRefPtr<U>::Target;
        return FromObjectPointer(value.Get(), &X::StaticType());
    }
    else
        return FromValue<U>(std::forward<T>(value));
}

template <typename U, typename T>
Variant Variant::FromValue(T&& value)
{
    // A failed heap block leaves the result empty.
    Variant result{UninitializedStorage{}};
    void* storage = result.AllocateStorage(sizeof(U), alignof(U));
    CORE_ASSERT_MSG(storage != nullptr, "Variant allocation failed");
    if (storage)
    {
        ::new (storage) U(std::forward<T>(value));
        result.m_ops = &kVariantVTable<U>;
    }
    return result;
}

} // namespace foundation::core

// The record templates that Variant's inline functions instantiate.
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
