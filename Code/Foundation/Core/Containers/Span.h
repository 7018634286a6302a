// Span: a non-owning view of contiguous elements (pointer and count). A Span<const T> is the usual
// read-only parameter type. It owns nothing; the viewed storage must outlive it. Not synchronised.
#pragma once

#include "Foundation/Core/Base/Assert.h"

#include <cstdint>
#include <type_traits>

namespace foundation::core {

template <typename T>
class Array;

namespace detail {

// Where an element access lands after a failed index check that the assertion handler let
// continue: per-thread raw storage that belongs to no container, so the caller's access stays
// out of every other object's memory.
template <typename T>
T& ContractScratch() noexcept
{
    alignas(T) static thread_local unsigned char scratch[sizeof(T)];
    return *reinterpret_cast<T*>(scratch);
}

} // namespace detail

template <typename T>
class Span
{
public:
    constexpr Span() noexcept = default;
    constexpr Span(T* data, uint64_t size) noexcept : m_data(data), m_size(size) {}
    // All live elements of an array; Span<const T> also views a const Array<T>.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
    Span(Array<U>& array) noexcept : m_data(array.Data()), m_size(array.Size())
    {
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<const U (*)[], T (*)[]>>>
    Span(const Array<U>& array) noexcept : m_data(array.Data()), m_size(array.Size())
    {
    }
    // A view of T converts to a view of const T.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
    constexpr Span(Span<U> other) noexcept : m_data(other.Data()), m_size(other.Size())
    {
    }

    T& operator[](uint64_t index) const
    {
        CORE_ASSERT(index < m_size);
        if (index >= m_size)
            return detail::ContractScratch<T>();
        return m_data[index];
    }

    T* Data() const noexcept { return m_data; }
    uint64_t Size() const noexcept { return m_size; }
    bool IsEmpty() const noexcept { return m_size == 0; }
    T* begin() const noexcept { return m_data; }
    T* end() const noexcept { return m_data + m_size; }

private:
    T* m_data = nullptr;
    uint64_t m_size = 0;
};

} // namespace foundation::core
