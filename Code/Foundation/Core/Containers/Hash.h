// Hashing: the functor template Hash used by HashMap, specialised per key type, the two hash
// functions behind it, and StringHash, the precomputed hash of a text that is only ever compared.
//
// Integers and pointers go through the murmur3 64-bit finaliser, so clustered values (handles,
// addresses) spread over a table; texts and byte blocks through 64-bit FNV-1a over their bytes.
// Another module gives its own key type a hash by specialising Hash next to that type. All of it
// is pure and callable from any thread.
#pragma once

#include "Foundation/Core/Text/String.h"

#include <cstdint>
#include <type_traits>

namespace foundation::core {

constexpr uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnv1a64Prime = 0x100000001b3ull;

// The murmur3 64-bit finaliser.
constexpr uint64_t MurmurFinalize64(uint64_t x) noexcept
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// FNV-1a 64 over `size` bytes; the empty block hashes to the offset basis.
constexpr uint64_t Fnv1a64(const unsigned char* bytes, uint64_t size, uint64_t h = kFnv1a64OffsetBasis) noexcept
{
    for (uint64_t i = 0; i < size; ++i)
    {
        h ^= bytes[i];
        h *= kFnv1a64Prime;
    }
    return h;
}

inline uint64_t Fnv1a64(const void* bytes, uint64_t size) noexcept
{
    return Fnv1a64(static_cast<const unsigned char*>(bytes), size);
}

// Hash<K>{}(key) is the 64-bit hash of a key; undefined for key types without a specialisation.
template <typename K, typename Enable = void>
struct Hash;

// Widened to 64 bits first: sign-extended for signed types, zero-extended for unsigned ones.
template <typename K>
struct Hash<K, std::enable_if_t<std::is_integral_v<K>>>
{
    // Already the finaliser of the whole key: HashMap takes slots from it as it is.
    static constexpr bool kFinalised = true;

    constexpr uint64_t operator()(const K& key) const noexcept
    {
        using Wide = std::conditional_t<std::is_signed_v<K>, int64_t, uint64_t>;
        return MurmurFinalize64(static_cast<uint64_t>(static_cast<Wide>(key)));
    }
};

template <typename T>
struct Hash<T*>
{
    static constexpr bool kFinalised = true;

    uint64_t operator()(T* key) const noexcept { return MurmurFinalize64(reinterpret_cast<uintptr_t>(key)); }
};

template <typename CharT>
struct Hash<BasicString<CharT>>
{
    uint64_t operator()(const BasicString<CharT>& key) const noexcept
    {
        return Fnv1a64(key.Data(), key.Size() * sizeof(CharT));
    }
};

template <typename CharT>
struct Hash<BasicStringView<CharT>>
{
    uint64_t operator()(const BasicStringView<CharT>& key) const noexcept
    {
        return Fnv1a64(key.Data(), key.Size() * sizeof(CharT));
    }
};

// The FNV-1a 64 hash of a UTF-8 text, made at the point of use and compared, never turned back
// into text. Two texts with the same hash are the same StringHash.
struct StringHash
{
    constexpr StringHash() noexcept = default;
    constexpr explicit StringHash(uint64_t hash) noexcept : value(hash) {}
    StringHash(StringView text) noexcept : value(Fnv1a64(text.Data(), text.Size())) {}
    // A zero-terminated UTF-8 text (null hashes as the empty text).
    StringHash(const char* text) noexcept : value(HashOf(text)) {}
    StringHash(const char* text, uint64_t size) noexcept : value(Fnv1a64(text, size)) {}

    constexpr bool operator==(const StringHash& other) const noexcept { return value == other.value; }

    uint64_t value = kFnv1a64OffsetBasis;

private:
    static uint64_t HashOf(const char* text) noexcept
    {
        uint64_t h = kFnv1a64OffsetBasis;
        for (; text && *text; ++text)
        {
            h ^= static_cast<unsigned char>(*text);
            h *= kFnv1a64Prime;
        }
        return h;
    }
};

// The FNV-1a value itself; HashMap mixes it before taking a slot.
template <>
struct Hash<StringHash>
{
    constexpr uint64_t operator()(const StringHash& key) const noexcept { return key.value; }
};

} // namespace foundation::core
