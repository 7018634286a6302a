// Allocators: every container, string, callable and shared object takes its memory from an
// IAllocator it is given. DefaultAllocator() is the process-wide allocator over the C heap;
// TaggedAllocator accounts every block it hands out to one memory tag (see MemoryTag.h).
//
// Any thread may allocate and free through any allocator. A block must be freed through the
// allocator that handed it out (or a TaggedAllocator of the same tag over the same inner one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

constexpr bool IsPowerOfTwo(uint64_t value) noexcept { return value != 0 && (value & (value - 1)) == 0; }

class IAllocator
{
public:
    virtual ~IAllocator() = default;

    // A block of at least `size` bytes aligned to `alignment` (a power of two), or null.
    virtual void* Allocate(uint64_t size, uint64_t alignment) = 0;
    // Returns a block of this allocator; null is allowed.
    virtual void Free(void* ptr) = 0;

    // Allocates and constructs a T; null (and nothing constructed) when the allocation fails.
    template <typename T, typename... Args>
    T* New(Args&&... args)
    {
        void* memory = Allocate(sizeof(T), alignof(T));
        if (!memory)
            return nullptr;
        return ::new (memory) T(std::forward<Args>(args)...);
    }

    // Destroys and frees an object made by New of this allocator; null does nothing. `object` may
    // point at a polymorphic base that is not the first base of the object New made: the block is
    // found from the most-derived object, not from the base's address.
    template <typename T>
    void Delete(T* object)
    {
        if (!object)
            return;
        const volatile void* block;
        if constexpr (std::is_polymorphic_v<T>)
            block = dynamic_cast<const volatile void*>(object);
        else
            block = static_cast<const volatile void*>(object);
        object->~T();
        Free(const_cast<void*>(block));
    }
};

// The C heap. Needs no dynamic initialisation, so static initialisers and exit handlers may use it.
class SystemAllocator final : public IAllocator
{
public:
    constexpr SystemAllocator() noexcept = default;
    void* Allocate(uint64_t size, uint64_t alignment) override;
    void Free(void* ptr) override;
};

namespace detail {
// Never destroyed: a thread still running at exit (a detached one) and exit handlers that run
// after static destructors still allocate through it, and a destroyed one would be a bare
// IAllocator to them, its functions pure virtual.
union ImmortalSystemAllocator
{
    SystemAllocator allocator;
    constexpr ImmortalSystemAllocator() noexcept : allocator() {}
    ~ImmortalSystemAllocator() {}
};
extern constinit ImmortalSystemAllocator g_systemAllocator;
} // namespace detail

// Inline: every container and string made without an allocator asks for it, so a call here is
// paid once per element of a record array being read.
inline IAllocator& DefaultAllocator() noexcept { return detail::g_systemAllocator.allocator; }

template <typename T, typename... Args>
T* Construct(void* memory, Args&&... args)
{
    return ::new (memory) T(std::forward<Args>(args)...);
}

template <typename T>
void Destruct(T* object)
{
    object->~T();
}

} // namespace foundation::core
