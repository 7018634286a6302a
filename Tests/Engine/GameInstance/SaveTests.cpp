/*
 * Exercises the run save from end to end: values go in through the script facade or straight
 * through Values(), a flush writes them as XML, and a second RunSave opened on the same path shows
 * what really reached the disk. Facade calls find the save through the script context's "run.save"
 * service, so they act on it only while a ScriptCallScope is open. Tests that write through
 * Values() call MarkChanged themselves before they flush. The failure tests hold one rule: a flush
 * that returns false leaves the changes pending and whatever was on disk in place. The last test
 * covers how project names turn into file stems and paths.
 */
#include "Engine/GameInstance/Save.h"
#include "Engine/Project/UserFiles.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FakeScriptContext.h"
#include "Support/ReflectionCall.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace foundation;
using engine::runtime::RunSave;
using engine::runtime::Save;

namespace {

// Calls through the reflected method table by name instead of in C++, so argument conversion is
// tested along with the method. The trailing pack is usually empty; the setFloats call that passes
// a list of variants adds 1 as its overload.
template <typename... A>
core::Variant CallSave(const char* name, std::initializer_list<core::Variant> args, A... overload)
{
    return test::CallStatic(engine::runtime::Save::StaticType(), name, args, overload...);
}

using test::As;

// The cast only relabels the bytes as char8_t and converts nothing, so the literals passed in must
// already be UTF-8.
core::Variant Text(const char* s) { return core::Variant::From(core::String(reinterpret_cast<const char8_t*>(s))); }

// A section type the engine knows globally, which a save must still not instantiate.
class GlobalSection final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override
    {
        s.Key("x");
        s.Scalar(&x, core::ScalarKind::I32);
        // Serialize runs for writing as well as reading, so this counts both. A test that wants to
        // see reads alone must set it back to 0 after it has written its input.
        ++constructedReads;
    }
    static core::TypeInfo const& StaticType() noexcept
    {
        // A function-local static is built once, on the first call, so the type keeps one record
        // at one address however often it is registered.
        static const core::TypeInfo s_record =
            core::MakeTypeInfo<GlobalSection>("GlobalSection", "rtti::test", &core::ISerializable::StaticType(), 1);
        return s_record;
    }
    // The default differs from the 42 that the test writes, so a freshly built section can't pass
    // for the stored one.
    int32_t x = 7;
    // Shared by all instances, because an instance built during loading would be out of the test's
    // reach.
    static inline int constructedReads = 0;
};

} // namespace

// Follows one save through set, flush and reopen, and checks the change flag at each step.
TEST(RunSave, ChangesAreWrittenOnceAndReadBack)
{
    test::TempTree tree;
    const std::string path = tree.Path("corvane/Game.save.xml");
    RunSave save(core::DefaultAllocator());
    save.Open(test::View(path));
    EXPECT_TRUE(save.IsOpen());
    // Open creates nothing on disk; even the folder waits for the first flush that has something
    // to write.
    EXPECT_FALSE(tree.Has("corvane"));
    test::FakeScriptContext context;
    context.SetService(u8"run.save", &save);
    script::ScriptCallScope scope(&context);

    CallSave("setInt", {Text("coins"), core::Variant::From(int32_t(12))});
    EXPECT_TRUE(save.HasChanges());
    // A successful flush is what clears the change flag.
    EXPECT_TRUE(As<bool>(CallSave("flush", {})));
    EXPECT_FALSE(save.HasChanges());
    CallSave("setInt", {Text("coins"), core::Variant::From(int32_t(12))});
    EXPECT_FALSE(save.HasChanges()); // an equal value is no change
    const std::string first = tree.Read("corvane/Game.save.xml");
    // With nothing pending, flush still reports success, and the file keeps the same text.
    EXPECT_TRUE(As<bool>(CallSave("flush", {})));
    EXPECT_EQ(tree.Read("corvane/Game.save.xml"), first);

    CallSave("setFloat", {Text("speed"), core::Variant::From(2.5f)});
    CallSave("setBool", {Text("done"), core::Variant::From(true)});
    CallSave("setString", {Text("name"), Text("Ada")});
    core::Array<float> floats;
    floats.PushBack(1.0f);
    floats.PushBack(-2.0f);
    CallSave("setFloats", {Text("spawn"), core::Variant::From(floats)});
    EXPECT_TRUE(As<bool>(CallSave("flush", {})));

    // A separate object has none of the first one's memory, so the values it returns must have
    // come from the file. The fallbacks passed here differ from the stored values, so a lost entry
    // would show.
    RunSave again(core::DefaultAllocator());
    again.Open(test::View(path));
    EXPECT_EQ(again.Values().GetInt(u8"coins", 0), 12);
    EXPECT_FLOAT_EQ(again.Values().GetFloat(u8"speed", 0), 2.5f);
    EXPECT_TRUE(again.Values().GetBool(u8"done", false));
    EXPECT_EQ(test::Std(again.Values().GetText(u8"name", u8"")), "Ada");
    // This must stop the test when it fails, since the next line indexes element 1.
    ASSERT_EQ(again.Values().GetFloats(u8"spawn").Size(), 2u);
    EXPECT_FLOAT_EQ(again.Values().GetFloats(u8"spawn")[1], -2.0f);
}

// The file layout is part of the game's data: a golden text of one entry of each kind.
TEST(RunSave, FileLayout)
{
    test::TempTree tree;
    RunSave save(core::DefaultAllocator());
    save.Open(test::View(tree.Path("g.save.xml")));
    save.Values().SetInt(u8"a", 3);
    // An empty list is still an entry: it is written with its key, the kind "floats" and
    // count="0", not dropped.
    save.Values().SetFloats(u8"b", core::Span<const float>());
    save.MarkChanged();
    ASSERT_TRUE(save.Flush());
    const std::string text = tree.Read("g.save.xml");
    // The type id is taken from StaticType() at run time and everything else is literal. A change
    // to the names, nesting, indentation or order of entries therefore breaks this text, and would
    // equally affect how existing saves are read.
    const std::string expected = std::string("<root>\n"
                                             "\t<array name=\"sections\" count=\"1\">\n"
                                             "\t\t<object>\n"
                                             "\t\t\t<string name=\"typeNamespace\">rtti::foundation::settings</string>\n"
                                             "\t\t\t<string name=\"typeName\">SaveValues</string>\n"
                                             "\t\t\t<array name=\"dataVersions\" count=\"1\">\n"
                                             "\t\t\t\t<u64 name=\"type\">") +
                                 std::to_string(foundation::settings::SaveValues::StaticType().id) +
                                 "</u64>\n"
                                 "\t\t\t\t<u32 name=\"version\">1</u32>\n"
                                 "\t\t\t</array>\n"
                                 "\t\t\t<object name=\"payload\">\n"
                                 "\t\t\t\t<array name=\"values\" count=\"2\">\n"
                                 "\t\t\t\t\t<object>\n"
                                 "\t\t\t\t\t\t<string name=\"key\">a</string>\n"
                                 "\t\t\t\t\t\t<string name=\"kind\">int</string>\n"
                                 "\t\t\t\t\t\t<i32 name=\"value\">3</i32>\n"
                                 "\t\t\t\t\t</object>\n"
                                 "\t\t\t\t\t<object>\n"
                                 "\t\t\t\t\t\t<string name=\"key\">b</string>\n"
                                 "\t\t\t\t\t\t<string name=\"kind\">floats</string>\n"
                                 "\t\t\t\t\t\t<array name=\"value\" count=\"0\"/>\n"
                                 "\t\t\t\t\t</object>\n"
                                 "\t\t\t\t</array>\n"
                                 "\t\t\t</object>\n"
                                 "\t\t</object>\n"
                                 "\t</array>\n"
                                 "</root>";
    // Searches for the block instead of comparing the whole file, so text before or after the root
    // element doesn't matter. On failure the real file is printed.
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// Covers what the facade returns with no script context, with an unopened save, and when a key
// holds another kind of value than the one asked for.
TEST(RunSave, FacadeRules)
{
    // Outside any script every call is neutral.
    EXPECT_FALSE(As<bool>(CallSave("has", {Text("k")})));
    // With no save to ask, a getter hands back the caller's own fallback, here 5, and flush
    // reports false.
    EXPECT_EQ(As<int32_t>(CallSave("getInt", {Text("k"), core::Variant::From(int32_t(5))})), 5);
    EXPECT_EQ(test::Std(As<core::String>(CallSave("getString", {Text("k"), Text("fb")}))), "fb");
    EXPECT_FALSE(As<bool>(CallSave("flush", {})));

    RunSave save(core::DefaultAllocator()); // never opened: works in memory, refuses to flush
    test::FakeScriptContext context;
    context.SetService(u8"run.save", &save);
    script::ScriptCallScope scope(&context);
    CallSave("setFloat", {Text("f"), core::Variant::From(1.0f)});
    // A float is not narrowed to an int, even when it is whole: "f" holds 1.0, yet getInt returns
    // the fallback -1. The other direction works, so the int 3 stored under "i" reads as 3.0
    // through getFloat.
    EXPECT_EQ(As<int32_t>(CallSave("getInt", {Text("f"), core::Variant::From(int32_t(-1))})), -1);
    CallSave("setInt", {Text("i"), core::Variant::From(int32_t(3))});
    EXPECT_FLOAT_EQ(As<float>(CallSave("getFloat", {Text("i"), core::Variant::From(0.0f)})), 3.0f);
    // Asking for a list under a key that holds a number gives an empty list, as there is no
    // fallback argument.
    EXPECT_EQ(As<core::Array<float>>(CallSave("getFloats", {Text("i")})).Size(), 0u);
    // Setting a key again with another kind replaces the old entry, so "i" turns from an int into
    // text.
    CallSave("setString", {Text("i"), Text("now text")});
    EXPECT_EQ(test::Std(As<core::String>(CallSave("getString", {Text("i"), Text("")}))), "now text");

    save.Flush();
    CallSave("setFloat", {Text("nan"), core::Variant::From(std::nanf(""))});
    EXPECT_TRUE(save.HasChanges());
    // Without a path there is nowhere to write: flush returns false, and the changes are still
    // pending afterwards.
    EXPECT_FALSE(As<bool>(CallSave("flush", {})));
    EXPECT_TRUE(save.HasChanges());

    // A list of variants holding floats is accepted too.
    core::Array<core::Variant> mixed;
    mixed.PushBack(core::Variant::From(4.0f));
    CallSave("setFloats", {Text("v"), core::Variant::From(mixed)}, 1);
    ASSERT_EQ(save.Values().GetFloats(u8"v").Size(), 1u);

    RunSave empty(core::DefaultAllocator());
    // Swaps the service while the scope is still open, so the next two calls are aimed at the
    // empty save. Removing a key that isn't there and clearing an empty save alter nothing, so
    // neither counts as a change.
    context.SetService(u8"run.save", &empty);
    CallSave("remove", {Text("missing")});
    CallSave("clear", {});
    EXPECT_FALSE(empty.HasChanges());

    // The calls above worked before this because CallSave passes StaticType() directly;
    // registration is what lets the type be found by name.
    engine::runtime::RegisterSaveScriptFacade();
    EXPECT_NE(core::GlobalTypeRegistry().FindByName("rtti::engine::runtime", "Save"), nullptr);
}

// A damaged save is reported, read as empty, and set aside before the first write replaces it.
TEST(RunSave, UnreadableSaveIsKeptAsABackup)
{
    test::TempTree tree;
    // The text breaks off inside an opening tag, so it can't be parsed as XML.
    tree.Write("s.save.xml", "<root><array name=\"sections\" count=\"1\"><object><string name=");
    test::LogRecorder log;
    RunSave save(core::DefaultAllocator());
    save.Open(test::View(tree.Path("s.save.xml")));
    // Damage doesn't stop the save from opening: it is usable at once, with no values.
    EXPECT_TRUE(save.IsOpen());
    EXPECT_EQ(save.Values().Count(), 0u);
    bool warned = false;
    for (const auto& e : log.entries)
        warned |= e.message.find("could not read the save") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_EQ(tree.Read("s.save.xml").substr(0, 6), "<root>"); // untouched until a flush

    save.Values().SetInt(u8"x", 1);
    save.MarkChanged();
    ASSERT_TRUE(save.Flush());
    EXPECT_TRUE(tree.Has("s.save.xml.bad-1"));
    // The backup must hold the damaged bytes exactly as they were, since it is the one remaining
    // copy after the flush.
    EXPECT_EQ(tree.Read("s.save.xml.bad-1"), "<root><array name=\"sections\" count=\"1\"><object><string name=");
    RunSave again(core::DefaultAllocator());
    again.Open(test::View(tree.Path("s.save.xml")));
    EXPECT_EQ(again.Values().GetInt(u8"x", 0), 1);
}

// Only a file is ever set aside: a directory at the save's path, there at Open or put in place of a
// damaged save afterwards, is an Error, stays where it is with its contents, and no flush succeeds.
TEST(RunSave, ADirectoryInTheWayIsAnErrorAndLeftAlone)
{
    // The two rounds put the directory in place at different moments, because Open and Flush each
    // have to notice it on their own.
    for (const bool appearsAfterOpen : {false, true})
    {
        SCOPED_TRACE(appearsAfterOpen ? "directory replaces a damaged save" : "directory there at Open");
        test::TempTree tree;
        if (appearsAfterOpen)
            tree.Write("s.save.xml", "<root><unclosed");
        else
            tree.Write("s.save.xml/keep.txt", "someone's file");
        test::LogRecorder log;
        RunSave save(core::DefaultAllocator());
        save.Open(test::View(tree.Path("s.save.xml")));
        EXPECT_EQ(save.Values().Count(), 0u);
        if (appearsAfterOpen)
        {
            // The damaged file has to go first, since the directory needs the same name. By now
            // Open has already seen a file there, so only the flush can find the directory.
            std::filesystem::remove(tree.Path("s.save.xml"));
            tree.Write("s.save.xml/keep.txt", "someone's file");
        }
        save.Values().SetInt(u8"x", 1);
        save.MarkChanged();
        EXPECT_FALSE(save.Flush());
        // The second attempt shows that the first failure neither moved the directory nor dropped
        // the pending change.
        EXPECT_FALSE(save.Flush());
        EXPECT_TRUE(save.HasChanges());
        EXPECT_TRUE(std::filesystem::is_directory(tree.Path("s.save.xml")));
        EXPECT_EQ(tree.Read("s.save.xml/keep.txt"), "someone's file");
        EXPECT_FALSE(std::filesystem::exists(tree.Path("s.save.xml.bad-1")));
        // Each failed flush logs one Error naming the path, which makes two. A directory already
        // there at Open adds a third; in the other round Open met a damaged file, which isn't
        // logged as an Error of this kind.
        int errors = 0;
        for (const auto& e : log.entries)
            errors += e.level == core::LogLevel::Error && e.category == "Save" &&
                      e.message.find("'" + tree.Path("s.save.xml") + "'") != std::string::npos;
        EXPECT_EQ(errors, appearsAfterOpen ? 2 : 3);
    }
}

// Sections of other types are never built from a save, even for types the engine has registered;
// they travel as raw data and are written back unchanged.
TEST(RunSave, OtherSectionsStayRaw)
{
    // Puts the type in the global registries on purpose: if loading a save looked sections up
    // there, it would be able to build this one, and the read counter would show it.
    core::GlobalTypeRegistry().Register(GlobalSection::StaticType(), core::kRuntimeTypeDomain);
    core::RegisterSerializable<GlobalSection>(core::GlobalSerializableRegistry());
    core::TypeRegistry types;
    types.Register(GlobalSection::StaticType(), core::kRuntimeTypeDomain);
    core::SerializableRegistry serializables;
    core::RegisterSerializable<GlobalSection>(serializables);
    settings::Settings written(core::DefaultAllocator());
    written.Section<GlobalSection>().x = 42;
    written.Section<settings::SaveValues>().SetInt(u8"k", 9);
    core::MemoryStream bytes(core::DefaultAllocator());
    ASSERT_TRUE(written.Save(bytes, xml::XmlSerializerFactory()).IsOk());
    std::string text(size_t(bytes.Size()), '\0');
    // Writing leaves the stream's position at its end, so it has to go back to the start before
    // the bytes can be read into the string.
    bytes.Seek(0, core::sys::SeekOrigin::Begin);
    bytes.Read(text.data(), bytes.Size());

    test::TempTree tree;
    tree.Write("s.save.xml", text);
    // Writing the sample above already ran Serialize, so the count starts again from 0 just before
    // the load.
    GlobalSection::constructedReads = 0;
    RunSave save(core::DefaultAllocator());
    save.Open(test::View(tree.Path("s.save.xml")));
    EXPECT_EQ(GlobalSection::constructedReads, 0);
    EXPECT_EQ(save.Values().GetInt(u8"k", 0), 9);
    // Changes only the save's own section, which forces a real rewrite of the file with the
    // foreign section carried along.
    save.Values().SetInt(u8"k", 10);
    save.MarkChanged();
    ASSERT_TRUE(save.Flush());
    const std::string after = tree.Read("s.save.xml");
    EXPECT_NE(after.find("GlobalSection"), std::string::npos);
    // Finding 42 and not the default 7 shows that the section's data was kept, not rebuilt from a
    // new object.
    EXPECT_NE(after.find("<i32 name=\"x\">42</i32>"), std::string::npos) << after;
}

TEST(RunSave, FlushFailuresKeepChangesPending)
{
    test::TempTree tree;
    // A regular file named like the folder makes creating that folder fail, which needs no special
    // permissions on the machine running the test.
    tree.Write("blocker", "a file where the save's folder should be");
    test::LogRecorder log;
    RunSave save(core::DefaultAllocator());
    save.Open(test::View(tree.Path("blocker/g.save.xml")));
    save.Values().SetInt(u8"x", 1);
    save.MarkChanged();
    EXPECT_FALSE(save.Flush());
    EXPECT_TRUE(save.HasChanges());
    bool warned = false;
    for (const auto& e : log.entries)
        warned |= e.message.find("could not write the save") != std::string::npos;
    EXPECT_TRUE(warned);
    std::filesystem::remove(tree.Path("blocker"));
    // MarkChanged isn't called again: the change left pending by the failed flush is enough, and
    // this flush creates the folder as well.
    EXPECT_TRUE(save.Flush());
    EXPECT_TRUE(tree.Has("blocker/g.save.xml"));
}

namespace {

// The default allocator, refusing every block of `refuseFrom` bytes or more while that is set.
class SaveRefusingAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        // A limit of 0 switches refusal off. A refused block is reported as a null pointer and
        // counted, so a test can tell that the limit was really reached.
        if (refuseFrom != 0 && size >= refuseFrom)
        {
            ++refused;
            return nullptr;
        }
        return core::DefaultAllocator().Allocate(size, alignment);
    }
    // Blocks handed out always come from the default allocator, so they can be freed here whatever
    // the limit is by then.
    void Free(void* block) override { core::DefaultAllocator().Free(block); }
    uint64_t refuseFrom = 0;
    int refused = 0;
};

} // namespace

// A flush that cannot have the memory for its encoding fails as an encoding failure: the previous
// file stays as it was, the changes stay pending, and a later flush writes them.
TEST(RunSave, FlushWithoutMemoryKeepsThePreviousFile)
{
    struct Case
    {
        const char* name;
        uint64_t refuseFrom; // the encoding's first block, or its growth past the first
        void (*change)(RunSave&);
    };
    // The two limits stop the encoder at different points. 10,000 floats take 40,000 bytes in
    // memory, below the limit of 100,000, but grow past it once written out as text. The lambdas
    // capture nothing, which is what lets them convert to plain function pointers.
    const Case cases[] = {
        {"first block", 4096,
         [](RunSave& save) { save.Values().SetText(u8"long", test::View(std::string(65536, 'x'))); }},
        {"growth", 100000,
         [](RunSave& save) {
             const std::vector<float> floats(10000, 0.123456f);
             save.Values().SetFloats(u8"many", core::Span<const float>(floats.data(), floats.size()));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TempTree tree;
        // Declared before the save that uses it, so that it is destroyed after it.
        SaveRefusingAllocator allocator;
        RunSave save(allocator);
        save.Open(test::View(tree.Path("m.save.xml")));
        save.Values().SetInt(u8"generation", 1);
        save.MarkChanged();
        ASSERT_TRUE(save.Flush());
        const std::string before = tree.Read("m.save.xml");

        c.change(save);
        save.Values().SetInt(u8"generation", 2);
        save.MarkChanged();
        save.Recount();
        // Set only once the new values are stored; set any earlier, the refusal could hit the
        // values themselves instead of the flush.
        allocator.refuseFrom = c.refuseFrom;
        test::LogRecorder log;
        EXPECT_FALSE(save.Flush());
        // Proves that the flush failed because memory was refused and not for some other reason.
        EXPECT_GT(allocator.refused, 0);
        EXPECT_TRUE(save.HasChanges());
        EXPECT_EQ(tree.Read("m.save.xml"), before);
        // No half-written temporary file may stay beside the save.
        EXPECT_FALSE(tree.Has("m.save.xml.tmp"));
        bool warned = false;
        for (const auto& e : log.entries)
            warned |= e.message.find("could not encode the save") != std::string::npos;
        EXPECT_TRUE(warned);

        allocator.refuseFrom = 0;
        ASSERT_TRUE(save.Flush());
        RunSave check(core::DefaultAllocator());
        check.Open(test::View(tree.Path("m.save.xml")));
        EXPECT_EQ(check.Values().GetInt(u8"generation", 0), 2);
    }
}

// A writer killed at any moment leaves the old save or the new one, never a torn file.
TEST(RunSave, KilledDuringFlushLeavesOldOrNew)
{
    test::TempTree tree;
    const std::string path = tree.Path("k.save.xml");
    {
        // Generation 0 is on disk before any child starts, so even a child killed before its first
        // write leaves a readable save.
        RunSave first(core::DefaultAllocator());
        first.Open(test::View(path));
        first.Values().SetInt(u8"generation", 0);
        first.MarkChanged();
        ASSERT_TRUE(first.Flush());
    }
    for (int round = 0; round < 6; ++round)
    {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child stays in its endless loop until it is killed, so it never returns into the
        // test framework and never runs the parent's checks.
        if (child == 0)
        {
            RunSave save(core::DefaultAllocator());
            save.Open(test::View(path));
            core::String big;
            // 2,000 times 16 characters gives 32,000 bytes of padding, which makes each write
            // longer and a kill in the middle of one more likely.
            for (int i = 0; i < 2000; ++i)
                big.Append(core::StringView(u8"0123456789abcdef"));
            for (int32_t g = 1;; ++g)
            {
                save.Values().SetInt(u8"generation", g);
                save.Values().SetText(u8"padding", big.GetView());
                save.MarkChanged();
                save.Flush();
            }
        }
        // The wait grows from 20 ms in round 0 to 55 ms in round 5, so that the kills land at
        // different points of the write cycle.
        usleep(20000 + 7000 * round);
        // SIGKILL can't be caught, so the child gets no chance to finish or tidy up its write.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so nothing is still writing when the file is read,
        // and no zombie process is left behind.
        waitpid(child, &status, 0);
        RunSave check(core::DefaultAllocator());
        test::LogRecorder log;
        check.Open(test::View(path));
        for (const auto& e : log.entries)
            EXPECT_EQ(e.message.find("could not read the save"), std::string::npos) << "round " << round;
        // The fallback -1 would mean that the value was lost. Any number from 0 up is a complete
        // save; they needn't rise from round to round, as each child starts again at 1.
        EXPECT_GE(check.Values().GetInt(u8"generation", -1), 0);
    }
}

TEST(UserFiles, ProjectNamesBecomeSafeFileNames)
{
    struct Case
    {
        const char* name;
        const char* stem;
    };
    // A name is taken whole or not at all: "a/b" becomes "project", not "ab". Letters outside
    // ASCII are kept as long as their UTF-8 is well formed.
    const Case cases[] = {
        {"Sample Game", "Sample Game"},   {"", "project"},          {"a/b", "project"},
        {"..", "project"},                {".hidden", "project"},   {"x\\y", "project"},
        {"semi;colon", "project"},        {"line\nbreak", "project"}, {"Caf\xc3\xa9 2", "Caf\xc3\xa9 2"},
        {"bad\xc3", "project"},           {"over\xc0\xaflong", "project"}, {" lead", "project"},
        {"v1.2_final-cut", "v1.2_final-cut"},
        // Invalid UTF-8: bytes that never lead a character, cut-off and overlong sequences.
        {"a\xf5\x80\x80", "project"},  {"a\xf9\x80\x80\x80", "project"}, {"a\xff\x80\x80", "project"},
        {"\xf8\x88\x80\x80\x80", "project"}, {"\xfe", "project"},      {"cut\xe2\x82", "project"},
        {"cut\xf0\x9f\x98", "project"}, {"cut\xe2\x82x", "project"},    {"\xe0\x80\xaf", "project"},
        {"\xf0\x80\x80\xaf", "project"}, {"\xf4\x90\x80\x80", "project"}, {"\xed\xa0\x80", "project"},
        {"ok\xe2\x82\xac\xf0\x9f\x98\x80", "ok\xe2\x82\xac\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::Std(engine::project::UserFileStem(core::StringView(reinterpret_cast<const char8_t*>(c.name)))),
                  std::string(c.stem))
            << c.name;
    // Each character here is allowed, so it is the length of 200 alone that gets the name refused.
    EXPECT_EQ(test::Std(engine::project::UserFileStem(test::View(std::string(200, 'a')))), "project");

    // Fixes the base folder so that the expected paths don't depend on the user's machine. The
    // variable stays set for the rest of the test process.
    setenv("XDG_DATA_HOME", "/tmp/xdg-test-home", 1);
    // The path is the base folder, "corvane", the stem and the suffix. The name passes through the
    // same stem rule, so its "../" parts never reach the path.
    EXPECT_EQ(test::Std(engine::project::UserFilePath(u8"../../etc/passwd", u8".save.xml")),
              "/tmp/xdg-test-home/corvane/project.save.xml");
    EXPECT_EQ(test::Std(engine::project::UserFilePath(u8"Game", u8".user.settings.xml")),
              "/tmp/xdg-test-home/corvane/Game.user.settings.xml");
}
