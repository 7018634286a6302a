/*
 * Checks how the plug-in host loads native modules and static plug-ins, records what they register
 * and undoes it on unload. Native modules report through an exported C function into one
 * process-wide journal, while static plug-ins and fake recorders write to a journal local to their
 * test. The order of entries is the main thing compared: loading goes forward, undoing goes newest
 * first, and libraries close only after all plug-ins have been unloaded. The remaining tests cover
 * failed loads, path handling, log text and unloading without closing.
 */
#include "Foundation/Runtime/PluginHost.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>

using namespace foundation;
using runtime::Context;
using runtime::IRuntimePlugin;
using runtime::PluginHost;
using runtime_test::Journal;
using runtime_test::ScopedLogCapture;

namespace {

// Shared by the whole process, because the C function that the modules call has no test object to
// reach. It is built on first use.
Journal& Events()
{
    static Journal s_events;
    return s_events;
}

} // namespace

// What the native test modules report: load, unload, their subsystem's calls and their close.
extern "C" void RuntimeTestPluginEvent(const char* event)
{
    // The journal keeps its own copy of the text, so entries stay readable after the module that
    // sent them is unmapped.
    Events().push_back(event);
}

namespace {

// Borrows the bytes without copying them. A temporary string passed in lives until the end of the
// full expression, which covers a load call but not a view kept in a variable.
core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

bool TypeRegistered(const char* ns, const char* name)
{
    return core::GlobalTypeRegistry().FindByName(ns, name) != nullptr;
}

bool IsMapped(const char* path)
{
    // RTLD_NOLOAD yields a handle only if the library is already loaded and never loads it, so
    // asking does not change the answer.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    // A successful dlopen adds a reference even with that flag. Without this close the check
    // itself would keep the library mapped.
    if (handle != nullptr)
        ::dlclose(handle);
    return handle != nullptr;
}

class PluginHostTest : public ::testing::Test
{
protected:
    // The journal outlives each test, so entries from the previous one must go first.
    void SetUp() override { Events().clear(); }

    // A fixture member, so it outlives the hosts that the test bodies create as locals on top of
    // it.
    Context context{core::DefaultAllocator()};
};

// A recorder over a registry of its own: ids registered while armed go to the sink.
class FakeRecorder final : public runtime::IRegistrationRecorder
{
public:
    FakeRecorder(Journal& journal, std::string name) : m_journal(&journal), m_name(std::move(name)) {}

    void Register(uint64_t id)
    {
        // Outside an arm and disarm pair there is no sink and the id is dropped.
        if (m_sink != nullptr)
            m_sink->PushBack(id);
    }
    void Arm(core::Array<uint64_t>& sink) override
    {
        // Only the address is kept, so the array must live until the disarm call.
        m_sink = &sink;
        m_journal->push_back(m_name + ":arm");
    }
    void Disarm() override
    {
        m_sink = nullptr;
        m_journal->push_back(m_name + ":disarm");
    }
    void Reverse(uint64_t id) override { m_journal->push_back(m_name + ":reverse" + std::to_string(id)); }

private:
    Journal* m_journal;
    std::string m_name;
    core::Array<uint64_t>* m_sink = nullptr;
};

struct StaticTypeOne
{
};
struct StaticTypeTwo
{
};

// A statically linked plug-in registering two types and one contribution per recorder.
class StaticPlugin final : public IRuntimePlugin
{
public:
    StaticPlugin(Journal& journal, std::string name, std::vector<FakeRecorder*> recorders, uint64_t firstId)
        : m_journal(&journal), m_name(std::move(name)), m_recorders(std::move(recorders)), m_firstId(firstId)
    {
    }
    core::StringView Name() const override { return View(m_name); }
    void OnLoad(Context&) override
    {
        m_journal->push_back(m_name + ":load");
        // Static, so that the type infos outlive this call and can still be found in the registry
        // after it returns.
        static const core::TypeInfo one = core::MakeTypeInfo<StaticTypeOne>("One", "plugin_host_tests", nullptr, 0);
        static const core::TypeInfo two = core::MakeTypeInfo<StaticTypeTwo>("Two", "plugin_host_tests", nullptr, 0);
        if (registerTypes)
        {
            core::GlobalTypeRegistry().Register(one, core::kRuntimeTypeDomain);
            core::GlobalTypeRegistry().Register(two, core::kRuntimeTypeDomain);
        }
        for (FakeRecorder* recorder : m_recorders)
        {
            // Two consecutive ids per recorder, so that the order of undoing within one recorder
            // shows: 10 and 11 for A, 20 and 21 for B.
            recorder->Register(m_firstId);
            recorder->Register(m_firstId + 1);
        }
    }
    void OnUnload(Context&) override { m_journal->push_back(m_name + ":unload"); }

    // Off by default. Only one plug-in in the test turns it on, so the two type names are
    // registered once.
    bool registerTypes = false;

private:
    Journal* m_journal;
    std::string m_name;
    std::vector<FakeRecorder*> m_recorders;
    uint64_t m_firstId;
};

} // namespace

TEST_F(PluginHostTest, NativeModulesRegisterThroughTheHostAndGoNewestFirstThenCloseOldestFirst)
{
    ScopedLogCapture log("Runtime");
    {
        // Lives in an inner block so that its destructor has run before the last event check of
        // the test.
        PluginHost host(context);
        auto alpha = host.Load(View(TEST_PLUGIN_ALPHA_PATH));
        ASSERT_TRUE(alpha.HasValue());
        EXPECT_EQ(alpha.Value()->Name(), u8"alpha");
        auto beta = host.Load(View(TEST_PLUGIN_BETA_PATH));
        ASSERT_TRUE(beta.HasValue());
        EXPECT_EQ(host.Count(), 2u);
        EXPECT_EQ(log.lines, (std::vector<std::string>{std::string("[Info] loading native module '") +
                                                           TEST_PLUGIN_ALPHA_PATH + "'",
                                                       std::string("[Info] loading native module '") +
                                                           TEST_PLUGIN_BETA_PATH + "'"}));

        // What the hooks registered: a reflected type, a serializable type and a subsystem each.
        EXPECT_TRUE(TypeRegistered("alpha", "PluginType"));
        EXPECT_TRUE(TypeRegistered("beta", "PluginType"));
        const uint64_t alphaId = core::ComputeTypeId("alpha", "PluginType");
        EXPECT_TRUE(core::GlobalSerializableRegistry().Contains(alphaId));
        context.Startup();
        context.Update(0.0f);
        // Both modules were loaded before the context started, so both load entries come ahead of
        // the first init.
        EXPECT_EQ(Events(), (Journal{"alpha:load", "beta:load", "alpha:subsystem-init", "beta:subsystem-init",
                                     "alpha:subsystem-update", "beta:subsystem-update"}));

        Events().clear();
        host.UnloadAll(true);
        // Each plug-in is unloaded and its subsystem shut down before the next older one is
        // touched. The libraries close only after that, and in load order, so no code is unmapped
        // while a plug-in is still being undone.
        EXPECT_EQ(Events(), (Journal{"beta:unload", "beta:subsystem-shutdown", "alpha:unload",
                                     "alpha:subsystem-shutdown", "alpha:close", "beta:close"}));
        EXPECT_EQ(host.Count(), 0u);
        EXPECT_FALSE(TypeRegistered("alpha", "PluginType"));
        EXPECT_FALSE(TypeRegistered("beta", "PluginType"));
        EXPECT_FALSE(core::GlobalSerializableRegistry().Contains(alphaId));
        EXPECT_FALSE(IsMapped(TEST_PLUGIN_ALPHA_PATH));
        Events().clear();
        context.Update(0.0f);
        // The context is still running, but no subsystem from the modules is left in it to update.
        EXPECT_TRUE(Events().empty());

        // The host can load again after unloading everything; destruction unloads what is left.
        ASSERT_TRUE(host.Load(View(TEST_PLUGIN_ALPHA_PATH)).HasValue());
        // Drops the entries of the reload, leaving only what the destructor causes.
        Events().clear();
    }
    EXPECT_EQ(Events(), (Journal{"alpha:unload", "alpha:subsystem-shutdown", "alpha:close"}));
    EXPECT_FALSE(TypeRegistered("alpha", "PluginType"));
}

TEST_F(PluginHostTest, FailedLoadsReportTheirStatusLogThePathAndLeaveNothingBehind)
{
    const std::string missing = std::string(TEST_PLUGIN_ALPHA_PATH) + ".missing";
    const struct
    {
        std::string path;
        core::ErrorCode code;
        std::string reason;
        Journal events;
    } cases[] = {
        {missing, core::ErrorCode::NotFound, "[Warning] native module '" + missing + "' did not open", {}},
        {TEST_PLUGIN_NOENTRY_PATH, core::ErrorCode::NotFound,
         std::string("[Warning] native module '") + TEST_PLUGIN_NOENTRY_PATH +
             "' does not export CreatePlugin - unloaded again",
         {"noentry:close"}},
        {TEST_PLUGIN_NULLPLUGIN_PATH, core::ErrorCode::Internal,
         std::string("[Warning] native module '") + TEST_PLUGIN_NULLPLUGIN_PATH +
             "': CreatePlugin returned no plug-in - unloaded again",
         {"nullplugin:close"}},
    };
    // One host serves all cases, so a failed load must also leave it fit for the next one.
    PluginHost host(context);
    for (const auto& c : cases)
    {
        Events().clear();
        // Made anew for each case, so that it holds exactly two lines: the attempt and the reason
        // for the failure.
        ScopedLogCapture log("Runtime");
        auto result = host.Load(View(c.path));
        ASSERT_FALSE(result.HasValue()) << c.path;
        EXPECT_EQ(result.Error(), c.code) << c.path;
        EXPECT_EQ(log.lines, (std::vector<std::string>{"[Info] loading native module '" + c.path + "'", c.reason}));
        // A file that never opened sends nothing. The two that opened but were rejected send their
        // close entry, which shows that the library was released again.
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(host.Count(), 0u);
        EXPECT_FALSE(IsMapped(c.path.c_str())) << c.path;
    }
}

TEST_F(PluginHostTest, RelativePathsAreMadeAbsoluteAndNeverSearched)
{
    char saved[4096];
    // The working directory belongs to the whole process, so it is saved here and restored below
    // for the tests that follow.
    ASSERT_GT(core::sys::GetCurrentDirectory(saved, sizeof(saved)), 0u);
    const std::string full = TEST_PLUGIN_ALPHA_PATH;
    // Splits at the last slash: "/x/y.so" gives the directory "/x" and the file "y.so".
    const std::string directory = full.substr(0, full.rfind('/'));
    const std::string file = full.substr(full.rfind('/') + 1);
    ASSERT_EQ(::chdir(directory.c_str()), 0);
    {
        ScopedLogCapture log("Runtime");
        PluginHost host(context);
        EXPECT_TRUE(host.Load(View("./" + file)).HasValue());
        host.UnloadAll(true);
        EXPECT_TRUE(host.Load(View(".//" + file)).HasValue());
        host.UnloadAll(true);
        // A bare name would make the loader search the system's library paths.
        auto searched = host.Load(u8"libc.so.6");
        EXPECT_FALSE(searched.HasValue());
        // Indexing works because a successful load logs one line and unloading logs none: entries
        // 0 and 1 are the two good loads, entry 2 the bare name. Both spellings end up as the same
        // absolute path.
        EXPECT_EQ(log.lines[0], "[Info] loading native module '" + full + "'");
        EXPECT_EQ(log.lines[1], "[Info] loading native module '" + full + "'");
        EXPECT_EQ(log.lines[2], "[Info] loading native module '" + directory + "/libc.so.6'");
    }
    ASSERT_EQ(::chdir(saved), 0);

    EXPECT_EQ(runtime::detail::AbsoluteLibraryPath(u8"/a/./b//c/"), u8"/a/b/c");
    // Single dots, doubled slashes and a trailing slash are dropped, but ".." stays: if "/a" is a
    // symbolic link, cutting it out of the text could name a different file.
    EXPECT_EQ(runtime::detail::AbsoluteLibraryPath(u8"/a/../b"), u8"/a/../b");
    EXPECT_EQ(runtime::detail::AbsoluteLibraryPath(u8"/"), u8"/");
}

TEST_F(PluginHostTest, ControlBytesInPathsCannotForgeLogLines)
{
    ScopedLogCapture log("Runtime");
    PluginHost host(context);
    EXPECT_FALSE(host.Load(u8"/nowhere/evil\n[Error] Player: forged.so").HasValue());
    ASSERT_EQ(log.lines.size(), 2u);
    // The newline is written as the four characters \x0a, so the whole path stays within one log
    // entry.
    EXPECT_EQ(log.lines[1], "[Warning] native module '/nowhere/evil\\x0a[Error] Player: forged.so' did not open");
}

TEST_F(PluginHostTest, UnloadWithoutClosingKeepsLibrariesMapped)
{
    PluginHost host(context);
    // Uses a module of its own because it stays mapped afterwards, which would upset the checks
    // that alpha is unmapped.
    ASSERT_TRUE(host.Load(View(TEST_PLUGIN_KEPT_PATH)).HasValue());
    host.UnloadAll(false);
    EXPECT_EQ(Events(), (Journal{"kept:load", "kept:unload"}));
    EXPECT_FALSE(TypeRegistered("kept", "PluginType"));
    EXPECT_TRUE(IsMapped(TEST_PLUGIN_KEPT_PATH));
    EXPECT_EQ(host.Count(), 0u);
}

TEST_F(PluginHostTest, StaticPluginsAreRecordedAndUndoneNewestFirst)
{
    Journal journal;
    FakeRecorder first(journal, "r1");
    FakeRecorder second(journal, "r2");
    FakeRecorder late(journal, "late");
    StaticPlugin a(journal, "A", {&first, &second, &late}, 10);
    StaticPlugin b(journal, "B", {&first, &second, &late}, 20);
    a.registerTypes = true;

    // Declared after the plug-ins and recorders, which it only points to, so it is destroyed
    // before them.
    PluginHost host(context);
    EXPECT_EQ(host.Add(nullptr), nullptr);
    EXPECT_EQ(host.Count(), 0u);
    host.AddRecorder(nullptr);
    host.AddRecorder(&first);
    host.AddRecorder(&second);
    EXPECT_EQ(host.Add(&a), &a);
    EXPECT_TRUE(TypeRegistered("plugin_host_tests", "One"));
    EXPECT_TRUE(TypeRegistered("plugin_host_tests", "Two"));
    // Added after A: it records B only.
    host.AddRecorder(&late);
    EXPECT_EQ(host.Add(&b), &b);
    EXPECT_EQ(host.Count(), 2u);
    // Recorders are armed in the order they were added and disarmed in reverse around each load.
    // The null recorder left no trace.
    EXPECT_EQ(journal, (Journal{"r1:arm", "r2:arm", "A:load", "r2:disarm", "r1:disarm", "r1:arm", "r2:arm",
                                "late:arm", "B:load", "late:disarm", "r2:disarm", "r1:disarm"}));

    journal.clear();
    host.UnloadAll(true);
    // Three orders are reversed at once: plug-ins, recorders within a plug-in and ids within a
    // recorder. A has no entries for the late recorder, which was not armed during its load.
    EXPECT_EQ(journal, (Journal{"B:unload", "late:reverse21", "late:reverse20", "r2:reverse21", "r2:reverse20",
                                "r1:reverse21", "r1:reverse20", "A:unload", "r2:reverse11", "r2:reverse10",
                                "r1:reverse11", "r1:reverse10"}));
    EXPECT_FALSE(TypeRegistered("plugin_host_tests", "One"));
    EXPECT_FALSE(TypeRegistered("plugin_host_tests", "Two"));

    // Registrations made outside a load are nobody's.
    journal.clear();
    // No recorder is armed now, so 99 reaches no sink and the second unload has nothing to
    // reverse.
    first.Register(99);
    host.UnloadAll(true);
    EXPECT_TRUE(journal.empty());
}
