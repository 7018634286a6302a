/*
 * Implements heap storage, copying, object Variants, borrows and resolving Variants, and turns a
 * Variant into an Instance. The operations table says what the storage holds, while the explicit
 * type, borrow address and resolver say how to read it. A borrow starts as an object Variant whose
 * type and address are then replaced, so its storage keeps the root referenced while it denotes a
 * value elsewhere.
 */
#include "Foundation/Core/Reflection/Variant.h"

#include "Foundation/Core/Base/Assert.h"

namespace foundation::core {

void* Variant::AllocateHeapBlock(uint64_t size, uint64_t alignment)
{
    void* block = DefaultAllocator().Allocate(size, alignment);
    if (!block)
        return nullptr;
    m_onHeap = true;
    // On the heap path the first bytes of the inline storage hold the block's address, which
    // HeapBlock() reads back. A 32-byte value takes this path, as does a 16-byte one aligned to
    // 32.
    std::memcpy(m_storage, &block, sizeof(block));
    return block;
}

void Variant::CopyFrom(Variant const& other)
{
    // Overwrites the fields without destroying anything, so this Variant must hold no value yet.
    // Whether the copy is on the heap is not taken over; AllocateStorage decides it.
    TakeDescription(other);
    if (m_ops)
    {
        void* destination = AllocateStorage(m_ops->size, m_ops->alignment);
        CORE_ASSERT_MSG(destination != nullptr, "Variant allocation failed");
        if (!destination)
        {
            // The table is already set, so without this the destructor would destroy a value that
            // was never constructed.
            ClearFields();
            return;
        }
        m_ops->Copy(destination, other.Data());
    }
    else if (m_resolver)
    {
        std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
    }
}

Object* Variant::HeldObject() const noexcept
{
    if (m_ops != &kVariantVTable<RefPtr<Object>>)
        return nullptr;
    return static_cast<RefPtr<Object> const*>(Data())->Get();
}

Variant Variant::FromObjectPointer(Object* object, TypeInfo const* nullType)
{
    Variant result;
    ::new (result.m_storage) RefPtr<Object>(object);
    result.m_ops = &kVariantVTable<RefPtr<Object>>;
    // An explicit type is what makes IsObject() true; plain values made by From leave it null.
    result.m_type = object ? object->GetType() : nullType;
    return result;
}

Variant Variant::FromObject(RefPtr<Object> const& object)
{
    return FromObjectPointer(object.Get(), &Object::StaticType());
}

Variant Variant::Borrow(void* address, TypeInfo const* type, Variant const& root)
{
    if (!address || !type)
        return Variant();
    Variant result;
    // Tested first because a borrow's storage already holds the root reference, and copying it
    // shares that root.
    if (root.IsBorrow())
        result = root;
    else if (root.IsEmpty() || !root.m_type)
        return Variant();
    else if (root.IsResolving())
        result = FromObjectPointer(nullptr, &Object::StaticType());
    else
        result = FromObjectPointer(root.HeldObject(), &Object::StaticType());
    result.m_type = type;
    result.m_borrowAddress = address;
    // Replaces the generation copied from a borrowed root, since the new address is taken now.
    result.m_borrowGeneration = ReflectionMutationGenerationRef();
    return result;
}

Variant Variant::Resolving(TypeInfo const* type, Resolver resolver, void const* context, uint64_t contextSize)
{
    Variant result;
    CORE_ASSERT_MSG(contextSize <= kInlineSize, "resolver context is at most 24 bytes");
    if (contextSize > kInlineSize)
        contextSize = kInlineSize;
    if (context && contextSize)
        std::memcpy(result.m_storage, context, contextSize);
    result.m_type = type;
    result.m_resolver = resolver;
    return result;
}

bool Variant::BorrowValid() const noexcept
{
    return IsBorrow() && m_borrowGeneration == ReflectionMutationGenerationRef();
}

int64_t Variant::AsEnumInt() const noexcept
{
    TypeInfo const* type = Type();
    if (!type)
        return 0;
    void const* value = Data();
    switch (type->size)
    {
    // The signed read extends the sign, so a one-byte 0xFF gives -1, not 255.
    case 1: return *static_cast<int8_t const*>(value);
    case 2: return *static_cast<int16_t const*>(value);
    case 4: return *static_cast<int32_t const*>(value);
    case 8: return *static_cast<int64_t const*>(value);
    default: return 0;
    }
}

Instance ToInstance(Variant& value)
{
    void* address = ToAddress(value);
    // A resolver that finds nothing and a stale borrow give no record either.
    if (!address && (value.IsResolving() || value.IsBorrow()))
        return Instance();
    // A null object Variant also gets here, giving a null address that still carries its record.
    return Instance(address, value.Type());
}

} // namespace foundation::core
