/*
 * Pins down the script layer's behaviour that needs no real language behind it. A fake context
 * shows how services are stored by name, how call scopes stack and what the default module loading
 * hands on as source. A manager that overrides almost nothing exposes the defaults of its base
 * class. The last test registers facade names and root types through free functions, then reads
 * the lists back to see what was kept, refused or ignored, so there the order of registration
 * matters.
 */
#include "Foundation/Script/ScriptManager.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Support/FakeScriptContext.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

using namespace foundation;
using namespace foundation::script;

namespace {

// Overrides two functions and creates no context, so the other calls the test makes on it are
// answered by IScriptManager itself.
class BareManager final : public IScriptManager
{
public:
    void RegisterType(const core::TypeInfo&) override {}
    core::RefPtr<IScriptContext> CreateContext() override { return core::RefPtr<IScriptContext>(); }
};

} // namespace

TEST(ScriptContext, NamedServices)
{
    test::FakeScriptContext context;
    int a = 0, b = 0;
    EXPECT_EQ(context.GetService(u8"input.runtime"), nullptr);
    context.SetService(u8"input.runtime", &a);
    // Setting a name again replaces the earlier pointer, so the lookup below gives &b.
    context.SetService(u8"input.runtime", &b);
    context.SetService(u8"a service name longer than the inline text of a string", &a);
    EXPECT_EQ(context.GetService(u8"input.runtime"), &b);
    // Names are compared with case, so this spelling finds nothing.
    EXPECT_EQ(context.GetService(u8"Input.Runtime"), nullptr);
    EXPECT_EQ(context.GetService(u8"a service name longer than the inline text of a string"), &a);
}

TEST(ScriptContext, CallScopesNest)
{
    test::FakeScriptContext outer, inner;
    EXPECT_EQ(CurrentScriptContext(), nullptr);
    {
        ScriptCallScope first(&outer);
        EXPECT_EQ(CurrentScriptContext(), &outer);
        {
            ScriptCallScope second(&inner);
            EXPECT_EQ(CurrentScriptContext(), &inner);
        }
        // Leaving the inner scope brings back the context that was current before it, not null.
        EXPECT_EQ(CurrentScriptContext(), &outer);
    }
    EXPECT_EQ(CurrentScriptContext(), nullptr);
}

TEST(ScriptContext, DefaultBehaviorModuleAndManager)
{
    test::FakeScriptContext context;
    BehaviorModuleClass classes[] = {{u8"a.luau", u8"a", {}}, {u8"b.luau", u8"b", {}}};
    EXPECT_TRUE(context.LoadBehaviorModule(core::Span<const BehaviorModuleClass>(classes, 2), u8"behaviours").IsOk());
    ASSERT_EQ(context.loads.size(), 1u);
    // The sources are joined in order with a newline after each one, the last included: "a" and
    // "b" give "a\nb\n".
    EXPECT_EQ(context.loads[0].source, "a\nb\n");
    EXPECT_EQ(context.loads[0].chunk, "behaviours");

    BareManager manager;
    core::StringView sources[] = {u8"a", u8"b"};
    EXPECT_EQ(test::Std(manager.AssembleBehaviorModuleSource(core::Span<const core::StringView>(sources, 2))), "a\nb\n");
    // No sources give an empty text, without a lone newline.
    EXPECT_EQ(manager.AssembleBehaviorModuleSource(core::Span<const core::StringView>()).Size(), 0u);
    EXPECT_EQ(manager.Capabilities(), 0u);
    EXPECT_EQ(manager.DescribeBoundApi().Size(), 0u);
    EXPECT_FALSE(manager.CreateDebugger());
    EXPECT_EQ(manager.CompileToBlob(u8"x", u8"y").Error(), core::ErrorCode::NotSupported);
}

TEST(FacadeRegistry, ExtraNamesAndRoots)
{
    test::LogRecorder log;
    RegisterExtraFacadeName(u8"SceneRender");
    RegisterExtraFacadeName(u8"Game");
    RegisterExtraFacadeName(u8"Level");
    RegisterExtraFacadeName(u8"A facade name long enough to live on the heap of its string");
    RegisterExtraFacadeName(u8"SceneRender");
    for (int i = 0; i < 40; ++i) // growth of the storage must not leave stale views behind
        RegisterExtraFacadeName(core::String(core::Format(u8"Facade{}", i)));
    auto names = ExtraFacadeNames();
    // SceneRender, the long name and the 40 numbered ones make 42.
    ASSERT_GE(names.Size(), 42u);
    EXPECT_EQ(names[0], core::StringView(u8"SceneRender"));
    EXPECT_EQ(names[1], core::StringView(u8"A facade name long enough to live on the heap of its string"));
    // The repeated SceneRender was registered just before Facade0. Finding Facade0 right behind
    // the long name shows that the repeat took no slot.
    EXPECT_EQ(names[2], core::StringView(u8"Facade0"));
    for (core::StringView n : names)
        EXPECT_FALSE(n == core::StringView(u8"Game") || n == core::StringView(u8"Level"));
    int refusals = 0;
    // Adds 1 for each message holding the text; the two expected are for Game and Level.
    for (const auto& e : log.entries)
        refusals += e.message.find("is reserved for a user contract class - registration refused") != std::string::npos;
    EXPECT_EQ(refusals, 2);

    RegisterExtraScriptRootType(nullptr);
    RegisterExtraScriptRootType(&core::Object::StaticType());
    RegisterExtraScriptRootType(&core::Object::StaticType());
    // The null is ignored and the same type given twice is kept once.
    ASSERT_EQ(ExtraScriptRootTypes().Size(), 1u);
    EXPECT_EQ(BehaviorFacadeNames().Size(), 7u);
    // Index 6 is the last of the seven names, so adding or reordering built-in facades means
    // updating these two checks.
    EXPECT_EQ(BehaviorFacadeNames()[6], core::StringView(u8"ScenePrefabs"));
}
