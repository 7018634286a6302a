/*
 * Grows the byte buffer, moves a result from the stack to a heap String once it outgrows the stack
 * array, and turns integers into digits. The digit writers fill the caller's array backwards from
 * its end, so the returned pointer gives both start and length.
 */
#include "Foundation/Core/Text/Format.h"

namespace foundation::core {

void FormatBuffer::EnsureCapacity(uint64_t count) { m_allocator->Free(EnsureCapacity(count, KeepOldBlock{})); }

char8_t* FormatBuffer::EnsureCapacity(uint64_t count, KeepOldBlock)
{
    // Capacity counts the terminator, so an equal count is already too large. From 64, asking for
    // 100 gives 128 and asking for 200 gives 201.
    if (count < m_capacity)
        return nullptr;
    uint64_t newCapacity = m_capacity == 0 ? 64 : m_capacity * 2;
    if (newCapacity < count + 1)
        newCapacity = count + 1;
    char8_t* newData = count < UINT64_MAX ? static_cast<char8_t*>(m_allocator->Allocate(newCapacity, 1)) : nullptr;
    CORE_ASSERT_MSG(newData != nullptr, "FormatBuffer allocation failed");
    if (!newData)
        return nullptr;
    if (m_data)
        std::memcpy(newData, m_data, m_size + 1);
    else
        newData[0] = 0;
    char8_t* old = m_data;
    m_data = newData;
    m_capacity = newCapacity;
    return old;
}

namespace detail {

void FormatScratch::Spill()
{
    // Appends after the first overflow come here too; copying the stack text again would duplicate
    // it.
    if (m_spilled)
        return;
    m_spilled = true;
    m_heap.Reserve(m_size * 2);
    m_heap.Append(m_stack, m_size);
}

namespace {

// "00" to "99": two digits per division.
constexpr char8_t kDigitPairs[] = u8"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                  u8"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                  u8"8081828384858687888990919293949596979899";

} // namespace

char8_t* WriteDecimal(char8_t* end, uint64_t magnitude) noexcept
{
    // 1234 writes 34 here and leaves 12 for the pair below; 1205 writes 05, keeping its inner
    // zero.
    while (magnitude >= 100)
    {
        const uint64_t pair = (magnitude % 100) * 2;
        magnitude /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    if (magnitude >= 10)
    {
        *--end = kDigitPairs[magnitude * 2 + 1];
        *--end = kDigitPairs[magnitude * 2];
    }
    else
    {
        *--end = static_cast<char8_t>('0' + magnitude);
    }
    return end;
}

char8_t* WriteHex(char8_t* end, uint64_t value) noexcept
{
    // Testing after the first digit lets 0 print as one digit.
    do
    {
        *--end = u8"0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    return end;
}

} // namespace detail

} // namespace foundation::core
