/*
 * Exercises the tagged value that style properties hold: kind-checked reads, blending,
 * equivalence, and the reference-counted payloads behind drawables, transition lists and variable
 * references. Values are built through StyleValue's static factories and read back through its As
 * queries, then passed to LerpStyleValue or StyleValueEquivalent, with the wider cases held in row
 * tables. The blend cases also lean on equivalence to tell which operand came back. The tests
 * share no state, only two small helpers that build a px length and a colour drawable.
 */
#include "Foundation/UiCore/Style/StyleValue.h"

#include "Foundation/Core/Containers/Hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace foundation;
using namespace foundation::ui;

namespace {

// Sets only the unit tag and the px term. The plain term keeps its default, which has to be 0 for
// LerpTable: blending 10 with 20px at one half expects a plain part of exactly 5.
Unit Px(float px)
{
    Unit u;
    u.unit = 2;
    u.px = px;
    return u;
}

// Each call makes a new drawable, so two calls with one colour give equal content at different
// addresses. The blend and equivalence tables use that to show drawables are compared by identity.
core::RefPtr<Drawable> Fill(core::Color color)
{
    return core::RefPtr<Drawable>(core::MakeRef<ColorDrawable>(core::DefaultAllocator(), color));
}

TEST(UiStyleValue, ConstructorsSetOnlyTheirKindAndQueriesMatchExactly)
{
    const StyleValue none;
    EXPECT_TRUE(none.IsNone());
    EXPECT_EQ(none.GetKind(), StyleValue::None().GetKind());

    const StyleValue length = StyleValue::LengthVal(Px(12));
    // A length does not read as a number, nor a number as a length, even though the two can be
    // blended with each other.
    EXPECT_FALSE(length.AsFloat());
    ASSERT_TRUE(length.AsLength());
    EXPECT_EQ(length.AsLength()->px, 12.0f);
    const StyleValue number = StyleValue::FloatVal(3);
    EXPECT_FALSE(number.AsLength());
    EXPECT_EQ(*number.AsFloat(), 3.0f);
    EXPECT_FALSE(number.AsColor());
    // The drawable query returns a bare pointer, so a kind mismatch shows up as null.
    EXPECT_EQ(number.AsDrawable(), nullptr);

    const StyleValue text = StyleValue::StringRef(u8"ellipsis");
    ASSERT_TRUE(text.AsString());
    EXPECT_TRUE(*text.AsString() == u8"ellipsis");

    // The two keywords report that they still have to be resolved; a string already carries its
    // value.
    EXPECT_TRUE(StyleValue::Inherit().NeedsResolution());
    EXPECT_TRUE(StyleValue::Initial().NeedsResolution());
    EXPECT_FALSE(text.NeedsResolution());

    // Copies share the holder and keep it alive after the original goes.
    core::RefPtr<Drawable> red = Fill(core::Color::Red);
    StyleValue copy;
    {
        const StyleValue held = StyleValue::DrawableRef(red);
        copy = held;
        // Three owners at this point: red itself, held and copy. When held leaves the block the
        // count drops to 2.
        EXPECT_EQ(red->RefCount(), 3);
    }
    EXPECT_EQ(red->RefCount(), 2);
    EXPECT_EQ(copy.AsDrawable(), red.Get());
}

TEST(UiStyleValue, LerpTable)
{
    const StyleValue ten = StyleValue::FloatVal(10);
    const StyleValue twentyPx = StyleValue::LengthVal(Px(20));

    // A plain number and a px length blend term by term; the unit is b's when b is a length.
    const StyleValue mixed = LerpStyleValue(ten, twentyPx, 0.5f);
    ASSERT_TRUE(mixed.AsLength());
    // Half of 10 plain is 5 and half of 20px is 10, kept as separate terms instead of being
    // converted into one number.
    EXPECT_EQ(mixed.AsLength()->plain, 5.0f);
    EXPECT_EQ(mixed.AsLength()->px, 10.0f);
    EXPECT_EQ(mixed.AsLength()->unit, 2u);
    const StyleValue swapped = LerpStyleValue(twentyPx, ten, 0.5f);
    ASSERT_TRUE(swapped.AsLength());
    EXPECT_EQ(swapped.AsLength()->plain, 5.0f);
    EXPECT_EQ(swapped.AsLength()->px, 10.0f);
    // With the number as b the result is still a length with the same two terms, but its unit is 0
    // and no longer the px length's 2.
    EXPECT_EQ(swapped.AsLength()->unit, 0u);

    EXPECT_EQ(*LerpStyleValue(ten, StyleValue::FloatVal(20), 0.25f).AsFloat(), 12.5f);
    // The ends return the operands themselves, whatever their kinds.
    EXPECT_EQ(*LerpStyleValue(ten, twentyPx, 0.0f).AsFloat(), 10.0f);
    // Positions outside 0 to 1 clamp to the nearer end: -1 gives back a as a plain float, not a
    // length with mixed terms, and 7 gives back b.
    EXPECT_EQ(*LerpStyleValue(ten, twentyPx, -1.0f).AsFloat(), 10.0f);
    EXPECT_EQ(LerpStyleValue(ten, twentyPx, 1.0f).AsLength()->px, 20.0f);
    EXPECT_EQ(LerpStyleValue(ten, twentyPx, 7.0f).AsLength()->px, 20.0f);

    // Kinds that cannot blend switch at one half.
    core::RefPtr<Drawable> first = Fill(core::Color::Red);
    // Same colour as first but another object, so the row can tell which of the two operands was
    // returned.
    core::RefPtr<Drawable> second = Fill(core::Color::Red);
    struct Row
    {
        StyleValue a, b;
    };
    const Row switching[] = {
        {StyleValue::BoolVal(false), StyleValue::BoolVal(true)},
        {StyleValue::StringRef(u8"a"), StyleValue::StringRef(u8"b")},
        {StyleValue::DrawableRef(first), StyleValue::DrawableRef(second)},
        {StyleValue::ColorVal(core::Color::Red), StyleValue::FloatVal(1)}, // different kinds
    };
    for (const Row& row : switching)
    {
        // The switch point belongs to b: 0.49 still yields a, exactly 0.5 already yields b.
        EXPECT_TRUE(StyleValueEquivalent(LerpStyleValue(row.a, row.b, 0.49f), row.a));
        EXPECT_TRUE(StyleValueEquivalent(LerpStyleValue(row.a, row.b, 0.5f), row.b));
    }

    // Colours blend every channel on the stored values, alpha included.
    const StyleValue colour = LerpStyleValue(StyleValue::ColorVal({0, 0.2f, 1, 0}),
                                             StyleValue::ColorVal({1, 0.6f, 0, 1}), 0.5f);
    // 0.2 and 0.6 have no exact binary form, so the channels are compared with a tolerance of a
    // few units in the last place.
    EXPECT_FLOAT_EQ(colour.AsColor()->r, 0.5f);
    EXPECT_FLOAT_EQ(colour.AsColor()->g, 0.4f);
    EXPECT_FLOAT_EQ(colour.AsColor()->b, 0.5f);
    EXPECT_FLOAT_EQ(colour.AsColor()->a, 0.5f);

    const StyleValue thick = LerpStyleValue(StyleValue::ThicknessVal(Thickness(0)),
                                            StyleValue::ThicknessVal({4, 8, 12, 16}), 0.25f);
    // Each side blends on its own: left runs 0 to 4 and bottom 0 to 16, so a quarter of the way
    // gives 1 and 4.
    EXPECT_EQ(thick.AsThickness()->left, 1.0f);
    EXPECT_EQ(thick.AsThickness()->bottom, 4.0f);

    // An outer and an inset shadow blend their numbers and switch inset at one half.
    BoxShadow outer;
    outer.offsetX = 2;
    outer.blur = 4;
    outer.color = {0, 0, 0, 0};
    BoxShadow inset;
    inset.offsetX = 6;
    inset.blur = 8;
    inset.spread = 2;
    inset.color = {1, 1, 1, 1};
    inset.inset = true;
    const StyleValue early = LerpStyleValue(StyleValue::ShadowVal(outer), StyleValue::ShadowVal(inset), 0.25f);
    // Offset is 2 + (6 - 2) * 0.25 = 3 and blur is 4 + (8 - 4) * 0.25 = 5. Spread 0.5 also relies
    // on outer's default spread being 0.
    EXPECT_EQ(early.AsShadow()->offsetX, 3.0f);
    EXPECT_EQ(early.AsShadow()->blur, 5.0f);
    EXPECT_EQ(early.AsShadow()->spread, 0.5f);
    EXPECT_EQ(early.AsShadow()->color.a, 0.25f);
    EXPECT_FALSE(early.AsShadow()->inset);
    EXPECT_TRUE(LerpStyleValue(StyleValue::ShadowVal(outer), StyleValue::ShadowVal(inset), 0.5f).AsShadow()->inset);
}

// Equivalence asks for the same kind and the same stored fields. Keywords and variable references
// are not equivalent even to a twin built the same way, and drawables match by address only.
TEST(UiStyleValue, EquivalenceTable)
{
    core::RefPtr<Drawable> red = Fill(core::Color::Red);
    core::RefPtr<Drawable> sameContent = Fill(core::Color::Red);
    // NaN compares unequal to itself, so a number or colour holding one does not match its own
    // copy.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Unit plain12;
    plain12.plain = 12;
    // Starts from a zero px length and adds the plain term, so it differs from plain12 in the unit
    // tag alone.
    Unit px12 = Px(0);
    px12.plain = 12;
    struct Row
    {
        StyleValue a, b;
        bool equivalent;
    };
    // The number and length row shows that a differing kind is enough to fail, although
    // LerpStyleValue accepts that pair.
    const Row rows[] = {
        {StyleValue::None(), StyleValue::None(), true},
        {StyleValue::Inherit(), StyleValue::Inherit(), false},
        {StyleValue::Initial(), StyleValue::Initial(), false},
        {StyleValue::FloatVal(1), StyleValue::FloatVal(1), true},
        {StyleValue::FloatVal(nan), StyleValue::FloatVal(nan), false},
        {StyleValue::FloatVal(1), StyleValue::LengthVal(Unit{0, 1, 0, 0, 0, 0}), false},
        {StyleValue::LengthVal(plain12), StyleValue::LengthVal(plain12), true},
        {StyleValue::LengthVal(plain12), StyleValue::LengthVal(px12), false}, // unit field differs
        {StyleValue::ColorVal(core::Color::Red), StyleValue::ColorVal(core::Color::Red), true},
        {StyleValue::ColorVal({nan, 0, 0, 1}), StyleValue::ColorVal({nan, 0, 0, 1}), false},
        {StyleValue::StringRef(u8""), StyleValue::StringRef(u8""), true},
        {StyleValue::StringRef(u8"ab"), StyleValue::StringRef(u8"ab"), true},
        {StyleValue::StringRef(u8"ab"), StyleValue::StringRef(u8"abc"), false},
        {StyleValue::BoolVal(true), StyleValue::BoolVal(false), false},
        {StyleValue::DrawableRef(red), StyleValue::DrawableRef(red), true},
        {StyleValue::DrawableRef(red), StyleValue::DrawableRef(sameContent), false},
        {StyleValue::ShadowVal(BoxShadow{}), StyleValue::ShadowVal(BoxShadow{0, 0, 0, 0, {0, 0, 0, 0.5f}, true}),
         false},
        {StyleValue::VariableRef(core::DefaultAllocator(), u8"--a", StyleValue::None()),
         StyleValue::VariableRef(core::DefaultAllocator(), u8"--a", StyleValue::None()), false},
    };
    for (uint64_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(StyleValueEquivalent(rows[i].a, rows[i].b), rows[i].equivalent) << "row " << i;
}

// Find returns the last entry that covers the property, whether the entry names it or covers all
// properties. Position decides, not how specific the entry is.
TEST(UiStyleValue, TransitionFindKeepsTheLastGoverningEntry)
{
    // Keeps the argument order as the list order, which is what the lookups below depend on. The
    // cast to an rvalue reference moves the array into the list.
    auto list = [](TransitionSpec first, TransitionSpec second) {
        core::Array<TransitionSpec> specs;
        specs.PushBack(first);
        specs.PushBack(second);
        return core::MakeRef<TransitionList>(core::DefaultAllocator(), static_cast<core::Array<TransitionSpec>&&>(specs));
    };
    // The durations differ so that the one returned identifies the entry found: 0.2 for the
    // catch-all, 1.0 for the width entry.
    const TransitionSpec all{kStylePropertyAll, 0.2f, 0, TransitionEasing::Linear};
    const TransitionSpec width{StyleProperty::Width, 1.0f, 0, TransitionEasing::Ease};

    const core::RefPtr<TransitionList> allFirst = list(all, width);
    EXPECT_EQ(allFirst->Find(StyleProperty::Width)->duration, 1.0f);
    EXPECT_EQ(allFirst->Find(StyleProperty::Opacity)->duration, 0.2f);
    const core::RefPtr<TransitionList> widthFirst = list(width, all);
    // The later catch-all overrides the earlier width entry, so Width takes 0.2 as well.
    EXPECT_EQ(widthFirst->Find(StyleProperty::Width)->duration, 0.2f);
    EXPECT_EQ(widthFirst->Find(StyleProperty::Height)->duration, 0.2f);

    const core::RefPtr<TransitionList> empty = core::MakeRef<TransitionList>(core::DefaultAllocator());
    // No covering entry gives null, not a default spec, so callers have to check before reading
    // the duration.
    EXPECT_EQ(empty->Find(StyleProperty::Width), nullptr);
    const core::RefPtr<TransitionList> onlyWidth = list(width, width);
    EXPECT_EQ(onlyWidth->Find(StyleProperty::Height), nullptr);

    const StyleValue held = StyleValue::TransitionsRef(allFirst);
    // The value refers to the very list it was given, not to a copy.
    EXPECT_EQ(held.AsTransitions(), allFirst.Get());
}

TEST(UiStyleValue, VariableReferencesHashTheirNameAndBoxTheirFallback)
{
    const StyleValue bare = StyleValue::VariableRef(core::DefaultAllocator(), u8"--gap", StyleValue::None());
    ASSERT_NE(bare.Variable(), nullptr);
    EXPECT_EQ(bare.GetKind(), StyleValueKind::Variable);
    EXPECT_TRUE(bare.Variable()->Name() == u8"--gap");
    // The hash is 64-bit FNV-1a over the name's bytes with the leading dashes included, hence
    // length 5.
    EXPECT_EQ(bare.Variable()->Hash(), core::Fnv1a64(reinterpret_cast<const unsigned char*>("--gap"), 5));
    // A fallback of None is stored as no box at all. VariableFallback turns that null back into a
    // None value, so its callers need no null check.
    EXPECT_EQ(bare.Variable()->Fallback(), nullptr);
    EXPECT_TRUE(VariableFallback(*bare.Variable()).IsNone());

    const StyleValue withFallback =
        StyleValue::VariableRef(core::DefaultAllocator(), u8"", StyleValue::ColorVal(core::Color::Blue));
    EXPECT_EQ(withFallback.Variable()->Hash(), core::kFnv1a64OffsetBasis);
    ASSERT_NE(withFallback.Variable()->Fallback(), nullptr);
    EXPECT_EQ(VariableFallback(*withFallback.Variable()).AsColor()->b, 1.0f);
    // The reference keeps its fallback wrapped in a StyleValueBox; VariableFallback is what
    // unwraps it to a StyleValue.
    EXPECT_EQ(withFallback.Variable()->Fallback()->GetType(), &StyleValueBox::StaticType());
    EXPECT_STREQ(VariableReference::StaticType().name, "VariableReference");
    EXPECT_STREQ(TransitionList::StaticType().ns, "rtti::ui");
}

} // namespace
