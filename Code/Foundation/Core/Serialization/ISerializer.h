#pragma once

// The one visitor through which every persistent value is read and written. A data type writes a
// single Serialize(ISerializer&, T&) that serves both directions: writing stores the caller's
// value, reading overwrites it with the stored one. The encodings (compact binary, keyed XML)
// implement this interface; they own no values, only their position in a stream.
//
// Failure model: a serializer keeps its first failure code and keeps accepting calls afterwards,
// so Serialize functions never test for errors in the middle; the caller tests IsPayloadOk() (or
// the concrete serializer's GetStatus()) once the payload is done and discards what was read.
//
// Threads: one serializer belongs to one thread at a time.

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::core {

enum class SerializeMode : uint32_t
{
    Read = 0,
    Write = 1,
};

// Scalar kinds carried by ISerializer::Scalar. A value above F64 is not a scalar: the binary
// encoding transfers nothing for it.
enum class ScalarKind : uint8_t
{
    Bool = 0,
    I8 = 1,
    U8 = 2,
    I16 = 3,
    U16 = 4,
    I32 = 5,
    U32 = 6,
    I64 = 7,
    U64 = 8,
    F32 = 9,
    F64 = 10,
};

// One entry of a payload's data-version header: a type id and the layout version it was written at.
struct SerializedDataVersion
{
    uint64_t typeId = 0;
    uint32_t version = 0;
};

class ISerializer
{
public:
    virtual ~ISerializer() = default;

    virtual SerializeMode Mode() const = 0;

    // Version of the innermost open payload's own type; 0 outside any version scope.
    virtual uint32_t Version() const = 0;
    // Version recorded for `typeId` in the innermost scope only; 0 when absent or outside a scope.
    virtual uint32_t Version(uint64_t typeId) const = 0;
    // Opens a scope holding copies of `count` entries; each push is matched by one pop.
    virtual void PushVersionScope(const SerializedDataVersion* entries, uint64_t count) = 0;
    // Closes the innermost scope; nothing when none is open.
    virtual void PopVersionScope() = 0;

    // Names the next value inside the current object. `key` must stay valid until that value has
    // been processed. Unkeyed encodings ignore it.
    virtual void Key(const char* key) = 0;
    // Reading: whether a value under `key` is present here. Unkeyed encodings cannot tell: true.
    virtual bool HasKey(const char* key) const
    {
        (void)key;
        return true;
    }

    virtual void BeginObject() = 0;
    virtual void EndObject() = 0;
    // Writing stores `count`; reading replaces it by the stored element count (0 after a failure).
    virtual void BeginArray(uint32_t& count) = 0;
    virtual void EndArray() = 0;

    // One scalar of `kind` at `value`, in native little-endian representation.
    virtual void Scalar(void* value, ScalarKind kind) = 0;
    virtual void Text(String& text) = 0;
    // `size` raw bytes. The size is not stored: both sides must know it (typically from a count).
    virtual void Blob(void* data, uint64_t size) = 0;
    virtual void GuidValue(Guid& guid) = 0;

    // Marks the payload being processed as failed: a content problem, not a stream problem.
    virtual void FailPayload(ErrorCode code) { (void)code; }
    // Inside a framed region: reading moves the unread rest of the region into `bytes`, writing
    // emits `bytes` as that rest. False when unsupported or outside a region.
    virtual bool RawRemainder(Array<uint8_t>& bytes)
    {
        (void)bytes;
        return false;
    }
    virtual bool IsPayloadOk() const { return true; }
    // Reading: the bytes the input can still deliver, or -1 when it cannot tell (a keyed
    // encoding, a stream without a size). Readers bound what they reserve for a stored count by it.
    virtual int64_t RemainingBytes() const { return -1; }
    // True when an array of scalars may travel as one Blob of its raw elements.
    virtual bool BulkScalarArrays() const { return false; }
};

} // namespace foundation::core
