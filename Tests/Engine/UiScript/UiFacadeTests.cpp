// The "ui" facade: its record and registration, and the screen stack driven from real Luau and
// AngelScript scripts over a live root (an overlay layer first, as the game UI keeps it) and a
// binding that builds documents from markup, counting every build.
#include "UiScriptTestSupport.h"

#include "Engine/UiScript/UiFacade.h"
#include "Engine/UiScript/UiScreenBinding.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/Script/ScriptTypeNames.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiGamekit/GamekitMarkup.h"
#include "Foundation/UiGamekit/ScreenStack.h"
#include "Foundation/UiGamekit/UIScreen.h"
#include "Support/ScriptRunContext.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace uiscripttest {
namespace {

namespace gk = ui::gamekit;

// Document ids as scripts write them.
constexpr const char* kMenuId = "5c5c0000-0000-0000-0000-000000000001";    // a "screen" root, fading
constexpr const char* kPanelId = "5c5c0000-0000-0000-0000-000000000002";   // any other root
constexpr const char* kBrokenId = "5c5c0000-0000-0000-0000-000000000003";  // markup that builds nothing
// Stage registers no document under this id, so the instantiation finds nothing and answers with
// an empty reference.
constexpr const char* kTextureId = "5c5c0000-0000-0000-0000-000000000004"; // an asset of another kind

core::Guid Id(const char* text)
{
    return core::Guid(core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text)));
}

// Counts instead of asking whether the name is there, so that a second registration shows as 2.
int ExtraFacadeNameCount(const char* name)
{
    int count = 0;
    for (core::StringView registered : foundation::script::ExtraFacadeNames())
        count += Text(registered) == name ? 1 : 0;
    return count;
}

// Matches by type id over the whole registry, so a duplicate entry is counted even if it is a
// separate record.
int RegisteredCount(const core::TypeInfo& type)
{
    int count = 0;
    for (const core::TypeInfo* registered : core::GlobalTypeRegistry().All())
        count += registered->id == type.id ? 1 : 0;
    return count;
}

// Runs first in its process (one suite per process, or one test): only then does "alone" hold.
TEST(UiFacadeRegistration, HandleTypesAloneAddNeitherUiNorItsName)
{
    // Registrations last for the whole process. Once another test has registered the surface, the
    // zero counts below cannot hold, so the test is skipped rather than failed.
    if (ExtraFacadeNameCount("ui") != 0)
        GTEST_SKIP() << "the surface was registered earlier in this process";
    us::RegisterUiScriptTypes();
    EXPECT_EQ(RegisteredCount(us::RttiRegisterValue_Screen()), 1);
    EXPECT_EQ(RegisteredCount(us::RttiRegisterEnum_Ease()), 1);
    // The handle types and the enum are there, but neither the facade's type nor its script name
    // came with them.
    EXPECT_EQ(RegisteredCount(us::Ui::StaticType()), 0);
    EXPECT_EQ(ExtraFacadeNameCount("ui"), 0);
}

// The second call must change nothing, because each Stage registers the surface again in the same
// process.
TEST(UiFacadeRegistration, TheSurfaceRegistersUiOnceAndItsNameOnce)
{
    us::RegisterUiScriptSurface();
    us::RegisterUiScriptSurface();
    EXPECT_EQ(RegisteredCount(us::Ui::StaticType()), 1);
    EXPECT_EQ(RegisteredCount(us::RttiRegisterValue_View()), 1);
    EXPECT_EQ(ExtraFacadeNameCount("ui"), 1);
}

TEST(UiFacadeRegistration, TheRecordListsSixteenStaticMembersAndMakesUiObjects)
{
    const core::TypeInfo& type = us::Ui::StaticType();
    // The record is one object per process; code that compares types by address, as the
    // constructor check below does, depends on it.
    EXPECT_EQ(&type, &us::Ui::StaticType());
    EXPECT_STREQ(type.name, "Ui");
    EXPECT_STREQ(type.ns, "rtti::engine.ui.script");
    EXPECT_EQ(type.base, &core::Object::StaticType());
    EXPECT_EQ(type.size, sizeof(us::Ui));
    ASSERT_EQ(type.attributeCount, 1u);
    EXPECT_STREQ(type.attributes[0].name, "scriptName");
    // The scriptName attribute makes scripts say "ui" although the C++ type is called Ui.
    EXPECT_STREQ(foundation::script::ScriptTypeName(type), "ui");
    EXPECT_EQ(type.propertyCount, 0u);
    const std::vector<std::string> expected = {"root",        "top",       "count",      "find",
                                               "findLabel",   "findButton", "findProgressBar", "findSlider",
                                               "findTextBox", "findImage", "findGroup",  "push",
                                               "pop",         "replace",   "clear",      "back"};
    // Compares whole vectors, so the order of the members counts as well as their names and
    // number. A new member has to be added to the list at its own place.
    EXPECT_EQ(MethodNames(type), expected);
    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        const core::MethodInfo& method = type.methods[i];
        SCOPED_TRACE(method.name);
        EXPECT_TRUE(method.isStatic);
        const std::string name = method.name;
        // Derives the one parameter a member takes from its name: "findLabel" starts with "find"
        // and takes "name", push and replace take "document", and a member such as "count" gets
        // null, which means no parameters.
        const char* parameter = name.rfind("find", 0) == 0 ? "name"
                                : name == "push" || name == "replace" ? "document"
                                                                      : nullptr;
        ASSERT_EQ(method.paramCount, parameter ? 1u : 0u);
        if (parameter)
        {
            EXPECT_STREQ(method.params[0].name, parameter);
        }
    }

    ASSERT_EQ(type.constructorCount, 1u);
    EXPECT_EQ(type.constructors[0].paramCount, 0u);
    // An empty span stands for a call without arguments. The object made this way must report the
    // facade's own record as its type.
    const core::Result<core::Variant> made = type.constructors[0].invoke(core::Span<const core::Variant>());
    ASSERT_TRUE(made.HasValue());
    ASSERT_TRUE(made.Value().IsObject());
    EXPECT_EQ(made.Value().AsObject()->GetType(), &type);
    // A surplus argument is refused with an error instead of being ignored.
    const core::Variant one = core::Variant::From(int32_t(1));
    EXPECT_EQ(type.constructors[0].invoke(core::Span<const core::Variant>(&one, 1)).Error(),
              core::ErrorCode::InvalidArgument);
}

// The thunks refuse what a backend would: an extra argument, a text for a document id.
TEST(UiFacadeRegistration, CallsOfTheWrongShapeAreInvalidArguments)
{
    const core::TypeInfo& type = us::Ui::StaticType();
    const core::MethodInfo* count = FindMethod(type, "count", 0);
    const core::MethodInfo* push = FindMethod(type, "push", 1);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(push, nullptr);
    // The text spells a valid document id, so push refuses it for its type alone: nothing converts
    // a string to a Guid on the way.
    const core::Variant number = core::Variant::From(int32_t(1)), text = S(kMenuId);
    EXPECT_EQ(count->invoke(core::Instance(), core::Span<const core::Variant>(&number, 1)).Error(),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(push->invoke(core::Instance(), core::Span<const core::Variant>(&text, 1)).Error(),
              core::ErrorCode::InvalidArgument);
}

// A live root with the overlay layer as its first child, a stack on it, and the binding a run
// publishes; documents are markup texts by id.
struct Stage
{
    ui::UIContext context{core::DefaultAllocator()};
    core::RefPtr<ui::RootView> root = New<ui::RootView>();
    core::RefPtr<ui::ViewGroup> overlays = New<ui::ViewGroup>();
    // The binding keeps this member's address and its callback captures the Stage, so a Stage has
    // to stay where it was constructed.
    gk::ScreenStack stack;
    us::UiScreenScriptBinding binding;
    // Keyed by the two halves of the Guid, since a pair of integers already has the ordering that
    // a map needs.
    std::map<std::pair<uint64_t, uint64_t>, std::string> documents;
    // Counts attempts, not successes: it goes up before the id is looked up or the markup parsed.
    int builds = 0; // calls of the document instantiation
    test::ScriptRunContext run;
    bool angel = false;

    Stage()
    {
        // Every Stage repeats these registrations, so tests can run in any order or alone. They
        // come before the first markup is loaded, which needs the gamekit's "screen" element to be
        // known.
        PublishHandleTypes();
        us::RegisterUiScriptSurface();
        gk::RegisterGamekitMarkup();
        ui::MarkupLoader::Initialize();
        root->SetPhysicalSize({640.0f, 480.0f});
        context.AddRootView(root.Get());
        // Added before the stack is attached or any screen pushed, so the overlay layer stays the
        // root's first child.
        root->AddView(overlays.Get());
        stack.Attach(root.Get());
        // The root is itself a screen, so a push stacks it without a wrapper. Its fade keeps a
        // popped menu in the root for a while, and the column holds one child for each typed find
        // the scripts try, five in all.
        Document(kMenuId, "<screen name=\"menu\" transition=\"fade\" default-focus=\"resume\">"
                          "<FrameLayout name=\"column\"><Button name=\"resume\" text=\"Resume\"/>"
                          "<Label name=\"title\" text=\"Paused\"/><ProgressBar name=\"progress\"/>"
                          "<EditText name=\"pin\" text=\"1234\"/><ImageView name=\"logo\"/></FrameLayout>"
                          "</screen>");
        Document(kPanelId, "<FrameLayout name=\"panel\"><Label name=\"title\" text=\"Panel\"/></FrameLayout>");
        // No view goes by this element name, so the loader builds nothing and a push has to cope
        // with an empty result.
        Document(kBrokenId, "<NoSuchView/>");
        binding.shared = &stack;
        binding.instantiateDocument = [this](const core::Guid& id) -> core::RefPtr<ui::View> {
            // Counted first, so that an id without a document is seen as a build that was tried. A
            // push refused earlier leaves the counter alone.
            ++builds;
            const auto found = documents.find({id.high, id.low});
            if (found == documents.end())
                return core::RefPtr<ui::View>();
            const std::string& markup = found->second;
            return ui::MarkupLoader::LoadFromString(
                core::DefaultAllocator(), core::StringView(reinterpret_cast<const char8_t*>(markup.data()), markup.size()),
                &context, nullptr);
        };
    }
    // The script run goes first, while the stack and the views its handles refer to still exist.
    // Then the screens leave the stack while the root is still in the context, and the root is
    // taken out last.
    ~Stage()
    {
        run.Reset();
        stack.Clear();
        context.RemoveRootView(root.Get());
    }

    void Document(const char* id, const char* markup)
    {
        const core::Guid guid = Id(id);
        documents[{guid.high, guid.low}] = markup;
    }

    // A context of that backend over every registered type; `services` publishes the binding.
    bool Start(bool angelScript, const std::string& luau, const std::string& as, bool services = true)
    {
        // Returns false when the backend cannot be made or the script does not load, so callers
        // assert on the result before calling into the script.
        angel = angelScript;
        if (!run.Make(angel))
            return false;
        // Without this the script's context has no binding to find, the state in which the members
        // must give their neutral answers.
        if (services)
            run.context->SetService(u8"ui.screen.runtime", &binding);
        return run.Load(angel ? as : luau, angel ? "Ui.as" : "Ui");
    }

    void Frame(float dt) { StepFrame(context, *root, dt); }
    void Run(float seconds) { StepFrames(context, *root, seconds); }
    // Screens still in the root, leaving ones included.
    int ScreensInRoot() const
    {
        // The overlay layer is a plain ViewGroup, so the cast leaves it out. The result can exceed
        // stack.Count(): a pop lowers that at once, while the screen stays a child until its exit
        // transition ends.
        int count = 0;
        for (uint64_t i = 0; i < root->ChildCount(); ++i)
            count += core::Cast<gk::UIScreen>(root->GetChildAt(i)) ? 1 : 0;
        return count;
    }
    // The check for an empty list is needed because a failed expectation may ask for a message
    // when no error was recorded, and back() on an empty vector is undefined.
    std::string LastError() const { return run.errors.entries.empty() ? "" : run.errors.entries.back().message; }
};

// The parameter picks the backend, false for Luau and true for AngelScript. Each test gives both
// sources and one expected answer, so the two languages are held to the same behaviour.
class UiFacadeScripts : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(Backends, UiFacadeScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

// Every member's neutral answer, in a context the application never published its services to and
// in one whose binding is empty (no UI subsystem).
TEST_P(UiFacadeScripts, WithoutServicesEveryMemberAnswersItsDefaultAndBuildsNothing)
{
    // The answers are joined into one string, in the order count, top, root, pushed, replaced,
    // back, find. Both languages spell these values alike, so one expected text serves for both.
    const std::string luau = std::string("function probe()\n"
                                         "  local pushed = ui.push(Guid.new('") +
                             kMenuId +
                             "'))\n"
                             "  local replaced = ui.replace(Guid.new('" + kMenuId +
                             "'))\n"
                             "  ui.pop(); ui.clear()\n"
                             "  return `{ui.count()} {ui.top():isValid()} {ui.root():isValid()} {pushed:isValid()} "
                             "{replaced:isValid()} {ui.back()} {ui.find('title'):isValid()}`\n"
                             "end\n";
    const std::string as = std::string("string probe()\n{\n"
                                       "  Screen pushed = ui::push(Guid('") +
                           kMenuId +
                           "'));\n"
                           "  Screen replaced = ui::replace(Guid('" + kMenuId +
                           "'));\n"
                           "  ui::pop(); ui::clear();\n"
                           "  return '' + ui::count() + ' ' + ui::top().isValid() + ' ' + ui::root().isValid() + ' ' + "
                           "pushed.isValid() + ' ' + replaced.isValid() + ' ' + ui::back() + ' ' + "
                           "ui::find('title').isValid();\n}\n";
    for (const bool services : {false, true})
    {
        SCOPED_TRACE(services ? "an empty binding" : "no service");
        Stage stage;
        // A default binding has neither a stack nor an instantiation callback. It replaces the one
        // the Stage filled, so in the second pass the service is found but leads nowhere.
        stage.binding = us::UiScreenScriptBinding();
        ASSERT_TRUE(stage.Start(GetParam(), luau, as, services));
        EXPECT_EQ(stage.run.Call("probe"), "0 false false false false false false");
        EXPECT_EQ(stage.builds, 0);
        EXPECT_EQ(stage.stack.Count(), 0u);
        // The members must answer quietly: a script error here would mean that a game without UI
        // breaks every script that asks for it.
        EXPECT_TRUE(stage.run.errors.entries.empty()) << stage.LastError();
    }
}

// A stack that has no root takes no screen: push and replace then report nothing stacked and build
// nothing, instead of a handle on a screen that is shown nowhere.
TEST_P(UiFacadeScripts, ADetachedStackTakesNoScreenAndPushAnswersEmpty)
{
    Stage stage;
    // The Stage attached the stack on construction, so it has to be detached before the script
    // runs.
    stage.stack.Attach(nullptr);
    ASSERT_TRUE(stage.Start(GetParam(),
                            "function probe(id)\n"
                            "  return `{ui.push(id):isValid()} {ui.replace(id):isValid()} {ui.count()}`\nend\n",
                            "string probe(Guid id)\n{\n"
                            "  return '' + ui::push(id).isValid() + ' ' + ui::replace(id).isValid() + ' ' + "
                            "ui::count();\n}\n"));
    EXPECT_EQ(stage.run.Call("probe", {core::Variant::From(Id(kMenuId))}), "false false 0");
    // Building first and then finding no root would give the same answers to the script; only this
    // counter shows that no document was instantiated in vain.
    EXPECT_EQ(stage.builds, 0);
    // Gives the stack its root back, so the Stage is torn down in the same state as in the other
    // tests.
    stage.stack.Attach(stage.root.Get());
}

// One case written in both languages. The name becomes the script function's name, so it has to be
// unique and a valid identifier in each of them, and both bodies must return the same text.
struct StackRow
{
    const char* name;
    const char* luau;
    const char* angel;
    const char* expected;
};

// Each row starts on an empty stack (the test clears it between rows); `m`, `p`, `b` and `t` are
// the menu, the panel, a broken document and a texture's id, `n` the null id.
const std::vector<StackRow>& StackRows()
{
    // Some answers rest on less obvious rules. back refuses to remove the last screen, so "back"
    // gives false with 1 left, then true. replace keeps the old screen when the new one cannot be
    // built, and on an empty stack it simply pushes. A find goes from the bottom screen up, so
    // 'title' is the panel's label, and a typed find gives an empty handle for a view of another
    // type.
    static const std::vector<StackRow> rows = {
        {"screenRootAsIs", "local s = ui.push(m)\nreturn `{s.name} {ui.top().name} {ui.top().childCount}`",
         "Screen s = ui::push(m);\nreturn s.name + ' ' + ui::top().name + ' ' + ui::top().childCount;", "menu menu 1"},
        {"otherRootWrapped",
         "local s = ui.push(p)\nreturn `{s.name == ''} {s.childCount} {s:childAt(0).name} {ui.count()}`",
         "Screen s = ui::push(p);\nreturn '' + (s.name == '') + ' ' + s.childCount + ' ' + s.childAt(0).name + ' ' + "
         "ui::count();",
         "true 1 panel 1"},
        {"unbuildable",
         "ui.push(p)\nlocal a = ui.push(n); local c = ui.push(b); local d = ui.push(t)\n"
         "return `{a:isValid()} {c:isValid()} {d:isValid()} {ui.count()} {ui.top():childAt(0).name}`",
         "ui::push(p);\nScreen a = ui::push(n); Screen c = ui::push(b); Screen d = ui::push(t);\n"
         "return '' + a.isValid() + ' ' + c.isValid() + ' ' + d.isValid() + ' ' + ui::count() + ' ' + "
         "ui::top().childAt(0).name;",
         "false false false 1 panel"},
        {"twoPushesTwoScreens",
         "local a = ui.push(m); local c = ui.push(m)\na:setOpacity(0.5)\nc:setOpacity(0.25)\n"
         "return `{ui.count()} {a.opacity} {c.opacity} {ui.top().opacity}`",
         "Screen a = ui::push(m); Screen c = ui::push(m);\na.setOpacity(0.5f);\nc.setOpacity(0.25f);\n"
         "return '' + ui::count() + ' ' + a.opacity + ' ' + c.opacity + ' ' + ui::top().opacity;",
         "2 0.5 0.25 0.25"},
        {"back",
         "ui.push(p)\nlocal one = ui.back(); local still = ui.count()\nui.push(m)\n"
         "return `{one} {still} {ui.back()} {ui.count()} {ui.top():childAt(0).name}`",
         "ui::push(p);\nbool one = ui::back(); int still = ui::count();\nui::push(m);\n"
         "return '' + one + ' ' + still + ' ' + ui::back() + ' ' + ui::count() + ' ' + ui::top().childAt(0).name;",
         "false 1 true 1 panel"},
        {"emptyStack",
         "ui.pop(); ui.clear()\nlocal before = ui.count()\nlocal s = ui.replace(p)\n"
         "return `{before} {s:isValid()} {ui.count()} {ui.root():isValid()}`",
         "ui::pop(); ui::clear();\nint before = ui::count();\nScreen s = ui::replace(p);\n"
         "return '' + before + ' ' + s.isValid() + ' ' + ui::count() + ' ' + ui::root().isValid();",
         "0 true 1 true"},
        {"replace",
         "ui.push(p)\nlocal kept = ui.replace(b)\nlocal s = ui.replace(m)\n"
         "return `{kept:isValid()} {ui.count()} {s.name} {ui.top().name}`",
         "ui::push(p);\nScreen kept = ui::replace(b);\nScreen s = ui::replace(m);\n"
         "return '' + kept.isValid() + ' ' + ui::count() + ' ' + s.name + ' ' + ui::top().name;",
         "false 1 menu menu"},
        {"findBottomFirst",
         "ui.push(p); ui.push(m)\n"
         "return `{ui.findLabel('title').text} {ui.findButton('resume').name} {ui.find('title'):isValid()} "
         "{ui.findButton('title'):isValid()} {ui.findGroup('column').childCount} {ui.findSlider('nobody'):isValid()}`",
         "ui::push(p); ui::push(m);\n"
         "return ui::findLabel('title').text + ' ' + ui::findButton('resume').name + ' ' + "
         "ui::find('title').isValid() + ' ' + ui::findButton('title').isValid() + ' ' + "
         "ui::findGroup('column').childCount + ' ' + ui::findSlider('nobody').isValid();",
         "Panel resume true false 5 false"},
        {"findTextAndImage",
         "ui.push(m)\nreturn `{ui.findTextBox('pin').text} {ui.findTextBox('logo'):isValid()} "
         "{ui.findImage('logo'):isValid()} {ui.findImage('pin'):isValid()}`",
         "ui::push(m);\nreturn ui::findTextBox('pin').text + ' ' + ui::findTextBox('logo').isValid() + ' ' + "
         "ui::findImage('logo').isValid() + ' ' + ui::findImage('pin').isValid();",
         "1234 false true false"},
    };
    return rows;
}

// Puts all rows into one module, one function per row. Every function takes the same five ids
// whether it uses them or not, so the caller can pass one argument list to each.
std::string StackRowScript(bool angel)
{
    std::string source;
    for (const StackRow& row : StackRows())
        source += angel ? "string " + std::string(row.name) + "(Guid m, Guid p, Guid b, Guid t, Guid n)\n{\n" +
                              row.angel + "\n}\n"
                        : "function " + std::string(row.name) + "(m, p, b, t, n)\n" + row.luau + "\nend\n";
    return source;
}

TEST_P(UiFacadeScripts, EachStackCallDoesWhatItsRowSays)
{
    Stage stage;
    ASSERT_TRUE(stage.Start(GetParam(), StackRowScript(false), StackRowScript(true)));
    // The order has to follow the parameters m, p, b, t, n of the generated functions. All five
    // are Guids, so a swap would not be noticed as a type error.
    const std::vector<core::Variant> ids = {core::Variant::From(Id(kMenuId)), core::Variant::From(Id(kPanelId)),
                                            core::Variant::From(Id(kBrokenId)), core::Variant::From(Id(kTextureId)),
                                            core::Variant::From(core::Guid())};
    for (const StackRow& row : StackRows())
    {
        SCOPED_TRACE(row.name);
        // The rows share one Stage. Clearing alone would leave the last row's screens fading out
        // in the root, so half a second is run to let them go before the next row.
        stage.stack.Clear();
        stage.Run(0.5f);
        EXPECT_EQ(stage.run.Call(row.name, ids), row.expected);
        EXPECT_EQ(stage.run.errors.entries.size(), 0u) << stage.LastError();
    }
    // Only the null id is refused before a build is tried.
    stage.builds = 0;
    stage.stack.Clear();
    // Calls the row again with the counter at zero: it makes four pushes, and the one with the
    // null id must not reach the instantiation.
    stage.run.Call("unbuildable", ids);
    EXPECT_EQ(stage.builds, 3) << "the panel, the broken document and the texture";
}

// The overlay layer is searched first: a loading screen's bar wins over a screen's of the same name.
TEST_P(UiFacadeScripts, TheOverlayLayerIsSearchedBeforeTheScreens)
{
    Stage stage;
    ASSERT_TRUE(stage.Start(GetParam(),
                            "function probe(m)\n  ui.push(m)\n"
                            "  local bar = ui.findProgressBar('progress')\n  bar:setValue(0.75)\n"
                            "  return 'ok'\nend\n",
                            "string probe(Guid m)\n{\n  ui::push(m);\n"
                            "  ProgressBar bar = ui::findProgressBar('progress');\n  bar.setValue(0.75f);\n"
                            "  return 'ok';\n}\n"));
    // The bar goes into the overlay layer before the script runs, so when the lookup happens two
    // bars are called "progress": this one and the menu's.
    core::RefPtr<ui::ProgressBar> loading = New<ui::ProgressBar>();
    loading->SetName(u8"progress");
    stage.overlays->AddView(loading.Get());
    ASSERT_EQ(stage.run.Call("probe", {core::Variant::From(Id(kMenuId))}), "ok") << stage.LastError();
    EXPECT_FLOAT_EQ(loading->Value.Value(), 0.75f);
    // Looks in the menu screen itself and so goes past the overlay. Without this check a setValue
    // that reached both bars would go unnoticed.
    const auto* inMenu = core::Cast<ui::ProgressBar>(stage.stack.Top()->FindByName(u8"progress"));
    ASSERT_NE(inMenu, nullptr);
    EXPECT_NE(inMenu->Value.Value(), 0.75f);
}

// Pushing in a loop stops at the cap as the script's own error on the pushing line; nothing is built
// for the refused push, and the context runs on.
TEST_P(UiFacadeScripts, PushingPastTheCapIsTheScriptsErrorOnItsLine)
{
    Stage stage;
    ASSERT_TRUE(stage.Start(GetParam(),
                            "pushed = 0\n"
                            "function flood(m)\n"
                            "  for i = 1, 1000 do\n"
                            "    ui.push(m)\n"
                            "    pushed += 1\n"
                            "  end\n"
                            "  return 'all'\nend\n"
                            "function after() return `{pushed} {ui.count()} {ui.back()} {ui.count()}` end\n",
                            "int pushed = 0;\n"
                            "string flood(Guid m)\n{\n"
                            "  for (int i = 0; i < 1000; ++i) {\n"
                            "    ui::push(m);\n"
                            "    pushed += 1; }\n"
                            "  return 'all';\n}\n"
                            "string after() { return '' + pushed + ' ' + ui::count() + ' ' + ui::back() + ' ' + "
                            "ui::count(); }\n"));
    const std::string shown = stage.run.Call("flood", {core::Variant::From(Id(kPanelId))});
    // The loop never reaches its return of 'all': the error ends the call, and the harness gives
    // it back as text with this prefix.
    EXPECT_EQ(shown.rfind("error: ", 0), 0u) << shown;
    EXPECT_NE(shown.find("ui.push: a screen stack holds at most 64 screens"), std::string::npos) << shown;
    ASSERT_EQ(stage.run.errors.entries.size(), 1u);
    EXPECT_EQ(stage.run.errors.entries[0].line, GetParam() ? 5 : 4);
    // The 65th push is refused before its document is instantiated; a check after the build would
    // make this 65.
    EXPECT_EQ(stage.builds, 64);
    EXPECT_EQ(stage.stack.Count(), 64u);
    // The refused push skipped its increment, so the counter stands at 64 like the stack. The
    // values are read from left to right: back removes one screen and the second count sees 63.
    EXPECT_EQ(stage.run.Call("after"), "64 64 true 63");
    stage.Run(0.5f);
    // The popped screen has had its time to leave the root, so what is left agrees with the
    // stack's count.
    EXPECT_EQ(stage.ScreensInRoot(), 63);
}

// A handler that pops twice and clears while a pop's fade runs leaves nothing stacked, and the
// root holds no screen once the fades have ended; the same from inside a frame's drain, where the
// stack queues what it changes.
TEST_P(UiFacadeScripts, PopsAndClearDuringTransitionsLeaveAConsistentStack)
{
    // Between frames the stack changes at once; during a drain its changes are queued. The script
    // must read the same answers in both cases.
    for (const bool queued : {false, true})
    {
        SCOPED_TRACE(queued ? "from the frame's drain" : "between frames");
        Stage stage;
        ASSERT_TRUE(stage.Start(GetParam(),
                                "function build(m)\n  ui.push(m); ui.push(m); ui.push(m)\n  return ui.count()\nend\n"
                                "function leave() ui.pop() end\n"
                                "function handler()\n  ui.pop(); ui.pop(); ui.clear()\n"
                                "  return `{ui.count()} {ui.top():isValid()}`\nend\n",
                                "int build(Guid m)\n{\n  ui::push(m); ui::push(m); ui::push(m);\n  return ui::count();\n}\n"
                                "void leave() { ui::pop(); }\n"
                                "string handler()\n{\n  ui::pop(); ui::pop(); ui::clear();\n"
                                "  return '' + ui::count() + ' ' + ui::top().isValid();\n}\n"));
        ASSERT_EQ(stage.run.Call("build", {core::Variant::From(Id(kMenuId))}), "3");
        // Ends the entry fades, so the only transition running when the handler is called is that
        // of the pop below.
        stage.Run(0.5f);
        ASSERT_EQ(stage.ScreensInRoot(), 3);
        stage.run.Call("leave");
        // Short enough to stop in the middle of the exit fade. The stack has then dropped to 2
        // while the root still holds 3 screens, and this is the state the handler has to start
        // from.
        stage.Run(0.05f);
        ASSERT_EQ(stage.stack.Count(), 2u);
        ASSERT_EQ(stage.ScreensInRoot(), 3) << "the popped screen is still fading out";
        std::string shown;
        if (queued)
        {
            foundation::script::IScriptContext* context = stage.run.context.Get();
            // The action runs inside the frame stepped below and not here. It captures locals by
            // reference, so that frame has to be stepped before they go out of scope.
            stage.context.MutationQueueRef().QueueAction([&stage, &shown, context] {
                // The call does not come from the script's usual entry here, so the scope names
                // the context it belongs to for as long as the action runs.
                foundation::script::ScriptCallScope scope(context);
                shown = stage.run.Call("handler");
            });
            stage.Frame(1.0f / 60.0f);
        }
        else
            shown = stage.run.Call("handler");
        // Two screens were stacked, so the two pops empty the stack and clear finds nothing left.
        // The script sees 0 and no top at once, even where the changes to the root are still
        // queued.
        EXPECT_EQ(shown, "0 false");
        EXPECT_EQ(stage.stack.Count(), 0u);
        // Outlasts the exit fades of all three screens, the one popped earlier included, so a
        // screen whose completion was lost would still be found in the root.
        stage.Run(0.5f);
        EXPECT_EQ(stage.ScreensInRoot(), 0);
        EXPECT_EQ(stage.root->ChildCount(), 1u) << "only the overlay layer";
        EXPECT_TRUE(stage.run.errors.entries.empty()) << stage.LastError();
    }
}

} // namespace
} // namespace uiscripttest
