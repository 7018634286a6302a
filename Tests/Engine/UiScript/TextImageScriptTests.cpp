// Text fields and images from real Luau and AngelScript scripts: the lookups, texts and Guid
// sources on a live tree; a string is never taken for a Guid source, on either backend; and a
// password a script reads, and a text too long for a field, reach no log line and no error text.
#include "UiScriptTestSupport.h"

#include "Foundation/Core/Log.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Support/ScriptRunContext.h"

#include <string>
#include <vector>

namespace uiscripttest {
namespace {

// Typed into the field one byte at a time and later searched for in errors and logs, so it should
// stay plain ASCII and be unlikely to turn up in a message by chance. Its length of 11 sets the
// size of the long text in the last test.
constexpr const char* kPassword = "Tr0ub4dor&3";

struct ScriptFields : Tree
{
    // The scripts look these views up by the literal names "pin", "name" and "logo", so a name
    // changed here has to change in the script texts too.
    core::RefPtr<ui::PasswordBox> pin = Named<ui::PasswordBox>("pin");
    core::RefPtr<ui::EditText> name = Named<ui::EditText>("name");
    core::RefPtr<ui::ImageView> logo = Named<ui::ImageView>("logo");
    test::ScriptRunContext run;

    template <typename T>
    core::RefPtr<T> Named(const char* viewName)
    {
        core::RefPtr<T> view = New<T>();
        view->SetName(core::StringView(reinterpret_cast<const char8_t*>(viewName), std::strlen(viewName)));
        group->AddView(view.Get());
        return view;
    }

    // Picks one of the two sources by backend and stops at the first step that fails. AngelScript
    // gets a declaration of g put in front, since its code must name a declared variable to
    // compile; this moves the script's own lines down by one.
    bool Start(bool angel, const std::string& luau, const std::string& as)
    {
        // Has to come before the load, because the AngelScript source already names ViewGroup in
        // its first line.
        PublishHandleTypes();
        if (!run.Make(angel))
            return false;
        if (!run.Load((angel ? "ViewGroup@ g;\n" + as : luau), angel ? "Fields.as" : "Fields"))
            return false;
        // Set after the load because in AngelScript the variable exists only once the source
        // declaring it is loaded. The functions read g when they are called, so this is early
        // enough for Luau too.
        run.context->SetGlobal(u8"g", core::Variant::From(us::ViewGroup(core::RefPtr<ui::View>(group.Get()))));
        return true;
    }
    std::string Source() const { return Text(logo->Source.Value().GetView()); }
};

// The parameter picks the backend: false runs Luau and true runs AngelScript.
class TextImageScripts : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(Backends, TextImageScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

TEST_P(TextImageScripts, LookupsTextsAndGuidSourcesOnALiveTree)
{
    ScriptFields t;
    for (const char* p = kPassword; *p; ++p)
        t.pin->Behavior().HandleTextInput(char32_t(uint8_t(*p)));
    // Upper case and braces differ from the text the scripts build their Guid from, so the
    // equality they report can only come from comparing Guid values.
    t.logo->Source.SetValue(core::String(u8"{0123ABCD-4567-89EF-0123-456789ABCDEF}"));
    ASSERT_TRUE(t.Start(GetParam(),
                        "function kinds()\n"
                        "  return `{g:findTextBox('pin'):isValid()} {g:findTextBox('logo'):isValid()} `\n"
                        "      .. `{g:findImage('logo'):isValid()} {g:findImage('name'):isValid()} {TextBox.new():isValid()}`\n"
                        "end\n"
                        "function texts()\n"
                        "  local name = g:findTextBox('name')\n"
                        "  name:setText(g:findTextBox('pin').text .. '!')\n"
                        "  return name.text\n"
                        "end\n"
                        "function sources()\n"
                        "  local logo = g:findImage('logo')\n"
                        "  local id = Guid.new('0123abcd-4567-89ef-0123-456789abcdef')\n"
                        "  local same = logo.source == id\n"
                        "  logo:setSource(Guid.new('FFFFFFFF-0000-0000-0000-00000000000A'))\n"
                        "  return `{same} {logo.source == Guid.new('ffffffff-0000-0000-0000-00000000000a')} `\n"
                        "      .. `{Image.new().source == Guid.new()}`\n"
                        "end\n"
                        "function clear() g:findImage('logo'):setSource(Guid.new()) return g:findImage('logo').source:IsNil() end\n",
                        "string kinds()\n"
                        "{\n"
                        "  TextBox e;\n"
                        "  return '' + g.findTextBox('pin').isValid() + ' ' + g.findTextBox('logo').isValid() + ' ' +\n"
                        "      g.findImage('logo').isValid() + ' ' + g.findImage('name').isValid() + ' ' + e.isValid();\n"
                        "}\n"
                        "string texts()\n"
                        "{\n"
                        "  TextBox@ name = g.findTextBox('name');\n"
                        "  name.setText(g.findTextBox('pin').text + '!');\n"
                        "  return name.text;\n"
                        "}\n"
                        "string sources()\n"
                        "{\n"
                        "  Image@ logo = g.findImage('logo');\n"
                        "  bool same = logo.source == Guid('0123abcd-4567-89ef-0123-456789abcdef');\n"
                        "  logo.setSource(Guid('FFFFFFFF-0000-0000-0000-00000000000A'));\n"
                        "  Image e;\n"
                        "  return '' + same + ' ' + (logo.source == Guid('ffffffff-0000-0000-0000-00000000000a')) + ' ' +\n"
                        "      (e.source == Guid());\n"
                        "}\n"
                        "bool clear() { g.findImage('logo').setSource(Guid()); return g.findImage('logo').source.IsNil(); }\n"));
    // In order: the text field found as a text box, the image asked for as one, the image found as
    // an image, the text field asked for as one, and a handle made empty. A lookup of the wrong
    // kind gives an invalid handle and no error.
    EXPECT_EQ(t.run.Call("kinds"), "true false true false false");
    EXPECT_EQ(t.run.Call("texts"), std::string(kPassword) + "!");
    EXPECT_EQ(Text(t.name->Text()), std::string(kPassword) + "!");
    // The three answers are the braced source equal to its Guid, the upper-case Guid read back
    // equal to its lower-case spelling, and an empty Image handle equal to the nil Guid.
    EXPECT_EQ(t.run.Call("sources"), "true true true");
    EXPECT_EQ(t.Source(), "ffffffff-0000-0000-0000-00000000000a");
    EXPECT_EQ(t.run.Call("clear"), "true");
    EXPECT_EQ(t.Source(), "");
    // The message reads the first entry, which is fine because it is evaluated only when the check
    // fails, and then the list has an entry.
    EXPECT_TRUE(t.run.errors.entries.empty()) << t.run.errors.entries[0].message;
}

// A Guid text in a string is still a string: Luau's call fails on its line, AngelScript's does not
// compile, and the source stays as it was.
TEST(TextImageScriptHostile, AStringIsNeverASource)
{
    // Each text is pasted straight after setSource in both languages, which works because both
    // accept single-quoted strings. The last one covers a call with no argument at all.
    const char* calls[] = {
        "('0123abcd-4567-89ef-0123-456789abcdef')",
        "('{0123abcd-4567-89ef-0123-456789abcdef}')",
        "('Images/logo.png')",
        "()",
    };
    for (bool angel : {false, true})
    {
        for (const char* call : calls)
        {
            SCOPED_TRACE(std::string(angel ? "AngelScript " : "Luau ") + call);
            // A new fixture for each case keeps errors of earlier cases out of the list, so its
            // last entry belongs to this call.
            ScriptFields t;
            t.logo->Source.SetValue(core::String(u8"kept"));
            const std::string luau = std::string("function h()\n\ng:findImage('logo'):setSource") + call +
                                     "\nreturn 'ran on'\nend\n";
            const std::string as = std::string("string h()\n{\ng.findImage('logo').setSource") + call +
                                   ";\nreturn 'ran on';\n}\n";
            PublishHandleTypes();
            // The steps of Start are spelled out here because a load that fails is the expected
            // result for AngelScript, and Start's single false couldn't tell it from a backend
            // that wasn't made.
            ASSERT_TRUE(t.run.Make(angel));
            const std::string source = angel ? "ViewGroup@ g;\n" + as : luau;
            const bool loaded =
                t.run.context->Load(core::StringView(reinterpret_cast<const char8_t*>(source.data()), source.size()),
                                    angel ? u8"Hostile.as" : u8"Hostile")
                    .IsOk();
            ASSERT_EQ(loaded, !angel) << (t.run.errors.entries.empty() ? "" : t.run.errors.entries[0].message);
            if (!angel)
            {
                t.run.context->SetGlobal(u8"g",
                                         core::Variant::From(us::ViewGroup(core::RefPtr<ui::View>(t.group.Get()))));
                const std::string shown = t.run.Call("h");
                // Searching backwards from position 0 can match only at the very start, so this is
                // a test for a prefix. Had the call been accepted, the text would be 'ran on'.
                EXPECT_EQ(shown.rfind("error: ", 0), 0u) << shown;
                EXPECT_NE(shown.find("reflected method invocation failed"), std::string::npos) << shown;
            }
            ASSERT_FALSE(t.run.errors.entries.empty());
            EXPECT_EQ(t.run.errors.entries.back().line, angel ? 4 : 3) << t.run.errors.entries.back().message;
            EXPECT_EQ(t.Source(), "kept");
        }
    }
}

// Every line the logger writes, at every level and in every category, while alive.
class LogCapture final : public core::ILogSink
{
public:
    LogCapture() : m_previous(core::GlobalLogger().MinLevel())
    {
        // Lowered so that messages below the usual level reach the sink too; otherwise a leak in a
        // trace line would go unseen. The old level was saved in the initialiser, before this
        // change.
        core::GlobalLogger().SetMinLevel(core::LogLevel::Trace);
        core::GlobalLogger().AddSink(this);
    }
    ~LogCapture() override
    {
        // The logger was given this object's address, so the sink has to be taken out before the
        // object goes away.
        core::GlobalLogger().RemoveSink(this);
        core::GlobalLogger().SetMinLevel(m_previous);
    }
    void Write(core::LogLevel, core::StringView category, core::StringView message) override
    {
        all += Text(category) + ": " + Text(message) + "\n";
    }
    std::string all;

private:
    core::LogLevel m_previous;
};

TEST_P(TextImageScripts, APasswordAndATooLongTextReachNoLogLineAndNoErrorText)
{
    ScriptFields t;
    for (const char* p = kPassword; *p; ++p)
        t.pin->Behavior().HandleTextInput(char32_t(uint8_t(*p)));
    // Starts after the typing and before the backend is made, so making it, loading the script and
    // running it are all covered. Declared after the fixture, it is destroyed first, and the
    // fixture's teardown is not captured.
    LogCapture log;
    // The long text is the password over and over, so any quote of it shows the password.
    ASSERT_TRUE(t.Start(GetParam(),
                        "function leak()\n"
                        "  local pin = g:findTextBox('pin')\n"
                        "  local secret = pin.text\n"
                        "  pin:setText(string.rep(secret, 70 * 1024 // #secret + 1))\n"
                        "  return 'ran on'\n"
                        "end\n"
                        "function after() return g:findTextBox('pin').text end\n",
                        "string leak()\n"
                        "{\n"
                        "  TextBox@ pin = g.findTextBox('pin');\n"
                        "  string secret = pin.text;\n"
                        "  string all;\n"
                        "  while (all.length() <= 70 * 1024) all += secret;\n"
                        "  pin.setText(all);\n"
                        "  return 'ran on';\n"
                        "}\n"
                        "string after() { return g.findTextBox('pin').text; }\n"));
    // Luau repeats the 11 characters 71680 // 11 + 1 = 6517 times, giving 71687 bytes. The
    // AngelScript loop still appends at 6516 copies, 71676 bytes, and so ends at the same size.
    const std::string shown = t.run.Call("leak");
    EXPECT_EQ(shown.rfind("error: ", 0), 0u) << shown;
    // The text is refused with an error and not shortened, and the fixed wording is looked for
    // instead of anything taken from the text.
    EXPECT_NE(shown.find(us::kTextBoxTextTooLong), std::string::npos) << shown;
    EXPECT_EQ(t.run.Call("after"), kPassword) << "the field kept its text";
    // Drawing the field could write log lines as well, so one frame runs while the capture is
    // still alive.
    t.Frame(0.0f);
    std::string errors;
    for (const test::RecordedError& e : t.run.errors.entries)
        errors += e.source + ":" + std::to_string(e.line) + ": " + e.message + "\n";
    // Makes sure an error was recorded and names the method. Without it, an empty list would let
    // the next check pass without proving anything.
    EXPECT_NE(errors.find("TextBox.setText"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(kPassword), std::string::npos) << errors;
    EXPECT_EQ(log.all.find(kPassword), std::string::npos) << log.all;
}

} // namespace
} // namespace uiscripttest
