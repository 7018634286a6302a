// Building view trees from markup: each case compares the built tree (types, names, classes,
// layout fields) and the messages exactly. Unknown elements and attributes, refused and surplus
// children, over-deep nesting and text that is not XML are dropped with one message each and the
// rest still builds; without a message list the same tree is built.
#include "MarkupSupport.h"
#include "UiTreeSupport.h"

#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
// Named, so the helpers stay apart from other files' in a unity build.
namespace markup_loader_test {

using uitest::Lines;
using uitest::Str;
using uitest::Tree;
using uitest::Utf8;
using Strings = std::vector<std::string>;

// Takes the first view offered as its one content, as a content button does.
class ContentHost : public View
{
public:
    View* ContentChild() const override { return m_content.Get(); }
    void SetContentChild(core::RefPtr<View> content) override
    {
        if (!m_content)
            m_content = content;
    }

private:
    core::RefPtr<View> m_content;
};

class UiMarkupLoader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MarkupLoader::Initialize();
        MarkupRegistry::RegisterView(u8"TestContentHost", [](core::IAllocator& a) -> core::RefPtr<View> {
            return core::MakeRef<ContentHost>(a);
        });
    }

    // Loads with a message list and once more without, expecting the same tree both times.
    core::RefPtr<View> Load(const std::string& markup)
    {
        messages.Clear();
        core::RefPtr<View> view = MarkupLoader::LoadFromString(core::DefaultAllocator(), Utf8(markup), nullptr, &messages);
        const core::RefPtr<View> quiet = MarkupLoader::LoadFromString(core::DefaultAllocator(), Utf8(markup), nullptr, nullptr);
        EXPECT_EQ(Tree(quiet.Get()), Tree(view.Get())) << markup;
        return view;
    }

    core::Array<core::String> messages;
};

TEST_F(UiMarkupLoader, TextThatIsNotXmlGivesNullAndTheParsersPosition)
{
    struct Case
    {
        std::string markup;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "markup is not XML: NORT at line 1, column 1"},
        {"   \n ", "markup is not XML: NORT at line 2, column 2"},
        {"<Panel><Label>", "markup is not XML: UNEF at line 1, column 15"},
        {"<Panel></Label>", "markup is not XML: TAMS at line 1, column 15"},
        {"just text", "markup is not XML: NORT at line 1, column 1"},
        // No document type declaration is read, so no entity can be defined or expanded.
        {"<!DOCTYPE x [<!ENTITY a \"aaaaaaaa\">]><Label text=\"&a;\"/>", "markup is not XML: TAIV at line 1, column 2"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Load(c.markup), nullptr) << c.markup;
        EXPECT_EQ(Lines(messages), Strings{c.message}) << c.markup;
    }
    // An unknown root and "Include" at the top build nothing and say nothing.
    for (const char* markup : {"<Bogus/>", "<Include/>"})
    {
        EXPECT_EQ(Load(markup), nullptr) << markup;
        EXPECT_TRUE(messages.IsEmpty()) << markup;
    }
}

TEST_F(UiMarkupLoader, UnknownRefusedAndSurplusChildrenAreDroppedWithTheirMessages)
{
    struct Case
    {
        const char* markup;
        const char* tree;
        Strings messages;
    };
    const std::vector<Case> cases = {
        {"<Flex><Label name='a'/><Bogus><Label/></Bogus><Button name='b'/></Flex>", "FlexLayout(Label:a,Button:b)",
         {"unknown element <Bogus> dropped (inside <Flex>)"}},
        {"<Label><Button name='p'/></Label>", "Label", {"<Button> dropped: <Label> holds no children"}},
        {"<ContentButton><Label name='one'/><Label name='two' Bogus='1'><Bogus/></Label></ContentButton>",
         "ContentButton{Label:one}",
         {"<ContentButton> holds one element as its content: <Label> dropped (wrap several in a Flex)"}},
        {"<ToggleButton is-checked='true'><Flex><Label/><Label/></Flex></ToggleButton>",
         "ToggleButton{FlexLayout(Label,Label)}", {}},
        {"<RadioGroup><RadioButton text='a'/><RadioButton text='b'/></RadioGroup>", "RadioGroup(RadioButton,RadioButton)", {}},
        {"<Button><Label/></Button>", "Button", {"<Label> dropped: <Button> holds no children"}},
        // The second content is never built: nothing is said about its own attributes or children.
        {"<TestContentHost><Label name='one'/><Label name='two' Bogus='1'><Bogus/></Label></TestContentHost>",
         "View{Label:one}",
         {"<TestContentHost> holds one element as its content: <Label> dropped (wrap several in a Flex)"}},
        {"<TestContentHost><Bogus/><Label name='one'/></TestContentHost>", "View{Label:one}",
         {"unknown element <Bogus> dropped (inside <TestContentHost>)"}},
        {"<Panel><Include src='x.xml'/><Label/></Panel>", "Panel(Label)",
         {"unknown element <Include> dropped (inside <Panel>)"}},
        // A refused child's own problems come first, in the order met.
        {"<Spacer><Label Text='x'/></Spacer>", "Spacer",
         {"unknown attribute 'Text' on <Label>", "<Label> dropped: <Spacer> holds no children"}},
        {"<Panel>some text<!-- note --><Label/></Panel>", "Panel(Label)", {}},
    };
    for (const Case& c : cases)
    {
        const core::RefPtr<View> view = Load(c.markup);
        EXPECT_EQ(Tree(view.Get()), c.tree) << c.markup;
        EXPECT_EQ(Lines(messages), c.messages) << c.markup;
    }
}

TEST_F(UiMarkupLoader, TextContentIsTheTextAttributeAndJoinsItsPiecesWithASpace)
{
    const core::RefPtr<View> split = Load("<Label>\n  A  <Panel/>\tB\n</Label>");
    ASSERT_NE(core::Cast<Label>(split.Get()), nullptr);
    EXPECT_EQ(Str(static_cast<Label*>(split.Get())->Text.Value()), "A B");
    EXPECT_EQ(Lines(messages), Strings{"<Panel> dropped: <Label> holds no children"});

    const core::RefPtr<View> both = Load("<Label text='x'>y</Label>");
    EXPECT_EQ(Str(static_cast<Label*>(both.Get())->Text.Value()), "y");
    const core::RefPtr<View> entities = Load("<Label>a &amp; b &#x41;</Label>");
    EXPECT_EQ(Str(static_cast<Label*>(entities.Get())->Text.Value()), "a & b A");
    EXPECT_TRUE(messages.IsEmpty());
}

TEST_F(UiMarkupLoader, CommonAttributesSetTheViewsOwnFields)
{
    const core::RefPtr<View> view =
        Load("<Label id='first' name='title' class='big  bold ' visibility='hidden' opacity=' 1.5 ' cursor='hand' "
             "tooltip='tip' is-focusable='true' is-tab-stop='True' is-enabled='false' tab-index='3' "
             "clips-content='true'/>");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(messages.IsEmpty());
    EXPECT_EQ(Str(view->Name()), "title");
    EXPECT_EQ(view->ClassCount(), 2u);
    EXPECT_TRUE(view->HasClass(u8"big"));
    EXPECT_TRUE(view->HasClass(u8"bold"));
    EXPECT_EQ(view->GetVisibility(), Visibility::Hidden);
    EXPECT_EQ(view->Opacity(), 1.5f);
    EXPECT_EQ(view->Cursor(), CursorType::Hand);
    EXPECT_EQ(Str(view->TooltipText()), "tip");
    EXPECT_TRUE(view->IsFocusable());
    EXPECT_FALSE(view->IsTabStop());
    EXPECT_FALSE(view->IsEnabled());
    EXPECT_EQ(view->TabIndex(), 3);
    EXPECT_TRUE(view->ClipsContent());

    // Values that do not read leave the setting and say nothing; an integer beyond 32 bits is one.
    for (const char* value : {"4294967297", "-2147483649", "2.5"})
    {
        const core::RefPtr<View> tab = Load(std::string("<Panel tab-index='") + value + "'/>");
        EXPECT_EQ(tab->TabIndex(), 0) << value;
        EXPECT_TRUE(messages.IsEmpty()) << value;
    }
    const core::RefPtr<View> unchanged = Load("<Label opacity='50%' visibility='Hidden' cursor='pointer'/>");
    EXPECT_EQ(unchanged->Opacity(), 1.0f);
    EXPECT_EQ(unchanged->GetVisibility(), Visibility::Visible);
    EXPECT_EQ(unchanged->Cursor(), CursorType::None);
    EXPECT_TRUE(messages.IsEmpty());
}

TEST_F(UiMarkupLoader, PaddingAndStyleGoToTheGroupsFieldOrTheInlineStyle)
{
    const core::RefPtr<View> label = Load("<Label padding='4 8'/>");
    EXPECT_EQ(label->GetInlineStyle(StyleProperty::Padding).AsThickness().HasValue(), true);
    EXPECT_EQ(*label->GetInlineStyle(StyleProperty::Padding).AsThickness(), Thickness(8, 4, 8, 4));

    const core::RefPtr<View> panel = Load("<Panel padding='4 8'/>");
    EXPECT_EQ(static_cast<Panel*>(panel.Get())->Padding(), Thickness(8, 4, 8, 4));
    EXPECT_FALSE(panel->HasAnyInlineStyles());

    const core::RefPtr<View> styled = Load("<Panel style='opacity: 0.25'/>");
    EXPECT_TRUE(styled->HasAnyInlineStyles());
    EXPECT_TRUE(messages.IsEmpty());
}

TEST_F(UiMarkupLoader, LayoutAttributesAndGravityMessages)
{
    const core::RefPtr<View> frame = Load("<Frame gravity='Left|Middle' width='match' margin='2' z-index='3.5' "
                                          "position='relative' grid-row='4294967297' dock='fill'/>");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Lines(messages),
              Strings{"unknown gravity 'Middle' on <Frame> (the names are PascalCase: Left, Right, Top, Bottom, "
                      "Center, Fill, TopRight, ...)"});
    LayoutStyle expected;
    expected.gravity = 0x01;
    expected.width.Set(SizeSpec::Fill());
    expected.margin.Set(Thickness(2));
    expected.dock = 4;
    EXPECT_EQ(frame->DeclaredLayout(), expected);

    Load("<Panel gravity='left | Top'/>");
    EXPECT_EQ(Lines(messages),
              Strings{"unknown gravity 'left' on <Panel> (the names are PascalCase: Left, Right, Top, Bottom, "
                      "Center, Fill, TopRight, ...)"});
}

TEST_F(UiMarkupLoader, AttributesNoTableKnowsAreReported)
{
    struct Case
    {
        const char* markup;
        Strings messages;
    };
    const std::vector<Case> cases = {
        {"<Label Text='x'/>", {"unknown attribute 'Text' on <Label>"}},
        {"<Panel text='x' font-size='3'/>", {"unknown attribute 'text' on <Panel>", "unknown attribute 'font-size' on <Panel>"}},
        // Setter keys belong to one element name.
        {"<FlexLayout last-child-fill='true'/>", {"unknown attribute 'last-child-fill' on <FlexLayout>"}},
        // Control bytes in a quoted name cannot break the line.
        {"<Frame gravity='Le&#10;ft'/>",
         {"unknown gravity 'Le\\nft' on <Frame> (the names are PascalCase: Left, Right, Top, Bottom, Center, Fill, "
          "TopRight, ...)"}},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(Load(c.markup), nullptr) << c.markup;
        EXPECT_EQ(Lines(messages), c.messages) << c.markup;
    }

    // A game's own "Label" that is no label: "text" is a known attribute of the element, so it is
    // not reported, and the built-in label setters leave the view as it is.
    uitest::RestoreFactory restore("Label");
    MarkupRegistry::RegisterView(u8"Label", [](core::IAllocator& a) -> core::RefPtr<View> { return core::MakeRef<View>(a); });
    const core::RefPtr<View> other = Load("<Label text='x'>y</Label>");
    EXPECT_EQ(Tree(other.Get()), "View");
    EXPECT_EQ(Lines(messages), Strings{});
}

TEST_F(UiMarkupLoader, NestingDeeperThanTheBoundIsDroppedWithOneMessage)
{
    std::string markup;
    for (int i = 0; i < 300; ++i)
        markup += "<Panel>";
    for (int i = 0; i < 300; ++i)
        markup += "</Panel>";
    const core::RefPtr<View> root = Load(markup);
    ASSERT_NE(root, nullptr);
    int levels = 1;
    for (const View* v = root.Get(); static_cast<const ViewGroup*>(v)->ChildCount() > 0; ++levels)
        v = static_cast<const ViewGroup*>(v)->GetChildAt(0);
    EXPECT_EQ(levels, MarkupLoader::kMaxDepth);
    EXPECT_EQ(Lines(messages), Strings{"<Panel> dropped: nesting deeper than 256 levels"});

    // Exactly at the bound everything is built.
    markup.clear();
    for (int i = 0; i < 256; ++i)
        markup += "<Flex>";
    for (int i = 0; i < 256; ++i)
        markup += "</Flex>";
    ASSERT_NE(Load(markup), nullptr);
    EXPECT_TRUE(messages.IsEmpty());
}

// The example of Docs/GameFormat.md builds as that page says.
TEST_F(UiMarkupLoader, TheDocumentedExampleBuildsWithoutMessages)
{
    const core::RefPtr<View> page = Load(R"(<Flex direction="vertical" spacing="8" padding="16" class="menu">
	<Label font-size="24">Courtyard</Label>
	<Frame width="match" height="40"><Label gravity="Center" text="Press Space"/></Frame>
	<Separator/>
	<ImageView source="2b4d6f81-93a5-4c7e-91d3-f5a7b9c1e305" corner-radius="4" width="64" height="64"/>
</Flex>)");
    EXPECT_EQ(Tree(page.Get()), "FlexLayout(Label,FrameLayout(Label),Separator,ImageView)");
    EXPECT_TRUE(messages.IsEmpty());
    const ViewGroup& flex = *static_cast<ViewGroup*>(page.Get());
    EXPECT_EQ(Str(static_cast<Label*>(flex.GetChildAt(0))->Text.Value()), "Courtyard");
    EXPECT_EQ(static_cast<ViewGroup*>(flex.GetChildAt(1))->GetChildAt(0)->DeclaredLayout().gravity, 0x44);
}

// A text attribute or element text of megabytes is cut to what a label lays out, on a character
// boundary, with one message naming the attribute.
TEST_F(UiMarkupLoader, LongTextValuesAreCutToTheLabelBound)
{
    std::string text;
    for (uint64_t i = 0; i < Label::kMaxCharacters + 1000; ++i)
        text += "\xC3\xA9";
    for (const std::string& markup : {"<Label text=\"" + text + "\"/>", "<Label>" + text + "</Label>"})
    {
        messages.Clear();
        const core::RefPtr<View> view =
            MarkupLoader::LoadFromString(core::DefaultAllocator(), Utf8(markup), nullptr, &messages);
        const Label* label = core::Cast<Label>(view.Get());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->Text.Value().Size(), 2 * Label::kMaxCharacters);
        if (markup[6] == 't')
        {
            ASSERT_EQ(messages.Size(), 1u);
            EXPECT_NE(Str(messages[0]).find("65536"), std::string::npos) << Str(messages[0]);
        }
    }
}

} // namespace markup_loader_test
} // namespace foundation::ui
