// Expanders through the real input manager: the expanded state and its one event per change, the
// content's visibility, sizes with and without content or bounds, the header's actions view (its
// place, the title's room and a press it takes) and the keys it leaves to its ancestors.
#include "ControlScene.h"
#include "InputSupport.h"
#include "MarkupSupport.h"

#include "Foundation/UiCore/Controls/Expander.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace foundation::ui {
namespace expander_test {

using uitest::New;

// An expander with a body of 100 by 50 and a record of its events in order. The handler captures
// `this`, so a Section must not be moved or copied while the expander can fire.
struct Section
{
    Section()
    {
        expander = New<Expander>(u8"Details");
        content = New<uitest::ContentView>(core::Float2{100.0f, 50.0f});
        expander->SetContent(content.Get());
        expander->ExpandedChanged.Add([this](Expander* e, bool expanded) {
            EXPECT_EQ(e, expander.Get());
            events.push_back(expanded);
        });
    }
    core::RefPtr<Expander> expander;
    // This reference keeps the first body alive after the expander lets it go, so its parent can
    // still be checked.
    core::RefPtr<uitest::ContentView> content;
    std::vector<bool> events;
};

TEST(UiExpander, EachChangeFiresOnceAndTheContentFollows)
{
    struct Case
    {
        const char* name;
        std::function<void(Expander&)> act;
        bool expanded;
        // The new state carried by each event, oldest first. Two toggles give {false, true};
        // setting the state it already has gives an empty list.
        std::vector<bool> events;
    };
    const Case cases[] = {
        {"new", [](Expander&) {}, true, {}},
        {"set expanded again", [](Expander& e) { e.SetIsExpanded(true); }, true, {}},
        {"expand expanded", [](Expander& e) { e.Expand(); }, true, {}},
        {"collapse", [](Expander& e) { e.Collapse(); }, false, {false}},
        {"collapse twice", [](Expander& e) { e.Collapse(); e.Collapse(); }, false, {false}},
        {"toggle twice", [](Expander& e) { e.Toggle(); e.Toggle(); }, true, {false, true}},
        {"activate", [](Expander& e) { e.OnActivate(); }, false, {false}},
        {"set false then true", [](Expander& e) { e.SetIsExpanded(false); e.SetIsExpanded(true); }, true,
         {false, true}},
    };
    // The listener is attached while the section is already expanded, and the "new" case confirms
    // that building it and setting its content leave no event behind.
    for (const Case& c : cases)
    {
        Section s;
        c.act(*s.expander);
        EXPECT_EQ(s.expander->IsExpanded(), c.expanded) << c.name;
        EXPECT_EQ(s.events, c.events) << c.name;
        EXPECT_EQ(s.content->GetVisibility(), c.expanded ? Visibility::Visible : Visibility::Gone) << c.name;
    }

    // Content attached to a collapsed section arrives gone; replacing it lets the old one go.
    Section s;
    s.expander->Collapse();
    core::RefPtr<uitest::ContentView> next = New<uitest::ContentView>(core::Float2{10.0f, 10.0f});
    // The body is given while the section is collapsed, so SetContent has to apply the current
    // state to it; otherwise the new view would show below a closed header.
    s.expander->SetContent(next.Get());
    EXPECT_EQ(next->GetVisibility(), Visibility::Gone);
    EXPECT_EQ(s.content->Parent(), nullptr);
    // The header is itself a child, so the count is 2 with a body and 1 without, however often the
    // body is replaced.
    EXPECT_EQ(s.expander->ChildCount(), 2u);
    s.expander->SetContent(nullptr);
    EXPECT_EQ(s.expander->Content(), nullptr);
    EXPECT_EQ(s.expander->ChildCount(), 1u);
}

TEST(UiExpander, MeasuresTheHeaderAndTheShownContent)
{
    struct Case
    {
        const char* name;
        // The order is minimum width, maximum width, minimum height, maximum height. The default
        // `{}` stands for no bounds, where the expander falls back to a width of 200.
        BoxConstraints constraints;
        bool collapsed;
        // Padding adds to the height only below the body: with 6 the result is 28 + 4 + 50 + 6 =
        // 88, not 94. Zero leaves the style untouched.
        float padding;
        core::Float2 expected;
    };
    const Case cases[] = {
        // 28 header + 4 spacing + 50 content.
        {"expanded", {0, 300, 0, kUnbounded}, false, 0, {300, 82}},
        {"collapsed", {0, 300, 0, kUnbounded}, true, 0, {300, 28}},
        {"unbounded", {}, false, 0, {200, 82}},
        {"unbounded collapsed", {}, true, 0, {200, 28}},
        {"bottom chrome only", {0, 300, 0, kUnbounded}, false, 6, {300, 88}},
        {"clamped", {0, 300, 0, 60}, false, 0, {300, 60}},
    };
    for (const Case& c : cases)
    {
        Section s;
        if (c.collapsed)
            s.expander->Collapse();
        if (c.padding > 0)
            s.expander->SetStyle(StyleProperty::Padding, Thickness(c.padding));
        // Measured directly, without a scene or a layout pass, so the result depends on the
        // constraints and the style alone.
        s.expander->Measure(c.constraints);
        EXPECT_EQ(s.expander->MeasuredSize(), c.expected) << c.name;
        // The band keeps its 28 even where the total is clamped to 60, so a lack of height is
        // taken from the body and not from the header.
        EXPECT_EQ(s.expander->HeaderBandHeight(), 28.0f) << c.name;
        EXPECT_EQ(s.expander->Header()->MeasuredSize().x, c.expected.x) << c.name;
    }
}

// The padding frames the body only. The header keeps the full width and starts at 0, which is why
// the top inset is 0 while the other three sides are 5.
TEST(UiExpander, LaysTheContentOutInsideTheChromeBelowTheHeader)
{
    uitest::ControlScene scene;
    Section s;
    s.expander->SetStyle(StyleProperty::Padding, Thickness(5.0f));
    scene.Place(s.expander, 10, 10, 300, 120);
    EXPECT_EQ(s.expander->BodyInset(), Thickness(5.0f, 0.0f, 5.0f, 5.0f));
    EXPECT_EQ(s.expander->Header()->Bounds(), (core::Rectangle{0, 0, 300, 28}));
    // The top is 28 + 4 = 32, the width 300 - 5 - 5 = 290, and the height what remains of 120
    // after 32 above and 5 below, 83.
    EXPECT_EQ(s.content->Bounds(), (core::Rectangle{5, 32, 290, 83}));
}

TEST(UiExpander, ActionsSitAtTheRightEndAndAPressTheyTakeDoesNotToggle)
{
    uitest::ControlScene scene;
    Section s;
    uitest::Log log;
    core::RefPtr<uitest::ProbeView> actions = New<uitest::ProbeView>(&log, "actions");
    LayoutStyle size;
    size.width.Set(SizeSpec::Fixed(40.0f));
    size.height.Set(SizeSpec::Fixed(20.0f));
    s.expander->SetHeaderActions(actions.Get(), size);
    scene.Place(s.expander, 10, 10, 300, 120);

    ExpanderHeader& header = *s.expander->Header();
    // The 40 wide view reserves 48, which leaves 4 on each side of it.
    EXPECT_EQ(header.ReservedActionsWidth(), 48.0f);
    EXPECT_EQ(header.TitleRect(), (core::Rectangle{24, 0, 300 - 24 - 48 - 4, 28}));
    // The right edge lies 4 inside the header, so x is 300 - 4 - 40 = 256; the height of 20 is
    // centred in 28, so y is 4.
    EXPECT_EQ(actions->Bounds(), (core::Rectangle{256, 4, 40, 20}));

    struct Case
    {
        const char* name;
        // Scene coordinates, with the expander placed at (10, 10). The point (280, 24) is (270,
        // 14) in the header, inside the actions view, and (60, 60) is (50, 50), below the 28 high
        // band.
        float x, y;
        bool actionsTake;
        bool expanded;
    };
    const Case cases[] = {
        {"actions take the press", 280, 24, true, true},
        {"actions leave the press", 280, 24, false, false},
        {"title", 60, 24, false, false},
        {"below the header", 60, 60, false, true},
    };
    for (const Case& c : cases)
    {
        // The cases share one section, so each starts by undoing a collapse left by the one
        // before.
        s.expander->Expand();
        // The probe handles the press only when told to. Left unhandled, the same press at the
        // same point reaches the header and toggles the section.
        actions->takes = c.actionsTake ? "Down" : "";
        scene.Down(c.x, c.y);
        scene.Up(c.x, c.y);
        EXPECT_EQ(s.expander->IsExpanded(), c.expanded) << c.name;
    }

    // A disabled section keeps its state; a gone actions view reserves nothing.
    s.expander->Expand();
    s.expander->SetEnabled(false);
    scene.Down(60, 24);
    EXPECT_TRUE(s.expander->IsExpanded());
    // Visibility alone frees the room: the actions view is still attached, but a gone view no
    // longer narrows the title.
    actions->SetVisibility(Visibility::Gone);
    EXPECT_EQ(header.ReservedActionsWidth(), 0.0f);
}

// Right only expands and Left only collapses. When the section is already in that state the key
// stays unhandled, so an ancestor may use it, for example to move between items. Return and Space
// toggle from either state, and Down is left alone.
TEST(UiExpander, KeysToggleAndLeaveWhatTheyDoNotChange)
{
    struct Case
    {
        KeyCode key;
        bool startExpanded;
        bool taken;
        bool expanded;
    };
    const Case cases[] = {
        {KeyCode::Return, true, true, false}, {KeyCode::Space, false, true, true},
        {KeyCode::Right, false, true, true},  {KeyCode::Right, true, false, true},
        {KeyCode::Left, true, true, false},   {KeyCode::Left, false, false, false},
        {KeyCode::Down, true, false, true},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        Section s;
        scene.Place(s.expander, 10, 10, 300, 120);
        s.expander->SetIsExpanded(c.startExpanded);
        scene.Focus(s.expander.Get());
        KeyEventArgs e;
        e.key = c.key;
        // Calling the handler directly, instead of sending the key through the input manager,
        // makes `handled` tell what the expander itself did and not what an ancestor took.
        s.expander->OnKeyDown(e);
        EXPECT_EQ(e.handled, c.taken) << int(c.key) << " " << c.startExpanded;
        EXPECT_EQ(s.expander->IsExpanded(), c.expanded) << int(c.key) << " " << c.startExpanded;
    }
}

TEST(UiExpander, TheTitleIsDrawnRightOfTheChevronInEitherState)
{
    // At 16 px a glyph is 8 wide; the title starts at 24. With 40-wide actions the title's room is
    // 300 - 24 - 48 - 4 = 224, enough for "Details".
    struct Case
    {
        float width;
        bool collapsed;
        // Seven glyphs for "Details", each 8 further right: 24 + 6 * 8 = 72 for the last, which
        // ends at 80, well within the room of 224.
        std::vector<float> xs;
    };
    const Case cases[] = {
        {300, false, {24, 32, 40, 48, 56, 64, 72}},
        {300, true, {24, 32, 40, 48, 56, 64, 72}},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        Section s;
        if (c.collapsed)
            s.expander->Collapse();
        core::RefPtr<View> actions = New<View>();
        LayoutStyle size;
        size.width.Set(SizeSpec::Fixed(40.0f));
        size.height.Set(SizeSpec::Fixed(20.0f));
        s.expander->SetHeaderActions(actions.Get(), size);
        scene.Place(s.expander, 0, 0, c.width, 120);
        scene.Frame();
        std::vector<float> xs;
        // The log holds every glyph of the frame, so the comparison also shows that nothing but
        // the title draws text.
        for (const uitest::DrawnGlyph& g : scene.fonts.log.glyphs)
            xs.push_back(g.x);
        EXPECT_EQ(xs, c.xs) << c.width << " " << c.collapsed;
        // front() on an empty list is undefined, so the test stops here if nothing was drawn. The
        // baseline then follows from (28 - 20) / 2 = 4 for the top of the line, plus the ascent.
        ASSERT_FALSE(scene.fonts.log.glyphs.empty());
        // Centred on the 28-high band: line 20, ascent 16.
        EXPECT_EQ(scene.fonts.log.glyphs.front().baseline, 4.0f + 16.0f);
    }
}

// The first child becomes the body and a further one is dropped with a message, while loading
// still succeeds. The header text comes out empty and the section expanded when the attributes are
// left out.
TEST(UiExpander, MarkupGivesTheFirstChildAsTheBodyAndReportsMore)
{
    struct Case
    {
        const char* markup;
        const char* header;
        bool expanded;
        const char* content; // its name, empty for none
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"<Expander header-text='More' is-expanded='false'><Label name='body'/></Expander>", "More", false, "body", {}},
        {"<Expander><Label name='one'/><Label name='two'/></Expander>", "", true, "one",
         {"<Expander> holds one element as its content: <Label> dropped (wrap several in a Flex)"}},
        {"<Expander header-text='Empty'/>", "Empty", true, "", {}},
    };
    // Comes before the first load, since the loader has to be set up before it can turn markup
    // into views.
    MarkupLoader::Initialize();
    for (const Case& c : cases)
    {
        core::Array<core::String> messages;
        core::RefPtr<View> view =
            MarkupLoader::LoadFromString(core::DefaultAllocator(), uitest::Utf8(c.markup), nullptr, &messages);
        Expander* expander = core::Cast<Expander>(view.Get());
        // Stops before the pointer is used if the root was not created or is of another type.
        ASSERT_NE(expander, nullptr) << c.markup;
        EXPECT_EQ(expander->HeaderText(), uitest::Utf8(c.header)) << c.markup;
        EXPECT_EQ(expander->IsExpanded(), c.expanded) << c.markup;
        const std::string content = expander->Content() ? uitest::Str(expander->Content()->Name()) : "";
        EXPECT_EQ(content, c.content) << c.markup;
        EXPECT_EQ(expander->ChildCount(), expander->Content() ? 2u : 1u) << c.markup;
        if (expander->Content())
        {
            // The body follows the `is-expanded` attribute too, so a section written as collapsed
            // loads with its child already gone.
            EXPECT_EQ(expander->Content()->GetVisibility(), c.expanded ? Visibility::Visible : Visibility::Gone);
        }
        // The whole list is compared, so markup that is fine must also produce no message.
        EXPECT_EQ(uitest::Lines(messages), c.messages) << c.markup;
    }
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"Expander"), &Expander::StaticType());
}

} // namespace expander_test
} // namespace foundation::ui
