/*
 * Checks that a shader pack survives writing and reading, that its byte layout is fixed, and that
 * lookups and failure results hold for damaged input. Builder writes records by hand, Fill makes a
 * typical pack, and Written and ReadBytes carry packs to and from bytes. Reading has two paths: a
 * MemoryStream is read in place, while ShortStream forces the general path and can also fail part
 * way. Several tests run both over the same bytes and require equal results.
 */
#include "Foundation/Shaders/Pack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace foundation::shaders {
namespace {

using Bytes = std::vector<uint8_t>;
using EntryTuple = std::tuple<uint64_t, uint32_t, uint32_t, uint32_t, Bytes>;

// Little-endian records written by hand, so the reader is tested against the layout itself.
struct Builder
{
    // The bytes written so far; each method appends and returns the builder, so a record reads as
    // one chain in file order.
    Bytes bytes;
    Builder& U32(uint32_t v)
    {
        // Emits the low byte first whatever the byte order of the host: the value 2 becomes 02 00
        // 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Builder& U64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Builder& Text(const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Magic and version only; the name, mask and entry counts with their records must follow in
    // that order.
    Builder& Header(uint32_t version = 2) { return Text("DSPK").U32(version); }
};

// A stream over fixed bytes, starting at `start`, that claims its full size but delivers nothing
// past `failAt`. Not a MemoryStream, so the reader takes its general stream path.
class ShortStream final : public core::IStream
{
public:
    // A failAt below the size models a stream that breaks off; a start above 0 models a pack that
    // does not begin at the front of its stream.
    ShortStream(const Bytes& bytes, uint64_t failAt, uint64_t start = 0)
        : m_bytes(bytes), m_failAt(failAt), m_position(start)
    {
    }
    int64_t Read(void* destination, int64_t size) override
    {
        if (size <= 0 || m_position >= m_failAt)
            return 0;
        // Delivers a short read up to failAt; the call after that returns 0.
        const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), m_failAt - m_position);
        std::memcpy(destination, m_bytes.data() + m_position, count);
        m_position += count;
        return static_cast<int64_t>(count);
    }
    // Takes no bytes, which is how the write test gets a failing stream.
    int64_t Write(const void*, int64_t) override { return 0; }
    // Refuses to seek, so a reader on the general path has to get by with reading forward.
    int64_t Seek(int64_t, core::sys::SeekOrigin) override { return -1; }
    int64_t Tell() const override { return static_cast<int64_t>(m_position); }
    // Reports the full size even when failAt is lower, so size checks pass and the failure appears
    // only in Read.
    int64_t Size() const override { return static_cast<int64_t>(m_bytes.size()); }
    bool IsValid() const override { return true; }

private:
    const Bytes& m_bytes;
    uint64_t m_failAt;
    uint64_t m_position;
};

core::MemoryStream StreamOf(const Bytes& bytes)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end; without the rewind a reader would find nothing.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    return stream;
}

Bytes Written(const CookedShaderPack& pack)
{
    core::MemoryStream stream(core::DefaultAllocator());
    EXPECT_EQ(pack.Write(stream), ErrorCode::Ok);
    return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

// The stream is gone when this returns, so every test that uses it also relies on the pack keeping
// the code for itself.
ErrorCode ReadBytes(CookedShaderPack& pack, const Bytes& bytes)
{
    core::MemoryStream stream = StreamOf(bytes);
    return pack.Read(stream);
}

// A set ignores the order of entries, so packs compare equal by content; entries equal in every
// field count once.
std::set<EntryTuple> EntrySet(const CookedShaderPack& pack)
{
    std::set<EntryTuple> out;
    for (const CookedShaderPack::Entry& e : pack.Entries())
        out.insert({e.nameHash, static_cast<uint32_t>(e.stage), ToBits(e.flags), static_cast<uint32_t>(e.format),
                    Bytes(e.code.begin(), e.code.end())});
    return out;
}

std::set<std::string> NameSet(const CookedShaderPack& pack)
{
    Array<String> names;
    pack.CollectNames(names);
    std::set<std::string> out;
    for (const String& name : names)
        out.insert(std::string(reinterpret_cast<const char*>(name.Data()), name.Size()));
    return out;
}

// Borrows the bytes. In calls such as Add(..., Code({1, 2})) the temporary vector lives only until
// the call ends, so the span must not be stored.
Span<const uint8_t> Code(const Bytes& bytes) { return Span<const uint8_t>(bytes.data(), bytes.size()); }

// A pack with several shaders, stages, formats and masks, one entry with empty code.
void Fill(CookedShaderPack& pack)
{
    pack.Add(u8"Lit", ShaderStage::Vertex, ShaderFlags::Skinned, CookedShaderFormat::SpirV, Code({1, 2, 3, 4}));
    pack.Add(u8"Lit", ShaderStage::Pixel, ShaderFlags::Skinned | ShaderFlags::NormalMap, CookedShaderFormat::SpirV,
             Code({5, 6}));
    pack.Add(u8"Lit", ShaderStage::Pixel, ShaderFlags::Skinned | ShaderFlags::NormalMap, CookedShaderFormat::Wgsl,
             Code({'f', 'n'}));
    // Empty code is a real entry and must be told apart from a missing one.
    pack.Add(u8"Blit", ShaderStage::Compute, ShaderFlags::None, CookedShaderFormat::Dxil, Code({}));
    pack.AddDeclaredMask(u8"Lit", ShaderStage::Vertex, ShaderFlags::Skinned | ShaderFlags::Instanced);
    pack.AddDeclaredMask(u8"Lit", ShaderStage::Pixel, ShaderFlags::NormalMap | ShaderFlags::Skinned);
    // A mask for a shader with no entries: its mask survives a round trip, but its name does not
    // appear among the names read back.
    pack.AddDeclaredMask(u8"Unused", ShaderStage::Pixel, ShaderFlags::Dither);
}

TEST(CookedShaderPack, RoundTripReadsBackTheSameSets)
{
    CookedShaderPack pack;
    Fill(pack);
    CookedShaderPack back;
    // Put in before reading, to show that Read replaces the contents rather than adding to them.
    back.Add(u8"Stale", ShaderStage::Vertex, ShaderFlags::None, CookedShaderFormat::SpirV, Code({9}));
    ASSERT_EQ(ReadBytes(back, Written(pack)), ErrorCode::Ok);

    EXPECT_EQ(back.Count(), 4u);
    EXPECT_EQ(EntrySet(back), EntrySet(pack));
    EXPECT_EQ(NameSet(back), (std::set<std::string>{"Lit", "Blit"}));
    const uint64_t lit = ShaderNameHash(u8"Lit");
    EXPECT_EQ(back.DeclaredMask(lit, ShaderStage::Vertex), ShaderFlags::Skinned | ShaderFlags::Instanced);
    EXPECT_EQ(back.DeclaredMask(lit, ShaderStage::Pixel), ShaderFlags::Skinned | ShaderFlags::NormalMap);
    EXPECT_EQ(back.DeclaredMask(ShaderNameHash(u8"Unused"), ShaderStage::Pixel), ShaderFlags::Dither);
    // A stage or shader without a declared mask answers None, even where, as for Blit, an entry
    // exists.
    EXPECT_EQ(back.DeclaredMask(lit, ShaderStage::Compute), ShaderFlags::None);
    EXPECT_EQ(back.DeclaredMask(ShaderNameHash(u8"Blit"), ShaderStage::Compute), ShaderFlags::None);

    // The index is rebuilt: every variant is found by hash and by name, with exact flags only.
    const Array<uint8_t>* code = back.Find(lit, ShaderStage::Pixel, ShaderFlags::Skinned | ShaderFlags::NormalMap,
                                           CookedShaderFormat::Wgsl);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(Bytes(code->begin(), code->end()), (Bytes{'f', 'n'}));
    ASSERT_NE(back.Find(u8"Blit", ShaderStage::Compute, ShaderFlags::None, CookedShaderFormat::Dxil), nullptr);
    // Found but empty: a null pointer means that the variant is absent, an empty array that its
    // code has no bytes.
    EXPECT_TRUE(back.Find(u8"Blit", ShaderStage::Compute, ShaderFlags::None, CookedShaderFormat::Dxil)->IsEmpty());
    // Skinned alone is a subset of the stored Skinned and NormalMap, and must not match.
    EXPECT_EQ(back.Find(lit, ShaderStage::Pixel, ShaderFlags::Skinned, CookedShaderFormat::SpirV), nullptr);
    EXPECT_EQ(back.Find(u8"Stale", ShaderStage::Vertex, ShaderFlags::None, CookedShaderFormat::SpirV), nullptr);
}

TEST(CookedShaderPack, WritesTheDocumentedLayout)
{
    CookedShaderPack pack;
    pack.Add(u8"Sky", ShaderStage::Pixel, ShaderFlags::Wind, CookedShaderFormat::Wgsl, Code({0xAA, 0xBB, 0xCC}));
    pack.AddDeclaredMask(u8"Sky", ShaderStage::Pixel, ShaderFlags::Wind | ShaderFlags::Holes);
    const uint64_t sky = ShaderNameHash(u8"Sky");
    Builder expected;
    // After the header comes the name table: one name, given as hash, length 3 and the characters
    // without a terminator.
    expected.Header().U32(1).U64(sky).U32(3).Text("Sky");
    // One mask, keyed by the name hash shifted left by 4 and combined with the stage, here 1 for
    // Pixel. The value is Wind 256 + Holes 512 = 768.
    expected.U32(1).U64((sky << 4) ^ 1).U32(768);
    // One entry: name hash, stage 1, flags 256, format 2 for Wgsl, code size 3, followed by the
    // code bytes.
    expected.U32(1).U64(sky).U32(1).U32(256).U32(2).U32(3);
    expected.bytes.insert(expected.bytes.end(), {0xAA, 0xBB, 0xCC});
    EXPECT_EQ(Written(pack), expected.bytes);
}

TEST(CookedShaderPack, AddReplacesOnlyTheSameKey)
{
    CookedShaderPack pack;
    pack.Add(u8"Lit", ShaderStage::Pixel, ShaderFlags::Skinned, CookedShaderFormat::SpirV, Code({1}));
    pack.Add(u8"Lit", ShaderStage::Vertex, ShaderFlags::None, CookedShaderFormat::SpirV, Code({7}));
    // Repeats the first key after another entry has been added, so a replacement that removed and
    // re-appended would show up in the order.
    pack.Add(u8"Lit", ShaderStage::Pixel, ShaderFlags::Skinned, CookedShaderFormat::SpirV, Code({2, 3}));
    ASSERT_EQ(pack.Count(), 2u);
    EXPECT_EQ(pack.Entries()[0].code.Size(), 2u) << "replaced in place, position kept";
    EXPECT_EQ(pack.Entries()[0].code[1], 3u);
    // Only the format differs, which is enough to make a separate entry.
    pack.Add(u8"Lit", ShaderStage::Pixel, ShaderFlags::Skinned, CookedShaderFormat::Wgsl, Code({4}));
    EXPECT_EQ(pack.Count(), 3u);
    EXPECT_FALSE(pack.IsEmpty());

    // The format owns bits 0 to 2 of the key and nothing else.
    const uint64_t hash = ShaderNameHash(u8"Lit");
    const uint64_t wgsl = CookedShaderPack::CombineKey(hash, ShaderStage::Pixel, static_cast<ShaderFlags>(3),
                                                       CookedShaderFormat::Wgsl);
    const uint64_t spirv = CookedShaderPack::CombineKey(hash, ShaderStage::Pixel, static_cast<ShaderFlags>(3),
                                                        CookedShaderFormat::SpirV);
    // Wgsl is 2 and SpirV is 0, so the two keys may differ in bit 1 alone.
    EXPECT_EQ(wgsl ^ spirv, 2u);
    // The stage sits at bit 16 and the flags start at bit 3, above the format. Stage 1 with flags
    // 3 gives 0x10000 + 0x18 = 0x10018, which is combined with the multiplied name hash.
    EXPECT_EQ(CookedShaderPack::CombineKey(hash, ShaderStage::Pixel, static_cast<ShaderFlags>(3),
                                           CookedShaderFormat::SpirV),
              (hash * 0x100000001b3ull) ^ ((1ull << 16) | (3ull << 3)));
    EXPECT_EQ(CookedShaderPack::MaskKey(hash, ShaderStage::Compute), (hash << 4) ^ 2u);
}

TEST(CookedShaderPack, LaterRecordsWinOnRead)
{
    // Two names under one hash keep the last; two entries under one key index the last while
    // both stay counted.
    Builder file;
    // Both names are stored under hash 42.
    file.Header().U32(2).U64(42).U32(5).Text("First").U64(42).U32(6).Text("Second");
    // Both masks use the key for hash 42 and stage 0, which is 42 << 4 = 672. The second value, 4,
    // is AlphaTest and must win.
    file.U32(2).U64(42 << 4).U32(1).U64(42 << 4).U32(4);
    file.U32(2);
    // Both entries have the same hash, stage 0, flags 0 and format 0, and one byte of code, so
    // only the code tells which was indexed.
    file.U64(42).U32(0).U32(0).U32(0).U32(1).Text("a");
    file.U64(42).U32(0).U32(0).U32(0).U32(1).Text("b");
    CookedShaderPack pack;
    ASSERT_EQ(ReadBytes(pack, file.bytes), ErrorCode::Ok);
    EXPECT_EQ(NameSet(pack), (std::set<std::string>{"Second"}));
    EXPECT_EQ(pack.DeclaredMask(42, ShaderStage::Vertex), ShaderFlags::AlphaTest);
    // Count gives the records read, not the distinct keys.
    EXPECT_EQ(pack.Count(), 2u);
    const Array<uint8_t>* code = pack.Find(42, ShaderStage::Vertex, ShaderFlags::None, CookedShaderFormat::SpirV);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ((*code)[0], 'b');
}

TEST(CookedShaderPack, RefusesMalformedFiles)
{
    Builder valid;
    // One name, no masks, and one entry whose 4 code bytes end the file, so dropping a byte cuts
    // into the code and nothing else.
    valid.Header().U32(1).U64(7).U32(2).Text("Ab").U32(0).U32(1).U64(7).U32(1).U32(0).U32(0).U32(4).U32(0xDEADBEEF);
    const auto truncated = [&](size_t drop) { return Bytes(valid.bytes.begin(), valid.bytes.end() - drop); };
    // Counts and lengths are checked against the bytes left before they are used. "entries beyond
    // the file" claims 2 entries, but 24 bytes remain, room for a single entry with empty code;
    // "name one byte too long" asks for 9 characters where 8 remain.
    const struct
    {
        const char* what;
        Bytes bytes;
        ErrorCode expected;
        // Whether the pack holds no entries afterwards; names are counted apart, since the names
        // table comes first and may be complete when the entries fail.
        bool empty;
        uint64_t names = 0; // names kept, read before the failure or with the entries
        const char* why = "";  // the field the refusal names
    } cases[] = {
        {"empty stream", {}, ErrorCode::InvalidArgument, true, 0, "the file ends inside its header"},
        {"short header", Builder().Text("DSP").bytes, ErrorCode::InvalidArgument, true, 0,
         "the file ends inside its header"},
        {"version 1", Builder().Header(1).U32(0).U32(0).U32(0).bytes, ErrorCode::InvalidArgument, true, 0,
         "its version is 1, not 2"},
        {"wrong magic", Builder().Text("KPSD").U32(2).U32(0).U32(0).U32(0).bytes, ErrorCode::InvalidArgument, true, 0,
         "its magic is not a shader pack's"},
        {"names beyond the file", Builder().Header().U32(2).U64(1).U32(0).U32(0).U32(0).bytes, ErrorCode::InvalidArgument,
         true, 0, "its name count 2 is more than the file holds"},
        {"4 GiB name", Builder().Header().U32(1).U64(1).U32(0xFFFFFFFFu).U32(0).U32(0).bytes,
         ErrorCode::InvalidArgument, true, 0, "the length 4294967295 of name 0 is more than the file holds"},
        {"name one byte too long", Builder().Header().U32(1).U64(1).U32(9).Text("12345678").bytes,
         ErrorCode::InvalidArgument, true, 0, "the length 9 of name 0 is more than the file holds"},
        {"masks beyond the file", Builder().Header().U32(0).U32(0xFFFFFFFFu).U32(0).bytes, ErrorCode::InvalidArgument,
         true, 0, "its mask count 4294967295 is more than the file holds"},
        {"entries beyond the file", Builder().Header().U32(0).U32(0).U32(2).U64(0).U32(0).U32(0).U32(0).U32(0).bytes,
         ErrorCode::InvalidArgument, true, 0, "its entry count 2 is more than the file holds"},
        {"code cut short", truncated(1), ErrorCode::InvalidArgument, true, 1,
         "the code size 4 of entry 0 is more than the file holds"},
        {"names and masks, no entries", Builder().Header().U32(1).U64(5).U32(1).Text("x").U32(1).U64(80).U32(3).U32(0).bytes,
         ErrorCode::Ok, true, 1},
        {"valid", valid.bytes, ErrorCode::Ok, false, 1},
    };
    for (const auto& c : cases)
    {
        CookedShaderPack pack;
        Fill(pack); // whatever was there before is gone
        core::MemoryStream stream = StreamOf(c.bytes);
        // Starts with text so that the successful cases, which expect an empty reason, prove that
        // Read clears it.
        core::String why(u8"left over");
        EXPECT_EQ(pack.Read(stream, &why), c.expected) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(why.Data()), why.Size()), c.why) << c.what;
        EXPECT_EQ(pack.IsEmpty(), c.empty) << c.what;
        // Fill's two names must be gone; only names from the file itself may remain.
        EXPECT_EQ(NameSet(pack).size(), c.names) << c.what;
    }

    // A stream whose size covers the code but which fails inside it is a read failure, not a
    // malformed file; the names read before stay.
    CookedShaderPack pack;
    // Size still reports all 4 code bytes, so the size check passes and the stream then runs dry
    // after 2 of them. That gives Internal, where a file that is really too short gives
    // InvalidArgument.
    ShortStream failing(valid.bytes, valid.bytes.size() - 2);
    EXPECT_EQ(pack.Read(failing), ErrorCode::Internal);
    EXPECT_TRUE(pack.IsEmpty());
    EXPECT_EQ(NameSet(pack), (std::set<std::string>{"Ab"}));
}

TEST(CookedShaderPack, IndexFindsEveryVariantAsItGrows)
{
    // Enough variants to rebuild the index several times, by Add alone and by Add after a Read;
    // a replaced variant keeps its place and count.
    const auto variant = [](int i) {
        // Eight variants share a name: two stages times four flag values, so no two values of i
        // give the same key. For i = 13 the result is "S1", Pixel and flags 2.
        return std::make_tuple(std::string("S") + std::to_string(i / 8), (i & 1) ? ShaderStage::Pixel : ShaderStage::Vertex,
                               static_cast<ShaderFlags>((i / 2) % 4), CookedShaderFormat::SpirV);
    };
    const auto add = [&](CookedShaderPack& pack, int i, uint8_t byte) {
        const auto [name, stage, flags, format] = variant(i);
        pack.Add(StringView(reinterpret_cast<const char8_t*>(name.data()), name.size()), stage, flags, format, Code({byte}));
    };
    // Variant i must hold the single byte i, or i + 100 if it is below replacedBelow. A key that
    // was never added must also stay unfound.
    const auto findsAll = [&](const CookedShaderPack& pack, int count, int replacedBelow) {
        for (int i = 0; i < count; ++i)
        {
            const auto [name, stage, flags, format] = variant(i);
            const Array<uint8_t>* code = pack.Find(StringView(reinterpret_cast<const char8_t*>(name.data()), name.size()),
                                                   stage, flags, format);
            if (code == nullptr || code->Size() != 1 || (*code)[0] != uint8_t(i < replacedBelow ? i + 100 : i))
                return false;
        }
        return pack.Find(u8"S0", ShaderStage::Compute, ShaderFlags::None, CookedShaderFormat::SpirV) == nullptr;
    };
    CookedShaderPack pack;
    for (int i = 0; i < 120; ++i)
        add(pack, i, uint8_t(i));
    // Adds the first ten keys again with new bytes, 100 to 109; the count must stay at 120.
    for (int i = 0; i < 10; ++i)
        add(pack, i, uint8_t(i + 100));
    EXPECT_EQ(pack.Count(), 120u);
    EXPECT_TRUE(findsAll(pack, 120, 10));

    CookedShaderPack back;
    ASSERT_EQ(ReadBytes(back, Written(pack)), ErrorCode::Ok);
    EXPECT_TRUE(findsAll(back, 120, 10));
    // Continues on a pack whose index came from Read, so the index must be able to grow from that
    // state too.
    for (int i = 120; i < 150; ++i)
        add(back, i, uint8_t(i));
    EXPECT_EQ(back.Count(), 150u);
    EXPECT_TRUE(findsAll(back, 150, 10));
}

TEST(CookedShaderPack, IndexTellsApartKeysThatShareTheirLowBits)
{
    // Name hashes 2^32 apart give variant keys with the same low 32 bits. With every key of the
    // pack alike there, slots of other keys lie on each probe path: each variant must still be
    // found under its own key only, on both read paths and after an Add rebuilds the index.
    constexpr uint64_t kApart = uint64_t(1) << 32;
    constexpr int kCount = 64;
    Builder file;
    // No names and no masks; the extra entry is the duplicate appended after the loop.
    file.Header().U32(0).U32(0).U32(kCount + 1);
    for (int i = 0; i < kCount; ++i)
    {
        file.U64(5 + i * kApart).U32(0).U32(0).U32(0).U32(1);
        file.bytes.push_back(uint8_t(i));
    }
    file.U64(5 + 7 * kApart).U32(0).U32(0).U32(0).U32(1).Text("z"); // a later equal key wins
    const auto findsEach = [&](const CookedShaderPack& pack) {
        // Runs to twice the count: hashes from 64 up were never stored but share the same low
        // bits, so a lookup that compared only those would wrongly find something.
        for (int i = 0; i < 2 * kCount; ++i)
        {
            const Array<uint8_t>* code =
                pack.Find(5 + i * kApart, ShaderStage::Vertex, ShaderFlags::None, CookedShaderFormat::SpirV);
            // The byte expected for hash i: 'z' where the later duplicate won, i itself for the
            // others, and -1 for keys that must be absent.
            const int expected = i == 7 ? 'z' : i < kCount ? i : -1;
            if ((code == nullptr) != (expected < 0) || (code != nullptr && (code->Size() != 1 || (*code)[0] != expected)))
                return false;
        }
        return true;
    };
    CookedShaderPack inPlace;
    ASSERT_EQ(ReadBytes(inPlace, file.bytes), ErrorCode::Ok);
    EXPECT_EQ(inPlace.Count(), uint64_t(kCount + 1));
    EXPECT_TRUE(findsEach(inPlace));
    CookedShaderPack general;
    // The cut-off equals the size, so this stream never fails; it serves only to avoid the
    // in-place path.
    ShortStream stream(file.bytes, file.bytes.size());
    ASSERT_EQ(general.Read(stream), ErrorCode::Ok);
    EXPECT_TRUE(findsEach(general));
    for (int i = 0; i < 40; ++i) // enough to outgrow the table
        general.Add(u8"Other", ShaderStage::Pixel, static_cast<ShaderFlags>(i), CookedShaderFormat::SpirV, Code({1}));
    EXPECT_TRUE(findsEach(general));
}

TEST(CookedShaderPack, InPlaceAndStreamReadsAgree)
{
    // A pack in memory is read where it lies; every prefix of a pack, read from an offset, must
    // give the same result, entries (in order, with the later of two equal keys indexed), names,
    // masks and stream position as the general path.
    CookedShaderPack source;
    Fill(source);
    Bytes pack = Written(source);
    Builder duplicate;
    // Has the same key as the first entry of Fill, Lit with Vertex, Skinned and SpirV, but other
    // code, so the pack holds two equal keys.
    duplicate.U64(ShaderNameHash(u8"Lit")).U32(0).U32(ToBits(ShaderFlags::Skinned)).U32(0).U32(1).Text("z");
    pack.insert(pack.end(), duplicate.bytes.begin(), duplicate.bytes.end());
    // The entry count follows the names and masks (all counts and lengths here are below 256).
    uint64_t entryCountAt = 12;
    // pack[8] is the low byte of the name count. Each name record has 8 bytes of hash and 4 of
    // length before its text, so the length's low byte lies 8 bytes in and the record takes 12
    // plus that length.
    for (uint32_t n = 0; n < pack[8]; ++n)
        entryCountAt += 12 + pack[entryCountAt + 8];
    // Steps over the mask count and the masks, each an 8-byte key and a 4-byte value.
    entryCountAt += 4 + 12 * uint64_t(pack[entryCountAt]);
    // Makes the count include the appended record; otherwise the reader would stop before it.
    ++pack[entryCountAt];
    const uint64_t lit = ShaderNameHash(u8"Lit");
    for (const uint64_t offset : {uint64_t(0), uint64_t(5)})
    {
        // Runs up to and including the full size, so it covers the empty input, a cut at each byte
        // and the intact pack.
        for (uint64_t cut = 0; cut <= pack.size(); ++cut)
        {
            Bytes bytes(offset, 0xEE);
            bytes.insert(bytes.end(), pack.begin(), pack.begin() + static_cast<int64_t>(cut));
            core::MemoryStream inPlace = StreamOf(bytes);
            inPlace.Seek(static_cast<int64_t>(offset), core::sys::SeekOrigin::Begin);
            ShortStream general(bytes, bytes.size(), offset);
            CookedShaderPack a;
            CookedShaderPack b;
            // Only a is filled beforehand, so a and b can agree only if Read drops the old
            // contents, also when it fails.
            Fill(a);
            const ErrorCode readA = a.Read(inPlace);
            const ErrorCode readB = b.Read(general);
            const std::string what = "offset " + std::to_string(offset) + ", cut " + std::to_string(cut);
            ASSERT_EQ(readA, readB) << what;
            EXPECT_EQ(inPlace.Tell(), general.Tell()) << what;
            // Fatal, because the loop indexes the entries of both packs by the same i.
            ASSERT_EQ(a.Count(), b.Count()) << what;
            for (uint64_t i = 0; i < a.Count(); ++i)
            {
                const CookedShaderPack::Entry& x = a.Entries()[i];
                const CookedShaderPack::Entry& y = b.Entries()[i];
                EXPECT_EQ(std::tie(x.nameHash, x.stage, x.flags, x.format), std::tie(y.nameHash, y.stage, y.flags, y.format))
                    << what;
                EXPECT_EQ(Bytes(x.code.begin(), x.code.end()), Bytes(y.code.begin(), y.code.end())) << what;
                const Array<uint8_t>* foundA = a.Find(x.nameHash, x.stage, x.flags, x.format);
                const Array<uint8_t>* foundB = b.Find(y.nameHash, y.stage, y.flags, y.format);
                ASSERT_TRUE(foundA != nullptr && foundB != nullptr) << what;
                EXPECT_EQ(foundA - &a.Entries()[0].code, foundB - &b.Entries()[0].code) << what;
            }
            EXPECT_EQ(NameSet(a), NameSet(b)) << what;
            for (const ShaderStage stage : {ShaderStage::Vertex, ShaderStage::Pixel})
                EXPECT_EQ(a.DeclaredMask(lit, stage), b.DeclaredMask(lit, stage)) << what;
            if (offset == 0 && cut == pack.size())
            {
                ASSERT_EQ(readA, ErrorCode::Ok);
                // Four entries from Fill and the duplicate; the lookup for their shared key must
                // return the duplicate's 'z'.
                EXPECT_EQ(a.Count(), 5u);
                const Array<uint8_t>* later = a.Find(lit, ShaderStage::Vertex, ShaderFlags::Skinned, CookedShaderFormat::SpirV);
                ASSERT_NE(later, nullptr);
                EXPECT_EQ(Bytes(later->begin(), later->end()), (Bytes{'z'}));
            }
        }
    }
}

TEST(CookedShaderPack, ReadCodeOutlivesRereadsAndThePack)
{
    // Read code lies in a buffer the pack keeps: a larger pack read into the same pack, an entry
    // replaced by Add, and copies of entries that outlive the pack must all keep their own bytes.
    const auto packOf = [](int variants, uint8_t seed) {
        // Variant i gets 3 + i bytes, each of value seed + i, so both length and content reveal
        // code that was mixed up or overwritten.
        CookedShaderPack pack;
        for (int i = 0; i < variants; ++i)
            pack.Add(u8"S", ShaderStage::Pixel, static_cast<ShaderFlags>(i), CookedShaderFormat::SpirV,
                     Code(Bytes(size_t(3 + i), uint8_t(seed + i))));
        return Written(pack);
    };
    const auto codeOf = [](const CookedShaderPack& pack, int i) {
        const Array<uint8_t>* code = pack.Find(u8"S", ShaderStage::Pixel, static_cast<ShaderFlags>(i), CookedShaderFormat::SpirV);
        return code != nullptr ? Bytes(code->begin(), code->end()) : Bytes();
    };
    std::vector<CookedShaderPack::Entry> copies;
    {
        CookedShaderPack pack;
        ASSERT_EQ(ReadBytes(pack, packOf(4, 10)), ErrorCode::Ok);
        // Entry 1 of the first pack: 4 bytes of value 11. The copy has to survive the next Read,
        // which replaces the buffer it came from.
        copies.push_back(pack.Entries()[1]);
        ASSERT_EQ(ReadBytes(pack, packOf(40, 50)), ErrorCode::Ok);
        ASSERT_EQ(pack.Count(), 40u);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(codeOf(pack, i), Bytes(size_t(3 + i), uint8_t(50 + i))) << i;
        pack.Add(u8"S", ShaderStage::Pixel, static_cast<ShaderFlags>(7), CookedShaderFormat::SpirV, Code({1, 2}));
        EXPECT_EQ(codeOf(pack, 7), (Bytes{1, 2}));
        // The neighbour of the replaced entry keeps its 11 bytes of 50 + 8 = 58.
        EXPECT_EQ(codeOf(pack, 8), Bytes(11, uint8_t(58)));
        copies.push_back(pack.Entries()[39]);
        const Bytes small = packOf(3, 90);
        // The cut-off is out of reach, so the read succeeds; this repeats the reread on the
        // general path.
        ShortStream general(small, UINT64_MAX);
        ASSERT_EQ(pack.Read(general), ErrorCode::Ok);
        EXPECT_EQ(codeOf(pack, 2), Bytes(5, uint8_t(92)));
        copies.push_back(pack.Entries()[0]);
    }
    // By now the pack has been destroyed, so the copies must keep their code alive themselves.
    // They hold 3 + 1 bytes of 10 + 1, 3 + 39 bytes of 50 + 39, and 3 bytes of 90.
    EXPECT_EQ(Bytes(copies[0].code.begin(), copies[0].code.end()), Bytes(4, uint8_t(11)));
    EXPECT_EQ(Bytes(copies[1].code.begin(), copies[1].code.end()), Bytes(42, uint8_t(89)));
    EXPECT_EQ(Bytes(copies[2].code.begin(), copies[2].code.end()), Bytes(3, uint8_t(90)));
}

TEST(CookedShaderPack, WriteReportsAFailedStream)
{
    CookedShaderPack pack;
    Fill(pack);
    ShortStream readOnly(Bytes{}, 0); // takes no bytes
    // A stream that accepts nothing is reported as Internal, the same code as for a stream that
    // fails while being read.
    EXPECT_EQ(pack.Write(readOnly), ErrorCode::Internal);
}

// Writes the fuzz target's seed corpus when SHADER_PACK_CORPUS names a directory: whole packs and
// their truncations.
TEST(CookedShaderPack, SeedCorpus)
{
    const char* dir = std::getenv("SHADER_PACK_CORPUS");
    // An empty value counts as unset, so a normal test run writes no files.
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "set SHADER_PACK_CORPUS to write the seed corpus";
    const auto save = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    CookedShaderPack full;
    Fill(full);
    const Bytes bytes = Written(full);
    save("full.dpak", bytes);
    // Ten bytes hold the magic, the version and half of the name count.
    save("truncated-header.dpak", Bytes(bytes.begin(), bytes.begin() + 10));
    // Twenty bytes end after the first name's hash, just before its length.
    save("truncated-names.dpak", Bytes(bytes.begin(), bytes.begin() + 20));
    save("truncated-code.dpak", Bytes(bytes.begin(), bytes.end() - 1));
    CookedShaderPack empty;
    // Smallest complete pack: magic and version, then three counts of zero.
    save("empty.dpak", Written(empty));
    CookedShaderPack masksOnly;
    masksOnly.AddDeclaredMask(u8"Lit", ShaderStage::Pixel, ShaderFlags::Skinned);
    save("masks-only.dpak", Written(masksOnly));
}

} // namespace
} // namespace foundation::shaders
