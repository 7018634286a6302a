// Style resolution: the cascade across global, local and inline sheets, keywords, variables and
// inheritance, the typed resolvers, the layout style completed from the sheet, and transitions
// (interpolated properties, drawable and control-state cross-fades, their damage and cancellation).
#include "Support/VgTextSheet.h"
#include "UiTreeSupport.h"

#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace foundation::ui {
// Named, so the helpers stay apart from other files' in a unity build.
namespace style_resolution_test {

using uitest::New;

// Tests pass as the default a colour other than the one they expect from a rule, so a result equal
// to the default shows that no value was found.
const core::Color kRed{1, 0, 0, 1};
const core::Color kBlue{0, 0, 1, 1};
const core::Color kGreen{0, 1, 0, 1};

// Exact equality is enough because the compared colours are passed through whole, with channels of
// 0 or 1, and not read half way through a transition.
bool SameColor(core::Color a, core::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

core::StringView Text(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

// A view whose control state the test sets, as a control would report pressed or hovered.
class StateView : public View
{
public:
    // Adds to the base class's answer instead of replacing it, so states that View reports by
    // itself still reach the selectors.
    ControlState GetControlState() const override { return state | View::GetControlState(); }
    // A plain field: writing it tells nobody. The change takes effect at the next EnsureStyleCache
    // or resolve call, which finds that the control state differs from the one it matched with.
    ControlState state = ControlState::None;
};

// Builds the value of the transition property. A spec reads property, duration in seconds, delay
// in seconds, easing; where two specs cover the same property the later one applies, as
// PropertyTransitionsInterpolateAfterTheirDelay relies on.
StyleValue Transitions(std::initializer_list<TransitionSpec> specs)
{
    core::Array<TransitionSpec> list;
    for (const TransitionSpec& s : specs)
        list.PushBack(s);
    // The cast is a move, handing the array over to the reference-counted list that the style
    // value refers to.
    return StyleValue::TransitionsRef(
        core::MakeRef<TransitionList>(core::DefaultAllocator(), static_cast<core::Array<TransitionSpec>&&>(list)));
}

// A reference to a custom property. Without a fallback, a reference that can't be resolved yields
// no value, and the resolver's own default applies.
StyleValue Var(const char* name, StyleValue fallback = {})
{
    return StyleValue::VariableRef(core::DefaultAllocator(), Text(name), fallback);
}

// The three parts add up when resolved: percent of the basis, em times the font size, and px
// divided by the DPI scale. Length(50, 1, 8) against a basis of 200, with font size 20 at DPI 2,
// is 100 + 20 + 4 = 124.
StyleValue Length(float percent, float em = 0.0f, float px = 0.0f)
{
    Unit u;
    u.unit = 3;
    u.percent = percent;
    u.em = em;
    u.px = px;
    return StyleValue::LengthVal(u);
}

// A context with one 400 x 300 root at DPI 1 holding `view`.
struct Scene
{
    // The view may be null, which leaves an empty root for the caller to fill, as Family does.
    explicit Scene(View* view = nullptr) : context(core::DefaultAllocator())
    {
        root = uitest::NewRoot(context, 400, 300);
        if (view)
            root->AddView(view);
    }
    // Takes the root out of the context while both still exist. Afterwards the members go in
    // reverse order, the root reference before the context.
    ~Scene() { context.RemoveRootView(root.Get()); }
    // Installs a new, empty global sheet on each call, replacing the one before. Rules are added
    // later through the returned reference, to the same sheet the context holds, so a test calls
    // this once and keeps the result.
    core::RefPtr<StyleSheet> Global()
    {
        core::RefPtr<StyleSheet> sheet = New<StyleSheet>();
        context.SetStyleSheet(sheet);
        return sheet;
    }
    UIContext context;
    core::RefPtr<RootView> root;
};

// A group holding one view, attached.
struct Family
{
    // Attaches from the inside out: the child joins its parent first, then the pair enters the
    // root together.
    Family() : parent(New<ViewGroup>()), child(New<View>())
    {
        parent->AddView(child.Get());
        scene.root->AddView(parent.Get());
    }
    core::RefPtr<ViewGroup> parent;
    core::RefPtr<View> child;
    // Declared last so that it is destroyed first, while the references above still keep both
    // views alive.
    Scene scene;
};

// ---------------------------------------------------------------- the listed edge cases

void InlineOverClassAndBack()
{
    const core::RefPtr<View> v = New<View>();
    Scene scene(v.Get());
    v->AddClass(u8"label");
    // Both sources set the same property, so the outcome depends on rank alone. Green, the default
    // passed below, would mean that neither was found.
    scene.Global()->ForClass(u8"label")->Set(StyleProperty::TextColor, kRed);
    v->SetStyle(StyleProperty::TextColor, kBlue);
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kGreen), kBlue));
    // Removes the one inline value; the class rule was there throughout and shows through again.
    v->ClearInlineStyle(StyleProperty::TextColor);
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kGreen), kRed));
}

// Two siblings under a parent with font-size 22: the one without a value follows the parent, and
// the one set to "initial" does not.
void InheritedAndInitialFontSize()
{
    const core::RefPtr<ViewGroup> parent = New<ViewGroup>();
    const core::RefPtr<View> plain = New<View>();
    const core::RefPtr<View> initial = New<View>();
    parent->AddView(plain.Get());
    parent->AddView(initial.Get());
    Scene scene(parent.Get());
    parent->SetStyle(StyleProperty::FontSize, 22.0f);
    // Written through the inline rule because "initial" is a keyword held in a StyleValue, not a
    // number that SetStyle could be given here.
    initial->GetOrCreateInlineSheet().GetOrCreateInlineElementRule()->SetValue(StyleProperty::FontSize,
                                                                                StyleValue::Initial());
    EXPECT_FLOAT_EQ(plain->ResolveStyleFloat(StyleProperty::FontSize, 16.0f), 22.0f);
    EXPECT_TRUE(initial->ResolveStyle(StyleProperty::FontSize).IsNone()) << "initial stops inheritance";
    // With no value left the default applies, and that differs by caller: ResolveStyleFloat
    // returns the 13 it was handed, while FontSize() falls back to 16.
    EXPECT_FLOAT_EQ(initial->ResolveStyleFloat(StyleProperty::FontSize, 13.0f), 13.0f);
    EXPECT_FLOAT_EQ(initial->FontSize(), 16.0f);
}

// A chain of variable references must end even when it leads back to itself. Each row gives the
// custom properties, the reference used for opacity, and the opacity that must result.
void SelfReferringVariables()
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<const char*, StyleValue>> custom;
        StyleValue property;
        float expected; // opacity, default 1
    };
    std::vector<Row> rows;
    // The value of --a is a reference to --a, which can't be resolved, so the fallback written in
    // that inner reference supplies 0.5. The outer reference has no fallback of its own.
    rows.push_back({"directly, with a fallback", {{"--a", Var("--a", StyleValue::FloatVal(0.5f))}}, Var("--a"), 0.5f});
    // Both references in the loop carry the same fallback, so the result is 0.25 whichever of them
    // is the one that gives up.
    rows.push_back({"through two custom properties",
                    {{"--a", Var("--b", StyleValue::FloatVal(0.25f))},
                     {"--b", Var("--a", StyleValue::FloatVal(0.25f))}},
                    Var("--a"),
                    0.25f});
    rows.push_back({"without a fallback", {{"--a", Var("--a")}}, Var("--a"), 1.0f});
    // The property's reference and eight more reach the value; one more ends the chain.
    for (int references : {9, 10})
    {
        Row row{references == 9 ? "nine references resolve" : "a tenth is one too many", {}, Var("--v0"),
                references == 9 ? 0.75f : 1.0f};
        static const char* names[] = {"--v0", "--v1", "--v2", "--v3", "--v4", "--v5",
                                      "--v6", "--v7", "--v8", "--v9", "--v10"};
        // Links each name to the next and leaves the last one for the value. For nine references
        // the loop writes --v0 to --v7, eight links; with the property's own reference that makes
        // nine, and --v8 holds 0.75. For ten, --v9 holds it and the default 1 comes back.
        for (int i = 0; i + 1 < references; ++i)
            row.custom.push_back({names[i], Var(names[i + 1])});
        row.custom.push_back({names[references - 1], StyleValue::FloatVal(0.75f)});
        rows.push_back(row);
    }
    for (const Row& row : rows)
    {
        // Custom properties live on the parent: they inherit down the tree.
        Family f;
        StyleRule* rule = f.parent->GetOrCreateInlineSheet().GetOrCreateInlineElementRule();
        for (const auto& [name, value] : row.custom)
            rule->SetCustom(Text(name), value);
        const core::RefPtr<View>& v = f.child;
        // The reference itself sits on the child, so resolving it has to look up the names through
        // the parent's inline rule.
        v->GetOrCreateInlineSheet().GetOrCreateInlineElementRule()->SetValue(StyleProperty::Opacity, row.property);
        EXPECT_FLOAT_EQ(v->ResolveStyleFloat(StyleProperty::Opacity, 1.0f), row.expected) << row.what;
    }
}

// Hover and unhover with a 0.12 s "ease-out" background transition, on a button whose normal and
// hovered backgrounds differ.
struct HoverButton
{
    // The two drawables are initialised before the button and the scene, since members are built
    // in declaration order, so the rules can refer to them here.
    HoverButton() : button(New<StateView>()), scene(button.Get())
    {
        button->AddClass(u8"button");
        sheet = scene.Global();
        StyleRule* normal = sheet->ForClass(u8"button");
        normal->Set(StyleProperty::Background, normalLook);
        // The transition is declared on the class rule alone. That rule still matches while the
        // button is hovered, so the same setting serves both directions.
        normal->SetValue(StyleProperty::Transition,
                         Transitions({{StyleProperty::Background, 0.12f, 0.0f, TransitionEasing::EaseOut}}));
        // Names type, class and state, which makes it more specific than the class rule above; it
        // therefore wins while hovered and stops matching afterwards.
        sheet->ForTypeClassState(&View::StaticType(), u8"button", ControlState::Hover)
            ->Set(StyleProperty::Background, hoverLook);
        // Records the normal look as the starting point. A first match has nothing to fade from,
        // so without this call the first Hover(true) would not start a transition.
        button->EnsureStyleCache();
    }
    // Changes the state and matches again at once. It is the second match, finding another winner
    // for the background, that starts the fade.
    void Hover(bool on)
    {
        button->state = on ? ControlState::Hover : ControlState::None;
        button->EnsureStyleCache();
    }
    core::RefPtr<Drawable> normalLook = New<ColorDrawable>(kRed);
    core::RefPtr<Drawable> hoverLook = New<ColorDrawable>(kBlue);
    core::RefPtr<StateView> button;
    Scene scene;
    core::RefPtr<StyleSheet> sheet;
};

void HoverCrossFadeAndReversal()
{
    HoverButton b;
    EXPECT_FALSE(b.button->IsTransitioning()) << "the first match animates nothing";
    b.Hover(true);
    // A copy of the blend at this moment; it does not follow the transition, so it is fetched
    // again after each frame or state change.
    DrawBlend blend = b.button->CurrentDrawBlend();
    EXPECT_TRUE(blend.stateBlendActive);
    EXPECT_EQ(blend.fromState, ControlState::None);
    EXPECT_EQ(blend.toState, ControlState::Hover);
    // Matching starts the fade but does not advance it: progress stays at 0 until BeginFrame
    // passes time.
    EXPECT_FLOAT_EQ(blend.stateBlend, 0.0f);
    EXPECT_EQ(blend.fromDrawable, b.normalLook.Get());
    EXPECT_EQ(blend.toDrawable, b.hoverLook.Get());
    EXPECT_EQ(b.button->ResolveStyleDrawable(StyleProperty::Background), b.hoverLook.Get())
        << "drawables are cross-faded while drawing, not interpolated";
    EXPECT_EQ(b.scene.context.TransitioningViewCount(), 1u);

    // Half of the 0.12 s. Ease-out turns t = 0.5 into 1 - (1 - 0.5)^2 = 0.75, and the state blend
    // and the drawable blend move together.
    b.scene.context.BeginFrame(0.06f);
    blend = b.button->CurrentDrawBlend();
    EXPECT_FLOAT_EQ(blend.stateBlend, 0.75f) << "ease-out at half time";
    EXPECT_FLOAT_EQ(blend.drawableBlend, 0.75f);

    // Leaving while the hovered look shows fades from the hovered look back.
    b.Hover(false);
    blend = b.button->CurrentDrawBlend();
    EXPECT_TRUE(blend.stateBlendActive);
    EXPECT_EQ(blend.fromState, ControlState::Hover);
    EXPECT_EQ(blend.toState, ControlState::None);
    // The way back begins again at 0 from the hovered look; it does not continue from the 0.75
    // reached so far.
    EXPECT_FLOAT_EQ(blend.stateBlend, 0.0f);
    EXPECT_EQ(blend.fromDrawable, b.hoverLook.Get());
    EXPECT_EQ(blend.toDrawable, b.normalLook.Get());
    EXPECT_EQ(b.button->ActiveTransitionCount(), 1u) << "the running transition is reused";
    EXPECT_EQ(b.scene.context.TransitioningViewCount(), 1u);

    // One frame as long as the whole duration finishes the fade, and the context drops the view
    // from its list within that same frame.
    b.scene.context.BeginFrame(0.12f);
    EXPECT_FALSE(b.button->IsTransitioning());
    EXPECT_FALSE(b.button->CurrentDrawBlend().IsActive());
    EXPECT_EQ(b.scene.context.TransitioningViewCount(), 0u);
}

// Replacing the theme in the middle of a fade must show the new look at once, without finishing
// the old fade or starting another.
void NewGlobalSheetCancels()
{
    HoverButton b;
    b.Hover(true);
    ASSERT_TRUE(b.button->IsTransitioning());
    core::RefPtr<StyleSheet> theme = New<StyleSheet>();
    theme->ForClass(u8"button")->Set(StyleProperty::Background, b.hoverLook);
    // Covers all properties for a full second, so that if the change of sheet were animated, the
    // checks below would find it still running.
    theme->ForClass(u8"button")->SetValue(StyleProperty::Transition,
                                          Transitions({{kStylePropertyAll, 1.0f, 0.0f, TransitionEasing::Linear}}));
    b.scene.context.SetStyleSheet(theme);
    // Resolving matches the view against the new sheet, whose background is the same for the
    // normal and the hovered state.
    EXPECT_EQ(b.button->ResolveStyleDrawable(StyleProperty::Background), b.hoverLook.Get());
    EXPECT_FALSE(b.button->IsTransitioning()) << "a new theme switches at once";
    EXPECT_FALSE(b.button->CurrentDrawBlend().IsActive());
    // The count is read after a frame, because a view with nothing left to run leaves the
    // context's list there.
    b.scene.context.BeginFrame(0.01f);
    EXPECT_EQ(b.scene.context.TransitioningViewCount(), 0u);
}

void WidthLaysOutTextColorRedraws()
{
    struct Row
    {
        StyleProperty property;
        StyleValue from, to;
        // Whether animating this property must ask for a new layout, or for a redraw alone.
        bool layout;
    };
    const Row rows[] = {
        {StyleProperty::Width, StyleValue::FloatVal(100), StyleValue::FloatVal(200), true},
        {StyleProperty::TextColor, StyleValue::ColorVal(kRed), StyleValue::ColorVal(kBlue), false},
    };
    for (const Row& row : rows)
    {
        const core::RefPtr<StateView> v = New<StateView>();
        Scene scene(v.Get());
        v->AddClass(u8"c");
        core::RefPtr<StyleSheet> sheet = scene.Global();
        sheet->ForClass(u8"c")->SetValue(row.property, row.from);
        sheet->ForClass(u8"c")->SetValue(StyleProperty::Transition,
                                         Transitions({{row.property, 0.5f, 0.0f, TransitionEasing::Linear}}));
        sheet->ForTypeClassState(&View::StaticType(), u8"c", ControlState::Pressed)->SetValue(row.property, row.to);
        // The match with the normal state has to come first; the second one, with the state
        // changed, then starts the transition from its values.
        v->EnsureStyleCache();
        v->state = ControlState::Pressed;
        v->EnsureStyleCache();
        ASSERT_EQ(v->ActiveTransitionCount(), 1u);
        // Four frames of 0.125 s add up to exactly 0.5 s, since both numbers are exact in binary,
        // so the transition ends in the last pass and not one frame later.
        for (int frame = 0; frame < 4; ++frame)
        {
            // Clears the request left by earlier work, so that NeedsLayout below answers for this
            // frame alone.
            scene.context.ClearLayoutDamage();
            scene.context.BeginFrame(0.125f);
            EXPECT_EQ(scene.context.NeedsLayout(), row.layout)
                << reinterpret_cast<const char*>(StylePropertyName(row.property).Data()) << frame;
            EXPECT_TRUE(scene.context.NeedsRedraw());
        }
        EXPECT_EQ(v->ActiveTransitionCount(), 0u) << "ended in the fourth frame, which still asked";
        scene.context.ClearLayoutDamage();
        // With nothing running any more, a further frame must not ask for layout, not even for
        // width.
        scene.context.BeginFrame(0.1f);
        EXPECT_FALSE(scene.context.NeedsLayout());
    }
}

// Class changes restyle the tree, so a call that changes nothing must leave the generation and
// both damage flags as they were.
void AddingAPresentClass()
{
    const core::RefPtr<View> v = New<View>();
    Scene scene(v.Get());
    v->AddClass(u8"x");
    const uint32_t generation = scene.context.StyleGeneration();
    // Attaching the view and adding the class left damage behind. It is cleared here, so whatever
    // shows below comes from the second AddClass.
    scene.context.ClearLayoutDamage();
    v->ClearRedrawFlag();
    v->AddClass(u8"x");
    EXPECT_EQ(scene.context.StyleGeneration(), generation);
    EXPECT_FALSE(scene.context.NeedsLayout());
    EXPECT_FALSE(v->NeedsRedraw());
    // Removing a class the view does not have is as quiet as adding one it has.
    v->RemoveClass(u8"absent");
    EXPECT_EQ(scene.context.StyleGeneration(), generation);
    v->RemoveClass(u8"x");
    EXPECT_FALSE(v->HasClass(u8"x"));
    EXPECT_GT(scene.context.StyleGeneration(), generation);
    EXPECT_TRUE(scene.context.NeedsLayout());
    // The class is absent at this point, so toggling adds it.
    v->ToggleClass(u8"x");
    EXPECT_TRUE(v->HasClass(u8"x"));
    EXPECT_FALSE(v->HasClass(u8"X")) << "case-sensitive";
}

TEST(UiStyleResolution, EdgeCases)
{
    struct Case
    {
        const char* what;
        // A plain function without arguments: each case builds its own scene, so no state carries
        // over and the order of the rows does not matter.
        void (*run)();
    };
    const Case cases[] = {
        {"inline blue over a class rule's red, red again after clearing", InlineOverClassAndBack},
        {"inherited and initial font size", InheritedAndInitialFontSize},
        {"self-referring variables end at their fallback", SelfReferringVariables},
        {"0.12 s ease-out cross-fade and its reversal from the state showing", HoverCrossFadeAndReversal},
        {"a new global sheet cancels transitions", NewGlobalSheetCancels},
        {"width lays out every frame, text colour only redraws", WidthLaysOutTextColorRedraws},
        {"adding a present class invalidates nothing", AddingAPresentClass},
    };
    // A failed ASSERT inside a case returns from that function alone, so the remaining cases still
    // run; the trace adds the row's text to the failure message.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.run();
    }
}

// ---------------------------------------------------------------- cascade and cache

TEST(UiStyleResolution, SourcesRankInlineThenLocalNearestFirstThenGlobal)
{
    // The tree is root, outer, inner, view. A value is placed at each level a style can come from,
    // and the sources are then removed from the strongest down.
    const core::RefPtr<ViewGroup> outer = New<ViewGroup>();
    const core::RefPtr<ViewGroup> inner = New<ViewGroup>();
    const core::RefPtr<View> v = New<View>();
    outer->AddView(inner.Get());
    inner->AddView(v.Get());
    Scene scene(outer.Get());
    v->AddClass(u8"item");
    // Makes a separate sheet for each level with the same selector, so that the levels differ in
    // rank and number but not in how specific their rule is.
    const auto sheetWith = [](float spacing) {
        core::RefPtr<StyleSheet> s = New<StyleSheet>();
        s->ForClass(u8"item")->Set(StyleProperty::Spacing, spacing);
        return s;
    };
    // Within one sheet the more specific rule wins even when written first; equals go to the later.
    core::RefPtr<StyleSheet> global = scene.Global();
    // Written before the plain class rule and still expected to win with 1, because it names the
    // type as well. The two opacity rules below have equal selectors, so there the later 0.2 wins.
    global->ForTypeClassState(&View::StaticType(), u8"item", ControlState::None)->Set(StyleProperty::Spacing, 1.0f);
    global->ForClass(u8"item")->Set(StyleProperty::Spacing, 0.5f);
    global->ForAll()->Set(StyleProperty::Opacity, 0.1f);
    global->ForAll()->Set(StyleProperty::Opacity, 0.2f);
    outer->SetLocalStyleSheet(sheetWith(2));
    inner->SetLocalStyleSheet(sheetWith(3));
    v->SetLocalStyleSheet(sheetWith(4));
    v->SetStyle(StyleProperty::Spacing, 5.0f);

    EXPECT_FLOAT_EQ(v->ResolveStyleFloat(StyleProperty::Opacity, 1), 0.2f);
    // The number names the source: 5 inline, 4 the view's own sheet, 3 inner's, 2 outer's, 1
    // global. Each pass checks the winner and then removes it, which uncovers the next; after 1
    // there is nothing left to remove.
    const float expected[] = {5, 4, 3, 2, 1};
    for (float e : expected)
    {
        EXPECT_FLOAT_EQ(v->ResolveStyleFloat(StyleProperty::Spacing, -1), e);
        if (e == 5)
            v->ClearInlineStyles();
        else if (e == 4)
            v->SetLocalStyleSheet(nullptr);
        else if (e == 3)
            inner->SetLocalStyleSheet(nullptr);
        else if (e == 2)
            outer->SetLocalStyleSheet(nullptr);
    }
    EXPECT_FALSE(v->HasAnyInlineStyles());

    // Of the five inheriting properties the parent's value reaches the child; others stay unset.
    outer->SetStyle(StyleProperty::TextColor, kGreen);
    outer->SetStyle(StyleProperty::WordWrap, true);
    outer->SetStyle(StyleProperty::FontFamily, u8"Mono");
    // The counterexample: border-color is not an inheriting property, so the view two levels down
    // returns its default blue although outer has red.
    outer->SetStyle(StyleProperty::BorderColor, kRed);
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kBlue), kGreen));
    EXPECT_TRUE(v->ResolveStyleBool(StyleProperty::WordWrap, false));
    EXPECT_TRUE(v->ResolveStyleFontFamily().GetView() == u8"Mono");
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::BorderColor, kBlue), kBlue));
    // An explicit "inherit" reaches the parent for any property.
    v->GetOrCreateInlineSheet().GetOrCreateInlineElementRule()->SetValue(StyleProperty::BorderColor,
                                                                          StyleValue::Inherit());
    // Set on the direct parent, because inner does not take border-color from outer by itself and
    // an "inherit" on the view reads its parent's value.
    inner->SetStyle(StyleProperty::BorderColor, kRed);
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::BorderColor, kBlue), kRed));
    // 42 is one past the last property and 99 lies well beyond it. Both must answer with no value
    // instead of reading outside the per-property storage.
    EXPECT_TRUE(v->RawStyleValue(StyleProperty(42)).IsNone());
    EXPECT_TRUE(v->ResolveStyle(StyleProperty(99)).IsNone());
}

TEST(UiStyleResolution, TheCacheRematchesOnlyWhenItsKeyMoves)
{
    const core::RefPtr<StateView> v = New<StateView>();
    Scene scene(v.Get());
    core::RefPtr<StyleSheet> sheet = scene.Global();
    // The sheet owns the rule. The pointer is kept so that the rule can be edited in place later
    // and compared with the cache's winner.
    StyleRule* rule = sheet->ForAll();
    rule->Set(StyleProperty::Spacing, 1.0f);
    sheet->ForTypeState(&View::StaticType(), ControlState::Pressed)->Set(StyleProperty::Spacing, 2.0f);

    // The first use fills the cache. Of the two rules the one for the pressed state does not match
    // yet, which leaves a single matched rule.
    const StyleCache& c = v->EnsureStyleCache();
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.matchedRules.Size(), 1u);
    EXPECT_EQ(c.Winner(StyleProperty::Spacing), rule);
    // The cache stores what it was matched against: the sheet epoch, the style generation, the
    // versions of the sheets, and the control state. A use that finds these unchanged can keep the
    // result.
    EXPECT_EQ(c.sheetEpoch, scene.context.SheetEpoch());
    EXPECT_EQ(c.styleGeneration, scene.context.StyleGeneration());
    // The versions of the sheets that apply are added up; with the global sheet alone the sum is
    // that sheet's version.
    const uint32_t sum = c.sheetVersionSum;
    EXPECT_EQ(sum, sheet->Version());

    // Each step changes one thing and makes no call to invalidate, so the next resolve has to
    // notice it by itself.
    struct Step
    {
        const char* what;
        // The lambdas capture nothing, which lets them convert to this pointer type; the objects
        // they change are passed in.
        void (*change)(StateView&, StyleRule&, UIContext&);
        float spacing;
    };
    // The steps build on one another. The edited rule gives 3, then the pressed rule with its 2
    // outranks it, and then the inline 4 outranks both.
    const Step steps[] = {
        {"a rule edited in place",
         [](StateView&, StyleRule& r, UIContext&) { r.Set(StyleProperty::Spacing, 3.0f); }, 3},
        {"the control state", [](StateView& v, StyleRule&, UIContext&) { v.state = ControlState::Pressed; }, 2},
        {"an inline style", [](StateView& v, StyleRule&, UIContext&) { v.SetStyle(StyleProperty::Spacing, 4.0f); }, 4},
    };
    for (const Step& s : steps)
    {
        s.change(*v, *rule, scene.context);
        EXPECT_FLOAT_EQ(v->ResolveStyleFloat(StyleProperty::Spacing, 0), s.spacing) << s.what;
    }
    EXPECT_EQ(v->EnsureStyleCache().controlState, ControlState::Pressed);

    // A detached view matches its own sheets on every use.
    scene.root->RemoveView(v.Get());
    // The inline sheet belongs to the view and goes with it, so the 4 survives leaving the tree.
    // Once it is cleared, the caller's default is what remains.
    EXPECT_FLOAT_EQ(v->ResolveStyleFloat(StyleProperty::Spacing, 0), 4.0f);
    v->ClearInlineStyle(StyleProperty::Spacing);
    EXPECT_FLOAT_EQ(v->ResolveStyleFloat(StyleProperty::Spacing, 0), 0.0f) << "no global sheet when detached";
    EXPECT_EQ(v->EnsureStyleCache().sheetEpoch, 0u);
}

// ---------------------------------------------------------------- typed resolvers and parts

TEST(UiStyleResolution, TypedResolversTakeTheirKindOrTheDefault)
{
    // Declared before the context, which is given its service, so that it is destroyed after the
    // context. The scene is built by hand here because it needs a font service and a DPI of 2.
    vgtest::VgTextFonts fonts;
    const core::RefPtr<ViewGroup> parent = New<ViewGroup>();
    const core::RefPtr<View> v = New<View>();
    parent->AddView(v.Get());
    UIContext context(core::DefaultAllocator());
    context.SetFontService(&fonts.service);
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 400, 300, 2.0f);
    root->AddView(parent.Get());
    parent->SetStyle(StyleProperty::FontSize, 10.0f);
    StyleRule* rule = v->GetOrCreateInlineSheet().GetOrCreateInlineElementRule();
    rule->SetValue(StyleProperty::Width, Length(50, 1, 8)); // 50 % + 1 em + 8 px
    rule->SetValue(StyleProperty::FontSize, Length(0, 2));  // 2 em of the parent's 10
    // Values of the wrong kind, set on purpose: the resolvers below ask for a colour, a thickness,
    // a string and a drawable and find a number.
    rule->Set(StyleProperty::TextColor, 3.0f);              // no colour
    rule->Set(StyleProperty::Spacing, 6.0f);

    struct Row
    {
        const char* what;
        float actual, expected;
    };
    // The font size is settled first, 2 em of the parent's 10 = 20, and the width then counts its
    // em with that: 100 + 20 + 8 / 2 = 124. As a plain float the percentage has nothing to refer
    // to and drops out, leaving 24.
    const Row rows[] = {
        {"a length against its basis, em of the own font size, px by DPI 2",
         v->ResolveStyleLength(StyleProperty::Width, 200, -1), 100 + 20 + 4},
        {"a length as a float has basis 0", v->ResolveStyleFloat(StyleProperty::Width, -1), 20 + 4},
        {"em of font-size itself is the parent's", v->FontSize(), 20},
        {"a float through the length resolver", v->ResolveStyleLength(StyleProperty::Spacing, 500, -1), 6},
        {"no value", v->ResolveStyleFloat(StyleProperty::Height, -1), -1},
    };
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(r.actual, r.expected) << r.what;
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kGreen), kGreen)) << "a float is no colour";
    EXPECT_TRUE(v->ResolveStyleThickness(StyleProperty::Spacing, Thickness(7)) == Thickness(7));
    EXPECT_TRUE(v->ResolveStyleString(StyleProperty::Spacing, u8"none").GetView() == u8"none");
    EXPECT_EQ(v->ResolveStyleDrawable(StyleProperty::Spacing), nullptr);
    EXPECT_FALSE(v->ResolveStyleBoxShadow(StyleProperty::BoxShadow));
    EXPECT_EQ(v->ResolveStyleTransitions(StyleProperty::Transition), nullptr);

    // Font family: the style, else the font service's default, else empty.
    EXPECT_TRUE(v->ResolveStyleFontFamily().GetView() == fonts.service.DefaultFontFamily());
    // A family passed by the caller ranks above the service's default but below a style: once the
    // parent sets "Serif", that is what the child gets.
    EXPECT_TRUE(v->ResolveStyleFontFamily(u8"Given").GetView() == u8"Given");
    parent->SetStyle(StyleProperty::FontFamily, u8"Serif");
    EXPECT_TRUE(v->ResolveStyleFontFamily(u8"").GetView() == u8"Serif");
    // A view outside a tree has no context to ask for a font service, so nothing is left to answer
    // with but the empty string.
    const core::RefPtr<View> alone = New<View>();
    EXPECT_TRUE(alone->ResolveStyleFontFamily().IsEmpty());
    // Done by hand because this test has no Scene; the root has to leave the context before the
    // context is destroyed.
    context.RemoveRootView(root.Get());
}

TEST(UiStyleResolution, PartStylesMatchTheirPartAndStateWithoutInheriting)
{
    Family f;
    const core::RefPtr<ViewGroup>& parent = f.parent;
    const core::RefPtr<View>& v = f.child;
    core::RefPtr<StyleSheet> sheet = f.scene.Global();
    // Two rules for the same part, one of them with a state. While hovered both match, and the
    // more specific blue one wins.
    sheet->ForTypePseudo(&View::StaticType(), u8"thumb")->Set(StyleProperty::Background, kRed);
    sheet->ForTypePseudoState(&View::StaticType(), u8"thumb", ControlState::Hover)
        ->Set(StyleProperty::Background, kBlue);
    sheet->ForTypePseudo(&View::StaticType(), u8"thumb")->SetValue(StyleProperty::Width, Length(10));
    parent->SetStyle(StyleProperty::TextColor, kGreen);
    const core::RefPtr<Drawable> grip = New<ColorDrawable>(kRed);
    // Part styles set on the view itself, with no sheet involved. They name no state, so they also
    // apply when the part is pressed.
    v->SetPartStyle(u8"grip", StyleProperty::Background, grip);
    v->SetPartStyle(u8"grip", StyleProperty::CornerRadius, 3.0f);

    // The state is an argument, so a part can be asked about hover while the view itself is not
    // hovered.
    const auto thumb = [&](ControlState state) {
        return v->ResolvePartColor(u8"thumb", StyleProperty::Background, state, kGreen);
    };
    EXPECT_TRUE(SameColor(thumb(ControlState::None), kRed));
    EXPECT_TRUE(SameColor(thumb(ControlState::Hover), kBlue));
    EXPECT_FLOAT_EQ(v->ResolvePartFloat(u8"thumb", StyleProperty::Width, ControlState::None, -1), -1)
        << "lengths give the default";
    // Text colour does inherit from element to element, and the parent has green; for a part that
    // step is left out, so the default comes back.
    EXPECT_TRUE(SameColor(v->ResolvePartColor(u8"thumb", StyleProperty::TextColor, ControlState::None, kBlue), kBlue))
        << "no implicit inheritance";
    EXPECT_EQ(v->ResolvePartDrawable(u8"grip", StyleProperty::Background, ControlState::None), grip.Get());
    EXPECT_FLOAT_EQ(v->ResolvePartFloat(u8"grip", StyleProperty::CornerRadius, ControlState::Pressed, -1), 3);
    EXPECT_TRUE(v->ResolvePartStyle(u8"other", StyleProperty::Background, ControlState::None).IsNone());
    EXPECT_TRUE(v->ResolveStyle(StyleProperty::Background).IsNone()) << "parts are not the element";
}

TEST(UiStyleResolution, InlineStylesAndLocalSheetsInvalidateAsTheyChange)
{
    const core::RefPtr<View> v = New<View>();
    Scene scene(v.Get());
    EXPECT_EQ(v->InlineSheet(), nullptr);
    EXPECT_FALSE(v->HasAnyInlineStyles());
    // Both calls run on a view without an inline sheet. They must neither fail nor create one,
    // which the next check confirms.
    v->ClearInlineStyles();
    v->ClearInlineStyle(StyleProperty::Spacing);
    EXPECT_EQ(v->InlineSheet(), nullptr) << "clearing makes no sheet";

    const uint32_t generation = scene.context.StyleGeneration();
    v->SetStyle(StyleProperty::Margin, Thickness(2));
    // The first SetStyle creates the sheet, and its arrival moves the style generation.
    EXPECT_NE(v->InlineSheet(), nullptr);
    EXPECT_GT(scene.context.StyleGeneration(), generation) << "a new inline sheet restyles";
    EXPECT_TRUE(v->HasInlineStyle(StyleProperty::Margin));
    EXPECT_FALSE(v->HasInlineStyle(StyleProperty::Padding));
    const core::Optional<Thickness> margin = v->GetInlineStyle(StyleProperty::Margin).AsThickness();
    EXPECT_TRUE(margin && *margin == Thickness(2));
    EXPECT_TRUE(v->GetInlineStyle(StyleProperty::Padding).IsNone());

    // Clearing a property that was not set must request nothing; clearing the one that was asks
    // for layout, since margin affects it.
    scene.context.ClearLayoutDamage();
    v->ClearInlineStyle(StyleProperty::Padding);
    EXPECT_FALSE(scene.context.NeedsLayout()) << "nothing removed";
    v->ClearInlineStyle(StyleProperty::Margin);
    EXPECT_TRUE(scene.context.NeedsLayout());
    // The sheet stays, now without values, after its last property is removed.
    EXPECT_NE(v->InlineSheet(), nullptr);

    const core::RefPtr<StyleSheet> local = New<StyleSheet>();
    const uint32_t epoch = scene.context.SheetEpoch();
    v->SetLocalStyleSheet(local);
    EXPECT_EQ(v->GetLocalStyleSheet(), local.Get());
    // The epoch moves by exactly one for a changed sheet and not at all when the same sheet is set
    // again, so repeating the call does not force a new match.
    EXPECT_EQ(scene.context.SheetEpoch(), epoch + 1);
    v->SetLocalStyleSheet(local);
    EXPECT_EQ(scene.context.SheetEpoch(), epoch + 1) << "the same sheet again changes nothing";
}

// ---------------------------------------------------------------- layout from the sheet

TEST(UiStyleResolution, LayoutStyleTakesUndeclaredFieldsFromTheSheet)
{
    struct Row
    {
        const char* what;
        StyleProperty property;
        StyleValue value;
        LayoutStyle declared;
        // Receives the completed layout and the clip flag, because overflow ends up in that flag
        // and not in a layout field.
        bool (*check)(const LayoutStyle&, bool overflowClip);
    };
    // Shared by the first row alone: a width declared in code, which the sheet's "stretch" must
    // not replace.
    LayoutStyle fixedWidth;
    fixedWidth.width.Set(SizeSpec::Fixed(30));
    // Most rows leave the layout undeclared, so the field they check can come from the sheet
    // alone. Two results show how numbers are reduced: -2.7 becomes -2 and not -3, and a
    // percentage offset has no basis at this point and counts as 0.
    const Row rows[] = {
        {"\"stretch\" has no effect on a declared width", StyleProperty::Width, StyleValue::StringRef(u8"stretch"),
         fixedWidth, [](const LayoutStyle& l, bool) { return l.width.value == SizeSpec::Fixed(30); }},
        {"\"stretch\" fills an undeclared width", StyleProperty::Width, StyleValue::StringRef(u8"stretch"), {},
         [](const LayoutStyle& l, bool) { return l.width.declared && l.width.value.mode == SizeMode::Fill; }},
        {"\"auto\" wraps", StyleProperty::Height, StyleValue::StringRef(u8"auto"), {},
         [](const LayoutStyle& l, bool) { return l.height.declared && l.height.value.mode == SizeMode::WrapContent; }},
        {"an unknown word leaves the width", StyleProperty::Width, StyleValue::StringRef(u8"wide"), {},
         [](const LayoutStyle& l, bool) { return !l.width.declared; }},
        {"a number is a fixed width", StyleProperty::Width, StyleValue::FloatVal(40), {},
         [](const LayoutStyle& l, bool) { return l.width.value == SizeSpec::Fixed(40); }},
        {"a length stays a length", StyleProperty::Height, Length(25), {},
         [](const LayoutStyle& l, bool) { return l.height.value == SizeSpec::Percent(25); }},
        {"\"relative\" is not absolute", StyleProperty::Position, StyleValue::StringRef(u8"relative"), {},
         [](const LayoutStyle& l, bool) { return l.absolute.declared && !l.absolute.value; }},
        {"\"absolute\" is", StyleProperty::Position, StyleValue::StringRef(u8"absolute"), {},
         [](const LayoutStyle& l, bool) { return l.absolute.value; }},
        {"a percent offset resolves to 0", StyleProperty::Left, Length(50), {},
         [](const LayoutStyle& l, bool) { return l.left.declared && l.left.value == 0.0f; }},
        {"z-index truncates toward zero", StyleProperty::ZIndex, StyleValue::FloatVal(-2.7f), {},
         [](const LayoutStyle& l, bool) { return l.zIndex.declared && l.zIndex.value == -2; }},
        {"a number min width is plain", StyleProperty::MinWidth, StyleValue::FloatVal(12), {},
         [](const LayoutStyle& l, bool) { return l.minWidth.declared && l.minWidth.value.plain == 12.0f; }},
        {"margin from a thickness", StyleProperty::Margin, StyleValue::ThicknessVal(Thickness(3)), {},
         [](const LayoutStyle& l, bool) { return l.margin.value == Thickness(3); }},
        {"\"flex-end\" aligns to the end", StyleProperty::AlignSelf, StyleValue::StringRef(u8"flex-end"), {},
         [](const LayoutStyle& l, bool) { return l.alignSelf && *l.alignSelf == AlignSelf::End; }},
        {"\"hidden\" clips", StyleProperty::Overflow, StyleValue::StringRef(u8"hidden"), {},
         [](const LayoutStyle&, bool clip) { return clip; }},
        {"\"visible\" does not", StyleProperty::Overflow, StyleValue::StringRef(u8"visible"), {},
         [](const LayoutStyle&, bool clip) { return !clip; }},
    };
    for (const Row& row : rows)
    {
        const core::RefPtr<View> v = New<View>();
        Scene scene(v.Get());
        v->AddClass(u8"styled");
        scene.Global()->ForClass(u8"styled")->SetValue(row.property, row.value);
        v->SetLayout(row.declared);
        // Completes the declared layout from the sheet. Layout() then returns the combined result,
        // while DeclaredLayout() must still be what the caller passed in.
        v->RefreshEffectiveLayout();
        EXPECT_TRUE(row.check(v->Layout(), v->EffectiveClipsContent())) << row.what;
        EXPECT_TRUE(v->DeclaredLayout() == row.declared) << row.what;
    }
}

TEST(UiStyleResolution, TheLayoutFollowsItsRuleOnAndOffAndDeclaredChangesMeanwhile)
{
    // A view holds a layout record of its own only while a rule completes it; otherwise it reads
    // the declared one. Each switch must show the layout of the moment, never a stale copy.
    const core::RefPtr<View> v = New<View>();
    Scene scene(v.Get());
    EXPECT_FALSE(v->Layout().zIndex.declared);
    scene.Global()->ForClass(u8"raised")->Set(StyleProperty::ZIndex, 5.0f);
    v->AddClass(u8"raised");
    v->RefreshEffectiveLayout();
    EXPECT_EQ(v->Layout().zIndex.value, 5);

    LayoutStyle declared;
    declared.flexGrow.Set(2.0f);
    // No refresh follows this call: a declared change has to appear at once, together with the
    // z-index the rule still supplies.
    v->SetLayout(declared);
    EXPECT_EQ(v->Layout().zIndex.value, 5);
    EXPECT_EQ(v->Layout().flexGrow.value, 2.0f);

    v->RemoveClass(u8"raised");
    // With the rule gone the view is back to its declared layout, which must contain the flex-grow
    // of 2 set while the rule was applied.
    v->RefreshEffectiveLayout();
    EXPECT_FALSE(v->Layout().zIndex.declared);
    EXPECT_EQ(v->Layout().flexGrow.value, 2.0f);

    declared.flexGrow.Set(3.0f);
    // The same check without a rule. A completed record left over from before would still show 2
    // here.
    v->SetLayout(declared);
    EXPECT_EQ(v->Layout().flexGrow.value, 3.0f);
    EXPECT_TRUE(v->Layout() == v->DeclaredLayout());
}

TEST(UiStyleResolution, AStyledZIndexOrdersTheDrawing)
{
    // Declared before the group and the scene, so that it outlives the views that hold a pointer
    // to it.
    std::vector<std::string> log;
    const core::RefPtr<ViewGroup> group = New<ViewGroup>();
    Scene scene(group.Get());
    for (const char* name : {"first", "second", "third"})
        group->AddView(New<uitest::LoggingView>(&log, name).Get());
    group->GetChildAt(0)->AddClass(u8"raised");
    scene.Global()->ForClass(u8"raised")->Set(StyleProperty::ZIndex, 5.0f);
    // The update comes before the drawing and brings the styled z-index into the layout; this test
    // makes no refresh call of its own.
    scene.context.UpdateRootView(scene.root.Get());
    vg::VGContext vgc;
    scene.context.DrawRootView(scene.root.Get(), vgc);
    // The raised view is drawn last and so ends up on top. The other two have equal z-index and
    // keep the order in which they were added.
    EXPECT_EQ(log, (std::vector<std::string>{"second", "third", "first"}));
}

// ---------------------------------------------------------------- transitions

TEST(UiStyleResolution, PropertyTransitionsInterpolateAfterTheirDelay)
{
    const core::RefPtr<StateView> v = New<StateView>();
    Scene scene(v.Get());
    v->AddClass(u8"c");
    core::RefPtr<StyleSheet> sheet = scene.Global();
    StyleRule* normal = sheet->ForClass(u8"c");
    normal->Set(StyleProperty::Opacity, 0.2f);
    normal->Set(StyleProperty::Padding, Thickness(0));
    normal->Set(StyleProperty::TextColor, kRed);
    normal->Set(StyleProperty::Position, u8"static");
    // One spec for all properties, 1 s long after a 0.5 s delay, and a later one that gives the
    // text colour a duration of 0, which makes it switch at once.
    normal->SetValue(StyleProperty::Transition,
                     Transitions({{kStylePropertyAll, 1.0f, 0.5f, TransitionEasing::Linear},
                                  {StyleProperty::TextColor, 0.0f, 0.0f, TransitionEasing::Linear}}));
    StyleRule* pressed = sheet->ForTypeClassState(&View::StaticType(), u8"c", ControlState::Pressed);
    pressed->Set(StyleProperty::Opacity, 0.6f);
    pressed->Set(StyleProperty::Padding, Thickness(8));
    pressed->Set(StyleProperty::TextColor, kBlue);
    pressed->Set(StyleProperty::Position, u8"absolute");
    // Matches with the normal state first, so that the values of the pressed rule have something
    // to start from.
    v->EnsureStyleCache();
    v->state = ControlState::Pressed;
    v->EnsureStyleCache();
    EXPECT_EQ(v->ActiveTransitionCount(), 2u) << "opacity and padding; a zero duration and a word do not animate";
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kGreen), kBlue));

    struct Step
    {
        float dt, opacity, padding;
    };
    // Elapsed time is 0.25, 0.75, 1.25 and 1.75 s. The first lies within the delay, so the old
    // values hold. The next two are 0.25 and 0.75 of the way: opacity 0.2 + 0.4 * 0.25 = 0.3, then
    // 0.5, and padding 2, then 6. The last is past the end at 1.5 s.
    const Step steps[] = {{0.25f, 0.2f, 0}, {0.5f, 0.3f, 2}, {0.5f, 0.5f, 6}, {0.5f, 0.6f, 8}};
    for (const Step& s : steps)
    {
        scene.context.BeginFrame(s.dt);
        EXPECT_NEAR(v->ResolveStyleFloat(StyleProperty::Opacity, -1), s.opacity, 1e-5f);
        EXPECT_NEAR(v->ResolveStyleThickness(StyleProperty::Padding, {}).left, s.padding, 1e-5f);
    }
    EXPECT_FALSE(v->IsTransitioning());
    EXPECT_EQ(scene.context.TransitioningViewCount(), 0u);
}

TEST(UiStyleResolution, DetachingAndClearingStopTransitions)
{
    HoverButton b;
    b.Hover(true);
    ASSERT_EQ(b.scene.context.TransitioningViewCount(), 1u);
    // Leaving the tree both takes the view off the context's list and ends what it was running.
    b.scene.root->RemoveView(b.button.Get());
    EXPECT_EQ(b.scene.context.TransitioningViewCount(), 0u);
    EXPECT_FALSE(b.button->IsTransitioning());

    b.scene.root->AddView(b.button.Get());
    // The button comes back still hovered. This match gives it a new starting point, without which
    // the change to unhovered would not animate.
    b.button->EnsureStyleCache();
    b.Hover(false);
    ASSERT_TRUE(b.button->IsTransitioning());
    // The same two effects, called one by one: off the list first, then the running transitions
    // dropped. Advancing afterwards reports that nothing runs.
    b.scene.context.UnregisterTransitioning(b.button.Get());
    b.button->ClearTransitions();
    EXPECT_FALSE(b.button->IsTransitioning());
    EXPECT_FALSE(b.button->AdvanceTransitions(0.1f));
    EXPECT_FALSE(b.button->CurrentDrawBlend().IsActive());

    // The list takes what it is given; removal takes every entry of the view.
    UIContext& context = b.scene.context;
    context.RegisterTransitioning(b.button.Get());
    context.RegisterTransitioning(b.scene.root.Get());
    // The button a second time: registering does not look for duplicates, so the count reaches 3,
    // and unregistering takes both of its entries and leaves the root's.
    context.RegisterTransitioning(b.button.Get());
    EXPECT_EQ(context.TransitioningViewCount(), 3u);
    context.UnregisterTransitioning(b.button.Get());
    EXPECT_EQ(context.TransitioningViewCount(), 1u);
    context.BeginFrame(0.1f);
    EXPECT_EQ(context.TransitioningViewCount(), 0u) << "a view with nothing running leaves at the next frame";
}

// A view that leaves a tree keeps no claim on that tree's rules: re-attached under a sheet with
// the same version, it must not start a transition from a rule that has been freed.
TEST(UiStyleResolution, ReattachingNeverAnimatesFromTheOldTreesRules)
{
    // Builds a group with its own sheet. The two sheets are made by the same steps and differ in
    // the colour alone.
    const auto themed = [](core::Color color) {
        core::RefPtr<ViewGroup> group = New<ViewGroup>();
        core::RefPtr<StyleSheet> sheet = New<StyleSheet>();
        StyleRule* rule = sheet->ForClass(u8"c");
        rule->Set(StyleProperty::TextColor, color);
        rule->SetValue(StyleProperty::Transition,
                       Transitions({{kStylePropertyAll, 1.0f, 0.0f, TransitionEasing::Linear}}));
        group->SetLocalStyleSheet(sheet);
        return group;
    };
    core::RefPtr<ViewGroup> first = themed(kRed);
    const core::RefPtr<ViewGroup> second = themed(kBlue);
    // The premise of the test. With equal versions the version sum can't tell the two sheets
    // apart, so if this fails the checks below prove nothing.
    ASSERT_EQ(first->GetLocalStyleSheet()->Version(), second->GetLocalStyleSheet()->Version());
    const core::RefPtr<View> v = New<View>();
    v->AddClass(u8"c");
    first->AddView(v.Get());
    Scene scene(first.Get());
    scene.root->AddView(second.Get());
    // Fills the cache from the first group's rule, so the view now remembers a winner that belongs
    // to that sheet.
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kGreen), kRed));
    // Moves the view straight from one group to the other, with no resolve in between that could
    // replace the remembered winner.
    second->AddView(v.Get());
    scene.root->RemoveView(first.Get());
    // Drops the last reference held here to the first group, and with it the sheet whose rule the
    // cache had matched.
    first = nullptr;
    // The plain blue, not a mix: the second sheet animates all properties over 1 s, so a
    // transition begun from the old rule would be running and show red here.
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kGreen), kBlue));
    EXPECT_FALSE(v->IsTransitioning());

    // Dropping the inline sheet frees its rules the same way.
    v->SetStyle(StyleProperty::TextColor, kGreen);
    // Two writes before the sheet is dropped and two after, so the new sheet has the same history
    // as the old one and its version alone may not tell them apart.
    v->SetStyle(StyleProperty::TextColor, kRed);
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kBlue), kRed));
    v->ClearInlineStyles();
    v->SetStyle(StyleProperty::TextColor, kGreen);
    v->SetStyle(StyleProperty::TextColor, kGreen);
    // The value written last, at once and unmixed, although the group's 1 s transition for all
    // properties applies to the text colour as well.
    EXPECT_TRUE(SameColor(v->ResolveStyleColor(StyleProperty::TextColor, kBlue), kGreen));
    EXPECT_FALSE(v->IsTransitioning());
}

} // namespace style_resolution_test
} // namespace foundation::ui
