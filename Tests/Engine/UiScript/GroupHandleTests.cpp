// ViewGroup and Screen handles through their reflection thunks: the member tables in order, the
// child members and the lookups over one tree of every kind (first view of a name decides, depth
// first, content children, kinds, case), a screen wrapping a markup document and the stack's
// visibility, and a name search down a chain far deeper than any native stack.
#include "UiScriptTestSupport.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/EditableLabel.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiGamekit/GamekitMarkup.h"
#include "Foundation/UiGamekit/ScreenStack.h"
#include "Foundation/UiGamekit/UIScreen.h"

#include <string>
#include <vector>

namespace uiscripttest {
namespace {

namespace gk = ui::gamekit;

// Compares the reflected member tables of the script handle types with written-out lists, then
// calls group and screen members through those tables and checks which views come back. The Kinds
// tree supplies nested groups and repeated names for the lookup and child tests, and Found turns a
// call's result into text that a table row can state. The remaining tests put a parsed markup
// document into a screen on a stack, and search one very long chain of nested groups.
const std::vector<std::string> kCommonTail = {"setVisible", "setEnabled", "setOpacity", "fadeTo", "setTranslation",
                                              "setRotation", "fadeTo", "moveTo", "moveTo", "setScale", "scaleTo",
                                              "scaleTo", "rotateTo", "rotateTo", "pulse"};

// Takes a by value, so the shared lists are extended as copies and stay unchanged. Order is kept,
// because the tables are compared element by element.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(UiScriptGroupRecords, TablesFollowTheOrderOfTheirTypes)
{
    RegisterHandleTypes();
    // A type's own properties sit between enabled and opacity, as childCount does here; Label's
    // textColor is the exception and comes after scale.
    const std::vector<std::string> props = {"name", "visible", "enabled", "childCount", "opacity", "translation",
                                            "rotation", "scale"};
    const std::vector<std::string> lookups = {"childAt",    "find",        "findLabel", "findButton", "findProgressBar",
                                              "findSlider", "findTextBox", "findImage", "findGroup"};
    // fadeTo, moveTo, scaleTo and rotateTo occur twice in the common list because each overload
    // has its own entry, so a lost overload fails the comparison. findScreen comes last and is the
    // one method that separates a ViewGroup's table from a Screen's.
    const std::vector<std::string> group = Join(Join({"isValid"}, kCommonTail), Join(lookups, {"findScreen"}));
    const std::vector<std::string> screen = Join(Join({"isValid"}, kCommonTail), lookups);

    struct Row
    {
        const core::TypeInfo* type;
        const char* name;
        std::vector<std::string> methods;
        std::vector<std::string> properties;
    };
    const Row rows[] = {
        {&us::RttiRegisterValue_ViewGroup(), "ViewGroup", group, props},
        {&us::RttiRegisterValue_Screen(), "Screen", screen, props},
        {&us::RttiRegisterValue_Label(), "Label",
         Join(Join({"isValid"}, kCommonTail), {"setText", "setTextColor", "clearTextColor"}),
         {"name", "visible", "enabled", "text", "opacity", "translation", "rotation", "scale", "textColor"}},
        {&us::RttiRegisterValue_Button(), "Button", Join(Join({"isValid"}, kCommonTail), {"setText", "onClick"}),
         {"name", "visible", "enabled", "text", "opacity", "translation", "rotation", "scale"}},
        {&us::RttiRegisterValue_Slider(), "Slider",
         Join(Join({"isValid"}, kCommonTail), {"setValue", "setRange", "setStep", "onChanged"}),
         {"name", "visible", "enabled", "value", "min", "max", "opacity", "translation", "rotation", "scale"}},
        {&us::RttiRegisterValue_ProgressBar(), "ProgressBar", Join(Join({"isValid"}, kCommonTail), {"setValue"}),
         {"name", "visible", "enabled", "value", "opacity", "translation", "rotation", "scale"}},
        {&us::RttiRegisterValue_TextBox(), "TextBox", Join(Join({"isValid"}, kCommonTail), {"setText"}),
         {"name", "visible", "enabled", "text", "opacity", "translation", "rotation", "scale"}},
        {&us::RttiRegisterValue_Image(), "Image", Join(Join({"isValid"}, kCommonTail), {"setSource"}),
         {"name", "visible", "enabled", "source", "opacity", "translation", "rotation", "scale"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.type->name, row.name);
        EXPECT_STREQ(row.type->ns, "rtti::engine.ui.script");
        // The id is computed from namespace and name, so renaming either one changes the type's
        // identity.
        EXPECT_EQ(row.type->id, core::ComputeTypeId("rtti::engine.ui.script", row.name));
        // A handle is exactly one pointer wide; adding a data member to a handle type fails here.
        EXPECT_EQ(row.type->size, sizeof(void*));
        // The reflected record names no base, although the C++ handles can be read as
        // us::ViewHandle. The shared members must therefore be present in each type's own table.
        EXPECT_EQ(row.type->base, nullptr);
        EXPECT_EQ(MethodNames(*row.type), row.methods);
        EXPECT_EQ(PropertyNames(*row.type), row.properties);
        // Must be an ASSERT, since the next line reads constructors[0].
        ASSERT_EQ(row.type->constructorCount, 1u);
        EXPECT_EQ(row.type->constructors[0].paramCount, 0u);
        for (uint32_t i = 0; i < row.type->propertyCount; ++i)
            EXPECT_EQ(row.type->properties[i].flags, core::PropertyFlags::ReadOnly) << row.type->properties[i].name;
    }
    // The third argument of FindMethod is the parameter count, which it needs to tell overloads
    // apart.
    const core::TypeInfo& g = core::TypeOf<us::ViewGroup>();
    const core::MethodInfo* findScreen = FindMethod(g, "findScreen", 1);
    ASSERT_NE(findScreen, nullptr);
    EXPECT_TRUE(findScreen->isConst);
    // Types are compared by address, so the return type must lead to the same record that TypeOf
    // gives, not to an equal copy.
    EXPECT_EQ(findScreen->returnType(), &core::TypeOf<us::Screen>()) << "the interned record is the full one";
    EXPECT_STREQ(findScreen->params[0].name, "name");
    EXPECT_EQ(FindMethod(g, "childAt", 1)->params[0].type(), &core::TypeOf<int32_t>());
    // Keeps the address of the method table; if the second registration built a new table, the
    // pointer compared below would differ.
    const core::MethodInfo* first = g.methods;
    us::RttiRegisterValue_ViewGroup();
    EXPECT_EQ(core::TypeOf<us::ViewGroup>().methods, first) << "a second call builds nothing";
}

// One tree with a view of every kind the lookups tell apart.
struct Kinds : Tree
{
    // Members initialise in declaration order and Add appends, so the order of these lines is the
    // order of the children. Lookups take the first match, so moving a line can change the
    // expected results.
    core::RefPtr<ui::ViewGroup> top = Add<ui::ViewGroup>(root.Get(), "top");
    core::RefPtr<ui::ViewGroup> first = Add<ui::ViewGroup>(top.Get(), "first");
    core::RefPtr<ui::ViewGroup> a = Add<ui::ViewGroup>(first.Get(), "");
    core::RefPtr<ui::ViewGroup> b = Add<ui::ViewGroup>(a.Get(), "");
    // Path top, first, a, b, target. The search must pass through the two unnamed groups and
    // finish this branch before it reaches direct, the next child of top with the same name.
    core::RefPtr<ui::Label> deep = Add<ui::Label>(b.Get(), "target");
    core::RefPtr<ui::Button> direct = Add<ui::Button>(top.Get(), "target");
    // Three kinds share the name dup with the label in front, so findButton and findTextBox must
    // come back empty although a button and a text field follow.
    core::RefPtr<ui::Label> dupLabel = Add<ui::Label>(top.Get(), "dup");
    core::RefPtr<ui::Button> dupButton = Add<ui::Button>(top.Get(), "dup");
    core::RefPtr<ui::EditText> dupField = Add<ui::EditText>(top.Get(), "dup");
    core::RefPtr<ui::ContentButton> hosting = Add<ui::ContentButton>(top.Get(), "hosting");
    core::RefPtr<ui::ToggleButton> toggle = Add<ui::ToggleButton>(top.Get(), "toggle");
    core::RefPtr<ui::CheckBox> check = Add<ui::CheckBox>(top.Get(), "check");
    core::RefPtr<ui::RadioButton> radio = Add<ui::RadioButton>(top.Get(), "radio");
    core::RefPtr<ui::Label> lower = Add<ui::Label>(top.Get(), "lower");
    core::RefPtr<ui::View> unnamed = Add<ui::View>(top.Get(), "");
    core::RefPtr<ui::Slider> slider = Add<ui::Slider>(top.Get(), "slider");
    core::RefPtr<ui::ProgressBar> bar = Add<ui::ProgressBar>(top.Get(), "bar");
    core::RefPtr<ui::ViewGroup> empty = Add<ui::ViewGroup>(top.Get(), "empty");
    core::RefPtr<ui::PasswordBox> secret = Add<ui::PasswordBox>(top.Get(), "secret");
    core::RefPtr<ui::EditableLabel> rename = Add<ui::EditableLabel>(top.Get(), "rename");
    // The numeric field stands before a real text field of the same name, so findTextBox('count')
    // must give up at the first match.
    core::RefPtr<ui::NumericField> count = Add<ui::NumericField>(top.Get(), "count");
    core::RefPtr<ui::EditText> countField = Add<ui::EditText>(top.Get(), "count");
    // This image hides the text field called picture from findTextBox, and it must win over the
    // second image in findImage.
    core::RefPtr<ui::ImageView> picture = Add<ui::ImageView>(top.Get(), "picture");
    core::RefPtr<ui::EditText> pictureField = Add<ui::EditText>(top.Get(), "picture");
    core::RefPtr<ui::EditText> plain = Add<ui::EditText>(top.Get(), "plain");
    core::RefPtr<ui::ImageView> pictureAgain = Add<ui::ImageView>(top.Get(), "picture");
    // Has to stay the last child of top: the child test expects menu at index count - 1.
    core::RefPtr<gk::UIScreen> screen = Add<gk::UIScreen>(top.Get(), "menu");
    core::RefPtr<ui::Label> inner = New<ui::Label>();

    Kinds()
    {
        inner->SetName(u8"inner");
        // inner is never added to a group, so a search can reach it only through the button's
        // content.
        hosting->SetContent(inner);
    }

    // The parent is passed in so that levels can be nested. The member keeps its own reference, so
    // a view stays alive after it is removed from its parent.
    template <typename T>
    static core::RefPtr<T> Add(ui::ViewGroup* parent, const char* name)
    {
        core::RefPtr<T> view = New<T>();
        view->SetName(core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)));
        parent->AddView(view.Get());
        return view;
    }
};

// What a lookup or childAt answered: the found view's name, "<empty>" for an empty handle, or
// "<refused>" when the call failed.
std::string Found(const core::Result<core::Variant>& r)
{
    if (!r.HasValue())
        return "<refused>";
    const core::Variant& v = r.Value();
    // The cast is unchecked and relies on the variant holding a handle derived from
    // us::ViewHandle, so Found is meant just for members that return handles.
    const auto* handle = static_cast<const us::ViewHandle*>(v.Data());
    // The call succeeded but carried no value. No row expects this text, so such a result fails
    // the comparison.
    if (!handle || v.IsEmpty())
        return "<none>";
    // An unnamed view gives an empty string, which keeps it apart from the "<empty>" of a handle
    // without a view.
    return handle->isValid() ? Text(handle->Get()->Name()) : "<empty>";
}

TEST(UiScriptGroupLookups, FindTheFirstViewOfTheNameAndLetItsKindDecide)
{
    Kinds t;
    us::ViewGroup top(t.top);
    us::ViewGroup first(t.first);
    // A ViewGroup handle can be built over a label; the lookups then have to find nothing rather
    // than treat the label as a group.
    us::ViewGroup overLabel(t.lower);
    us::ViewGroup none;
    struct Row
    {
        us::ViewGroup* start;
        const char* member;
        const char* name;
        const char* expected; // the found view's name or "<empty>"
        ui::View* view;       // the view it must be, when found
    };
    const Row rows[] = {
        {&top, "find", "target", "target", t.deep.Get()},        // three levels down in the first child wins
        {&top, "findLabel", "target", "target", t.deep.Get()},
        {&top, "findButton", "target", "<empty>", nullptr},      // the first of the name is a label
        {&top, "find", "dup", "dup", t.dupLabel.Get()},
        {&top, "findLabel", "dup", "dup", t.dupLabel.Get()},
        {&top, "findButton", "dup", "<empty>", nullptr},         // a later button of the name is not looked for
        {&top, "find", "inner", "inner", t.inner.Get()},         // inside a content button's content
        {&top, "findLabel", "inner", "inner", t.inner.Get()},
        {&top, "findButton", "hosting", "hosting", t.hosting.Get()},
        {&top, "findButton", "toggle", "toggle", t.toggle.Get()}, // a ButtonBase kind
        {&top, "findButton", "check", "<empty>", nullptr},        // check boxes and radio buttons are not
        {&top, "findButton", "radio", "<empty>", nullptr},
        {&top, "find", "", "<empty>", nullptr},                   // unnamed views exist, the empty name finds none
        {&top, "find", "LOWER", "<empty>", nullptr},              // case-sensitive
        {&top, "find", "lowe", "<empty>", nullptr},
        {&top, "findSlider", "slider", "slider", t.slider.Get()},
        {&top, "findProgressBar", "bar", "bar", t.bar.Get()},
        {&top, "findProgressBar", "slider", "<empty>", nullptr},
        {&top, "findSlider", "bar", "<empty>", nullptr},
        {&top, "findGroup", "first", "first", t.first.Get()},
        {&first, "findGroup", "first", "<empty>", nullptr},       // never itself
        {&top, "findGroup", "menu", "menu", t.screen.Get()},      // a screen is a group
        {&top, "findScreen", "menu", "menu", t.screen.Get()},
        {&top, "findScreen", "first", "<empty>", nullptr},
        {&top, "findGroup", "lower", "<empty>", nullptr},
        {&top, "findTextBox", "secret", "secret", t.secret.Get()},  // every EditText kind
        {&top, "findTextBox", "rename", "rename", t.rename.Get()},
        {&top, "findTextBox", "plain", "plain", t.plain.Get()},
        {&top, "findTextBox", "count", "<empty>", nullptr},         // a numeric field is none, and the
        {&top, "findTextBox", "dup", "<empty>", nullptr},           // text field of the name after a
        {&top, "findTextBox", "picture", "<empty>", nullptr},       // numeric field, label or image is
        {&top, "findTextBox", "lower", "<empty>", nullptr},         // not looked for
        {&top, "findImage", "picture", "picture", t.picture.Get()}, // the first of two
        {&top, "findImage", "plain", "<empty>", nullptr},
        {&top, "findImage", "secret", "<empty>", nullptr},
        {&overLabel, "findTextBox", "secret", "<empty>", nullptr},
        {&none, "findImage", "picture", "<empty>", nullptr},
        {&overLabel, "find", "lower", "<empty>", nullptr},        // a handle over a label finds nothing
        {&overLabel, "findButton", "dup", "<empty>", nullptr},
        {&none, "find", "target", "<empty>", nullptr},
        {&none, "findScreen", "menu", "<empty>", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.member) + "('" + row.name + "') on " +
                     (row.start->isValid() ? Text(row.start->Get()->Name()) : "empty"));
        const core::Result<core::Variant> r = Call(*row.start, row.member, {S(row.name)});
        EXPECT_EQ(Found(r), row.expected);
        // Names repeat in this tree, so equal text does not prove that the right view was found.
        // The pointer tells, for example, the label called dup from the button called dup.
        if (row.view && r.HasValue())
        {
            EXPECT_EQ(static_cast<const us::ViewHandle*>(r.Value().Data())->Get(), row.view);
        }
    }
    // Each lookup answers its own handle type.
    EXPECT_TRUE(Call(top, "findButton", {S("toggle")}).Value().Is<us::Button>());
    // The handle type follows the lookup and not the view: the same menu view comes back as a
    // Screen here and as a ViewGroup from findGroup.
    EXPECT_TRUE(Call(top, "findScreen", {S("menu")}).Value().Is<us::Screen>());
    EXPECT_TRUE(Call(top, "findGroup", {S("menu")}).Value().Is<us::ViewGroup>());
    EXPECT_TRUE(Call(top, "find", {S("dup")}).Value().Is<us::View>());
    EXPECT_TRUE(Call(top, "findTextBox", {S("secret")}).Value().Is<us::TextBox>());
    EXPECT_TRUE(Call(top, "findImage", {S("picture")}).Value().Is<us::Image>());
    // top is a plain group and no UIScreen, yet the lookups work through a Screen handle over it.
    us::Screen screenOverTop(t.top);
    EXPECT_EQ(Found(Call(screenOverTop, "findImage", {S("picture")})), "picture") << "a screen's table has them too";
    EXPECT_EQ(Found(Call(screenOverTop, "findTextBox", {S("count")})), "<empty>");
    // The toggle's Button handle reads no text (it is no ui::Button).
    EXPECT_EQ(Text(top.findButton(core::String(u8"toggle")).text().GetView()), "");
    // The first dup is a label, so findButton gives an empty handle, and text() on that reads as
    // an empty string.
    EXPECT_EQ(Text(top.findButton(core::String(u8"dup")).text().GetView()), "");
    // A wrong argument type and a wrong argument count are both refused with an error, unlike a
    // name that is not found, which succeeds with an empty handle.
    EXPECT_EQ(Call(top, "find", {F(1.0f)}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Call(top, "find", {S("a"), S("b")}).Error(), core::ErrorCode::InvalidArgument);
}

TEST(UiScriptGroupChildren, CountAndIndexOnlyInsideTheGroup)
{
    Kinds t;
    us::ViewGroup top(t.top);
    us::ViewGroup empty(t.empty);
    us::ViewGroup overLabel(t.lower);
    us::ViewGroup none;
    // Read from the view itself so that the rows follow the tree. With 23 children, index 22 is
    // the last valid one and 23 the first past the end.
    const int32_t count = int32_t(t.top->ChildCount());
    struct Row
    {
        us::ViewGroup* start;
        int32_t index;
        const char* expected;
    };
    // An index out of range is no error: the call succeeds and gives an empty handle. The same
    // holds for a handle over a label and for an empty one.
    const Row rows[] = {
        {&top, 0, "first"},         {&top, 1, "target"},       {&top, count - 1, "menu"},
        {&top, -1, "<empty>"},      {&top, count, "<empty>"},  {&top, INT32_MIN, "<empty>"},
        {&top, INT32_MAX, "<empty>"}, {&empty, 0, "<empty>"}, {&overLabel, 0, "<empty>"},
        {&none, 0, "<empty>"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.index);
        const core::Result<core::Variant> r = Call(*row.start, "childAt", {core::Variant::From(row.index)});
        EXPECT_EQ(Found(r), row.expected);
        if (r.HasValue())
        {
            EXPECT_TRUE(r.Value().Is<us::View>());
        }
    }
    EXPECT_EQ(As<int32_t>(Read(top, "childCount")), count);
    EXPECT_EQ(As<int32_t>(Read(empty, "childCount")), 0);
    EXPECT_EQ(As<int32_t>(Read(overLabel, "childCount")), 0);
    EXPECT_EQ(As<int32_t>(Read(none, "childCount")), 0);
    // The call through reflection does not convert its argument, so even a whole number such as
    // 0.0 is refused when it arrives as a double.
    EXPECT_EQ(Call(top, "childAt", {D(0.0)}).Error(), core::ErrorCode::InvalidArgument) << "an int, not a double";
    // A returned child keeps its view after it left the tree.
    us::View kept = top.childAt(0);
    // Removing child 0 shifts the others down, so target moves from index 1 to 0, while kept still
    // refers to the removed view.
    t.top->RemoveView(t.first.Get());
    EXPECT_TRUE(kept.isValid());
    EXPECT_EQ(Text(kept.name().GetView()), "first");
    EXPECT_EQ(Text(top.childAt(0).name().GetView()), "target");
}

TEST(UiScriptScreen, AWrappedDocumentIsTheScreensOneChildAndTheStackSetsVisibility)
{
    // The registrations come before the parse, which has to resolve Panel, Label and Button by
    // name.
    RegisterHandleTypes();
    ui::MarkupLoader::Initialize();
    gk::RegisterGamekitMarkup();
    core::Array<core::String> messages;
    const char* markup = R"(<Panel name="hud"><Label name="score"/><Button name="pause"/></Panel>)";
    core::RefPtr<ui::View> document = ui::MarkupLoader::LoadFromString(
        core::DefaultAllocator(), core::StringView(reinterpret_cast<const char8_t*>(markup), std::strlen(markup)),
        nullptr, &messages);
    // The document is dereferenced below, so a failed parse has to stop the test here.
    ASSERT_TRUE(document);
    Tree tree;
    gk::ScreenStack stack;
    stack.Attach(tree.root.Get());
    core::RefPtr<gk::UIScreen> below = New<gk::UIScreen>();
    // Only the Panel becomes a child of the screen. Its label and button lie one level deeper, so
    // childCount is 1 while findLabel still reaches score.
    below->AddView(document.Get());
    core::RefPtr<gk::UIScreen> above = New<gk::UIScreen>();
    core::RefPtr<ui::Label> aboveLabel = New<ui::Label>();
    aboveLabel->SetName(u8"title");
    above->AddView(aboveLabel.Get());
    // Set before the push, as pushing an opaque screen is what hides the one below.
    above->SetMode(gk::ScreenMode::Opaque);
    stack.Push(below);

    us::Screen screen(below);
    EXPECT_EQ(As<int32_t>(Read(screen, "childCount")), 1);
    EXPECT_EQ(Found(Call(screen, "childAt", {core::Variant::From(int32_t(0))})), "hud");
    // The screen has no name of its own and does not take over hud from the document inside it.
    EXPECT_EQ(Text(As<core::String>(Read(screen, "name")).GetView()), "");
    EXPECT_EQ(Found(Call(screen, "findLabel", {S("score")})), "score");
    EXPECT_EQ(Found(Call(screen, "findButton", {S("pause")})), "pause");
    EXPECT_EQ(Call(screen, "findScreen", {S("x")}).Error(), core::ErrorCode::InvalidArgument)
        << "a Screen has no findScreen";

    stack.Push(above);
    us::Screen top(above);
    EXPECT_EQ(Found(Call(top, "find", {S("score")})), "<empty>") << "a screen sees only its own subtree";
    EXPECT_EQ(Found(Call(top, "find", {S("title")})), "title");
    EXPECT_FALSE(As<bool>(Read(screen, "visible"))) << "hidden by the opaque screen above";
    // A script may show a covered screen, and the stack does not undo that at once.
    ASSERT_TRUE(Call(screen, "setVisible", {core::Variant::From(true)}).HasValue());
    EXPECT_TRUE(As<bool>(Read(screen, "visible")));
    core::RefPtr<gk::UIScreen> third = New<gk::UIScreen>();
    stack.Push(third);
    // The push sets visibility again, and the opaque screen still lies above this one, so the
    // value written through the handle is lost.
    EXPECT_FALSE(As<bool>(Read(screen, "visible"))) << "until the next push";
    // The stack is emptied and the tree gets one more frame while the screens, handles and root
    // are still alive.
    stack.Clear();
    tree.Frame(1.0f);
}

// The name search keeps its own stack: a chain far deeper than a native stack could recurse is
// searched to the bottom and through for a name nobody has.
TEST(UiScriptGroupLookups, AChainOf200000GroupsIsSearchedWithoutRecursion)
{
    RegisterHandleTypes();
    constexpr uint32_t kDepth = 200000;
    // Holds a reference of its own to each group, so the chain can later be unlinked one step at a
    // time without a group dying early.
    std::vector<core::RefPtr<ui::ViewGroup>> chain;
    chain.reserve(kDepth);
    // The first group is added outside the loop because the loop links group i to group i - 1.
    chain.push_back(New<ui::ViewGroup>());
    for (uint32_t i = 1; i < kDepth; ++i)
    {
        chain.push_back(New<ui::ViewGroup>());
        chain[i - 1]->AddView(chain[i].Get());
    }
    // Only the last group has a name, so a match lies 199999 levels below the start and the search
    // must cross the whole chain to reach it.
    chain.back()->SetName(u8"bottom");
    us::ViewGroup top(chain.front());
    const us::View found = top.find(core::String(u8"bottom"));
    EXPECT_EQ(found.Get(), chain.back().Get());
    // The same depth again, this time with the kind test applied to the view found.
    EXPECT_EQ(top.findGroup(core::String(u8"bottom")).Get(), chain.back().Get());
    // With no match, the search has to visit the whole chain and then end with an empty handle.
    EXPECT_FALSE(top.find(core::String(u8"missing")).isValid());
    // The name does exist, but its view is a group, so the label lookup comes back empty.
    EXPECT_FALSE(top.findLabel(core::String(u8"bottom")).isValid());
    // Taken apart from the top, so no group is destroyed holding its chain.
    for (uint32_t i = 0; i + 1 < kDepth; ++i)
        chain[i]->RemoveView(chain[i + 1].Get());
}

} // namespace
} // namespace uiscripttest
