// How much an array read from a binary stream reserves for its stored count: once, for the
// elements the bytes left can hold, whatever the count claims.
#include "Foundation/Core/Serialization/BinarySerializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace foundation::core;

namespace {

// Counts the blocks and records the first one: the array's up-front reservation.
class FirstBlockAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        if (blocks++ == 0)
            first = size;
        return DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override { DefaultAllocator().Free(ptr); }
    int blocks = 0;
    uint64_t first = 0;
};

// A stored count followed by `bytes` bytes of `fill`.
void Fill(MemoryStream& stream, uint32_t count, uint64_t bytes, uint8_t fill)
{
    stream.Write(&count, sizeof count);
    for (uint64_t i = 0; i < bytes; ++i)
        stream.Write(&fill, 1);
    stream.Seek(0, sys::SeekOrigin::Begin);
}

struct Outcome
{
    bool ok = false;
    int blocks = 0;
    uint64_t first = 0;
    uint64_t size = 0;
};

template <typename T>
Outcome Read(MemoryStream& stream)
{
    FirstBlockAllocator allocator;
    Outcome outcome;
    {
        Array<T> back(allocator);
        BinarySerializer reader(stream, SerializeMode::Read);
        Serialize(reader, back);
        outcome.ok = reader.IsOk();
        outcome.size = back.Size();
    }
    outcome.blocks = allocator.blocks;
    outcome.first = allocator.first;
    return outcome;
}

} // namespace

TEST(BinarySerializer, ArraysReserveOnceForWhatTheStreamHolds)
{
    // Complete arrays of bulk scalars and of Guids take one block of exactly their size.
    struct Whole
    {
        const char* name;
        uint32_t count;
        uint64_t elementBytes;
        Outcome (*read)(MemoryStream&);
    };
    const Whole whole[] = {
        {"floats", 300000, sizeof(float), &Read<float>},
        {"bytes", 1u << 20, 1, &Read<uint8_t>},
        {"guids", 20000, sizeof(Guid), &Read<Guid>},
    };
    for (const Whole& c : whole)
    {
        SCOPED_TRACE(c.name);
        MemoryStream stream(DefaultAllocator());
        Fill(stream, c.count, c.count * c.elementBytes, 0x5A);
        const Outcome outcome = c.read(stream);
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.size, c.count);
        EXPECT_EQ(outcome.blocks, 1);
        EXPECT_EQ(outcome.first, c.count * c.elementBytes);
    }

    // A count the bytes cannot satisfy (as large as the stream lets a count be: one element per
    // byte left) fails the read, and what was reserved for it fits in the stream.
    struct Hostile
    {
        const char* name;
        Outcome (*read)(MemoryStream&);
    };
    const Hostile hostile[] = {
        {"floats", &Read<float>},
        {"u64", &Read<uint64_t>},
        {"guids", &Read<Guid>},
        {"texts", &Read<String>},
    };
    constexpr uint32_t kHeld = 4096;
    for (const Hostile& c : hostile)
    {
        SCOPED_TRACE(c.name);
        MemoryStream stream(DefaultAllocator());
        // Each text is a zero length, so texts arrive for a quarter of the claimed count.
        Fill(stream, kHeld, kHeld, 0);
        const Outcome outcome = c.read(stream);
        EXPECT_FALSE(outcome.ok);
        EXPECT_LE(outcome.first, uint64_t(stream.Size()));
    }
}
