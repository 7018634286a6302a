#pragma once

// Serializer: the common base of the encodings. It owns the mode, the first-failure status and the
// data-version scopes, and gives framed regions, failure text and self-description a virtual home.
// SerializerContext binds one serializer to a stream for whoever creates contexts through a
// SerializerContextFactory (content databases, settings files).
//
// Also here: the payload header check shared by every versioned payload (VersionHeader), and the
// one Serialize over Array<T> that every array of scalars, Guids, texts or structs goes through.
//
// Threads: one serializer or context belongs to one thread at a time.

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/ISerializer.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace foundation::core {

// Deepest nesting of objects and arrays either encoding reads or writes.
inline constexpr uint32_t kMaxSerializedNesting = 256;

class Serializer : public ISerializer
{
public:
    explicit Serializer(SerializeMode mode) noexcept : m_mode(mode) {}

    SerializeMode Mode() const override { return m_mode; }
    uint32_t Version() const override;
    uint32_t Version(uint64_t typeId) const override;
    void PushVersionScope(const SerializedDataVersion* entries, uint64_t count) override;
    void PopVersionScope() override;

    void Key(const char* key) override { (void)key; }
    void BeginObject() override {}
    void EndObject() override {}
    void EndArray() override {}
    // Text form: writing passes the 36-character text to Text; reading assigns the Guid only when
    // the text read parses, otherwise it keeps its value and nothing is reported.
    void GuidValue(Guid& guid) override;
    void FailPayload(ErrorCode code) override { Fail(code); }
    bool IsPayloadOk() const override { return IsOk(); }

    // Appends a human-readable description of the first failure; the base appends nothing.
    virtual void DescribeFailure(String& out) const { (void)out; }
    // True when the encoding carries keys and can be read without the writer's exact sequence.
    virtual bool IsSelfDescribing() const { return false; }
    // A length-delimited region; encodings without framing ignore both calls.
    virtual void BeginFramedRegion() {}
    virtual void EndFramedRegion() {}

    ErrorCode GetStatus() const noexcept { return m_status; }
    bool IsOk() const noexcept { return m_status == ErrorCode::Ok; }
    // Records `code` only while the status is still Ok: the first failure wins.
    void Fail(ErrorCode code) noexcept
    {
        if (m_status == ErrorCode::Ok)
            m_status = code;
    }
    bool IsReading() const noexcept { return m_mode == SerializeMode::Read; }
    bool IsWriting() const noexcept { return m_mode == SerializeMode::Write; }

protected:
    // Back to the state of a new serializer in the same mode: status Ok, no version scope open.
    void ResetState() noexcept
    {
        m_status = ErrorCode::Ok;
        m_versions.Clear();
        m_scopeStarts.Clear();
    }

private:
    SerializeMode m_mode;
    Array<SerializedDataVersion> m_versions;  // entries of all open scopes, innermost last
    Array<uint64_t> m_scopeStarts;            // per open scope, its first index in m_versions
    ErrorCode m_status = ErrorCode::Ok;
};

// Owns a serializer bound to a stream. The derived context sets m_serializer to its member.
class SerializerContext
{
public:
    virtual ~SerializerContext() = default;

    Serializer* GetSerializer() const noexcept { return m_serializer; }
    // Completes the output into `stream`. A failed or short final write is reported, never
    // swallowed: callers pass the Status on. The base has nothing to complete.
    virtual Status Flush(IStream& stream)
    {
        (void)stream;
        return Status();
    }

protected:
    Serializer* m_serializer = nullptr;
};

// Creates a context over a stream in a mode; an empty pointer when it cannot.
using SerializerContextFactory = Function<UniquePtr<SerializerContext>(IStream&, SerializeMode)>;

// The payload header ("dataVersions"): writes `expected` (1 to 16 entries, own type first, then
// the versioned bases), or reads the stored header and accepts it only when its count equals
// `expectedCount`, its first entry is the own type at the current version (or, when
// `minDataVersion` is not 0, at an older version not below it), and every base entry matches
// exactly; otherwise FailPayload(NotSupported). In both modes it then pushes one version scope
// holding the entries actually read or written, so the caller's PopVersionScope stays balanced.
void VersionHeader(ISerializer& s, const SerializedDataVersion* expected, uint32_t expectedCount,
                   uint32_t minDataVersion);

namespace detail {

template <typename T>
struct ScalarKindOf
{
    static constexpr bool value = false;
};
#define CORE_SERIALIZER_SCALAR(Type, Kind)                   \
    template <>                                              \
    struct ScalarKindOf<Type>                                \
    {                                                        \
        static constexpr bool value = true;                  \
        static constexpr ScalarKind kind = ScalarKind::Kind; \
    }
CORE_SERIALIZER_SCALAR(bool, Bool);
CORE_SERIALIZER_SCALAR(int8_t, I8);
CORE_SERIALIZER_SCALAR(uint8_t, U8);
CORE_SERIALIZER_SCALAR(std::byte, U8);
CORE_SERIALIZER_SCALAR(int16_t, I16);
CORE_SERIALIZER_SCALAR(uint16_t, U16);
CORE_SERIALIZER_SCALAR(int32_t, I32);
CORE_SERIALIZER_SCALAR(uint32_t, U32);
CORE_SERIALIZER_SCALAR(int64_t, I64);
CORE_SERIALIZER_SCALAR(uint64_t, U64);
CORE_SERIALIZER_SCALAR(float, F32);
CORE_SERIALIZER_SCALAR(double, F64);
#undef CORE_SERIALIZER_SCALAR

// A stored count is only a claim until the elements arrive. Where the input can tell how many
// bytes it still holds, an array is reserved once for the elements those bytes can hold at most
// (never more storage than the input's size, however large the count). Where it cannot, reading
// reserves at most kReserveCap elements up front, and bulk blobs travel in pieces that start at
// kBulkFirstPiece bytes and double up to kBulkReadChunk, so memory stays within twice what really
// arrived (plus the first piece); the serializer's failure stops the loop.
inline constexpr uint64_t kReserveCap = 4096;
inline constexpr uint64_t kBulkFirstPiece = uint64_t(1) << 16;
inline constexpr uint64_t kBulkReadChunk = uint64_t(1) << 24;

// Elements worth reserving ahead of reading `count` of T: as many as the bytes left can hold in
// memory, or kReserveCap when the input cannot tell.
template <typename T>
uint64_t ReserveForCount(int64_t bytesLeft, uint32_t count) noexcept
{
    const uint64_t room = bytesLeft < 0 ? kReserveCap : uint64_t(bytesLeft) / sizeof(T);
    return count < room ? count : room;
}

// An element read through its own Serialize may hold arrays of its own, which reserve ahead while
// this one is still open. Bounding each open array by the bytes left alone lets a chain of nested
// claims (as deep as kMaxSerializedNesting) reserve the whole input again at every level, so such
// arrays reserve at most kNestedReserveBytes ahead and grow past it only with elements that arrive.
inline constexpr uint64_t kNestedReserveBytes = uint64_t(1) << 14;

template <typename T>
uint64_t ReserveForNestingCount(int64_t bytesLeft, uint32_t count) noexcept
{
    const uint64_t wanted = ReserveForCount<T>(bytesLeft, count);
    const uint64_t budget = kNestedReserveBytes / sizeof(T) != 0 ? kNestedReserveBytes / sizeof(T) : 1;
    return wanted < budget ? wanted : budget;
}

// `S` is ISerializer or a final encoding, whose calls then resolve at compile time. The elements
// are written over by the blob, so their storage is not cleared first.
template <typename S, typename T>
void ReadBulkScalars(S& s, Array<T>& array, uint32_t count)
{
    array.Clear();
    const uint64_t bytes = uint64_t(count) * sizeof(T);
    const int64_t left = s.RemainingBytes();
    if (left >= 0 && bytes <= uint64_t(left))
    {
        // Every byte is there: one allocation and one transfer.
        array.Reserve(count);
        array.ResizeForOverwrite(count);
        if (array.Size() == count && count != 0)
            s.Blob(array.Data(), bytes);
    }
    else if (left >= 0)
    {
        // More than the input holds: the read cannot complete, so nothing is allocated for it.
        s.FailPayload(ErrorCode::Internal);
    }
    else
    {
        // The input cannot tell: grow only with what arrives.
        uint64_t pieceBytes = kBulkFirstPiece;
        uint64_t done = 0;
        while (done < count && s.IsPayloadOk())
        {
            const uint64_t pieceElements = pieceBytes / sizeof(T);
            uint64_t step = count - done < pieceElements ? count - done : pieceElements;
            array.ResizeForOverwrite(done + step);
            if (array.Size() != done + step)
                break; // the allocation failed and was reported
            s.Blob(array.Data() + done, step * sizeof(T));
            done += step;
            if (pieceBytes < kBulkReadChunk)
                pieceBytes *= 2;
        }
    }
    // Elements of a piece that did not arrive are not values; drop them.
    if (!s.IsPayloadOk() || array.Size() != count)
        array.Clear();
    if constexpr (std::is_same_v<T, bool>)
    {
        // A stored byte other than 0 or 1 must not become an invalid bool.
        auto* bytesOf = reinterpret_cast<unsigned char*>(array.Data());
        for (uint64_t i = 0; i < array.Size(); ++i)
            bytesOf[i] = bytesOf[i] != 0 ? 1 : 0;
    }
}

} // namespace detail

// A keyed value of a record: the key, then the scalar, text or array under it.
template <typename T>
void KeyedScalar(ISerializer& s, const char* key, T& value)
{
    s.Key(key);
    s.Scalar(&value, detail::ScalarKindOf<T>::kind);
}

inline void KeyedText(ISerializer& s, const char* key, String& text)
{
    s.Key(key);
    s.Text(text);
}

template <typename T>
void Serialize(ISerializer& s, Array<T>& array);

template <typename T>
void KeyedArray(ISerializer& s, const char* key, Array<T>& array)
{
    s.Key(key);
    Serialize(s, array);
}

// Arrays of scalars (bulk when the encoding allows it), Guids, texts and structs (through the
// element type's own Serialize, without an object around each element). Reading stops early once
// the serializer has failed.
template <typename T>
void Serialize(ISerializer& s, Array<T>& array)
{
    const bool reading = s.Mode() == SerializeMode::Read;
    uint32_t count = static_cast<uint32_t>(array.Size());
    s.BeginArray(count);
    if (!reading)
    {
        if constexpr (detail::ScalarKindOf<T>::value)
        {
            if (s.BulkScalarArrays())
            {
                if (count != 0)
                    s.Blob(array.Data(), uint64_t(count) * sizeof(T));
            }
            else
            {
                for (uint32_t i = 0; i < count; ++i)
                    s.Scalar(&array[i], detail::ScalarKindOf<T>::kind);
            }
        }
        else if constexpr (std::is_same_v<T, Guid>)
        {
            for (uint32_t i = 0; i < count; ++i)
                s.GuidValue(array[i]);
        }
        else if constexpr (std::is_same_v<T, String>)
        {
            for (uint32_t i = 0; i < count; ++i)
                s.Text(array[i]);
        }
        else
        {
            for (uint32_t i = 0; i < count; ++i)
                Serialize(s, array[i]);
        }
        s.EndArray();
        return;
    }

    if constexpr (detail::ScalarKindOf<T>::value)
    {
        if (s.BulkScalarArrays())
        {
            detail::ReadBulkScalars(s, array, count);
            s.EndArray();
            return;
        }
    }
    // Structs read into the slots the array already has, each made fresh just before its read, so
    // that the old elements and the new ones are touched in one pass; `reused` slots are taken.
    uint64_t reused = 0;
    if constexpr (detail::ScalarKindOf<T>::value || std::is_same_v<T, Guid> || std::is_same_v<T, String>)
    {
        array.Clear();
        array.Reserve(detail::ReserveForCount<T>(s.RemainingBytes(), count));
    }
    else
    {
        const uint64_t old = array.Size();
        for (; reused < old && reused < count; ++reused)
        {
            // The old elements are read once, in order; asking ahead hides the wait for them.
            if (reused + 8 < old)
                __builtin_prefetch(array.Data() + reused + 8, 1);
            T& slot = array[reused];
            slot.~T();
            ::new (static_cast<void*>(&slot)) T{};
            Serialize(s, slot);
            if (!s.IsPayloadOk())
                break;
        }
        if (reused < old)
        {
            // Fewer elements than were held, or the element at `reused` failed: it and the rest go.
            array.Resize(reused);
            s.EndArray();
            return;
        }
        array.Reserve(reused + detail::ReserveForNestingCount<T>(s.RemainingBytes(), static_cast<uint32_t>(count - reused)));
    }
    // An element whose read failed is not appended: it is no value, and growing for it could
    // take more storage than the input holds.
    // A serializer that failed already reads nothing: the first element's read is a no-op.
    for (uint64_t i = reused; i < count; ++i)
    {
        if constexpr (detail::ScalarKindOf<T>::value)
        {
            T value{};
            s.Scalar(&value, detail::ScalarKindOf<T>::kind);
            if (!s.IsPayloadOk())
                break;
            array.PushBack(value);
        }
        else if constexpr (std::is_same_v<T, Guid>)
        {
            Guid value;
            s.GuidValue(value);
            if (!s.IsPayloadOk())
                break;
            array.PushBack(value);
        }
        else if constexpr (std::is_same_v<T, String>)
        {
            String value(DefaultAllocator());
            s.Text(value);
            if (!s.IsPayloadOk())
                break;
            array.PushBack(static_cast<String&&>(value));
        }
        else
        {
            // Within the capacity the element is read where it stays (no move, no temporary to
            // destroy) and dropped again if its read failed; growing still waits for a good read.
            if (array.Size() < array.Capacity())
            {
                T& placed = array.EmplaceBack();
                Serialize(s, placed);
                if (!s.IsPayloadOk())
                {
                    array.Resize(array.Size() - 1);
                    break;
                }
                continue;
            }
            T value{};
            Serialize(s, value);
            if (!s.IsPayloadOk())
                break;
            array.PushBack(static_cast<T&&>(value));
        }
    }
    s.EndArray();
}

} // namespace foundation::core
