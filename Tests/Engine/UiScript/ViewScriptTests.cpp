// The View handle from real Luau and AngelScript scripts, bound the way a run binds every registered
// type: reads, setters and tweens on a live tree, the empty handle, and hostile calls, each of which
// ends as a script error naming its line while the next call still works.
#include "UiScriptTestSupport.h"

#include "Foundation/Core/Math/Easing.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Support/ScriptRunContext.h"

#include <string>
#include <vector>

namespace uiscripttest {
namespace {

// Runs generated script source against a live tree and compares the text that the script functions
// return. A test calls Make to register the types and create the backend, loads its source, binds
// the global v to the tree's child, and then calls functions by name. The view is also checked
// from the C++ side, and stepping the tree advances tweens that a script started. The two backends
// refuse bad calls at different times: Luau when the line runs, AngelScript when the module loads,
// so the hostile tests are built differently.
struct ScriptTree : Tree
{
    // As a member of the derived struct it is destroyed before the Tree base, so the script run
    // ends while the view tree still exists.
    test::ScriptRunContext run;

    // True picks AngelScript, false Luau. The Ease and View records go into the global registry
    // before the run is made, so that they are there when it binds the registered types.
    bool Make(bool angel)
    {
        core::GlobalTypeRegistry().Register(us::RttiRegisterEnum_Ease(), core::kRuntimeTypeDomain);
        core::GlobalTypeRegistry().Register(us::RttiRegisterValue_View(), core::kRuntimeTypeDomain);
        return run.Make(angel);
    }
    // Needs the context that Make creates. The handle stored in the global shares the child, so
    // changes made by a script show on tree.child.
    void Bind() { run.context->SetGlobal(u8"v", core::Variant::From(Handle())); }
};

// A null angel text leaves the case out for AngelScript. The name doubles as the script function's
// name, so it must be a valid identifier and unique within the table.
struct Row
{
    const char* name;
    const char* luau;
    const char* angel;
    const char* expected;
};

const std::vector<Row>& Rows()
{
    // Order matters, because the rows run one after another on the same view. notFinite expects
    // the 0.5 and 2 that immediateTweens left behind, and startTween comes last because it leaves
    // a fade running. In setters, 1.5 reads back as 1 and -0.2 as 0. In immediateTweens, durations
    // of 0 and -1 both apply the target at once. Rotation is rounded by adding 0.5 because it
    // passes through radians on its way back.
    static const std::vector<Row> rows = {
        {"reads", "return `{v:isValid()} {v.name} {v.visible} {v.enabled} {v.opacity} {v.scale}`",
         "return '' + v.isValid() + ' ' + v.name + ' ' + v.visible + ' ' + v.enabled + ' ' + v.opacity + ' ' + "
         "v.scale;",
         "true child true true 1 1"},
        {"setters",
         "v:setOpacity(1.5); local a = v.opacity; v:setOpacity(-0.2)\n"
         "v:setRotation(90); v:setScale(-2); v:setVisible(false)\n"
         "return `{a} {v.opacity} {math.floor(v.rotation + 0.5)} {v.scale} {v.visible}`",
         "v.setOpacity(1.5f); float a = v.opacity; v.setOpacity(-0.2f);\n"
         "v.setRotation(90); v.setScale(-2); v.setVisible(false);\n"
         "return '' + a + ' ' + v.opacity + ' ' + int(v.rotation + 0.5f) + ' ' + v.scale + ' ' + v.visible;",
         "1 0 90 -2 false"},
        {"immediateTweens",
         "v:fadeTo(0.5, 0); v:moveTo(3, 4, 0, Ease.Out); v:scaleTo(2, 0); v:rotateTo(45, -1, 2.9)\n"
         "return `{v.opacity} {v.scale} {math.floor(v.rotation + 0.5)}`",
         "v.fadeTo(0.5f, 0); v.moveTo(3, 4, 0, Ease::Out); v.scaleTo(2, 0); v.rotateTo(45, -1, Ease::InOut);\n"
         "return '' + v.opacity + ' ' + v.scale + ' ' + int(v.rotation + 0.5f);",
         "0.5 2 45"},
        {"notFinite", "v:setOpacity(0/0); v:setScale(math.huge); v:fadeTo(0, 0/0)\nreturn `{v.opacity} {v.scale}`",
         nullptr, "0.5 2"},
        {"empty",
         "local e = View.new()\ne:setOpacity(1); e:fadeTo(1, 1); e:pulse(2, 1)\n"
         "return `{e:isValid()} {e.name == ''} {e.visible} {e.opacity} {e.scale} {e.rotation}`",
         "View e;\ne.setOpacity(1); e.fadeTo(1, 1); e.pulse(2, 1);\n"
         "return '' + e.isValid() + ' ' + (e.name == '') + ' ' + e.visible + ' ' + e.opacity + ' ' + e.scale + ' ' + "
         "e.rotation;",
         "false true false 0 1 0"},
        {"startTween", "v:fadeTo(0, 1)\nreturn 'started'", "v.fadeTo(0, 1);\nreturn 'started';", "started"},
    };
    return rows;
}

std::string RowScript(bool angel)
{
    // An AngelScript module must declare the global that Bind fills; Luau looks the name up when
    // the line runs.
    std::string source = angel ? "View@ v;\n" : "";
    for (const Row& row : Rows())
    {
        // The test loop skips the same rows, so it never calls a function that was not generated.
        if (angel && !row.angel)
            continue;
        source += angel ? "string " + std::string(row.name) + "()\n{\n" + row.angel + "\n}\n"
                        : "function " + std::string(row.name) + "()\n" + row.luau + "\nend\n";
    }
    return source;
}

// The parameter is the backend: false for Luau, true for AngelScript.
class ViewScriptRows : public ::testing::TestWithParam<bool>
{
};

TEST_P(ViewScriptRows, EachCallDoesWhatItsRowSays)
{
    const bool angel = GetParam();
    ScriptTree tree;
    ASSERT_TRUE(tree.Make(angel));
    ASSERT_TRUE(tree.run.Load(RowScript(angel), angel ? "Rows.as" : "Rows"));
    tree.Bind();
    for (const Row& row : Rows())
    {
        if (angel && !row.angel)
            continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tree.run.Call(row.name), row.expected);
    }
    // The message is evaluated only when the check fails, and then there is at least one entry to
    // read.
    EXPECT_TRUE(tree.run.errors.entries.empty()) << tree.run.errors.entries[0].message;
    // This is the fade from startTween. The earlier fades had no duration to run or were refused,
    // so they add nothing to the count.
    EXPECT_EQ(us::RunningTweens(tree.child.Get(), ui::AnimationChannel::Opacity), 1u);
    // No frame has been stepped until now. 1.1 s is a little more than the fade's one second, so
    // it must have ended at 0.
    tree.Run(1.1f);
    EXPECT_EQ(tree.child->Opacity(), 0.0f) << "the script's tween ran";
}

// Test names show the backend instead of a bool. The parameterised test below runs for both values
// too, although it is defined after this line.
INSTANTIATE_TEST_SUITE_P(Backends, ViewScriptRows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

// A script's Ease argument, as a script number or an enumerator, picks the curve the fade runs on.
TEST_P(ViewScriptRows, AnEaseFromTheScriptPicksTheCurve)
{
    const bool angel = GetParam();
    ScriptTree tree;
    ASSERT_TRUE(tree.Make(angel));
    // Luau's easeOut passes the plain number 2.9 and must run on the same curve as Ease::Out in
    // AngelScript, so a number with a fraction is accepted as an ease.
    ASSERT_TRUE(tree.run.Load(angel ? "View@ v;\nstring easeOut()\n{\nv.fadeTo(1, 1, Ease::Out);\nreturn 'ok';\n}\n"
                                      "string easeBack()\n{\nv.fadeTo(1, 1, Ease::OutBack);\nreturn 'ok';\n}\n"
                                    : "function easeOut()\nv:fadeTo(1, 1, 2.9)\nreturn 'ok'\nend\n"
                                      "function easeBack()\nv:fadeTo(1, 1, Ease.OutBack)\nreturn 'ok'\nend\n",
                              angel ? "Ease.as" : "Ease"));
    tree.Bind();
    const std::pair<const char*, float (*)(float)> rows[] = {{"easeOut", &core::EaseOutQuadratic},
                                                              {"easeBack", &core::EaseOutBack}};
    for (const auto& [function, curve] : rows)
    {
        // Fading from 0 to 1 over one second makes the opacity equal to the curve's own value. In
        // the second round the first fade is still running, so this also relies on a new fade
        // replacing the old one.
        tree.child->SetOpacity(0.0f);
        ASSERT_EQ(tree.run.Call(function), "ok") << function;
        // One frame of a quarter second: the quadratic curve gives 1 - 0.75 * 0.75 = 0.4375, where
        // a linear fade would give 0.25.
        tree.Frame(0.25f);
        EXPECT_NEAR(tree.child->Opacity(), curve(0.25f), 1e-5f) << function;
    }
}

// Each hostile call fails on its own line with the backend's error text; the member did not run and
// the call after it works.
TEST(ViewScriptHostile, LuauCallsOfTheWrongShapeRaiseOnTheirLine)
{
    struct Hostile
    {
        const char* call;
        const char* error;
    };
    // The last row has an empty error text, which is found in any message, so that row checks just
    // the prefix, the line and the unchanged view.
    const Hostile rows[] = {
        {"v:setOpacity('x')", "reflected method invocation failed"},
        {"v:setOpacity(nil)", "reflected method invocation failed"},
        {"v:setOpacity({})", "reflected method invocation failed"},
        {"v:setOpacity(vector.create(1, 2, 3))", "reflected method invocation failed"},
        {"v:setOpacity(v)", "reflected method invocation failed"},
        {"v:setOpacity()", "reflected method invocation failed"},
        {"v:fadeTo(0, 0, 'fast')", "reflected method invocation failed"},
        {"v:fadeTo(0, 0, {})", "reflected method invocation failed"},
        {"v.opacity = 0", "property is read-only"},
        {"View.new(1):setOpacity(0)", ""},
    };
    ScriptTree tree;
    ASSERT_TRUE(tree.Make(false));
    std::string source;
    // A function takes four lines, with a blank one before the call, so call i stands on line i *
    // 4 + 3: 3 for h0, 7 for h1. Changing this layout means changing the line check below.
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
        source += "function h" + std::to_string(i) + "()\n\n" + rows[i].call + "\nend\n";
    source += "function after()\nv:setOpacity(0.25)\nreturn v.opacity\nend\n";
    ASSERT_TRUE(tree.run.Load(source, "Hostile"));
    tree.Bind();
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(rows[i].call);
        // Set again for each row, since after() leaves the opacity at 0.25.
        tree.child->SetOpacity(0.5f);
        const size_t before = tree.run.errors.entries.size();
        const std::string shown = tree.run.Call(("h" + std::to_string(i)).c_str());
        EXPECT_EQ(shown.rfind("error: ", 0), 0u) << shown;
        EXPECT_NE(shown.find(rows[i].error), std::string::npos) << shown;
        // Must hold before back() is read, so that the entry looked at belongs to this call and
        // not to an earlier row.
        ASSERT_GT(tree.run.errors.entries.size(), before);
        EXPECT_EQ(tree.run.errors.entries.back().line, int32_t(i * 4 + 3)) << shown;
        EXPECT_EQ(tree.child->Opacity(), 0.5f) << "the member did not run";
        EXPECT_EQ(tree.run.Call("after"), "0.25");
    }
}

// AngelScript checks kinds when it compiles: a hostile call is a load error naming its line, and
// the module loaded after it runs.
TEST(ViewScriptHostile, AngelScriptCallsOfTheWrongShapeFailToCompileOnTheirLine)
{
    const char* rows[] = {
        "v.setOpacity('x');",
        "v.setOpacity(null);",
        "v.setOpacity();",
        "v.fadeTo(0, 0, 'fast');",
        "v.opacity = 0;",
    };
    ScriptTree tree;
    ASSERT_TRUE(tree.Make(true));
    ASSERT_TRUE(tree.run.Load("View@ v;\nstring after()\n{\nv.setOpacity(0.25f);\nreturn '' + v.opacity;\n}\n"
                              "string nullHandle()\n{\nView@ n;\nn.setOpacity(1);\nreturn 'ran';\n}\n",
                              "After.as"));
    tree.Bind();
    EXPECT_EQ(tree.run.Call("after"), "0.25");
    tree.child->SetOpacity(1.0f);
    for (const char* row : rows)
    {
        SCOPED_TRACE(row);
        const std::string source = std::string("View@ v;\nvoid h()\n{\n") + row + "\n}\n";
        const size_t before = tree.run.errors.entries.size();
        EXPECT_FALSE(tree.run.context->Load(core::StringView(reinterpret_cast<const char8_t*>(source.data()),
                                                             source.size()),
                                            u8"Hostile.as")
                         .IsOk());
        ASSERT_GT(tree.run.errors.entries.size(), before);
        // Looks at the first new entry and not the last, so further messages from the same failed
        // load do not matter.
        EXPECT_EQ(tree.run.errors.entries[before].line, 4) << tree.run.errors.entries[before].message;
    }
    // The failed loads must leave the earlier module callable and still bound to the view: opacity
    // was put back to 1 before them, so 0.25 can only come from this call.
    EXPECT_EQ(tree.run.Call("after"), "0.25");
    EXPECT_EQ(tree.child->Opacity(), 0.25f);
    // A handle variable that holds nothing fails at run time on its line.
    const size_t before = tree.run.errors.entries.size();
    EXPECT_EQ(tree.run.Call("nullHandle").rfind("error: ", 0), 0u);
    ASSERT_GT(tree.run.errors.entries.size(), before);
    EXPECT_EQ(tree.run.errors.entries.back().line, 10);
    // A run-time error ends that one call; the context goes on answering.
    EXPECT_EQ(tree.run.Call("after"), "0.25");
}

} // namespace
} // namespace uiscripttest
