// Function<R(Args...)>: a move-only holder of any callable with a matching signature (lambdas with
// captures, function objects, function pointers), called later: callbacks, handlers, job bodies.
//
// A callable of at most 24 bytes (three pointers) lives inline and is moved by its relocate
// function; a larger one lives in one block from the IAllocator given at construction (the default
// allocator unless one is given), which the Function remembers and frees through. Moving never
// allocates. Calling an empty Function and a failed heap allocation are contract violations; after
// either, with a handler that continues, the call returns a value-initialised R (or nothing) and
// the construction leaves the Function empty.
//
// Not synchronised: concurrent calls are allowed only when the callable allows them; moving or
// destroying while another thread calls is the owner's error.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

template <typename Signature>
class Function;

template <typename R, typename... Args>
class alignas(16) Function<R(Args...)>
{
public:
    static constexpr uint64_t InlineSize = 24;

    Function() noexcept = default;

    // Takes part only for callables that are not this Function type and whose call with Args
    // converts to R.
    template <typename F, typename D = std::decay_t<F>,
              typename = std::enable_if_t<!std::is_same_v<D, Function> && std::is_invocable_r_v<R, D&, Args...>>>
    Function(F&& f, IAllocator& allocator = DefaultAllocator())
    {
        if constexpr (IsInline<D>())
        {
            ::new (static_cast<void*>(m_storage)) D(std::forward<F>(f));
            m_target = m_storage;
            m_relocate = &Relocate<D>;
        }
        else
        {
            void* memory = allocator.Allocate(sizeof(D), alignof(D));
            CORE_ASSERT_MSG(memory != nullptr, "Function allocation failed");
            if (!memory)
                return;
            ::new (memory) D(std::forward<F>(f));
            m_target = memory;
            m_allocator = &allocator;
        }
        m_invoke = &Invoke<D>;
        m_destroy = &Destroy<D>;
    }

    Function(Function&& other) noexcept { TakeOver(other); }
    Function& operator=(Function&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            TakeOver(other);
        }
        return *this;
    }
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;
    ~Function() { Reset(); }

    R operator()(Args... args) const
    {
        CORE_ASSERT_MSG(m_invoke != nullptr, "Called an empty Function");
        if (!m_invoke)
        {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R();
        }
        return m_invoke(m_target, std::forward<Args>(args)...);
    }

    bool IsEmpty() const noexcept { return m_target == nullptr; }
    explicit operator bool() const noexcept { return m_target != nullptr; }

    // Whether the callable lives in a heap block (false when inline or empty).
    bool IsOnHeap() const noexcept { return m_allocator != nullptr; }

private:
    using InvokeFn = R (*)(void*, Args&&...);
    using RelocateFn = void (*)(void*, void*);
    using DestroyFn = void (*)(void*);

    // Over-aligned callables and callables whose move may throw go to the heap, where moving the
    // Function never runs the callable's own move.
    template <typename D>
    static constexpr bool IsInline()
    {
        return sizeof(D) <= InlineSize && alignof(D) <= 16 && std::is_nothrow_move_constructible_v<D>;
    }

    template <typename D>
    static R Invoke(void* target, Args&&... args)
    {
        return static_cast<R>((*static_cast<D*>(target))(std::forward<Args>(args)...));
    }
    template <typename D>
    static void Relocate(void* destination, void* source)
    {
        D* from = static_cast<D*>(source);
        ::new (destination) D(std::move(*from));
        from->~D();
    }
    template <typename D>
    static void Destroy(void* target)
    {
        static_cast<D*>(target)->~D();
    }

    void Reset() noexcept
    {
        if (m_target)
        {
            m_destroy(m_target);
            if (m_allocator)
                m_allocator->Free(m_target);
        }
        m_target = nullptr;
        m_allocator = nullptr;
        m_invoke = nullptr;
        m_relocate = nullptr;
        m_destroy = nullptr;
    }

    void TakeOver(Function& other) noexcept
    {
        if (other.m_target)
        {
            m_invoke = other.m_invoke;
            m_destroy = other.m_destroy;
            if (other.m_relocate)
            {
                other.m_relocate(m_storage, other.m_target);
                m_target = m_storage;
                m_relocate = other.m_relocate;
            }
            else
            {
                m_target = other.m_target;
                m_allocator = other.m_allocator;
            }
        }
        other.m_target = nullptr;
        other.m_allocator = nullptr;
        other.m_invoke = nullptr;
        other.m_relocate = nullptr;
        other.m_destroy = nullptr;
    }

    alignas(16) unsigned char m_storage[InlineSize];
    void* m_target = nullptr;
    IAllocator* m_allocator = nullptr;
    InvokeFn m_invoke = nullptr;
    RelocateFn m_relocate = nullptr;
    DestroyFn m_destroy = nullptr;
};

} // namespace foundation::core
