/*
 * Exercises how style selectors are scored and matched against views, and how a sheet orders,
 * versions, shares and resolves its rules. Small view trees built from Button and Panel supply the
 * types, classes, names, parents and control states that selectors test. The selector tests call
 * the matcher directly, while the sheet tests reach it through rule collection and the resolvers.
 * One group compares the matcher with a plain recursive search, so the two must keep the same
 * meaning of child and descendant. Each test builds its own views and sheets; the function-local
 * type records are what they share.
 */
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/View.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

// Leaf view whose control state a test sets by hand through the public state field, so
// state-dependent rules can be checked without any input events.
class Button : public View
{
public:
    // Matching works on the runtime type, so this override is what lets a selector for Button
    // accept the view; without it the view would report the type of its base.
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept
    {
        // Built once on first use and kept for the rest of the program, so the returned reference
        // and the addresses stored in selectors stay valid. Asking for the base's StaticType here
        // also makes sure the base record exists first.
        static const core::TypeData s_type =
            core::TypeBuilder<Button>("TestButton", "rtti::uitest", View::StaticType()).Build();
        return s_type.info;
    }
    ControlState GetControlState() const override { return state; }
    ControlState state = ControlState::None;
};

// Container view for building trees. Unlike Button it does not override GetControlState, so it has
// no state a test could switch on.
class Panel : public ViewGroup
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept
    {
        static const core::TypeData s_type =
            core::TypeBuilder<Panel>("TestPanel", "rtti::uitest", ViewGroup::StaticType()).Build();
        return s_type.info;
    }
};

// Creates a view, optionally with one class, and returns a plain pointer that owns nothing. The
// local reference ends on return, so the view must be held by its parent or by the keep list. With
// neither, the result would dangle; with both, the parent is used and keep is ignored.
template <typename T>
T* Make(ViewGroup* parent, core::StringView cls = {}, std::vector<core::RefPtr<View>>* keep = nullptr)
{
    core::RefPtr<T> view = core::MakeRef<T>(core::DefaultAllocator());
    if (!cls.IsEmpty())
        view->AddClass(cls);
    if (parent)
        parent->AddView(view.Get());
    else if (keep)
        keep->push_back(core::RefPtr<View>(view));
    return view.Get();
}

core::RefPtr<StyleSheet> NewSheet() { return core::MakeRef<StyleSheet>(core::DefaultAllocator()); }

// Builds one ancestor condition. A null type leaves the type open, and an empty class adds no
// class condition, so Compound(nullptr, u8"A") accepts a view of any type that carries class A.
SelectorCompound Compound(core::TypeInfo const* type, core::StringView cls = {})
{
    SelectorCompound c;
    c.type = type;
    if (!cls.IsEmpty())
        c.AddClass(cls);
    return c;
}

TEST(UiStyleSelector, Specificity)
{
    StyleSelector type;
    type.type = &Button::StaticType();
    StyleSelector cls;
    cls.AddClass(u8"a");
    StyleSelector hover = type;
    hover.state = ControlState::Hover;
    StyleSelector id;
    id.SetId(u8"ok");
    StyleSelector partPressed = type;
    partPressed.SetPseudoElement(u8"thumb");
    partPressed.state = ControlState::Pressed;
    StyleSelector underType = type;
    underType.AddClass(u8"a");
    underType.AddAncestor(Compound(&Panel::StaticType()), false);
    StyleSelector flagless;
    // Assigning None is not the same as leaving the state unset: the condition exists and is
    // counted as one, as the score of 10 below shows.
    flagless.state = ControlState::None;
    StyleSelector twoFlags;
    twoFlags.state = ControlState::Hover | ControlState::Focused;
    twoFlags.structural = StructuralMatch::FirstChild | StructuralMatch::Empty;
    StyleSelector unresolved;
    unresolved.unresolvedType = true;

    // The expected scores follow from adding up the parts: a type or a pseudo-element gives 1, a
    // class or a state or structural flag gives 10, an id gives 100, and ancestors add their own
    // score. So partPressed is 1 + 1 + 10 = 12, underType is 1 + 10 + 1 = 12, and twoFlags is 2 *
    // 10 + 2 * 10 = 40. An unresolved type still counts as a type.
    const std::pair<const StyleSelector*, int32_t> rows[] = {
        {&type, 1},      {&cls, 10},      {&hover, 11},    {&id, 100},        {&partPressed, 12},
        {&underType, 12}, {&flagless, 10}, {&twoFlags, 40}, {&unresolved, 1}};
    for (const auto& [selector, score] : rows)
        EXPECT_EQ(selector->Specificity(), score);
}

TEST(UiStyleSelector, SubjectConditions)
{
    std::vector<core::RefPtr<View>> keep;
    Panel* root = Make<Panel>(nullptr, {}, &keep);
    Button* button = Make<Button>(root, u8"primary");
    button->SetName(u8"ok");
    button->AddClass(u8"big");
    button->AddClass(u8"big"); // once only
    EXPECT_EQ(button->ClassCount(), 2u);

    StyleSelector s;
    s.type = &View::StaticType(); // a base type matches derived views
    s.AddClass(u8"big");
    s.AddClass(u8"primary");
    s.SetId(u8"ok");
    // The subject's state is taken from the argument of Matches, not from the button, whose own
    // field stays None throughout this test. Every flag the selector asks for must be present, and
    // extra flags such as Pressed do no harm.
    s.state = ControlState::Hover;
    EXPECT_FALSE(s.Matches(*button, ControlState::None, {}));
    EXPECT_TRUE(s.Matches(*button, ControlState::Hover | ControlState::Pressed, {}));
    // Ids are compared with case, so one changed letter is enough to fail although all the other
    // conditions still hold.
    s.SetId(u8"Ok");
    EXPECT_FALSE(s.Matches(*button, ControlState::Hover, {}));

    StyleSelector panelOnly;
    panelOnly.type = &Panel::StaticType();
    EXPECT_FALSE(panelOnly.Matches(*button, ControlState::None, {}));
    EXPECT_TRUE(panelOnly.Matches(*root, ControlState::None, {}));

    // A flagless state condition matches every state.
    StyleSelector flagless;
    flagless.state = ControlState::None;
    EXPECT_TRUE(flagless.Matches(*button, ControlState::None, {}));
    EXPECT_TRUE(flagless.Matches(*button, ControlState::Disabled, {}));

    // An unresolved type never matches, however little else it asks.
    StyleSelector unresolved;
    unresolved.unresolvedType = true;
    EXPECT_FALSE(unresolved.Matches(*button, ControlState::None, {}));

    // Parts: a selector with a part never matches the view, one without never matches a part.
    StyleSelector thumb;
    thumb.type = &Button::StaticType();
    thumb.SetPseudoElement(u8"thumb");
    EXPECT_FALSE(thumb.Matches(*button, ControlState::None, {}));
    EXPECT_TRUE(thumb.Matches(*button, ControlState::None, u8"thumb"));
    EXPECT_FALSE(thumb.Matches(*button, ControlState::None, u8"track"));
    StyleSelector plain;
    plain.type = &Button::StaticType();
    EXPECT_TRUE(plain.Matches(*button, ControlState::None, {}));
    EXPECT_FALSE(plain.Matches(*button, ControlState::None, u8"thumb"));
    // A selector counts as part-only when the part is its sole condition.
    // GetOrCreateInlinePartRule depends on this distinction to avoid reusing a rule that is tied
    // to a type.
    EXPECT_TRUE(thumb.IsPseudoElementOnly(u8"thumb") == false); // it has a type too
    StyleSelector onlyThumb;
    onlyThumb.SetPseudoElement(u8"thumb");
    EXPECT_TRUE(onlyThumb.IsPseudoElementOnly(u8"thumb"));
    EXPECT_FALSE(onlyThumb.IsPseudoElementOnly(u8"track"));
    EXPECT_FALSE(onlyThumb.IsEmpty());
    EXPECT_TRUE(StyleSelector().IsEmpty());
}

TEST(UiStyleSelector, StructuralConditions)
{
    std::vector<core::RefPtr<View>> keep;
    Panel* root = Make<Panel>(nullptr, {}, &keep);
    Button* first = Make<Button>(root);
    Panel* middle = Make<Panel>(root);
    Button* last = Make<Button>(root);
    Panel* emptyPanel = Make<Panel>(middle);
    Button* orphan = Make<Button>(nullptr, {}, &keep);

    auto with = [](StructuralMatch m) {
        StyleSelector s;
        s.structural = m;
        return s;
    };
    const StyleSelector firstChild = with(StructuralMatch::FirstChild);
    const StyleSelector lastChild = with(StructuralMatch::LastChild);
    const StyleSelector empty = with(StructuralMatch::Empty);
    struct Row
    {
        const View* view;
        bool first, last, empty;
    };
    // A view without a parent is neither a first nor a last child, which is why orphan and root
    // are false in both columns. emptyPanel is the sole child of middle and so is both at once.
    // Empty looks at children alone and needs no parent.
    const Row rows[] = {
        {first, true, false, true},       {middle, false, false, false}, {last, false, true, true},
        {emptyPanel, true, true, true},   {orphan, false, false, true},  {root, false, false, false},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(firstChild.Matches(*row.view, ControlState::None, {}), row.first);
        EXPECT_EQ(lastChild.Matches(*row.view, ControlState::None, {}), row.last);
        EXPECT_EQ(empty.Matches(*row.view, ControlState::None, {}), row.empty);
    }
}

TEST(UiStyleSelector, AncestorsMatchWithChildAndDescendantCombinators)
{
    std::vector<core::RefPtr<View>> keep;
    Panel* outer = Make<Panel>(nullptr, u8"A", &keep);
    Panel* b2 = Make<Panel>(outer, u8"B");
    Panel* b1 = Make<Panel>(b2, u8"B");
    Button* c = Make<Button>(b1, u8"C");
    Button* direct = Make<Button>(outer);

    StyleSelector underPanel;
    underPanel.type = &Button::StaticType();
    underPanel.AddAncestor(Compound(&Panel::StaticType()), false);
    EXPECT_TRUE(underPanel.Matches(*c, ControlState::None, {}));
    EXPECT_TRUE(underPanel.Matches(*direct, ControlState::None, {}));
    StyleSelector childOfA;
    childOfA.type = &Button::StaticType();
    // The child flag ties this entry to the element on its right, here the subject. The parent of
    // c is b1, which lacks class A, so having A further up the chain does not help; direct sits
    // immediately under outer and passes.
    childOfA.AddAncestor(Compound(nullptr, u8"A"), true);
    EXPECT_FALSE(childOfA.Matches(*c, ControlState::None, {}));
    EXPECT_TRUE(childOfA.Matches(*direct, ControlState::None, {}));

    // "A > B C": B1 is the first candidate and fails its A test; backtracking to B2 succeeds.
    StyleSelector backtrack;
    backtrack.AddClass(u8"C");
    // Ancestors are added from the outermost inwards but stored nearest first, so B ends up at
    // index 0 and A at index 1. The flag on A means that A must be the parent of whichever view
    // was chosen for B.
    backtrack.AddAncestor(Compound(nullptr, u8"A"), true);
    backtrack.AddAncestor(Compound(nullptr, u8"B"), false);
    ASSERT_EQ(backtrack.ancestors.Size(), 2u);
    EXPECT_TRUE(backtrack.ancestors[0].compound.GetClass(0) == u8"B");
    EXPECT_FALSE(backtrack.ancestors[0].child);
    EXPECT_TRUE(backtrack.ancestors[1].child);
    EXPECT_TRUE(backtrack.Matches(*c, ControlState::None, {}));

    // Ancestors are tested in their own control state, not the subject's.
    StyleSelector underHoveredPanel;
    underHoveredPanel.AddAncestor(Compound(&Panel::StaticType()), false);
    EXPECT_TRUE(underHoveredPanel.Matches(*c, ControlState::Hover, {}));
    underHoveredPanel.ancestors[0].compound.state = ControlState::Hover;
    EXPECT_FALSE(underHoveredPanel.Matches(*c, ControlState::Hover, {}));
}

// Plain backtracking, as the matching is defined: the reference the remembered search must agree with.
bool ReferenceAncestors(const StyleSelector& s, uint64_t i, const View* current)
{
    // The index runs from the nearest entry to the outermost one, so running past the end means
    // that every entry has found its place.
    if (i == s.ancestors.Size())
        return true;
    const SelectorAncestor& entry = s.ancestors[i];
    // Accepts v for this entry if v meets the compound in its own type and state and the remaining
    // entries can be placed above v. The recursion starts from v, so no view serves two entries.
    auto test = [&](const View* v) {
        return entry.compound.MatchesElement(*v, v->GetType(), v->GetControlState()) &&
               ReferenceAncestors(s, i + 1, v);
    };
    // A child entry has one candidate, the direct parent, so there is nothing else to try if it
    // fails. A missing parent is a plain mismatch.
    if (entry.child)
        return current->Parent() && test(current->Parent());
    // Going on to the next ancestor after a failed test is the backtracking: a view may meet this
    // compound and still leave no room for the entries further out.
    for (const View* v = current->Parent(); v; v = v->Parent())
        if (test(v))
            return true;
    return false;
}

TEST(UiStyleSelector, RememberedSearchAgreesWithPlainBacktracking)
{
    // A small tree whose chains mix the classes a and b, with branches.
    std::vector<core::RefPtr<View>> keep;
    Panel* root = Make<Panel>(nullptr, u8"a", &keep);
    std::vector<const View*> all{root};
    const char8_t* pattern[] = {u8"b", u8"a", u8"a", u8"b", u8"b", u8"a"};
    // Both children are expanded at depths 0 to 2 and just the first one from depth 3 on, which
    // keeps the tree small but six levels deep. That makes 1 + 2 + 4 + 8 + 8 + 8 = 31 expanded
    // panels with two children each, so 63 views with the root.
    std::function<void(Panel*, int)> grow = [&](Panel* parent, int depth) {
        if (depth == 6)
            return;
        for (int k = 0; k < 2; ++k)
        {
            Panel* child = Make<Panel>(parent, pattern[(depth + k * 3) % 6]);
            all.push_back(child);
            if (k == 0 || depth < 3)
                grow(child, depth + 1);
        }
    };
    grow(root, 0);

    // Every selector of up to three ancestor entries over {a, b, any} with either combinator.
    const char8_t* classes[] = {u8"a", u8"b", nullptr};
    uint64_t compared = 0;
    for (int length = 1; length <= 3; ++length)
    {
        // Each entry has six forms, three class choices times two combinators, so a length of 1, 2
        // or 3 gives 6, 36 or 216 selectors.
        int combos = 1;
        for (int k = 0; k < length; ++k)
            combos *= 6;
        for (int code = 0; code < combos; ++code)
        {
            StyleSelector s;
            int rest = code;
            for (int k = 0; k < length; ++k)
            {
                // Reads code as a base 6 number, one digit per entry, lowest digit first and
                // therefore outermost entry first. The digit modulo 3 picks the class, and 3 or
                // more makes it a child entry. For length 2, code 9 gives the digits 3 and 1, that
                // is "a > b" with any descendant of b as the subject.
                const int pick = rest % 6;
                rest /= 6;
                SelectorCompound c;
                if (classes[pick % 3])
                    c.AddClass(classes[pick % 3]);
                s.AddAncestor(c, pick >= 3);
            }
            for (const View* v : all)
            {
                // The selector puts no condition on the subject itself, so the ancestor search
                // alone decides the expected answer and every view can serve as the subject.
                const bool expected = ReferenceAncestors(s, 0, v);
                EXPECT_EQ(s.Matches(*v, ControlState::None, {}), expected);
                ++compared;
            }
        }
    }
    // Guards against loops that quietly do nothing: 258 selectors times 63 views is 16254
    // comparisons.
    EXPECT_GT(compared, 10000u);
}

TEST(UiStyleSelector, ACraftedDescendantChainCostsDepthTimesCompounds)
{
    // 2,000 nested groups; a 30-compound descendant selector whose outermost compound no view
    // satisfies. Plain backtracking would try every way to place 29 groups on the chain.
    std::vector<core::RefPtr<View>> keep;
    Panel* root = Make<Panel>(nullptr, {}, &keep);
    Panel* deepest = root;
    for (int i = 0; i < 2000; ++i)
        deepest = Make<Panel>(deepest);
    Button* subject = Make<Button>(deepest);

    StyleSelector s;
    s.type = &Button::StaticType();
    // Being added first, this is the outermost entry, so the 29 panel entries must all be placed
    // before its failure shows. That is what makes a search without memory repeat itself.
    s.AddAncestor(Compound(nullptr, u8"missing"), false);
    for (int i = 0; i < 29; ++i)
        s.AddAncestor(Compound(&Panel::StaticType()), false);
    EXPECT_FALSE(s.Matches(*subject, ControlState::None, {}));

    // The same chain satisfied at the root matches.
    root->AddClass(u8"missing");
    // The 29 panel entries fit among the 2,000 panels below the root, which leaves the root for
    // the class. It also shows that a failed search leaves nothing behind: the second call must
    // see the class that was just added.
    EXPECT_TRUE(s.Matches(*subject, ControlState::None, {}));
}

TEST(UiStyleSheet, RulesSortBySpecificityThenSheetOrder)
{
    std::vector<core::RefPtr<View>> keep;
    Button* button = Make<Button>(nullptr, u8"a", &keep);
    button->AddClass(u8"b");

    // Both class rules score 10 and the type rule scores 1. The class rule added second is the
    // blue one whichever order is asked for, so a blue channel of 1 shows that it won over red,
    // green and the black fallback.
    auto winner = [&](bool aFirst) {
        core::RefPtr<StyleSheet> sheet = NewSheet();
        StyleRule* first = sheet->ForClass(aFirst ? u8"a" : u8"b");
        first->Set(StyleProperty::TextColor, core::Color::Red);
        StyleRule* second = sheet->ForClass(aFirst ? u8"b" : u8"a");
        second->Set(StyleProperty::TextColor, core::Color::Blue);
        sheet->ForType(&Button::StaticType())->Set(StyleProperty::TextColor, core::Color::Green);
        return sheet->ResolveColor(*button, StyleProperty::TextColor, core::Color::Black);
    };
    // Equal specificity: the later rule wins, and swapping the rules swaps the winner; the less
    // specific type rule, though last in the sheet, loses to both.
    EXPECT_EQ(winner(true).b, 1.0f);
    EXPECT_EQ(winner(false).b, 1.0f);

    core::RefPtr<StyleSheet> sheet = NewSheet();
    StyleRule* byClass = sheet->ForClass(u8"a");
    StyleRule* byType = sheet->ForType(&Button::StaticType());
    StyleRule* byTypeState = sheet->ForTypeState(&Button::StaticType(), ControlState::Hover);
    StyleRule* laterType = sheet->ForType(&View::StaticType());
    sheet->ForType(&Panel::StaticType());
    StyleRule* unresolved = sheet->AddNewRule();
    unresolved->selector.unresolvedType = true;

    // Entries already in the list are left as they are, even when less specific than the run.
    core::Array<StyleRule const*> out;
    out.PushBack(byTypeState);
    out.PushBack(byType);
    // Appends the matching rules in ascending order, so the strongest comes last. The Panel rule
    // and the unresolved one do not match and are left out.
    sheet->CollectMatching(*button, ControlState::Hover, {}, out);
    ASSERT_EQ(out.Size(), 6u);
    // After the two entries put in by hand come byType and laterType with 1 each in sheet order,
    // byClass with 10 and byTypeState with 11. Rules already in the list are added again, since
    // only the new run is sorted and nothing is merged with what was there.
    const StyleRule* expected[] = {byTypeState, byType, byType, laterType, byClass, byTypeState};
    for (uint64_t i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(UiStyleSheet, VersionsFollowEveryChange)
{
    core::RefPtr<StyleSheet> sheet = NewSheet();
    EXPECT_EQ(sheet->Version(), 1u);
    // Adding a rule is a change in itself and moves the version from 1 to 2, even before any
    // property is set.
    StyleRule* rule = sheet->ForType(&Button::StaticType());
    EXPECT_EQ(sheet->Version(), 2u);
    EXPECT_EQ(rule->OwnerVersion(), rule->OwnerVersion());
    rule->Set(StyleProperty::Opacity, 0.5f);
    EXPECT_EQ(sheet->Version(), 3u);
    rule->Set(StyleProperty::Opacity, 0.5f); // the same value still counts
    EXPECT_EQ(sheet->Version(), 4u);
    // Removing a property the rule does not hold reports false and leaves the version alone, so a
    // failed removal does not look like a change.
    EXPECT_FALSE(rule->Remove(StyleProperty::Width));
    EXPECT_EQ(sheet->Version(), 4u);
    // In C++ a character pointer converts to bool more readily than to a string class, so without
    // a suitable overload this call could store true instead of the text.
    rule->Set(StyleProperty::FontFamily, u8"mono"); // a literal is text, not a flag
    EXPECT_TRUE(rule->GetValue(StyleProperty::FontFamily)->AsString());
    rule->Set(StyleProperty::WordWrap, true);
    EXPECT_EQ(rule->PropertyCount(), 3u);
    EXPECT_TRUE(rule->Remove(StyleProperty::FontFamily));
    // Removing the middle one of three properties closes the gap and keeps the order of the
    // others.
    EXPECT_EQ(rule->GetProperty(0).property, StyleProperty::Opacity);
    EXPECT_EQ(rule->GetProperty(1).property, StyleProperty::WordWrap);
    EXPECT_EQ(sheet->Version(), 7u);

    rule->SetCustom(u8"--gap", StyleValue::FloatVal(4));
    // Setting a name again replaces its value instead of adding an entry, yet counts as a change
    // like any other set.
    rule->SetCustom(u8"--gap", StyleValue::FloatVal(6));
    rule->SetCustom(u8"", StyleValue::FloatVal(1));
    EXPECT_EQ(rule->CustomCount(), 2u);
    EXPECT_EQ(sheet->Version(), 10u);
    const StyleValue* gap = rule->FindCustom(detail::StyleNameHash(u8"--gap"), u8"--gap");
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(*gap->AsFloat(), 6.0f);
    // The hash is right but the name differs, so the lookup must compare the name as well;
    // otherwise two names with equal hashes would return each other's values.
    EXPECT_EQ(rule->FindCustom(detail::StyleNameHash(u8"--gap"), u8"--gab"), nullptr);
    EXPECT_NE(rule->FindCustom(detail::StyleNameHash(u8""), u8""), nullptr);
    // Reports a change without setting anything, and moves the version by one just as a setter
    // does.
    rule->Changed();
    EXPECT_EQ(sheet->Version(), 11u);
}

TEST(UiStyleSheet, InlineRulesAreFoundBeforeTheyAreMade)
{
    core::RefPtr<StyleSheet> sheet = NewSheet();
    sheet->ForType(&Button::StaticType());
    sheet->ForClass(u8"x");
    sheet->ForTypePseudo(&Button::StaticType(), u8"thumb");
    EXPECT_EQ(sheet->FindInlineElementRule(), nullptr);
    // Two rules with empty selectors now exist. The lookup has to pass over the three with
    // conditions and settle on the earlier of the two.
    StyleRule* inlineRule = sheet->AddNewRule(); // index 3
    sheet->AddNewRule();
    const uint32_t version = sheet->Version();
    // Reusing a rule must leave both the rule count and the version as they were; a bump here
    // would signal a change that did not happen.
    EXPECT_EQ(sheet->GetOrCreateInlineElementRule(), inlineRule);
    EXPECT_EQ(sheet->RuleCount(), 5u);
    EXPECT_EQ(sheet->Version(), version);

    EXPECT_EQ(sheet->FindInlinePartRule(u8"thumb"), nullptr); // that one has a type
    // No part-only rule exists yet, so this call adds one and moves the version by one. The calls
    // after it find the same rule again.
    StyleRule* thumb = sheet->GetOrCreateInlinePartRule(u8"thumb");
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(sheet->RuleCount(), 6u);
    EXPECT_EQ(sheet->Version(), version + 1);
    EXPECT_EQ(sheet->GetOrCreateInlinePartRule(u8"thumb"), thumb);
    EXPECT_EQ(sheet->FindInlinePartRule(u8"thumb"), thumb);
}

TEST(UiStyleSheet, ASharedRuleBumpsEverySheetThatHoldsIt)
{
    core::RefPtr<StyleSheet> source = NewSheet();
    StyleRule* rule = source->ForType(&Button::StaticType());
    core::RefPtr<StyleSheet> first = NewSheet();
    core::RefPtr<StyleSheet> second = NewSheet();
    // Merging shares the rule object instead of copying it, and the source keeps its own entry. A
    // later edit through the one pointer is therefore an edit to all three sheets, and each
    // version has to move.
    first->MergeFrom(*source);
    second->MergeFrom(*source);
    EXPECT_EQ(first->RuleCount(), 1u);
    EXPECT_EQ(first->Version(), 2u);
    EXPECT_EQ(source->RuleCount(), 1u);

    const uint32_t s0 = source->Version(), f0 = first->Version(), g0 = second->Version();
    rule->Set(StyleProperty::Opacity, 1.0f);
    EXPECT_EQ(source->Version(), s0 + 1);
    EXPECT_EQ(first->Version(), f0 + 1);
    EXPECT_EQ(second->Version(), g0 + 1);

    // Keeps the rule alive once the last sheet is gone, so that the checks after that point do not
    // touch a destroyed object.
    core::RefPtr<StyleRule> held(rule);
    // A sheet that goes away must drop out of the rule's set of owners, or the next Set would
    // write to the version of a dead sheet. The remaining sheet must still be notified.
    source = nullptr;
    first = nullptr;
    const uint32_t g1 = second->Version();
    rule->Set(StyleProperty::Opacity, 0.5f);
    EXPECT_EQ(second->Version(), g1 + 1);
    EXPECT_NE(rule->OwnerVersion(), nullptr);
    second = nullptr;
    // With the last owner gone there is no version to point to, so callers of OwnerVersion have to
    // expect null.
    EXPECT_EQ(rule->OwnerVersion(), nullptr);
    rule->Set(StyleProperty::Opacity, 0.25f); // bound to nothing: changes nobody
}

TEST(UiStyleSheet, SingleSheetResolvers)
{
    std::vector<core::RefPtr<View>> keep;
    Button* button = Make<Button>(nullptr, {}, &keep);
    core::RefPtr<StyleSheet> sheet = NewSheet();
    StyleRule* rule = sheet->ForType(&Button::StaticType());
    Unit twelve;
    twelve.plain = 12;
    rule->SetValue(StyleProperty::FontSize, StyleValue::LengthVal(twelve));
    rule->Set(StyleProperty::Opacity, 0.5f);
    rule->Set(StyleProperty::Padding, Thickness(3));
    rule->Set(StyleProperty::WordWrap, true);
    core::RefPtr<ColorDrawable> fill = sheet->OwnColor(core::Color::Red);
    rule->Set(StyleProperty::Background, core::RefPtr<Drawable>(fill));
    sheet->ForTypeState(&Button::StaticType(), ControlState::Hover)->Set(StyleProperty::Opacity, 0.75f);
    sheet->ForTypePseudoState(&Button::StaticType(), u8"thumb", ControlState::Pressed)
        ->Set(StyleProperty::AccentColor, core::Color::Blue);

    // The value has a different kind from the one asked for, so the caller's fallback of 16 is
    // returned; the number 12 is not converted. Resolve below still yields the length itself.
    EXPECT_EQ(sheet->ResolveFloat(*button, StyleProperty::FontSize, 16), 16.0f); // a length is no float
    EXPECT_EQ(sheet->ResolveFloat(*button, StyleProperty::Opacity, 1), 0.5f);
    // The hover rule scores 11 against 1 for the plain type rule and so overrides its opacity.
    // Padding, font size and the rest are still found in the plain rule, because each property is
    // resolved on its own.
    button->state = ControlState::Hover;
    EXPECT_EQ(sheet->ResolveFloat(*button, StyleProperty::Opacity, 1), 0.75f);
    EXPECT_EQ(sheet->Resolve(*button, StyleProperty::FontSize).AsLength()->plain, 12.0f);
    EXPECT_EQ(sheet->ResolveThickness(*button, StyleProperty::Padding, {}).top, 3.0f);
    EXPECT_TRUE(sheet->ResolveBool(*button, StyleProperty::WordWrap, false));
    EXPECT_EQ(sheet->ResolveDrawable(*button, StyleProperty::Background), fill.Get());
    // Background holds a drawable, so asking for a color gives the green fallback, not the red of
    // the fill.
    EXPECT_EQ(sheet->ResolveColor(*button, StyleProperty::Background, core::Color::Green).g, 1.0f);
    EXPECT_TRUE(sheet->Resolve(*button, StyleProperty::Margin).IsNone());

    // Parts are resolved with the state passed in, not with the button's own, which is still Hover
    // from above. With None the pressed rule no longer applies and the black fallback is returned.
    EXPECT_EQ(sheet->ResolvePartColor(*button, u8"thumb", StyleProperty::AccentColor, ControlState::Pressed,
                                      core::Color::Black).b, 1.0f);
    EXPECT_EQ(sheet->ResolvePartColor(*button, u8"thumb", StyleProperty::AccentColor, ControlState::None,
                                      core::Color::Black).b, 0.0f);
    EXPECT_TRUE(sheet->ResolvePart(*button, u8"track", StyleProperty::AccentColor, ControlState::Pressed).IsNone());
    EXPECT_EQ(sheet->ResolvePartDrawable(*button, u8"thumb", StyleProperty::Background, ControlState::Pressed),
              nullptr);
    // A part does not fall back to the rules of its view: the button itself has an opacity, and
    // the thumb still gets the fallback of 2.
    EXPECT_EQ(sheet->ResolvePartFloat(*button, u8"thumb", StyleProperty::Opacity, ControlState::Pressed, 2), 2.0f);

    // Null is accepted by both owning calls, so callers may pass on an empty reference without
    // checking it first.
    sheet->OwnDrawable(nullptr);
    sheet->OwnResource(nullptr);
    sheet->OwnResource(core::RefPtr<core::Object>(core::MakeRef<StyleSheet>(core::DefaultAllocator())));
    EXPECT_EQ(fill->RefCount(), 3); // ours, the owned list's and the rule value's
}

} // namespace
