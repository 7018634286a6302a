#pragma once

// BinarySerializer: the compact, unkeyed encoding of the serializer contract. It writes exactly the
// values a Serialize function visits, in visiting order, little-endian at fixed widths, without
// names, markers, padding or terminators; a reader must visit the same sequence. Used for cooked
// assets, binary scene streams, component blobs and binary settings.
//
//   BeginArray   u32 count            Scalar   1/2/4/8 bytes by kind (Bool stored as 0 or 1)
//   Text         u32 length + bytes   Blob     raw bytes, no length
//   GuidValue    u64 high, u64 low    region   u32 content length + content
//
// Untrusted input: every count, length and region size read is checked against what the stream
// can still deliver before anything is allocated; a corrupt one fails the serializer with
// Internal (the first failure is kept) and nothing more is transferred for it.
//
// The serializer does not own the stream. Framed regions are buffered whole in memory (one
// MemoryStream per open region, on DefaultAllocator()). One thread at a time.

#include "Foundation/Core/IO/BinaryIO.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::core {

namespace detail {

// Forwards everything to a target that can be swapped (the serializer's current region); without
// a target it transfers nothing and reports -1 for positions and sizes.
class RedirectStream final : public IStream
{
public:
    explicit RedirectStream(IStream* target) noexcept : m_target(target) {}

    void SetTarget(IStream* target) noexcept { m_target = target; }
    IStream* Target() const noexcept { return m_target; }

    int64_t Read(void* destination, int64_t size) override;
    int64_t Write(const void* source, int64_t size) override;
    int64_t Seek(int64_t offset, sys::SeekOrigin origin) override;
    int64_t Tell() const override;
    int64_t Size() const override;
    bool IsValid() const override;

private:
    IStream* m_target = nullptr;
};

} // namespace detail

class BinarySerializer final : public Serializer
{
public:
    BinarySerializer(IStream& stream, SerializeMode mode);
    ~BinarySerializer() override;
    BinarySerializer(const BinarySerializer&) = delete;
    BinarySerializer& operator=(const BinarySerializer&) = delete;

    // Reading: a count above the bytes left in the stream fails with Internal and yields 0.
    void BeginArray(uint32_t& count) override;
    // A kind above F64 transfers nothing and reports nothing.
    void Scalar(void* value, ScalarKind kind) override;
    void Text(String& text) override;
    void Blob(void* data, uint64_t size) override;
    void GuidValue(Guid& guid) override;
    bool RawRemainder(Array<uint8_t>& bytes) override;
    bool BulkScalarArrays() const override { return true; }
    // Reading buffers the whole region (after checking its length against the input); ending it
    // drops whatever the region's reader left unread. Writing emits length and bytes on end.
    void BeginFramedRegion() override;
    void EndFramedRegion() override;

    // The same transfer as Blob.
    void RawBytes(void* data, uint64_t size) { Blob(data, size); }

    // Width in bytes of a scalar kind; 0 above F64.
    static uint64_t ScalarSize(ScalarKind kind) noexcept;

private:
    struct Frame
    {
        IStream* previous = nullptr;
        MemoryStream* region = nullptr;  // owned, from DefaultAllocator()
    };

    void Transfer(void* data, uint64_t size);
    // Bytes the current target can still deliver; -1 when it cannot tell.
    int64_t Remaining() const;

    detail::RedirectStream m_redirect;
    BinaryReader m_reader;
    BinaryWriter m_writer;
    Array<Frame> m_frames;
};

namespace detail {

// Binds one BinarySerializer to a stream. Bytes are written through as they are produced, so
// Flush has nothing left to write; it reports a write that already failed.
class BinarySerializerContext final : public SerializerContext
{
public:
    BinarySerializerContext(IStream& stream, SerializeMode mode) : m_binary(stream, mode) { m_serializer = &m_binary; }

    Status Flush(IStream& stream) override;

private:
    BinarySerializer m_binary;
};

} // namespace detail

// Makes detail::BinarySerializerContext objects on DefaultAllocator(); empty when allocation fails.
SerializerContextFactory BinarySerializerFactory();

} // namespace foundation::core
