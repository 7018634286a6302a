// The blob record, its envelope, and the backend's registration.
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/Script/ScriptBlobBytes.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include <cstring>

namespace foundation::script {

namespace {

// The first four bytes of a blob; the reader compares them before it looks at the version or the
// VM tag.
constexpr uint8_t kMagic[4] = {'E', 'L', 'S', 'B'};
constexpr uint16_t kVersion = 1;
constexpr uint8_t kVmTag[4] = {'L', 'J', '2', '1'};
// Magic, version, VM tag and text length, 14 bytes together. The reader's fixed offsets 4, 6 and
// 10 follow from these widths, so a changed field must be changed in both envelope functions.
constexpr uint64_t kHeaderSize = 4 + 2 + 4 + 4;
constexpr uint64_t kChecksumSize = 8;

// 64-bit FNV-1a: each byte is XORed in before the multiply, and the product wraps modulo 2^64 by
// design.
uint64_t Fnv1a64(const uint8_t* bytes, uint64_t size) noexcept
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint64_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

Array<uint8_t> MakeLuauBlobEnvelope(StringView text)
{
    Array<uint8_t> out;
    out.Reserve(kHeaderSize + text.Size() + kChecksumSize);
    for (uint8_t b : kMagic)
        out.PushBack(b);
    AppendLittleEndian(out, kVersion, 2);
    for (uint8_t b : kVmTag)
        out.PushBack(b);
    AppendLittleEndian(out, text.Size(), 4);
    for (char8_t c : text)
        out.PushBack(static_cast<uint8_t>(c));
    // The hash is computed before its bytes are appended, so it covers header and text but not
    // itself.
    AppendLittleEndian(out, Fnv1a64(out.Data(), out.Size()), 8);
    return out;
}

// Returns nullptr on success, otherwise the reason as a string literal, with `text` left
// untouched. On success `text` points into `bytes` without a copy, so it is valid only as long as
// that buffer.
const char* ReadLuauBlobEnvelope(Span<const uint8_t> bytes, StringView& text) noexcept
{
    // At least 22 bytes must be present; this keeps the fixed-offset reads in bounds and the
    // subtraction in the length check from wrapping.
    if (bytes.Size() < kHeaderSize + kChecksumSize)
        return "too short";
    const uint8_t* at = bytes.Data();
    if (std::memcmp(at, kMagic, sizeof(kMagic)) != 0)
        return "not an engine script blob";
    if (ReadLittleEndian(at + 4, 2) != kVersion)
        return "unsupported version";
    if (std::memcmp(at + 6, kVmTag, sizeof(kVmTag)) != 0)
        return "made for another VM";
    const uint64_t length = ReadLittleEndian(at + 10, 4);
    // The match must be exact, so trailing bytes are refused too: a 30-byte blob must state a
    // length of 8.
    if (length != bytes.Size() - kHeaderSize - kChecksumSize)
        return "length does not match";
    const uint64_t covered = kHeaderSize + length;
    if (ReadLittleEndian(at + covered, 8) != Fnv1a64(at, covered))
        return "checksum mismatch";
    text = StringView(reinterpret_cast<const char8_t*>(at + kHeaderSize), length);
    return nullptr;
}

core::TypeInfo const& LuauScriptBlob::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<LuauScriptBlob>("LuauScriptBlob", "rtti::script", core::Object::StaticType()).Build();
    return s_type.info;
}

void LuauScriptBlob::SetBytecode(const uint8_t* bytes, uint64_t size)
{
    m_bytecode.Clear();
    // Grows by at least half the old capacity: from 100, a size of 120 reserves 150, while 200
    // reserves exactly 200.
    if (size > m_bytecode.Capacity())
        m_bytecode.Reserve(size > m_bytecode.Capacity() + m_bytecode.Capacity() / 2
                               ? size
                               : m_bytecode.Capacity() + m_bytecode.Capacity() / 2);
    m_bytecode.ResizeForOverwrite(size);
    // An empty blob skips the copy, so `bytes` may be null when `size` is 0.
    if (size != 0)
        std::memcpy(m_bytecode.Data(), bytes, size);
}

void LuauScriptBlob::Serialize(core::ISerializer& s)
{
    s.Key("bytecode");
    core::Serialize(s, m_bytecode);
}

void RegisterLuauScriptBackend()
{
    ScriptBackendDesc desc;
    desc.language = String(u8"luau");
    desc.displayName = String(u8"Luau");
    desc.extensions.PushBack(String(u8"luau"));
    desc.factory = [](core::IAllocator& allocator) { return CreateLuauScriptManager(allocator); };
    ScriptBackendRegistry::Get().Register(static_cast<ScriptBackendDesc&&>(desc));
}

core::RefPtr<IScriptManager> CreateLuauScriptManager(core::IAllocator& allocator)
{
    return core::RefPtr<IScriptManager>(core::MakeRef<LuauScriptManager>(allocator));
}

} // namespace foundation::script
