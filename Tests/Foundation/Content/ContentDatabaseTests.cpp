/*
 * Drives a content database over temporary directories, pak archives and made-up file systems,
 * checking both its in-memory groups and instances and the files behind them. Small payload types
 * supply the readable, uncreatable and unwritable cases, and EnvelopeText produces asset files
 * with one chosen part broken. Fixture writes a fixed tree and scans it; a test that changes files
 * behind the database's back calls Open again to rescan. The later tests cover cloning, copying,
 * renaming and deleting, and compare the tree afterwards to see that unrelated files stayed as
 * they were.
 */
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/FileTestSupport.h"
#include "Foundation/VfsPak/PakFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <string>

using namespace foundation;
using namespace foundation::content;
using test::Std;
using test::View;

namespace content_tests {

// A payload type: one text and one number, data version 1.
class Note final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // One method serves both directions, so this order of keys is the stored format. The envelope
    // text below spells out the same two keys by hand.
    void Serialize(core::ISerializer& s) override
    {
        s.Key("text");
        s.Text(text);
        s.Key("count");
        s.Scalar(&count, core::ScalarKind::I32);
    }
    // The record is a function-local static, so there is one per type and its address can serve as
    // the type's identity; tests compare those addresses. The final 1 is the data version, which
    // envelopes must match.
    static core::TypeInfo const& StaticType() noexcept
    {
        static const core::TypeInfo s_record =
            core::MakeTypeInfo<Note>("Note", "tests", &core::ISerializable::StaticType(), 1);
        return s_record;
    }
    core::String text;
    int32_t count = 0;
};

// Registered by type only: reading it names the type but cannot create an object.
class Sketch final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer&) override {}
    static core::TypeInfo const& StaticType() noexcept
    {
        static const core::TypeInfo s_record =
            core::MakeTypeInfo<Sketch>("Sketch", "tests", &core::ISerializable::StaticType(), 0);
        return s_record;
    }
};

struct Registries
{
    // Note is registered both as a type and as serializable, Sketch only as a type. That
    // difference lets the envelope test tell an unregistered type from one that cannot be created.
    Registries()
    {
        types.Register(Note::StaticType(), core::kRuntimeTypeDomain);
        types.Register(Sketch::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<Note>(serializables);
    }
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
};

// A payload type whose writing fails, as a serializer reports an unwritable value.
class Faulty final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // Reports the failure through the serializer, which is where WriteObject finds it; the exact
    // code must reach the caller.
    void Serialize(core::ISerializer& s) override { s.FailPayload(core::ErrorCode::OutOfRange); }
    static core::TypeInfo const& StaticType() noexcept
    {
        static const core::TypeInfo s_record =
            core::MakeTypeInfo<Faulty>("Faulty", "tests", &core::ISerializable::StaticType(), 0);
        return s_record;
    }
};

const char* const kLampId = "0000000a-0000-4000-8000-00000000000a";
const char* const kChairId = "0000000b-0000-4000-8000-00000000000b";

// The XML envelope of a Note as a source asset holds it; the parameters break one part at a time.
struct EnvelopeText
{
    // The defaults form a valid Note with the Lamp's id. A test changes one member and leaves the
    // others, so the resulting error has a single cause.
    std::string guid = kLampId;
    std::string typeName = "Note";
    // The key names are variable as well, so that a header key or a payload key can be misspelled
    // separately.
    std::string guidKey = "guid";
    std::string countKey = "count";
    uint32_t version = 1;
    std::string text = "hi";

    // The type id is taken from the live type record, so the dataVersions entry names the right
    // type, and a changed `version` is the only thing wrong with it. The count is always 7.
    std::string Xml() const
    {
        return "<root>\n<string name=\"" + guidKey + "\">" + guid + "</string>\n"
               "<string name=\"typeNamespace\">tests</string>\n<string name=\"typeName\">" + typeName +
               "</string>\n<array name=\"dataVersions\" count=\"1\"><u64 name=\"type\">" +
               std::to_string(Note::StaticType().id) + "</u64><u32 name=\"version\">" + std::to_string(version) +
               "</u32></array>\n<object name=\"payload\"><string name=\"text\">" + text + "</string><i32 name=\"" +
               countKey + "\">7</i32></object>\n</root>\n";
    }
};

// A "Content" directory of source assets below a temporary tree, and a database over it.
struct Fixture
{
    Fixture()
    {
        // Makes A and, below it, B, with no assets in either, so that groups without instances are
        // covered.
        tree.MakeDir("Content/A/B");
        tree.Write("Content/Props/Lamp.xasset", EnvelopeText{}.Xml());
        EnvelopeText chair;
        chair.guid = kChairId;
        chair.text = "oak";
        tree.Write("Content/Props/Chair.xasset", chair.Xml());
        // Both encodings of one data name exist side by side, with different contents, so a read
        // reveals which of them is preferred.
        tree.Write("Content/Props/Chair.scene.data", "D");
        tree.Write("Content/Props/Chair.scene.bin", "B");
        tree.Write("Content/Props/notes.txt", "ignored");
        // Holds a valid envelope, but its extension differs in case, so the scan must pass over
        // it. Had it been listed, it would also share the Lamp's id.
        tree.Write("Content/Props/Shout.XASSET", EnvelopeText{}.Xml());
        EnvelopeText nil;
        nil.guid = "00000000-0000-0000-0000-000000000000";
        // A file name that is nothing but the extension gives an instance with an empty name, here
        // with a nil id as well.
        tree.Write("Content/.xasset", nil.Xml());
        EnvelopeText misspelled;
        misspelled.guid = "0000000c-0000-4000-8000-00000000000c";
        // This breaks the header, so the asset cannot be listed at all.
        misspelled.guidKey = "gid";
        tree.Write("Content/Misspelled.xasset", misspelled.Xml());
        EnvelopeText broken;
        broken.guid = "0000000d-0000-4000-8000-00000000000d";
        // This breaks only the payload: the header still reads, so the asset is listed and fails
        // later, when its object is read.
        broken.countKey = "cuont";
        tree.Write("Content/Broken.xasset", broken.Xml());
        Open();
    }
    // Scans the tree afresh. Instance and Group pointers obtained before the call are dangling
    // afterwards.
    void Open()
    {
        // The database refers to the file system, so it must be destroyed before that is replaced.
        db.reset();
        fs = std::make_unique<vfs::NativeFileSystem>(View(tree.Path("Content")), core::DefaultAllocator());
        db = std::make_unique<ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(), u8".xasset",
                                               registries.serializables, registries.types);
    }

    // Declaration order is destruction order reversed: the database goes first, then the file
    // system and the registries it uses, and the directory tree last.
    test::TempTree tree;
    Registries registries;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<ContentDatabase> db;
};

// A directory whose saves can be made to stop halfway and fail, as a full disk does.
class HalfSaves final : public vfs::IFileSystem, public vfs::IEnumerableFileSystem, public vfs::IWritableFileSystem
{
public:
    explicit HalfSaves(const std::string& root) : m_inner(View(root), core::DefaultAllocator()) {}
    // Starts off so that the scan and the first reads behave normally; a test switches it on just
    // before the saves that should fail.
    bool failing = false;

    core::UniquePtr<core::IStream> Open(StringView path, core::sys::FileMode mode) override
    {
        return m_inner.Open(path, mode);
    }
    bool Exists(StringView path) override { return m_inner.Exists(path); }
    vfs::IEnumerableFileSystem* AsEnumerable() override { return this; }
    vfs::IWritableFileSystem* AsWritable() override { return this; }
    Status Enumerate(StringView dir, core::Array<vfs::DirEntry>& out) override { return m_inner.Enumerate(dir, out); }
    Status Save(StringView path, Span<const std::byte> bytes) override
    {
        // When failing, half the bytes really reach the given path before the error is returned,
        // so 100 bytes leave a 50-byte file. Had the database saved straight over the target, the
        // old contents would be lost.
        if (!failing)
            return m_inner.Save(path, bytes);
        (void)m_inner.Save(path, Span<const std::byte>(bytes.Data(), bytes.Size() / 2));
        return Status(core::ErrorCode::Internal);
    }
    Status Delete(StringView path) override { return m_inner.Delete(path); }
    Status Move(StringView from, StringView to) override { return m_inner.Move(from, to); }

private:
    vfs::NativeFileSystem m_inner;
};

// A database over an empty temporary directory, XML source assets unless told otherwise.
struct EmptyTree
{
    // The members are initialised in declaration order, so the tree exists before the file system
    // takes its root, and both before the database scans it.
    explicit EmptyTree(core::SerializerContextFactory factory = xml::XmlSerializerFactory(),
                       StringView extension = u8".xasset")
        : db(core::DefaultAllocator(), fs, static_cast<core::SerializerContextFactory&&>(factory), extension,
             registries.serializables, registries.types)
    {
    }
    test::TempTree tree;
    Registries registries;
    vfs::NativeFileSystem fs{View(tree.Root()), core::DefaultAllocator()};
    ContentDatabase db;
};

// Keeps the group's own order, so callers check sorting along with the names.
std::vector<std::string> GroupNames(const Group& group)
{
    std::vector<std::string> out;
    for (const Group* child : group.Groups())
        out.push_back(Std(child->Name()));
    return out;
}

std::vector<std::string> InstanceNames(const Group& group)
{
    std::vector<std::string> out;
    for (const Instance* child : group.Instances())
        out.push_back(Std(child->Name()));
    return out;
}

Guid Id(const char* text) { return Guid(StringView(reinterpret_cast<const char8_t*>(text))); }

// A read-only tree of directories "d" nested `depth` levels deep with the Lamp envelope at the
// bottom: the shape a hostile archive's names can take, listed without building the archive.
class DeepTree final : public vfs::IFileSystem, public vfs::IEnumerableFileSystem
{
public:
    explicit DeepTree(uint64_t depth) : m_depth(depth) {}
    core::UniquePtr<core::IStream> Open(StringView path, core::sys::FileMode) override
    {
        // Each level adds "d/", so at depth 2 the one valid path is "d/d/Lamp.xasset" with 4 + 11
        // = 15 characters. Comparing lengths is enough, as no other file is ever listed.
        if (path.Size() != 2 * m_depth + std::strlen("Lamp.xasset"))
            return core::UniquePtr<core::IStream>();
        auto* stream = core::DefaultAllocator().New<core::MemoryStream>(core::DefaultAllocator());
        const std::string xml = EnvelopeText{}.Xml();
        stream->Write(xml.data(), static_cast<int64_t>(xml.size()));
        stream->Seek(0, core::sys::SeekOrigin::Begin);
        // The stream is handed over together with the allocator that made it, so that the pointer
        // can free it there.
        return core::UniquePtr<core::IStream>(stream, &core::DefaultAllocator());
    }
    bool Exists(StringView) override { return false; }
    vfs::IEnumerableFileSystem* AsEnumerable() override { return this; }
    Status Enumerate(StringView dir, core::Array<vfs::DirEntry>& out) override
    {
        // The level follows from the path's length: "" is 0, "d" is (1 + 1) / 2 = 1 and "d/d" is
        // (3 + 1) / 2 = 2. No tree has to be stored, however deep it is.
        const uint64_t level = dir.IsEmpty() ? 0 : (dir.Size() + 1) / 2;
        out.PushBack(level < m_depth ? vfs::DirEntry{String(u8"d"), true} : vfs::DirEntry{String(u8"Lamp.xasset"), false});
        return Status();
    }

private:
    uint64_t m_depth;
};

// Whether a replacing save left any of its temporary files in the directory.
bool HasTemporaryFiles(const test::TempTree& tree, const std::string& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(tree.Path(dir)))
    {
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            return true;
    }
    return false;
}

} // namespace content_tests

using namespace content_tests;

// Compares the scan with what Fixture wrote: which files become instances, which are left out, and
// how paths, type names and ids are reported.
TEST(ContentDatabase, ScansTheFixtureIntoGroupsAndInstances)
{
    Fixture f;
    const Group& root = f.db->RootGroup();
    EXPECT_EQ(GroupNames(root), (std::vector<std::string>{"A", "Props"}));
    const Group* a = root.GetGroup(u8"A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GroupNames(*a), (std::vector<std::string>{"B"}));
    EXPECT_TRUE(a->Instances().IsEmpty());
    EXPECT_EQ(Std(a->GetGroup(u8"B")->Path()), "A/B");

    // The misspelled header is left out; the broken payload is listed; ".xasset" has an empty name.
    EXPECT_EQ(InstanceNames(root), (std::vector<std::string>{"", "Broken"}));
    const Group* props = root.GetGroup(u8"Props");
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(InstanceNames(*props), (std::vector<std::string>{"Chair", "Lamp"}));
    // The five are Lamp, Chair, ".xasset", Misspelled and Broken: a file is counted even if its
    // header turns out to be unreadable. Side data, notes.txt and the upper-case extension are
    // not.
    EXPECT_EQ(f.db->LastScanStats().files, 5u);
    EXPECT_GT(f.db->LastScanStats().bytes, 5u * 100u);

    Instance* lamp = f.db->GetInstance(Id(kLampId));
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(Std(lamp->Path()), "Props/Lamp");
    EXPECT_EQ(Std(lamp->EnvelopePath()), "Props/Lamp.xasset");
    EXPECT_EQ(Std(lamp->TypeNamespace()) + "." + Std(lamp->TypeName()), "tests.Note");
    // The nil-id instance can be reached by its name in the group, but the id index does not
    // answer for a nil id.
    EXPECT_EQ(root.GetInstance(u8"")->Id(), Guid());
    EXPECT_EQ(f.db->GetInstance(Guid()), nullptr);
    EXPECT_EQ(f.db->GetInstance(Id("0000000c-0000-4000-8000-00000000000c")), nullptr);
}

// Two links to "." inside a content folder used to make the scan endless; it now sees the tree
// once, and a link to a folder elsewhere still brings that folder's assets in.
TEST(ContentDatabase, LinksLeadingBackUpDoNotLoopTheScan)
{
    Fixture f;
    // These targets are relative to the folder holding the link: "again" is Props itself, "up" is
    // A, and "props" is the sibling folder Props. The first two lead back to a folder above them.
    std::filesystem::create_directory_symlink(".", f.tree.Path("Content/Props/again"));
    std::filesystem::create_directory_symlink("..", f.tree.Path("Content/A/B/up"));
    std::filesystem::create_directory_symlink("../Props", f.tree.Path("Content/A/props"));
    f.Open();
    EXPECT_EQ(GroupNames(f.db->RootGroup()), (std::vector<std::string>{"A", "Props"}));
    EXPECT_EQ(GroupNames(*f.db->RootGroup().GetGroup(u8"Props")), (std::vector<std::string>{}));
    const Group* linked = f.db->RootGroup().GetGroup(u8"A")->GetGroup(u8"props");
    ASSERT_NE(linked, nullptr);
    // Chair and Lamp are now listed twice, once under Props and once here, with the same ids.
    EXPECT_EQ(InstanceNames(*linked), (std::vector<std::string>{"Chair", "Lamp"}));
}

TEST(ContentDatabase, FindsInstancesByPath)
{
    Fixture f;
    Instance* lamp = f.db->GetInstance(Id(kLampId));
    // Empty segments are skipped, so extra slashes do no harm. Case counts, the extension is no
    // part of a name, and the empty path finds nothing even though the root holds an instance with
    // an empty name.
    const struct
    {
        const char* path;
        Instance* expected;
    } cases[] = {
        {"Props/Lamp", lamp}, {"/Props//Lamp", lamp}, {"props/Lamp", nullptr}, {"Props/Lamp.xasset", nullptr},
        {"Props/", nullptr},  {"", nullptr},          {"Lamp", nullptr},       {"A/B/Lamp", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.db->GetInstance(StringView(reinterpret_cast<const char8_t*>(c.path))), c.expected) << c.path;
}

TEST(ContentDatabase, ReadsObjectsByGuidAndDropsFailures)
{
    Fixture f;
    core::RefPtr<core::ISerializable> object = f.db->ReadObject(Id(kChairId));
    ASSERT_TRUE(object);
    ASSERT_EQ(object->GetType(), &Note::StaticType());
    const Note& chair = static_cast<const Note&>(*object);
    EXPECT_EQ(Std(chair.text), "oak");
    EXPECT_EQ(chair.count, 7);
    // The first id belongs to the Broken asset, which is listed but has an unreadable payload; the
    // second belongs to no asset. Both give a null object.
    EXPECT_FALSE(f.db->ReadObject(Id("0000000d-0000-4000-8000-00000000000d")));
    EXPECT_FALSE(f.db->ReadObject(Id("0000000e-0000-4000-8000-00000000000e")));
}

// Feeds one envelope at a time to the Lamp instance and compares the error text. Since the text
// comes from a memory stream, the Lamp's own file plays no part.
TEST(ContentDatabase, ReadEnvelopeNamesEachFailure)
{
    Fixture f;
    Instance* lamp = f.db->GetInstance(Id(kLampId));
    ASSERT_NE(lamp, nullptr);
    const std::string payloadText = "the payload did not read: a missing or misspelled key, a value of the wrong kind, "
                                    "or dataVersions other than this build's";
    // Applies one change to a fresh, valid envelope, so that no case inherits another's damage.
    auto with = [](auto change) {
        EnvelopeText e;
        change(e);
        return e.Xml();
    };
    // With checkIdentity, the guid and type must match the instance; without it, another asset's
    // guid is accepted. The identity check comes before the registry lookup: "Sketch" gives a type
    // mismatch in one row and "not serializable" in the other.
    const struct
    {
        std::string xml;
        bool checkIdentity;
        std::string message; // a trailing '*' requires some further detail
    } cases[] = {
        {"not xml at all", false, "no envelope header (guid, typeNamespace, typeName)"},
        {with([](EnvelopeText& e) { e.guidKey = "gid"; }), false, "no envelope header (guid, typeNamespace, typeName)"},
        {with([](EnvelopeText& e) { e.guid = kChairId; }), true,
         std::string("the envelope's guid ") + kChairId + " is not this asset's (" + kLampId + ")"},
        {with([](EnvelopeText& e) { e.guid = kChairId; }), false, ""},
        {with([](EnvelopeText& e) { e.typeName = "Sketch"; }), true,
         "the envelope's type 'tests.Sketch' is not this asset's ('tests.Note')"},
        {with([](EnvelopeText& e) { e.typeName = "Missing"; }), false, "the type 'Missing' is not registered in this build"},
        {with([](EnvelopeText& e) { e.typeName = "Sketch"; }), false,
         "the type 'Sketch' is not serializable in this build"},
        {with([](EnvelopeText& e) { e.countKey = "cuont"; }), false, payloadText + " - *"},
        {with([](EnvelopeText& e) { e.version = 2; }), false, payloadText},
        {EnvelopeText{}.Xml(), true, ""},
    };
    for (const auto& c : cases)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        stream.Write(c.xml.data(), static_cast<int64_t>(c.xml.size()));
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        auto result = c.checkIdentity ? lamp->ReadObjectFrom(stream) : lamp->ReadEnvelope(stream, false);
        if (c.message.empty())
        {
            EXPECT_TRUE(result.HasValue()) << c.xml << (result.HasValue() ? "" : Std(result.Error()));
            continue;
        }
        // The failing text is printed, because the rows have no names of their own.
        ASSERT_FALSE(result.HasValue()) << c.xml;
        const std::string message = Std(result.Error());
        if (c.message.back() == '*')
        {
            const std::string prefix = c.message.substr(0, c.message.size() - 1);
            EXPECT_EQ(message.substr(0, prefix.size()), prefix);
            // The starred rows need a longer message than the prefix, so an empty detail after the
            // dash fails.
            EXPECT_GT(message.size(), prefix.size()) << message;
        }
        else
        {
            EXPECT_EQ(message, c.message);
        }
    }

    // A factory that makes no serializer.
    ContentDatabase empty(core::DefaultAllocator(), *f.fs,
                          core::SerializerContextFactory([](core::IStream&, core::SerializeMode) {
                              return core::UniquePtr<core::SerializerContext>();
                          }),
                          u8".xasset", f.registries.serializables, f.registries.types);
    // The same files are on disk, but with no serializer no header can be read, so the scan lists
    // nothing.
    EXPECT_TRUE(empty.RootGroup().Instances().IsEmpty());
    // This record exists in memory only, which is enough to reach both the read and the write path
    // of an instance.
    Instance* made = empty.RootGroup().CreateInstance(u8"Made", Note::StaticType());
    ASSERT_NE(made, nullptr);
    core::MemoryStream stream(core::DefaultAllocator());
    auto result = made->ReadEnvelope(stream, false);
    ASSERT_FALSE(result.HasValue());
    EXPECT_EQ(Std(result.Error()), "the text did not open as an envelope");
    Note note;
    EXPECT_EQ(made->WriteObject(note).Code(), core::ErrorCode::Internal);
}

TEST(ContentDatabase, ATypeNameHoldingANulNamesNoType)
{
    // Binary envelopes carry any bytes in a text; the registry would stop reading at the NUL.
    EmptyTree empty(core::BinarySerializerFactory(), u8".rasset");
    // The explicit length keeps all six characters. Read only up to the NUL, the name would be
    // "Note", which is registered, and the read would wrongly succeed.
    const std::string typeName("Note\0x", 6);
    Instance* odd = empty.db.RootGroup().AddInstance(Id(kLampId), u8"Odd", u8"tests", View(typeName));
    Note note;
    ASSERT_TRUE(odd->WriteObject(note).IsOk());
    core::UniquePtr<core::IStream> stream = odd->OpenEnvelope();
    ASSERT_TRUE(stream);
    auto result = odd->ReadObjectFrom(*stream);
    ASSERT_FALSE(result.HasValue());
    // The message has to carry the full name, including the NUL and what follows it.
    EXPECT_EQ(Std(result.Error()), "the type '" + typeName + "' is not registered in this build");
}

TEST(ContentDatabase, WriteObjectRoundTripsAndReportsSerializerFailure)
{
    Fixture f;
    Instance* lamp = f.db->GetInstance(Id(kLampId));
    Note note;
    note.text = u8"bright";
    note.count = -3;
    ASSERT_TRUE(lamp->WriteObject(note).IsOk());
    EXPECT_FALSE(HasTemporaryFiles(f.tree, "Content/Props"));
    // Kept so that the failed write below can be compared with exactly what the good write stored.
    const std::string written = f.tree.Read("Content/Props/Lamp.xasset");

    // Rescans first, so the object comes from a new database and not from anything the writing one
    // might remember.
    f.Open();
    core::RefPtr<core::ISerializable> back = f.db->ReadObject(Id(kLampId));
    ASSERT_TRUE(back);
    EXPECT_EQ(Std(static_cast<const Note&>(*back).text), "bright");
    EXPECT_EQ(static_cast<const Note&>(*back).count, -3);

    // A payload that fails to write leaves the envelope as it was.
    Faulty faulty;
    const core::Status status = f.db->GetInstance(Id(kLampId))->WriteObject(faulty);
    EXPECT_EQ(status.Code(), core::ErrorCode::OutOfRange);
    EXPECT_EQ(f.tree.Read("Content/Props/Lamp.xasset"), written);
    EXPECT_FALSE(HasTemporaryFiles(f.tree, "Content/Props"));
}

TEST(ContentDatabase, SideDataKeepsOneFilePerName)
{
    Fixture f;
    Instance* chair = f.db->GetInstance(Id(kChairId));
    ASSERT_NE(chair, nullptr);
    EXPECT_EQ(Std(chair->DataPath(u8"scene", StreamEncoding::Bin)), "Props/Chair.scene.bin");
    core::UniquePtr<core::IStream> stream = chair->ReadData(u8"scene");
    ASSERT_TRUE(stream);
    // With both files present, the .data one is read.
    EXPECT_EQ(test::ReadAll(*stream), "D");
    // Lets go of the open stream before the write below replaces the files.
    stream = core::UniquePtr<core::IStream>();

    // Writing one encoding removes the other. A .data file left behind would go on winning over
    // the new .bin contents.
    EXPECT_TRUE(chair->WriteData(u8"scene", test::Bytes("b2"), StreamEncoding::Bin).IsOk());
    EXPECT_FALSE(f.tree.Has("Content/Props/Chair.scene.data"));
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.scene.bin"), "b2");
    stream = chair->ReadData(u8"scene");
    ASSERT_TRUE(stream);
    EXPECT_EQ(test::ReadAll(*stream), "b2");
    stream = core::UniquePtr<core::IStream>();

    EXPECT_TRUE(chair->DeleteData(u8"scene").IsOk());
    EXPECT_FALSE(f.tree.Has("Content/Props/Chair.scene.bin"));
    EXPECT_FALSE(chair->ReadData(u8"scene"));
}

TEST(ContentDatabase, AFailedSaveKeepsWhatWasStored)
{
    Fixture f;
    HalfSaves disk(f.tree.Path("Content"));
    ContentDatabase db(core::DefaultAllocator(), disk, xml::XmlSerializerFactory(), u8".xasset",
                       f.registries.serializables, f.registries.types);
    Instance* chair = db.GetInstance(Id(kChairId));
    ASSERT_NE(chair, nullptr);
    const std::string envelope = f.tree.Read("Content/Props/Chair.xasset");
    // Switched on only after the scan and the lookups, so that just the two writes below are
    // affected.
    disk.failing = true;
    Note note;
    EXPECT_EQ(chair->WriteObject(note).Code(), core::ErrorCode::Internal);
    EXPECT_EQ(chair->WriteData(u8"scene", test::Bytes("new scene"), StreamEncoding::Data).Code(),
              core::ErrorCode::Internal);
    // The half-written bytes went to some other path than the target, and that leftover is gone
    // too. Both of the scene's files stay, so the old encoding is not removed before the new one
    // is in place.
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.xasset"), envelope);
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.scene.data"), "D");
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.scene.bin"), "B");
    EXPECT_FALSE(HasTemporaryFiles(f.tree, "Content/Props"));
}

TEST(ContentDatabase, NamedPipesAreNeverOpened)
{
    // Opening a pipe for reading waits for a writer that never comes: each of these would hang.
    Fixture f;
    // One pipe is named like an asset and the other like the Lamp's side data, so the scan,
    // ReadData and the copying of side files each meet one.
    for (const char* pipe : {"Content/Props/Pipe.xasset", "Content/Props/Lamp.scene.data"})
        ASSERT_EQ(::mkfifo(f.tree.Path(pipe).c_str(), 0600), 0) << pipe;
    f.Open();
    const Group* props = f.db->RootGroup().GetGroup(u8"Props");
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(InstanceNames(*props), (std::vector<std::string>{"Chair", "Lamp"}));
    Instance* lamp = f.db->GetInstance(Id(kLampId));
    EXPECT_FALSE(lamp->ReadData(u8"scene"));
    ASSERT_NE(f.db->CloneInstance(Id(kLampId), u8"Lantern"), nullptr);
    // The clone succeeds without the pipe: something that is not a regular file is not copied and
    // does not block the rest.
    EXPECT_FALSE(f.tree.Has("Content/Props/Lantern.scene.data"));
}

TEST(ContentDatabase, UnsafeNamesAreRefusedEverywhere)
{
    Fixture f;
    Instance* chair = f.db->GetInstance(Id(kChairId));
    Group& root = f.db->RootGroup();
    // The last name has an embedded NUL and so needs its length. The separators are refused in
    // both forms, whatever the platform.
    const std::string names[] = {"", ".", "..", "a/b", "../Lamp", "a\\b", std::string("a\0b", 3)};
    for (const std::string& name : names)
    {
        const StringView view = View(name);
        EXPECT_FALSE(IsSafeName(view)) << name;
        EXPECT_FALSE(chair->ReadData(view)) << name;
        EXPECT_EQ(chair->WriteData(view, test::Bytes("x"), StreamEncoding::Data).Code(),
                  core::ErrorCode::InvalidArgument)
            << name;
        EXPECT_EQ(chair->DeleteData(view).Code(), core::ErrorCode::InvalidArgument) << name;
        EXPECT_EQ(root.CreateGroup(view), nullptr) << name;
        EXPECT_EQ(root.CreateInstance(view, Note::StaticType()), nullptr) << name;
        // An id already in use makes no difference: the name alone is enough to refuse.
        EXPECT_EQ(root.CreateInstanceWithId(Id(kChairId), view, Note::StaticType()), nullptr) << name;
    }
    EXPECT_TRUE(f.tree.Has("Content/Props/Chair.scene.data"));
    EXPECT_FALSE(f.tree.Has("Content/Props/a"));
    // Dots inside a name are fine; only the names "." and ".." are refused.
    EXPECT_TRUE(IsSafeName(u8"scene.v2"));
}

TEST(ContentDatabase, InMemoryCreationOrdersAndNamesChildren)
{
    EmptyTree empty;
    test::TempTree& tree = empty.tree;
    ContentDatabase& db = empty.db;
    Group& root = db.RootGroup();
    for (const char8_t* name : {u8"b", u8"A", u8"a"})
        root.CreateGroup(name);
    // Creating a group that exists returns the existing one instead of adding a second entry.
    EXPECT_EQ(root.CreateGroup(u8"a"), root.GetGroup(u8"a"));
    EXPECT_EQ(GroupNames(root), (std::vector<std::string>{"A", "a", "b"}));

    Instance* foo = root.CreateInstance(u8"Foo", Note::StaticType());
    ASSERT_NE(foo, nullptr);
    EXPECT_FALSE(foo->Id().IsNil());
    EXPECT_EQ(db.GetInstance(foo->Id()), foo);
    // The name decides here as well: the existing Note comes back although a Sketch was asked for,
    // so callers that care must look at the type.
    EXPECT_EQ(root.CreateInstance(u8"Foo", Sketch::StaticType()), foo);
    root.CreateInstance(u8"Foo.2", Note::StaticType());
    root.CreateInstance(u8"a2", Note::StaticType());
    root.CreateInstance(u8"a10", Note::StaticType());
    // Numbering starts at 2 and takes the first free number: Foo and Foo.2 are taken, so Foo.3 is
    // next. A name that is free comes back unchanged.
    EXPECT_EQ(Std(root.UniqueInstanceName(u8"Foo")), "Foo.3");
    EXPECT_EQ(Std(root.UniqueInstanceName(u8"Bar")), "Bar");
    EXPECT_EQ(Std(root.UniqueGroupName(u8"a")), "a.2");
    // Letter case does not separate names in this order, so "a2" comes before "Foo". Digits are
    // compared one by one, so "a10" comes before "a2".
    EXPECT_EQ(InstanceNames(root), (std::vector<std::string>{"a10", "a2", "Foo", "Foo.2"}));

    // Two instances with one Guid: both stay listed, the later one is found by Guid.
    Instance* first = root.CreateInstanceWithId(Id(kLampId), u8"First", Note::StaticType());
    Instance* second = root.GetGroup(u8"b")->CreateInstanceWithId(Id(kLampId), u8"Second", Note::StaticType());
    EXPECT_NE(first, second);
    EXPECT_EQ(db.GetInstance(Id(kLampId)), second);
    EXPECT_EQ(root.GetInstance(u8"First"), first);
    // Creating groups and instances changes only memory; the directory stays empty until something
    // is written.
    EXPECT_TRUE(tree.Has("") && std::filesystem::is_empty(tree.Root()));
}

TEST(ContentDatabase, PakArchiveReadsButRefusesWrites)
{
    test::TempTree tree;
    const std::string envelope = EnvelopeText{}.Xml();
    vfs::PakBuilder builder;
    builder.Add(u8"Props/Lamp.xasset", test::Bytes(envelope));
    builder.Add(u8"Props/Lamp.scene.data", test::Bytes("D"));
    ASSERT_TRUE(builder.Write(View(tree.Path("Content.pak"))).IsOk());
    // A pak opens for reading only, so it stands for storage that cannot be written at all.
    vfs::PakFileSystem pak(View(tree.Path("Content.pak")), core::DefaultAllocator());

    ASSERT_TRUE(pak.IsValid());
    Registries registries;
    ContentDatabase db(core::DefaultAllocator(), pak, xml::XmlSerializerFactory(), u8".xasset", registries.serializables,
                       registries.types);
    Instance* lamp = db.GetInstance(u8"Props/Lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp, db.GetInstance(Id(kLampId)));
    EXPECT_TRUE(db.ReadObject(Id(kLampId)));
    EXPECT_TRUE(lamp->ReadData(u8"scene"));

    Note note;
    EXPECT_EQ(lamp->WriteObject(note).Code(), core::ErrorCode::NotSupported);
    EXPECT_EQ(lamp->WriteData(u8"scene", test::Bytes("x"), StreamEncoding::Bin).Code(),
              core::ErrorCode::NotSupported);
    EXPECT_EQ(lamp->DeleteData(u8"scene").Code(), core::ErrorCode::NotSupported);
    // The refused write and delete must leave the side data readable.
    EXPECT_TRUE(lamp->ReadData(u8"scene"));
}

// Follows clones within one database and copies from another, looking at both the new files and
// those that must not have been touched.
TEST(ContentEditing, CloneCopiesPayloadAndOwnSideFilesOnly)
{
    Fixture f;
    // An envelope file the scan could not read is not an instance, but it is still a file.
    f.tree.Write("Content/Props/Junk.xasset", "not an envelope");
    f.Open();
    // A sibling "Chair.2" whose side file shares Chair's prefix.
    ASSERT_NE(f.db->CloneInstance(Id(kChairId), u8"Chair.2"), nullptr);
    // Overwritten after cloning, so that "sibling" marks this file. Its name also starts with
    // "Chair.", and a plain prefix match would take "2.scene" for one of Chair's data names.
    f.tree.Write("Content/Props/Chair.2.scene.data", "sibling");

    // The three refusals differ: a name used by an instance, a name used only by a file on disk,
    // and a name that would leave the directory.
    EXPECT_EQ(f.db->CloneInstance(Id(kChairId), u8"Lamp"), nullptr);
    EXPECT_EQ(f.db->CloneInstance(Id(kChairId), u8"Junk"), nullptr);
    EXPECT_EQ(f.tree.Read("Content/Props/Junk.xasset"), "not an envelope");
    EXPECT_EQ(f.db->CloneInstance(Id(kChairId), u8"../Escape"), nullptr);
    EXPECT_FALSE(f.tree.Has("Escape.xasset"));

    Instance* copy = f.db->CloneInstance(Id(kChairId), u8"Stool");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->Id(), Id(kChairId));
    EXPECT_EQ(Std(copy->TypeName()), "Note");
    EXPECT_EQ(f.db->GetInstance(u8"Props/Stool"), copy);
    core::RefPtr<core::ISerializable> object = copy->ReadObject();
    ASSERT_TRUE(object);
    EXPECT_EQ(Std(static_cast<const Note&>(*object).text), "oak");
    // One file survives per data name, and it reads as the source reads.
    EXPECT_NE(f.tree.Has("Content/Props/Stool.scene.data"), f.tree.Has("Content/Props/Stool.scene.bin"));
    core::UniquePtr<core::IStream> scene = copy->ReadData(u8"scene");
    ASSERT_TRUE(scene);
    EXPECT_EQ(test::ReadAll(*scene), "D");
    // This file would appear if the sibling's side data had been copied as Chair's own.
    EXPECT_FALSE(f.tree.Has("Content/Props/Stool.2.scene.data"));
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.scene.data"), "D");
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.scene.bin"), "B");

    // Copy forward from another database into an existing asset.
    Fixture other;
    // The target keeps its own id and name; only its content is replaced. It is looked up again by
    // the Lamp's id and now holds the Chair's text.
    EXPECT_EQ(f.db->CopyContentForward(*f.db->GetInstance(Id(kLampId)), *other.db, Id(kChairId)).Code(),
              core::ErrorCode::Ok);
    object = f.db->ReadObject(Id(kLampId));
    ASSERT_TRUE(object);
    EXPECT_EQ(Std(static_cast<const Note&>(*object).text), "oak");
    EXPECT_TRUE(f.tree.Has("Content/Props/Lamp.scene.data") || f.tree.Has("Content/Props/Lamp.scene.bin"));
    // An id that no asset has gives NotFound, whereas an asset that exists but has an unreadable
    // payload gives Unknown.
    EXPECT_EQ(f.db->CopyContentForward(*copy, *other.db, Id("0000000e-0000-4000-8000-00000000000e")).Code(),
              core::ErrorCode::NotFound);
    EXPECT_EQ(f.db->CopyContentForward(*copy, *other.db, Id("0000000d-0000-4000-8000-00000000000d")).Code(),
              core::ErrorCode::Unknown);
}

TEST(ContentEditing, RenameMovesEnvelopeAndOwnSideFiles)
{
    Fixture f;
    f.tree.Write("Content/Props/Junk.xasset", "not an envelope");
    f.Open();
    ASSERT_NE(f.db->CloneInstance(Id(kChairId), u8"Chair.2"), nullptr);
    f.tree.Write("Content/Props/Chair.2.scene.data", "sibling");
    // Renaming to the current name counts as an invalid argument, not as success. "Junk" shows
    // that a file on disk blocks a name even when no instance has it.
    const struct
    {
        const char8_t* name;
        core::ErrorCode expected;
    } refused[] = {
        {u8"Chair", core::ErrorCode::InvalidArgument}, {u8"", core::ErrorCode::InvalidArgument},
        {u8"a/b", core::ErrorCode::InvalidArgument},   {u8"Lamp", core::ErrorCode::AlreadyExists},
        {u8"Junk", core::ErrorCode::AlreadyExists},
    };
    for (const auto& c : refused)
        EXPECT_EQ(f.db->RenameInstance(Id(kChairId), c.name).Code(), c.expected) << Std(c.name);
    EXPECT_EQ(f.db->RenameInstance(Id("0000000e-0000-4000-8000-00000000000e"), u8"X").Code(),
              core::ErrorCode::NotFound);

    ASSERT_TRUE(f.db->RenameInstance(Id(kChairId), u8"Bench").IsOk());
    // The envelope and both encodings of the side data move together. A rename keeps both files,
    // unlike a clone, which ends up with one.
    EXPECT_TRUE(f.tree.Has("Content/Props/Bench.xasset"));
    EXPECT_FALSE(f.tree.Has("Content/Props/Chair.xasset"));
    EXPECT_EQ(f.tree.Read("Content/Props/Bench.scene.data"), "D");
    EXPECT_EQ(f.tree.Read("Content/Props/Bench.scene.bin"), "B");
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.2.scene.data"), "sibling");
    EXPECT_EQ(f.tree.Read("Content/Props/Junk.xasset"), "not an envelope");
    // The list is back in order under the new name, so the renamed instance has been put in its
    // new place.
    EXPECT_EQ(InstanceNames(*f.db->RootGroup().GetGroup(u8"Props")),
              (std::vector<std::string>{"Bench", "Chair.2", "Lamp"}));


    // A move that fails (a directory holds the new envelope name) changes nothing.
    f.tree.MakeDir("Content/Props/Block.xasset/inside");
    EXPECT_FALSE(f.db->RenameInstance(Id(kLampId), u8"Block").IsOk());
    EXPECT_EQ(Std(f.db->GetInstance(Id(kLampId))->Name()), "Lamp");
    EXPECT_TRUE(f.tree.Has("Content/Props/Lamp.xasset"));

    Group& root = f.db->RootGroup();
    EXPECT_EQ(f.db->RenameGroup(root, u8"X").Code(), core::ErrorCode::NotSupported);
    EXPECT_EQ(f.db->RenameGroup(*root.GetGroup(u8"Props"), u8"A").Code(), core::ErrorCode::AlreadyExists);
    ASSERT_TRUE(f.db->RenameGroup(*root.GetGroup(u8"Props"), u8"0").IsOk());
    // The new name is chosen to sort ahead of "A", so this also checks that the group changes
    // place.
    EXPECT_EQ(GroupNames(root), (std::vector<std::string>{"0", "A"}));
    EXPECT_TRUE(f.tree.Has("Content/0/Bench.xasset"));
    // Instances below the renamed group report the new path at once, without a rescan.
    EXPECT_EQ(Std(f.db->GetInstance(Id(kChairId))->EnvelopePath()), "0/Bench.xasset");
}

TEST(ContentEditing, DeleteRemovesFilesAndRecords)
{
    Fixture f;
    ASSERT_NE(f.db->CloneInstance(Id(kChairId), u8"Chair.2"), nullptr);
    f.tree.Write("Content/Props/Chair.2.scene.data", "sibling");
    ASSERT_TRUE(f.db->DeleteInstance(Id(kChairId)).IsOk());
    EXPECT_EQ(f.db->GetInstance(Id(kChairId)), nullptr);
    EXPECT_EQ(f.db->GetInstance(u8"Props/Chair"), nullptr);
    EXPECT_FALSE(f.tree.Has("Content/Props/Chair.xasset"));
    EXPECT_FALSE(f.tree.Has("Content/Props/Chair.scene.data"));
    EXPECT_FALSE(f.tree.Has("Content/Props/Chair.scene.bin"));
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.2.scene.data"), "sibling");
    // A second delete is reported as NotFound, not silently accepted.
    EXPECT_EQ(f.db->DeleteInstance(Id(kChairId)).Code(), core::ErrorCode::NotFound);

    Group& root = f.db->RootGroup();
    EXPECT_EQ(f.db->DeleteGroup(root).Code(), core::ErrorCode::NotSupported);
    // notes.txt is no asset's: the directory stays, and so does the emptied group.
    Group* props = root.GetGroup(u8"Props");
    // The delete is partial: the instances and their files go, but the directory still has a file
    // in it, so the call reports an error and the group remains in the tree.
    EXPECT_EQ(f.db->DeleteGroup(*props).Code(), core::ErrorCode::NotFound);
    EXPECT_EQ(root.GetGroup(u8"Props"), props);
    EXPECT_TRUE(props->Instances().IsEmpty());
    EXPECT_EQ(f.db->GetInstance(Id(kLampId)), nullptr);

    // A holds only the empty folder B, so nothing keeps the directory and the whole branch
    // disappears from disk and from memory.
    ASSERT_TRUE(f.db->DeleteGroup(*root.GetGroup(u8"A")).IsOk());
    EXPECT_FALSE(f.tree.Has("Content/A"));
    EXPECT_EQ(GroupNames(root), (std::vector<std::string>{"Props"}));
}

TEST(ContentDatabase, ScansAndReadsATreeNestedTensOfThousandsDeep)
{
    // Deep enough that a scan or a teardown calling itself once per level would be at risk of
    // running out of stack.
    constexpr uint64_t kDepth = 30000;
    DeepTree deep(kDepth);
    Registries registries;
    ContentDatabase db(core::DefaultAllocator(), deep, xml::XmlSerializerFactory(), u8".xasset", registries.serializables,
                       registries.types);
    Instance* lamp = db.GetInstance(Id(kLampId));
    ASSERT_NE(lamp, nullptr);
    // Each level contributes "d/", two characters, so the path has 60000 + 4 of them.
    EXPECT_EQ(lamp->Path().Size(), 2 * kDepth + std::strlen("Lamp"));
    EXPECT_TRUE(lamp->ReadObject());
}

// Ids may be shared or nil, so deleting a group has to work on its instances themselves. Going
// through the id index would hit the wrong asset or none.
TEST(ContentEditing, DeleteGroupDeletesItsOwnInstancesWhateverTheirIds)
{
    EmptyTree empty;
    test::TempTree& tree = empty.tree;
    ContentDatabase& db = empty.db;
    Group& root = db.RootGroup();
    Group* a = root.CreateGroup(u8"A");
    Group* b = root.CreateGroup(u8"B");
    Instance* shared = a->CreateInstanceWithId(Id(kLampId), u8"Shared", Note::StaticType());
    Instance* nil = a->CreateInstanceWithId(Guid(), u8"Nil", Note::StaticType());
    // Made later, so the index names this one for the shared id.
    Instance* other = b->CreateInstanceWithId(Id(kLampId), u8"Other", Note::StaticType());
    Note note;
    for (Instance* instance : {shared, nil, other})
        ASSERT_TRUE(instance->WriteObject(note).IsOk());
    // Confirms the starting point: a lookup of the shared id leads to B, not to the group about to
    // be deleted.
    ASSERT_EQ(db.GetInstance(Id(kLampId)), other);

    ASSERT_TRUE(db.DeleteGroup(*a).IsOk());
    EXPECT_FALSE(tree.Has("A"));
    EXPECT_EQ(GroupNames(root), (std::vector<std::string>{"B"}));
    EXPECT_TRUE(tree.Has("B/Other.xasset"));
    // The index entry belonged to the surviving instance, so it must not be dropped together with
    // the one deleted from A.
    EXPECT_EQ(db.GetInstance(Id(kLampId)), other);
    EXPECT_EQ(db.GetInstance(u8"B/Other"), other);

    // A group with no directory behind it goes the same way, and leaves no record behind.
    Group* c = root.CreateGroup(u8"C");
    Instance* twin = c->CreateInstanceWithId(Id(kLampId), u8"Twin", Note::StaticType());
    ASSERT_EQ(db.GetInstance(Id(kLampId)), twin);
    // Deleting by id removes the instance that the index names, here the newest one. The index
    // then falls back to the remaining holder of that id.
    ASSERT_TRUE(db.DeleteInstance(Id(kLampId)).IsOk());
    EXPECT_EQ(db.GetInstance(Id(kLampId)), other);
    EXPECT_TRUE(tree.Has("B/Other.xasset"));
    // Three holders of one id are created in turn, with the survivor in the middle. Deleting C
    // removes the newest, and the fallback must skip the oldest, which goes as well.
    c->CreateInstanceWithId(Id(kChairId), u8"Ghost", Note::StaticType());
    b->CreateInstanceWithId(Id(kChairId), u8"Kept", Note::StaticType());
    c->CreateInstanceWithId(Id(kChairId), u8"Ghost2", Note::StaticType());
    ASSERT_TRUE(db.DeleteGroup(*c).IsOk());
    Instance* kept = db.GetInstance(Id(kChairId));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Std(kept->Path()), "B/Kept");
}

TEST(ContentEditing, CopiedSideDataReadsAsTheSourceReads)
{
    // Listed .data first, then .bin: each listed name is written with what the source's ReadData
    // gives (the .data bytes), so the one file left, of the suffix listed last, holds those.
    test::TempTree pakTree;
    vfs::PakBuilder builder;
    EnvelopeText chair;
    chair.guid = kChairId;
    // An archive is used because its listing order is the one this test depends on; a real
    // directory promises none.
    builder.Add(u8"Props/Chair.xasset", test::Bytes(chair.Xml()));
    builder.Add(u8"Props/Chair.scene.data", test::Bytes("D"));
    builder.Add(u8"Props/Chair.scene.bin", test::Bytes("B"));
    ASSERT_TRUE(builder.Write(View(pakTree.Path("Content.pak"))).IsOk());
    vfs::PakFileSystem pak(View(pakTree.Path("Content.pak")), core::DefaultAllocator());
    Registries registries;
    ContentDatabase cooked(core::DefaultAllocator(), pak, xml::XmlSerializerFactory(), u8".xasset",
                           registries.serializables, registries.types);

    Fixture f;
    Instance* lamp = f.db->GetInstance(Id(kLampId));
    ASSERT_TRUE(f.db->CopyContentForward(*lamp, cooked, Id(kChairId)).IsOk());
    EXPECT_FALSE(f.tree.Has("Content/Props/Lamp.scene.data"));
    // The name ends in .bin, but the bytes are those of the source's .data file, which is the one
    // its ReadData prefers.
    EXPECT_EQ(f.tree.Read("Content/Props/Lamp.scene.bin"), "D");
}

namespace content_tests {

// Everything below `dir` without following links, with contents.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> out;
    // Names are stored relative to `dir`, and directories get a marker instead of contents, so an
    // added or removed empty folder changes the map too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    {
        const std::string name = std::filesystem::relative(entry.path(), dir).string();
        std::ifstream in(entry.path(), std::ios::binary);
        out[name] = entry.is_directory() ? "<dir>"
                                         : std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

} // namespace content_tests

// A project's content root may hold a link to a directory elsewhere: its assets read as usual,
// but no editing operation may write, rename or delete anything there.
TEST(ContentEditing, EditsNeverActThroughADirectoryLinkLeadingOutOfTheRoot)
{
    const char* const kFarId = "0000000f-0000-4000-8000-00000000000f";
    // All operations share one signature and return a Status, so the same checks can run after
    // each. `far` is the instance seen through the link.
    const struct
    {
        const char* name;
        std::function<core::Status(ContentDatabase&, Instance&)> run;
        bool allowed; // acts on the link itself, inside the root
    } operations[] = {
        {"write object",
         [](ContentDatabase&, Instance& far) {
             Note note;
             return far.WriteObject(note);
         },
         false},
        {"write data",
         [](ContentDatabase&, Instance& far) { return far.WriteData(u8"scene", test::Bytes("x"), StreamEncoding::Bin); },
         false},
        {"delete data", [](ContentDatabase&, Instance& far) { return far.DeleteData(u8"scene"); }, false},
        {"delete instance", [](ContentDatabase& db, Instance& far) { return db.DeleteInstance(far.Id()); }, false},
        {"rename instance",
         [](ContentDatabase& db, Instance& far) { return db.RenameInstance(far.Id(), u8"Near"); }, false},
        {"clone instance",
         [](ContentDatabase& db, Instance& far) {
             // CloneInstance returns only a pointer, so null is translated into the code that the
             // shared check expects. A clone would be placed beside its source, that is, behind
             // the link.
             const bool cloned = db.CloneInstance(far.Id(), u8"Far.2") != nullptr;
             return cloned ? core::Status() : core::Status(core::ErrorCode::InvalidArgument);
         },
         false},
        {"copy forward",
         [](ContentDatabase& db, Instance& far) { return db.CopyContentForward(far, db, Id(kLampId)); }, false},
        {"delete group", [](ContentDatabase& db, Instance& far) { return db.DeleteGroup(far.OwningGroup()); }, false},
        {"rename group",
         [](ContentDatabase& db, Instance& far) { return db.RenameGroup(far.OwningGroup(), u8"Moved"); }, true},
    };
    for (const auto& op : operations)
    {
        // A new tree for each operation, so that what one changes cannot affect the next.
        Fixture f;
        EnvelopeText far;
        far.guid = kFarId;
        f.tree.Write("Outside/Far.xasset", far.Xml());
        f.tree.Write("Outside/Far.scene.data", "far data");
        // The target is relative to Content, where the link lives, and so leads to a sibling
        // directory outside the content root.
        std::filesystem::create_directory_symlink("../Outside", f.tree.Path("Content/Linked"));
        f.Open();
        Instance* instance = f.db->GetInstance(u8"Linked/Far");
        ASSERT_NE(instance, nullptr) << op.name;
        ASSERT_TRUE(f.db->ReadObject(Id(kFarId))) << op.name; // reads follow the link
        const auto before = Snapshot(f.tree.Path("Outside"));

        const core::Status status = op.run(*f.db, *instance);
        // Checked for the allowed operation as well: renaming the link must not alter the
        // directory it points to.
        EXPECT_EQ(Snapshot(f.tree.Path("Outside")), before) << op.name;
        if (op.allowed)
        {
            EXPECT_TRUE(status.IsOk()) << op.name;
            continue;
        }
        EXPECT_EQ(status.Code(), core::ErrorCode::InvalidArgument) << op.name;
        EXPECT_EQ(f.db->GetInstance(Id(kFarId)), instance) << op.name << ": the record stays";
    }
}

// A writer killed between its save and its rename leaves a temporary; the next write of that file
// removes it, and nothing of other files.
TEST(ContentDatabase, AWriteRemovesTemporariesKilledWritersOfTheSameFileLeft)
{
    Fixture f;
    // Three leftovers: two belong to files written below, and one to the Chair's envelope, which
    // is not written.
    f.tree.Write("Content/Props/Lamp.xasset.tmp-0123456789abcdef", "stale");
    f.tree.Write("Content/Props/Chair.xasset.tmp-0123456789abcdef", "another file's");
    f.tree.Write("Content/Props/Chair.scene.bin.tmp-0123456789abcdef", "stale");
    Note note;
    ASSERT_TRUE(f.db->GetInstance(Id(kLampId))->WriteObject(note).IsOk());
    ASSERT_TRUE(f.db->GetInstance(Id(kChairId))->WriteData(u8"scene", test::Bytes("b"), StreamEncoding::Bin).IsOk());
    EXPECT_FALSE(f.tree.Has("Content/Props/Lamp.xasset.tmp-0123456789abcdef"));
    EXPECT_FALSE(f.tree.Has("Content/Props/Chair.scene.bin.tmp-0123456789abcdef"));
    // The Chair was written to, but only its side data, so cleaning up goes by the file being
    // replaced and not by the asset.
    EXPECT_EQ(f.tree.Read("Content/Props/Chair.xasset.tmp-0123456789abcdef"), "another file's");
}
