// A record read from fuzz bytes and written back, in the XML or the binary encoding, through one
// Serialize-style function. Shared by the targets whose readers must round-trip what they accept.
#pragma once

#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz {

// A component's payload as its manager reads and writes it: the version block of T's record, then
// the record through the Serialize found next to T.
template <typename T>
void VisitVersionedPayload(foundation::core::ISerializer& s, T& record)
{
    foundation::core::BeginVersionedPayload(s, foundation::core::TypeOf<T>());
    Serialize(s, record);
    s.PopVersionScope();
}

// The record in one encoding through `visit(ISerializer&, T&)`; aborts when the write fails.
template <typename T, typename Visit>
foundation::core::Array<uint8_t> WriteRecord(T& record, bool binary, Visit&& visit)
{
    using namespace foundation::core;
    Array<uint8_t> bytes;
    MemoryStream stream(DefaultAllocator());
    UniquePtr<SerializerContext> context =
        (binary ? BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream, SerializeMode::Write);
    if (!context || !context->GetSerializer())
        std::abort();
    visit(*context->GetSerializer(), record);
    if (!context->GetSerializer()->IsOk() || !context->Flush(stream).IsOk())
        std::abort();
    bytes.Resize(uint64_t(stream.Size()));
    stream.Seek(0, sys::SeekOrigin::Begin);
    if (!bytes.IsEmpty())
        stream.Read(bytes.Data(), int64_t(bytes.Size()));
    return bytes;
}

// Whether `data` read cleanly into `record`.
template <typename T, typename Visit>
bool ReadRecord(const uint8_t* data, size_t size, bool binary, T& record, Visit&& visit)
{
    using namespace foundation::core;
    MemoryStream stream(DefaultAllocator());
    stream.Write(data, int64_t(size));
    stream.Seek(0, sys::SeekOrigin::Begin);
    UniquePtr<SerializerContext> context =
        (binary ? BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream, SerializeMode::Read);
    if (!context || !context->GetSerializer())
        std::abort();
    visit(*context->GetSerializer(), record);
    return context->GetSerializer()->IsOk();
}

// A record that read cleanly writes the same bytes after a second read; aborts otherwise.
template <typename T, typename Visit>
void ExpectStableRoundTrip(T& record, bool binary, Visit&& visit)
{
    foundation::core::Array<uint8_t> first = WriteRecord(record, binary, visit);
    T again;
    if (!ReadRecord(first.Data(), first.Size(), binary, again, visit))
        std::abort();
    foundation::core::Array<uint8_t> second = WriteRecord(again, binary, visit);
    if (first.Size() != second.Size() ||
        (first.Size() != 0 && std::memcmp(first.Data(), second.Data(), first.Size()) != 0))
        std::abort();
}

} // namespace fuzz
