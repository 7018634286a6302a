// The effect record in both encodings (the empty effect, the cooked form of an XML effect, the
// golden cooked bytes, the caps and the refusals), effect assets through the resource manager over
// real files (bound per-system resources, no product for a refused file, another type returned
// unresolved), and CloneEffect.
#include "ParticleEffectFixture.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/Document.h"
#include "Support/CategoryWarnings.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace foundation;
using namespace particle_fixture;
using particles::ParticleEffectResource;

// `visit` makes the serializer calls, so one lambda can describe a whole effect or a hand-made
// layout. The writer's status is checked as a non-fatal expectation: on failure the text is still
// returned, and the caller's own checks run on it too. The result is a copy, because `out` is
// local.
template <typename Visit>
std::string WriteXml(Visit&& visit)
{
    xml::XmlSerializer writer(core::DefaultAllocator());
    visit(writer);
    EXPECT_TRUE(writer.IsOk());
    xml::XmlString out;
    writer.GetOutput(out);
    return std::string(reinterpret_cast<const char*>(out.GetView().Data()), out.GetView().Size());
}

// The reader's status after `visit` (Ok when it read cleanly); Internal when the text is no XML.
template <typename Visit>
core::ErrorCode ReadXml(const std::string& text, Visit&& visit)
{
    xml::XmlDocument document;
    if (document.Parse(xml::XmlStringView(reinterpret_cast<const char8_t*>(text.data()), text.size())) !=
        xml::XmlStatus::Ok)
        return core::ErrorCode::Internal;
    xml::XmlSerializer reader(document);
    // The visitor's own result is not looked at. Callers learn of a refusal from the serializer's
    // status, and can then inspect how much of their object was filled before it.
    visit(reader);
    return reader.GetStatus();
}

// Binary counterpart of WriteXml. The writer lives in an inner scope, so it is gone before the
// stream's bytes are taken, and the bytes are copied into the string before the local stream goes
// as well.
template <typename Visit>
std::string WriteBinary(Visit&& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        visit(writer);
        EXPECT_TRUE(writer.IsOk());
    }
    const core::Span<const uint8_t> bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

template <typename Visit>
core::ErrorCode ReadBinary(const std::string& bytes, Visit&& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position behind the last byte. Without this rewind the reader would start
    // at the end and find nothing.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    visit(reader);
    return reader.GetStatus();
}

// The tests use these bytes as their measure of equality: two effects count as equal when their
// cooked forms match, which covers fields no single expectation names. The effect is taken
// non-const because SerializeEffect serves reading and writing through the same reference.
std::string Cooked(ParticleEffect& effect)
{
    return WriteBinary([&](core::ISerializer& s) { particles::SerializeEffect(s, effect); });
}

// Collects the name attributes in document order, with nesting flattened and repeats kept. Callers
// rely on both: neighbours in the list show which object an entry belongs to.
std::vector<std::string> EntryNames(const std::string& text)
{
    std::vector<std::string> names;
    const std::regex name("name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

size_t Occurrences(const std::vector<std::string>& names, const std::string& name)
{
    size_t n = 0;
    for (const std::string& entry : names)
        n += entry == name ? 1 : 0;
    return n;
}

std::string GoldenPath() { return std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/ParticlesResource/Golden/effect.bin"; }

// The golden's bytes; with ENGINE_WRITE_PARTICLE_GOLDENS set, `actual` is written over it first.
std::string ReadGolden(const std::string& actual)
{
    if (std::getenv("ENGINE_WRITE_PARTICLE_GOLDENS"))
    {
        // The block closes the stream, and so flushes it, before the file is opened again for
        // reading below. In this mode the caller compares its bytes with those just written, so
        // the run regenerates the golden and does not test it.
        std::ofstream out(GoldenPath(), std::ios::binary | std::ios::trunc);
        out.write(actual.data(), std::streamsize(actual.size()));
    }
    // A golden that cannot be opened reads as an empty string, so the caller's comparison fails
    // and no separate error path is needed.
    std::ifstream in(GoldenPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(const core::String& text) { return std::string(reinterpret_cast<const char*>(text.GetView().Data()), text.GetView().Size()); }

// Registers the particle types before each test of this suite, since reading a record has to turn
// stored type ids back into modules. The call is repeated for every test, and MemoryWorld and
// DiskAssets make it as well, so registration has to tolerate being run again in one process.
class EffectRecord : public ::testing::Test
{
protected:
    void SetUp() override { particles::RegisterParticleEffectResource(); }
};

} // namespace

TEST_F(EffectRecord, AnEmptyEffectIsItsNameAndTwoEmptyArrays)
{
    ParticleEffect empty(u8"nothing");
    // The expected bytes are spelled out call by call, not taken from SerializeEffect, so this
    // pins the record's layout: the name, then the systems, then the links. A new top-level field
    // has to be added here and to the entry names below.
    const std::string expected = WriteBinary([](core::ISerializer& s) {
        core::String name(u8"nothing");
        s.Text(name);
        uint32_t none = 0;
        s.BeginArray(none);
        s.EndArray();
        s.BeginArray(none);
        s.EndArray();
    });
    const std::string bytes = Cooked(empty);
    EXPECT_TRUE(bytes == expected);
    const std::string text = WriteXml([&](core::ISerializer& s) { particles::SerializeEffect(s, empty); });
    EXPECT_EQ(EntryNames(text), (std::vector<std::string>{"name", "systems", "links"}));

    // Starts under another name, so the check for "nothing" shows that the read replaced it.
    ParticleEffect back(u8"before");
    EXPECT_EQ(ReadBinary(bytes, [&](core::ISerializer& s) { particles::SerializeEffect(s, back); }), core::ErrorCode::Ok);
    EXPECT_EQ(Text(back.name), "nothing");
    EXPECT_EQ(back.SystemCount(), 0);
    EXPECT_TRUE(back.SubEmitterLinks().IsEmpty());
}

// XML source, then its cooked binary: both read into the effect written, the two "enabled" entries
// of the system's object and the two "type" entries of the position module keeping their order.
TEST_F(EffectRecord, CookedBinaryOfTheXmlSourceReadsIntoAnEqualEffect)
{
    ParticleEffect source(u8"Effect");
    FillRichEffect(source);
    // FillRichEffect renames the effect to "sparks", so the name given to the constructor is not
    // part of what is compared.
    const std::string original = Cooked(source);
    const std::string text = WriteXml([&](core::ISerializer& s) { particles::SerializeEffect(s, source); });
    const std::vector<std::string> names = EntryNames(text);
    // Per system the trail's "enabled" and then the flipbook's; the position module's own "type"
    // directly followed by its shape's.
    EXPECT_EQ(Occurrences(names, "enabled"), 4u);
    // Two entries of one object share the name "enabled", so the entry that follows tells them
    // apart: "maxPoints" means the trail's, "columns" the flipbook's. With two systems that gives
    // the pair twice. Writing `i + 1 < names.size()` keeps the look-ahead inside the list and also
    // holds for an empty one, where `size() - 1` would wrap.
    std::vector<std::string> afterEnabled;
    bool typeThenType = false;
    for (size_t i = 0; i + 1 < names.size(); ++i)
    {
        if (names[i] == "enabled")
            afterEnabled.push_back(names[i + 1]);
        typeThenType = typeThenType || (names[i] == "type" && names[i + 1] == "type");
    }
    EXPECT_EQ(afterEnabled, (std::vector<std::string>{"maxPoints", "columns", "maxPoints", "columns"}));
    EXPECT_TRUE(typeThenType);

    ParticleEffect fromXml(u8"Effect");
    ASSERT_EQ(ReadXml(text, [&](core::ISerializer& s) { particles::SerializeEffect(s, fromXml); }), core::ErrorCode::Ok);
    ASSERT_EQ(fromXml.SystemCount(), 2);
    const ParticleSystem& a = *fromXml.GetSystem(0);
    // The fixture gives the two entries opposite values, trail on and flipbook off, so a reader
    // that mixed them up would fail here.
    EXPECT_TRUE(a.trail.enabled);
    EXPECT_FALSE(a.flipbook.enabled);
    EXPECT_EQ(a.trail.maxPoints, 12);
    EXPECT_EQ(a.flipbook.startFrame, 3);
    ASSERT_EQ(a.InitializerCount(), 7);
    ASSERT_EQ(a.BehaviorCount(), 13);
    // The cast is unchecked and depends on the fixture adding the position initializer first.
    // Likewise index 7 below is the collision behavior because seven others, gravity to radial
    // force, are added before it. Reordering the fixture means changing both.
    EXPECT_EQ(static_cast<const particles::PositionInitializer*>(a.GetInitializer(0))->shape.type,
              particles::EmissionShapeType::Sphere);
    EXPECT_EQ(a.GetBehavior(7)->GetType(), &particles::CollisionBehavior::StaticType());
    EXPECT_EQ(a.MaxParticles(), 96);
    EXPECT_EQ(a.Seed(), 0x5eed0001u);
    // The nil id in the middle is stored like the others: three entries are expected, not two,
    // because a material's place in the list matters.
    EXPECT_EQ(a.materialRefs.Size(), 3u);
    EXPECT_EQ(fromXml.SubEmitterLinks().Size(), 2u);
    EXPECT_EQ(fromXml.SubEmitterLinks()[1].probability, 0.5f);

    const std::string cooked = Cooked(fromXml);
    EXPECT_TRUE(cooked == original) << "the XML form lost or reordered a value";
    ParticleEffect fromBinary(u8"Effect");
    ASSERT_EQ(ReadBinary(cooked, [&](core::ISerializer& s) { particles::SerializeEffect(s, fromBinary); }),
              core::ErrorCode::Ok);
    EXPECT_TRUE(Cooked(fromBinary) == original);
    EXPECT_TRUE(fromBinary.GetSystem(0)->trail.enabled);
    EXPECT_FALSE(fromBinary.GetSystem(0)->flipbook.enabled);

    // The round trips above would still pass if writer and reader changed together. Comparing with
    // stored bytes is what catches a change of the format itself.
    const std::string golden = ReadGolden(original);
    EXPECT_TRUE(golden == original) << "the cooked form differs from Golden/effect.bin";
}

namespace {

// Overwrites the four bytes of the first occurrence of `marker` (little-endian) with `value`.
bool Patch32(std::string& bytes, uint32_t marker, uint32_t value)
{
    // memcpy lays both numbers out in the host's byte order, so the match with the stored
    // little-endian form assumes a little-endian host. The search goes byte by byte, not field by
    // field: a marker must not turn up earlier in the record, not even across the border of two
    // fields.
    char m[4], v[4];
    std::memcpy(m, &marker, 4);
    std::memcpy(v, &value, 4);
    const size_t at = bytes.find(std::string(m, 4));
    if (at == std::string::npos)
        return false;
    bytes.replace(at, 4, std::string(v, 4));
    return true;
}

} // namespace

// Counts and sizes from the file are held to the caps before anything is made for them; reading
// stops at the refusal.
TEST_F(EffectRecord, CountsBeyondTheCapsFailThePayload)
{
    // One system of 777 particles, a trail of 555 points and 3 links, each easy to find in the bytes.
    ParticleEffect base(u8"caps");
    // The numbers are markers for Patch32: 777 is stored as 09 03 00 00 and 555 as 2B 02 00 00.
    // The link count of 3 is a weaker marker, because another field holding 3 and written before
    // the links would be patched in its place. Keep that in mind when adding fields or changing
    // defaults.
    ParticleSystem* system = base.AddSystem(777, 1);
    system->trail.maxPoints = 555;
    system->AddBehavior(Make<particles::DragBehavior>());
    for (int i = 0; i < 3; ++i)
        base.AddSubEmitterLink(particles::SubEmitterLink::Default());
    const std::string bytes = Cooked(base);

    // `systems` and `links` record how far the read got. A capacity that is refused leaves no
    // system behind, while a bad trail or link count is met after the system was added, so one
    // remains. Links come after the systems, so a refusal in either place leaves none.
    struct Case
    {
        const char* what;
        uint32_t marker, value;
        bool ok;
        int systems;
        size_t links;
    } cases[] = {
        {"as written", 777, 777, true, 1, 3},
        {"a capacity of 0 reads as 1", 777, 0, true, 1, 3},
        {"a capacity beyond the effect's cap", 777, uint32_t(particles::kMaxEffectParticles) + 1, false, 0, 0},
        {"4e9 links", 3, 4000000000u, false, 1, 0},
        {"trail points beyond 1024", 555, 1025, false, 1, 0},
        {"negative trail points", 555, uint32_t(-1), false, 1, 0},
    };
    for (const Case& c : cases)
    {
        // Patches a fresh copy, so the cases do not build on one another. The "as written" row
        // replaces 777 with itself and thereby also proves that the marker is found.
        std::string patched = bytes;
        ASSERT_TRUE(Patch32(patched, c.marker, c.value)) << c.what;
        ParticleEffect effect(u8"read");
        const core::ErrorCode status =
            ReadBinary(patched, [&](core::ISerializer& s) { particles::SerializeEffect(s, effect); });
        EXPECT_EQ(status == core::ErrorCode::Ok, c.ok) << c.what;
        EXPECT_EQ(effect.SystemCount(), c.systems) << c.what;
        EXPECT_EQ(effect.SubEmitterLinks().Size(), c.links) << c.what;
        if (c.ok)
        {
            // Here `value` is taken to be the capacity, which holds because the rows expected to
            // succeed patch the marker 777. A succeeding row for another field would need its own
            // check.
            EXPECT_EQ(effect.GetSystem(0)->MaxParticles(), c.value == 0 ? 1 : int(c.value)) << c.what;
        }
    }

    // A trail of 1024 points is allowed alone, not over a capacity that passes the trail storage cap.
    ParticleEffect wide(u8"wide");
    // 8192 particles with 1024 points each make 8,388,608 trail points. Each number passes its own
    // limit, and it is the product that is refused.
    ParticleSystem* big = wide.AddSystem(8192, 1);
    big->trail.enabled = true;
    big->trail.maxPoints = 1024;
    ParticleEffect back(u8"back");
    EXPECT_EQ(ReadBinary(Cooked(wide), [&](core::ISerializer& s) { particles::SerializeEffect(s, back); }),
              core::ErrorCode::InvalidArgument);
    // The same sizes with the trail switched off are accepted, so the storage cap applies to
    // enabled trails and not to the numbers alone.
    big->trail.enabled = false;
    ParticleEffect off(u8"off");
    EXPECT_EQ(ReadBinary(Cooked(wide), [&](core::ISerializer& s) { particles::SerializeEffect(s, off); }),
              core::ErrorCode::Ok);

    // A module list beyond its cap, and a claimed count of 4e9 links, in XML.
    const std::string text = WriteXml([&](core::ISerializer& s) { particles::SerializeEffect(s, base); });
    const std::string listHead = "<array name=\"behaviors\" count=\"1\">";
    const size_t list = text.find(listHead);
    ASSERT_NE(list, std::string::npos) << text;
    const size_t moduleAt = text.find("<object>", list);
    // Cuts out the list's one module; 9 is the length of "</object>". The first closing tag after
    // the start is taken as the module's own, which holds while this behavior writes no nested
    // object. A module with a shape inside would be cut short.
    const std::string oneModule = text.substr(moduleAt, text.find("</object>", moduleAt) + 9 - moduleAt);
    std::string many = text;
    std::string extra;
    // Adds as many copies as the cap allows to the one already there, so the list holds one too
    // many. The literal 65 below is that total for a cap of 64 and has to change together with the
    // constant.
    for (int i = 0; i < particles::kMaxModulesPerList; ++i)
        extra += oneModule;
    // The insertion goes first because it lies behind `list` and leaves that offset valid.
    // Replacing the header first would move `moduleAt` by one character, since "65" is longer than
    // "1".
    many.insert(moduleAt, extra);
    many.replace(list, listHead.size(), "<array name=\"behaviors\" count=\"65\">");
    ParticleEffect crowded(u8"crowded");
    EXPECT_EQ(ReadXml(many, [&](core::ISerializer& s) { particles::SerializeEffect(s, crowded); }),
              core::ErrorCode::InvalidArgument);
    // None of the modules was kept, although the first 64 would have fitted: the count is refused
    // before the entries are read. The system itself exists already, so GetSystem(0) can be used.
    EXPECT_EQ(crowded.GetSystem(0)->BehaviorCount(), 0);

    std::string claimed = text;
    const std::string linksHead = "<array name=\"links\" count=\"3\">";
    ASSERT_NE(claimed.find(linksHead), std::string::npos);
    claimed.replace(claimed.find(linksHead), linksHead.size(), "<array name=\"links\" count=\"4000000000\">");
    ParticleEffect bold(u8"bold");
    // Which error comes back is left open here. What matters is that the read fails and that no
    // more links exist than the three the text really holds, whatever its count claims.
    EXPECT_NE(ReadXml(claimed, [&](core::ISerializer& s) { particles::SerializeEffect(s, bold); }), core::ErrorCode::Ok);
    EXPECT_LE(bold.SubEmitterLinks().Size(), 3u);
}

// An effect resource refused when read says so once, naming the effect and where it failed; an
// effect record read by other means (a clone, a tool) reports nothing itself.
TEST_F(EffectRecord, ARefusedEffectResourceNamesItselfAndTheFieldInOneWarning)
{
    ParticleEffectResource authored;
    // The line break in the name is deliberate: the warning has to show it escaped, so that a name
    // from a file cannot split one message into two lines.
    authored.Effect().name = core::String(u8"lantern\nflame");
    ParticleSystem* system = authored.Effect().AddSystem(777, 1);
    system->trail.maxPoints = 555;
    system->AddBehavior(Make<particles::DragBehavior>());
    auto size = Make<particles::SizeOverLifetimeBehavior>();
    size->curve.AddKey(0.0f, core::Float2(0.25f, 0.25f), core::Float2(), core::Float2());
    // 0.777 serves as the marker for the curve cases. Its bit pattern is copied into an integer
    // below, because Patch32 searches for raw bytes and the replacements, NaN and infinity, are
    // needed as exact bits too.
    size->curve.AddKey(1.0f, core::Float2(0.777f, 0.5f), core::Float2(), core::Float2());
    system->AddBehavior(size);
    const std::string bytes = WriteBinary([&](core::ISerializer& s) { authored.Serialize(s); });
    uint32_t marker = 0;
    const float key = 0.777f;
    std::memcpy(&marker, &key, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t nanBits = 0;
    std::memcpy(&nanBits, &nan, 4);
    const float inf = std::numeric_limits<float>::infinity();
    uint32_t infBits = 0;
    std::memcpy(&infBits, &inf, 4);

    // `where` is the place the warning has to name. The curve cases expect entry 1 because the
    // drag behavior is entry 0 of the list and the size behavior follows it.
    struct Case
    {
        const char* what;
        uint32_t marker, value;
        const char* where; // null: read as written
    } cases[] = {
        {"as written", 777, 777, nullptr},
        {"a billion particles", 777, 1000000000u, "system 0, field 'maxParticles'"},
        {"trail points beyond 1024", 555, 1025, "system 0, field 'trail'"},
        {"a NaN curve key", marker, nanBits, "system 0, behaviors entry 1"},
        {"an infinite curve key", marker, infBits, "system 0, behaviors entry 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string patched = bytes;
        if (c.marker != c.value)
        {
            ASSERT_TRUE(Patch32(patched, c.marker, c.value));
        }
        // The collector is created before the read and anew for each case, so the count of one
        // below belongs to this read alone.
        test::CategoryWarnings warnings(u8"Particles");
        ParticleEffectResource read;
        const core::ErrorCode status = ReadBinary(patched, [&](core::ISerializer& s) { read.Serialize(s); });
        EXPECT_EQ(status == core::ErrorCode::Ok, c.where == nullptr);
        if (!c.where)
        {
            EXPECT_TRUE(warnings.lines.empty());
            continue;
        }
        ASSERT_EQ(warnings.lines.size(), 1u);
        // The name expected here comes from the patched bytes, as `read` was never given one. That
        // works because the name is stored ahead of the systems, where these refusals happen. In
        // the literal, "\\n" is a backslash and an n, the escaped form of the line break.
        EXPECT_NE(warnings.lines[0].find("particle effect 'lantern\\nflame' was refused at " + std::string(c.where)),
                  std::string::npos)
            << warnings.lines[0];
    }
    // The same bytes through the record function alone: refused, and quiet.
    std::string patched = bytes;
    ASSERT_TRUE(Patch32(patched, 777, 1000000000u));
    test::CategoryWarnings warnings(u8"Particles");
    ParticleEffect effect(u8"quiet");
    EXPECT_NE(ReadBinary(patched, [&](core::ISerializer& s) { particles::SerializeEffect(s, effect); }),
              core::ErrorCode::Ok);
    EXPECT_TRUE(warnings.lines.empty());
}

// Tries two ids in the place of a behavior's: one that belongs to no module, and the id of
// ColorInitializer, which is a real module but of the wrong kind for this list. Both must give the
// same error.
TEST_F(EffectRecord, AnUnknownModuleOrOneOfTheOtherKindStopsTheRead)
{
    ParticleEffect base(u8"refused");
    ParticleSystem* system = base.AddSystem(8, 1);
    system->AddBehavior(Make<particles::DragBehavior>());
    system->AddBehavior(Make<particles::WindBehavior>());
    base.AddSubEmitterLink(particles::SubEmitterLink::Default());
    const uint64_t drag = particles::DragBehavior::StaticType().id;
    const uint64_t ids[] = {0x1234567890abcdefull, particles::ColorInitializer::StaticType().id};
    for (uint64_t id : ids)
    {
        std::string bytes = Cooked(base);
        char from[8], to[8];
        std::memcpy(from, &drag, 8);
        std::memcpy(to, &id, 8);
        // The drag behavior is the first in the list, so the wind behavior and the link after it
        // are intact but must not be read either; the empty results below check that. If the id
        // were not in the bytes, replace would throw std::out_of_range and the test would fail.
        bytes.replace(bytes.find(std::string(from, 8)), 8, std::string(to, 8));
        ParticleEffect effect(u8"read");
        EXPECT_EQ(ReadBinary(bytes, [&](core::ISerializer& s) { particles::SerializeEffect(s, effect); }),
                  core::ErrorCode::NotSupported);
        ASSERT_EQ(effect.SystemCount(), 1);
        EXPECT_EQ(effect.GetSystem(0)->BehaviorCount(), 0);
        EXPECT_TRUE(effect.SubEmitterLinks().IsEmpty());
    }
}

namespace {

// A record of another type, as a mislabelled asset would hold.
class OtherRecord final : public core::ISerializable
{
public:
    int32_t value = 7;
    void Serialize(core::ISerializer& s) override { core::KeyedScalar(s, "value", value); }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // The function-local static is one object for the whole run, so its address can identify the
    // type, as in the pointer comparison of GetType() with StaticType() for the collision behavior
    // above.
    static core::TypeInfo const& StaticType() noexcept
    {
        static const core::TypeInfo s_type = core::MakeTypeInfo<OtherRecord>(
            "OtherRecord", "rtti::particles.test", &core::ISerializable::StaticType(), 0);
        return s_type;
    }
};

// XML envelopes below a fresh temporary folder, read through the native file system by a manager
// that knows the effect factory.
struct DiskAssets
{
    DiskAssets()
    {
        particles::RegisterParticleEffectResource();
        types.Register(ParticleEffectResource::StaticType(), core::kRuntimeTypeDomain);
        types.Register(OtherRecord::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<ParticleEffectResource>(serializables);
        core::RegisterSerializable<OtherRecord>(serializables);
        // The order matters: the database is built over `*fs` and the manager over `*db`. The
        // factory is added last, so that Bind can turn a stored effect into a product.
        fs = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(),
                                                        u8".xasset", serializables, types);
        manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        manager->AddFactory(&factory);
    }

    // Stores the record under an id made from a counter, so several assets can live in one
    // DiskAssets. The instance is labelled with the record's own type. A failed write is reported
    // but the instance is still returned, so callers check for null only.
    content::Instance* Add(const std::string& name, core::ISerializable& record)
    {
        content::Instance* instance =
            db->RootGroup().CreateInstanceWithId(core::Guid(0xeffec7, ++next), test::View(name), *record.GetType());
        EXPECT_NE(instance, nullptr);
        if (instance)
        {
            EXPECT_TRUE(instance->WriteObject(record).IsOk());
        }
        return instance;
    }

    // Asks for an effect resource whatever type the instance was stored as. The mislabelled case
    // below depends on that: it loads an OtherRecord through this same call.
    core::RefPtr<resource::ResourceHandle> Load(content::Instance* instance)
    {
        return instance ? manager->Bind(ParticleEffectResource::StaticType(), instance->Id())
                        : core::RefPtr<resource::ResourceHandle>();
    }

    // Members are destroyed in reverse order, and the order here uses that: the manager goes
    // before the factory it was given by pointer and before the database, the database before the
    // file system, and the temporary folder last.
    test::TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
    particles::ParticleEffectFactory factory;
    std::unique_ptr<resource::ResourceManager> manager;
    uint64_t next = 0;
};

} // namespace

// No texture, mesh or material asset is stored in this database, so the comparisons are between
// handles, not loaded products. Binding the same type and id again must return the handle the
// effect already holds.
TEST(ParticleEffectAsset, LoadsThroughTheManagerWithItsResourcesBoundInSystemOrder)
{
    DiskAssets assets;
    ParticleEffectResource written;
    FillRichEffect(written.Effect());
    core::RefPtr<resource::ResourceHandle> handle = assets.Load(assets.Add("sparks", written));
    ASSERT_TRUE(handle);
    auto* effect = core::Cast<ParticleEffectResource>(handle->Get());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(Text(effect->Effect().name), "sparks");
    ASSERT_EQ(effect->Effect().SystemCount(), 2);
    EXPECT_TRUE(Cooked(effect->Effect()) == Cooked(written.Effect()));

    // Each proxy holds the manager's one handle of its id; nil ids and absent systems give none.
    resource::ResourceManager& m = *assets.manager;
    EXPECT_EQ(effect->SystemTexture(0).Handle(), m.Bind(texture::Texture::StaticType(), kTexture));
    EXPECT_EQ(effect->SystemMesh(0).Handle(), m.Bind(geometry::StaticMesh::StaticType(), kMesh));
    const core::Array<ParticleEffectResource::MaterialProxy>& materials = effect->SystemMaterials(0);
    ASSERT_EQ(materials.Size(), 3u);
    EXPECT_EQ(materials[0].Handle(), m.Bind(materials::Material::StaticType(), kMaterialA));
    // The nil id yields an empty proxy but keeps its slot. If it were dropped, material B would
    // move from index 2 to 1 and no longer match the authored list.
    EXPECT_FALSE(materials[1].Handle());
    EXPECT_EQ(materials[2].Handle(), m.Bind(materials::Material::StaticType(), kMaterialB));
    EXPECT_FALSE(effect->SystemTexture(1).Handle());
    EXPECT_FALSE(effect->SystemMesh(1).Handle());
    EXPECT_TRUE(effect->SystemMaterials(1).IsEmpty());
    // There are two systems, so 2, -1 and 7 are out of range. The lookups have to answer with an
    // empty proxy or list for them.
    EXPECT_FALSE(effect->SystemTexture(2).Handle());
    EXPECT_FALSE(effect->SystemTexture(-1).Handle());
    EXPECT_TRUE(effect->SystemMaterials(7).IsEmpty());
}

TEST(ParticleEffectAsset, ARefusedFileHasNoProductAndAnotherTypeComesBackUnresolved)
{
    DiskAssets assets;
    ParticleEffectResource written;
    ParticleSystem* system = written.Effect().AddSystem(8, 1);
    system->textureRef = kTexture;
    system->AddBehavior(Make<particles::DragBehavior>());
    content::Instance* instance = assets.Add("unknown", written);
    ASSERT_NE(instance, nullptr);
    // Rename the behavior's type id in the stored XML to one no factory knows.
    const std::string path = assets.tree.Root() + "/" + test::MemoryFileSystem::Key(instance->EnvelopePath().GetView());
    std::string text;
    {
        // The file is edited before the first Load, so the manager has no earlier product of this
        // id to hand out. Both streams sit in blocks of their own, so the file is closed after
        // reading and the new text is on disk before it is bound.
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string drag = std::to_string(particles::DragBehavior::StaticType().id);
    const size_t at = text.find(drag);
    ASSERT_NE(at, std::string::npos) << text;
    // The XML holds the type id as decimal text, so a shorter number can take its place without
    // disturbing what follows.
    text.replace(at, drag.size(), "12345");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    core::RefPtr<resource::ResourceHandle> refused = assets.Load(instance);
    // A refused file still gives a handle. Callers have to look at the product or the state, not
    // just at whether Bind returned something.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Get(), nullptr);
    EXPECT_EQ(refused->State(), resource::ResourceState::Failed);

    // A record of another type, delivered for an effect asset, comes back as it is.
    OtherRecord other;
    core::RefPtr<resource::ResourceHandle> mislabelled = assets.Load(assets.Add("other", other));
    ASSERT_TRUE(mislabelled);
    EXPECT_NE(core::Cast<OtherRecord>(mislabelled->Get()), nullptr);
}

TEST_F(EffectRecord, ACloneHasTheRecordButNoParticlesAndRunsOnItsOwn)
{
    ParticleEffect source(u8"Effect");
    FillRichEffect(source);
    particles::ParticleEffectInstance playing(source);
    playing.Update(0.1f, core::Float3());
    // Playing fills the effect's own systems. Without live particles in the source, the zero
    // counts of the copy below would prove nothing.
    ASSERT_GT(source.GetSystem(0)->AliveCount(), 0);
    const std::string before = Cooked(source);
    const int alive = source.GetSystem(0)->AliveCount();

    ParticleEffect copy(u8"Effect");
    ASSERT_TRUE(particles::CloneEffect(source, copy));
    EXPECT_EQ(Text(copy.name), "sparks");
    EXPECT_TRUE(Cooked(copy) == before);
    ASSERT_EQ(copy.SystemCount(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(copy.GetSystem(i)->AliveCount(), 0);
        EXPECT_EQ(copy.GetSystem(i)->Seed(), source.GetSystem(i)->Seed());
        // The modules must be different objects. With shared ones, an edit to the copy would reach
        // the source.
        EXPECT_NE(copy.GetSystem(i)->GetBehavior(0), source.GetSystem(i)->GetBehavior(0));
    }
    ASSERT_EQ(copy.SubEmitterLinks().Size(), 2u);
    EXPECT_EQ(copy.SubEmitterLinks()[0].spawnCount, 3);

    particles::ParticleEffectInstance copyPlaying(copy);
    // Ten steps of 0.05 make 0.5 seconds, well within the emitter's duration of 2, so the copy is
    // still emitting when it is stopped. Stop ends the emission but leaves live particles, hence
    // the count above zero; the source must keep its count and go on emitting.
    for (int frame = 0; frame < 10; ++frame)
        copyPlaying.Update(0.05f, core::Float3());
    copyPlaying.Stop();
    EXPECT_GT(copy.GetSystem(0)->AliveCount(), 0);
    EXPECT_EQ(source.GetSystem(0)->AliveCount(), alive);
    EXPECT_TRUE(source.GetSystem(0)->emitter.isEmitting);
    EXPECT_TRUE(Cooked(source) == before);
}

// The fuzz target's seeds are the writer's envelopes, kept in Fuzz/corpus/particle_effect_asset: the
// rich effect (every module kind, trails, a flipbook, asset ids, links) and an empty one, each as a
// binary and as an XML envelope. They must stay what the current writer makes; with
// PARTICLE_EFFECT_ASSET_SEEDS set to a directory they are written there instead of compared.
TEST(ParticleEffectAsset, FuzzSeedsAreTheEnvelopesAsWrittenNow)
{
    const char* out = std::getenv("PARTICLE_EFFECT_ASSET_SEEDS");
    const std::string corpus = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/particle_effect_asset";
    for (const auto& [file, xmlEnvelope, rich] :
         {std::tuple{"binary-rich", false, true}, std::tuple{"binary-empty", false, false},
          std::tuple{"xml-rich", true, true}, std::tuple{"xml-empty", true, false}})
    {
        // EffectEnvelope returns no bytes when the write fails, so the next line stops the test
        // before an empty seed could be stored or compared.
        const std::vector<uint8_t> seed = EffectEnvelope(xmlEnvelope, rich);
        ASSERT_FALSE(seed.empty()) << file;
        // An empty variable counts as unset. In writing mode the loop goes on to the next seed, so
        // neither the comparison nor the load below runs.
        if (out && *out)
        {
            std::ofstream(std::string(out) + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            continue;
        }
        std::ifstream in(corpus + "/" + file, std::ios::binary);
        // A seed missing from the corpus reads as empty and so differs from the non-empty one just
        // made.
        const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(stored == seed) << file << " differs from what the writer makes now";

        // And each loads through the factory into the effect written.
        MemoryWorld world(xmlEnvelope);
        // EnvelopePath creates the instance on first use, under the same fixed id and name as in
        // the world that wrote the seed, so the bytes land where this instance is read from.
        world.fs.files[world.EnvelopePath()] = seed;
        particles::ParticleEffectFactory factory;
        core::RefPtr<core::Object> product = factory.Create(*world.manager, *world.Instance());
        auto* effect = product ? core::Cast<ParticleEffectResource>(product.Get()) : nullptr;
        ASSERT_NE(effect, nullptr) << file;
        EXPECT_EQ(effect->Effect().SystemCount(), rich ? 2 : 0) << file;
    }
}
