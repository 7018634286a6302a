// Error values: ErrorCode, Status and Result. The engine reports failure through these, never
// through exceptions. Reading the wrong alternative of a Result is a contract violation.
#pragma once

#include "Foundation/Core/Base/Assert.h"

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace foundation::core {

// The numeric values are stable: serialized data and scripts see them.
enum class ErrorCode : uint32_t
{
    Ok = 0,
    Unknown = 1,
    InvalidArgument = 2,
    OutOfRange = 3,
    OutOfMemory = 4,
    NotFound = 5,
    NotSupported = 6,
    AlreadyExists = 7,
    Internal = 8,
};

// The enumerator's name ("InvalidArgument"); "Unknown" for values outside the enumeration.
const char* ErrorCodeName(ErrorCode code) noexcept;

// One error code; default and Ok mean success.
class Status
{
public:
    // Success needs no argument: the member initialiser sets Ok.
    constexpr Status() noexcept = default;
    // Implicit on purpose of use: a function returning Status can simply return
    // ErrorCode::NotFound.
    constexpr Status(ErrorCode code) noexcept : m_code(code) {}

    constexpr bool IsOk() const noexcept { return m_code == ErrorCode::Ok; }
    constexpr ErrorCode Code() const noexcept { return m_code; }
    // True means success, so an if on a Status enters its branch when nothing failed, the reverse
    // of testing a raw error number.
    constexpr explicit operator bool() const noexcept { return IsOk(); }
    constexpr bool operator==(const Status&) const noexcept = default;
    constexpr bool operator==(ErrorCode code) const noexcept { return m_code == code; }

private:
    ErrorCode m_code = ErrorCode::Ok;
};

// Tags a value as the error alternative, for Results whose value type could take it too.
template <typename E>
struct ErrorValue
{
    E error;
};
// The decay gives the tag its own copy of the error: an lvalue of type const ErrorCode yields
// ErrorValue<ErrorCode>, not a reference to the caller's variable.
template <typename E>
ErrorValue<std::decay_t<E>> MakeError(E&& error)
{
    return {std::forward<E>(error)};
}

// Either a value or an error; exactly one is alive, and only that one is ever destroyed.
template <typename T, typename E = ErrorCode>
class Result
{
public:
    // Placement new starts the lifetime of the T inside the raw bytes; the flag set beside it
    // tells Destroy and the accessors which type is there.
    Result(const T& value) : m_hasValue(true) { ::new (&m_storage) T(value); }
    Result(T&& value) : m_hasValue(true) { ::new (&m_storage) T(std::move(value)); }
    // Removed when T and E are the same type, since it would then clash with the value
    // constructor; such a Result gets its error through MakeError. The defaulted U makes the
    // condition depend on a template parameter, so a match drops this constructor instead of
    // breaking the class. The code is not inspected: passing ErrorCode::Ok still makes an error
    // Result.
    template <typename U = E, typename = std::enable_if_t<!std::is_same_v<std::decay_t<U>, std::decay_t<T>>>>
    Result(const E& error) : m_hasValue(false)
    {
        ::new (&m_storage) E(error);
    }
    template <typename U = E, typename = std::enable_if_t<!std::is_same_v<std::decay_t<U>, std::decay_t<T>>>>
    Result(E&& error) : m_hasValue(false)
    {
        ::new (&m_storage) E(std::move(error));
    }
    // Takes what MakeError returns, whatever T is. U may differ from E as long as an E can be
    // constructed from it.
    template <typename U>
    Result(ErrorValue<U>&& error) : m_hasValue(false)
    {
        ::new (&m_storage) E(std::move(error.error));
    }

    Result(const Result& other) : m_hasValue(other.m_hasValue)
    {
        if (m_hasValue)
            ::new (&m_storage) T(other.ValueRef());
        else
            ::new (&m_storage) E(other.ErrorRef());
    }
    // The source keeps its flag and a moved-from alternative, which its own destructor still
    // destroys.
    Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>)
        : m_hasValue(other.m_hasValue)
    {
        if (m_hasValue)
            ::new (&m_storage) T(std::move(other.ValueRef()));
        else
            ::new (&m_storage) E(std::move(other.ErrorRef()));
    }
    Result& operator=(const Result& other)
    {
        // On self-assignment, Destroy would end the very object that is about to be copied.
        if (this != &other)
        {
            // Must run before the flag changes, because Destroy picks the destructor by the old
            // flag. The old and new alternatives may differ, so the object is rebuilt rather than
            // assigned.
            Destroy();
            m_hasValue = other.m_hasValue;
            if (m_hasValue)
                ::new (&m_storage) T(other.ValueRef());
            else
                ::new (&m_storage) E(other.ErrorRef());
        }
        return *this;
    }
    Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                               std::is_nothrow_move_constructible_v<E>)
    {
        if (this != &other)
        {
            Destroy();
            m_hasValue = other.m_hasValue;
            if (m_hasValue)
                ::new (&m_storage) T(std::move(other.ValueRef()));
            else
                ::new (&m_storage) E(std::move(other.ErrorRef()));
        }
        return *this;
    }
    ~Result() { Destroy(); }

    bool HasValue() const noexcept { return m_hasValue; }
    // Tells whether a value is present, not what it is: a Result<bool> holding false converts to
    // true.
    explicit operator bool() const noexcept { return m_hasValue; }

    T& Value() &
    {
        CORE_ASSERT_MSG(m_hasValue, "Result::Value() called on an error Result");
        return ValueRef();
    }
    const T& Value() const&
    {
        CORE_ASSERT_MSG(m_hasValue, "Result::Value() called on an error Result");
        return ValueRef();
    }
    // Chosen for rvalues, as in std::move(result).Value(). It returns a reference into this
    // Result, so the value must be taken before the Result dies; HasValue stays true afterwards.
    T&& Value() &&
    {
        CORE_ASSERT_MSG(m_hasValue, "Result::Value() called on an error Result");
        return std::move(ValueRef());
    }
    const E& Error() const
    {
        CORE_ASSERT_MSG(!m_hasValue, "Result::Error() called on a value Result");
        return ErrorRef();
    }

private:
    // The bytes are declared as unsigned char, so std::launder is needed to reach the T that
    // placement new built there.
    T& ValueRef() { return *std::launder(reinterpret_cast<T*>(&m_storage)); }
    const T& ValueRef() const { return *std::launder(reinterpret_cast<const T*>(&m_storage)); }
    E& ErrorRef() { return *std::launder(reinterpret_cast<E*>(&m_storage)); }
    const E& ErrorRef() const { return *std::launder(reinterpret_cast<const E*>(&m_storage)); }
    // Leaves the flag as it was, so a caller must build a new alternative at once or be ending the
    // Result's life.
    void Destroy()
    {
        if (m_hasValue)
            ValueRef().~T();
        else
            ErrorRef().~E();
    }

    bool m_hasValue;
    // Sized and aligned for the larger of the two: a 24-byte T aligned to 8 with a 4-byte
    // ErrorCode gives 24 bytes aligned to 8.
    alignas(alignof(T) > alignof(E) ? alignof(T) : alignof(E)) unsigned char
        m_storage[sizeof(T) > sizeof(E) ? sizeof(T) : sizeof(E)];
};

} // namespace foundation::core
