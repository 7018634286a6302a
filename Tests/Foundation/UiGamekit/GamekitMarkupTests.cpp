// "screen" in UI markup: the loader builds a UIScreen with its mode, transitions and default focus,
// the screen's attributes leave other views alone, and the registration happens once.
#include "ScreenStackSupport.h"

#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/MarkupSupport.h"
#include "Foundation/UiGamekit/GamekitMarkup.h"

#include <gtest/gtest.h>

namespace gamekittest {
namespace {

using ui::MarkupLoader;
using ui::MarkupRegistry;
using uitest::Lines;
using uitest::Tree;
using uitest::Utf8;

// A plain function with the signature RegisterView takes for a factory: it receives the allocator
// and hands back an owning pointer to the base class.
core::RefPtr<ui::View> MakeButton(core::IAllocator& allocator) { return core::MakeRef<ui::Button>(allocator); }

// The loader's vocabulary and the screen; a button element where the loader has none of its own.
void RegisterVocabulary()
{
    // The loader goes first, so that the question below about "Button" sees the loader's own
    // elements. Tests that load markup call this themselves and so do not depend on which test ran
    // before.
    MarkupLoader::Initialize();
    gk::RegisterGamekitMarkup();
    // Registering a name again replaces its factory, as the last test of this file shows, so an
    // existing button element is left untouched.
    if (!MarkupRegistry::IsRegistered(u8"Button"))
        MarkupRegistry::RegisterView(u8"Button", MakeButton);
}

// Parse problems go into `messages`, which lets a test check both the view that was built and what
// was reported on the way.
core::RefPtr<ui::View> Load(const char* markup, core::Array<core::String>& messages)
{
    return MarkupLoader::LoadFromString(core::DefaultAllocator(), Utf8(markup), nullptr, &messages);
}

TEST(UiGamekitMarkup, AScreenElementBuildsAScreenThatFocusesItsDefaultView)
{
    RegisterVocabulary();
    core::Array<core::String> messages;
    // "quit" comes first in the document on purpose: a screen whose default focus is not found
    // falls back to its first focusable view, so focus on "play" can only come from the attribute.
    core::RefPtr<ui::View> view = Load(R"(<screen mode="opaque" transition="fade" default-focus="play">
                                            <Button name="quit"/><Button name="play"/></screen>)",
                                       messages);
    EXPECT_TRUE(messages.IsEmpty()) << testing::PrintToString(Lines(messages));
    // The loader returns a plain View; the cast gives null for any other type, and the assertion
    // then stops the test before the pointer is used.
    core::RefPtr<gk::UIScreen> screen(core::Cast<gk::UIScreen>(view.Get()));
    ASSERT_TRUE(screen);
    EXPECT_EQ(Tree(screen.Get()), "UIScreen(Button:quit,Button:play)");
    EXPECT_EQ(screen->Mode(), gk::ScreenMode::Opaque);
    // The single "transition" attribute sets the kind for both directions.
    EXPECT_EQ(screen->InTransition().kind, gk::TransitionKind::Fade);
    EXPECT_EQ(screen->OutTransition().kind, gk::TransitionKind::Fade);
    EXPECT_EQ(screen->DefaultFocus(), core::StringView(u8"play"));

    Stage s;
    // Pushing gives focus at once, so no frame has to run before the check.
    s.stack.Push(screen);
    ASSERT_NE(s.Focus().FocusedView(), nullptr);
    EXPECT_EQ(s.Focus().FocusedView()->Name(), core::StringView(u8"play"));
}

TEST(UiGamekitMarkup, AttributesSetWhatTheyName)
{
    // Each case loads one bare screen and compares all three properties, so an attribute that also
    // changed a property it does not name would show up.
    RegisterVocabulary();
    struct Case
    {
        const char* markup;
        gk::ScreenMode mode;
        gk::TransitionKind in;
        gk::TransitionKind out;
    };
    // Values are matched exactly. "Opaque" with a capital falls back to Modal and "Slide-Left" to
    // None, the same results as for a screen without attributes, while "in-transition" and
    // "out-transition" each touch one direction only.
    const Case cases[] = {
        {R"(<screen/>)", gk::ScreenMode::Modal, gk::TransitionKind::None, gk::TransitionKind::None},
        {R"(<screen mode="overlay" in-transition="slide-up"/>)", gk::ScreenMode::Overlay,
         gk::TransitionKind::SlideUp, gk::TransitionKind::None},
        {R"(<screen mode="Opaque" out-transition="scale"/>)", gk::ScreenMode::Modal, gk::TransitionKind::None,
         gk::TransitionKind::Scale},
        // In document order: the later attribute wins for the kind it names.
        {R"(<screen transition="fade" out-transition="slide-down"/>)", gk::ScreenMode::Modal,
         gk::TransitionKind::Fade, gk::TransitionKind::SlideDown},
        {R"(<screen transition="Slide-Left"/>)", gk::ScreenMode::Modal, gk::TransitionKind::None,
         gk::TransitionKind::None},
    };
    for (const Case& c : cases)
    {
        // Fresh for each case, since the list must be empty at the end of each one.
        core::Array<core::String> messages;
        core::RefPtr<ui::View> view = Load(c.markup, messages);
        // Borrowed from `view`, which keeps the screen alive until the end of the iteration.
        const gk::UIScreen* screen = core::Cast<gk::UIScreen>(view.Get());
        ASSERT_NE(screen, nullptr) << c.markup;
        EXPECT_EQ(screen->Mode(), c.mode) << c.markup;
        EXPECT_EQ(screen->InTransition().kind, c.in) << c.markup;
        EXPECT_EQ(screen->OutTransition().kind, c.out) << c.markup;
        // An unknown value is not reported: the loader accepts mode="Opaque" without a message
        // although the screen ends up modal.
        EXPECT_TRUE(messages.IsEmpty()) << c.markup;
    }
}

TEST(UiGamekitMarkup, ScreenAttributesLeaveOtherViewsAlone)
{
    RegisterVocabulary();
    core::Array<core::String> messages;
    // Through the loader the attributes are looked up under <Panel>, which does not know them.
    // Each gives one message, in document order, and the panel is built all the same.
    core::RefPtr<ui::View> panel = Load(R"(<Panel mode="opaque" default-focus="play"/>)", messages);
    ASSERT_TRUE(panel);
    EXPECT_EQ(Tree(panel.Get()), "Panel");
    EXPECT_EQ(Lines(messages), (std::vector<std::string>{"unknown attribute 'mode' on <Panel>",
                                                         "unknown attribute 'default-focus' on <Panel>"}));
    // A screen's setter handed another view answers that the attribute is known (a setter is
    // registered) and leaves the view as it was.
    for (const char8_t* attribute : {u8"mode", u8"transition", u8"in-transition", u8"out-transition", u8"default-focus"})
        EXPECT_TRUE(MarkupRegistry::SetProperty(u8"screen", panel.Get(), attribute, u8"opaque"))
            << reinterpret_cast<const char*>(attribute);
    EXPECT_EQ(Tree(panel.Get()), "Panel");
    // The counterpart to the calls above: the same setter given a real screen does change it, from
    // the default Modal to Opaque.
    core::RefPtr<gk::UIScreen> screen = New<gk::UIScreen>();
    EXPECT_TRUE(MarkupRegistry::SetProperty(u8"screen", screen.Get(), u8"mode", u8"opaque"));
    EXPECT_EQ(screen->Mode(), gk::ScreenMode::Opaque);
}

// Builds a bare View, so the type of a created element tells which factory the registry used.
core::RefPtr<ui::View> MakeStandIn(core::IAllocator& allocator) { return core::MakeRef<ui::View>(allocator); }

TEST(UiGamekitMarkup, RegisteringTwiceRegistersOnce)
{
    // Registers before anything is replaced, so the check for "screen" holds even when this test
    // is the first to run.
    gk::RegisterGamekitMarkup();
    EXPECT_TRUE(MarkupRegistry::IsRegistered(u8"screen"));
    // Set up before the factory is replaced: the registry outlives this test, and others of the
    // same program need <screen> to build a UIScreen.
    uitest::RestoreFactory restore("screen");
    // Swaps the factory so that the next registration can be observed. Had it registered again,
    // CreateView would give a UIScreen; the name "View" at the end shows that it left the entry
    // alone.
    MarkupRegistry::RegisterView(u8"screen", MakeStandIn);
    gk::RegisterGamekitMarkup();
    core::RefPtr<ui::View> made = MarkupRegistry::CreateView(u8"screen", core::DefaultAllocator());
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->GetType()->name, "View");
}

} // namespace
} // namespace gamekittest
