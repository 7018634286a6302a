// The View handle record and its common members, called through the reflection thunks: the record's
// shape and one-time build, the setters' stored values, the empty-handle defaults, refused calls,
// numbers that are not finite, and a handle kept after its view left the tree.
#include "UiScriptTestSupport.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace uiscripttest {
namespace {

// The tests find a method or property record by script name and argument count, invoke its thunk
// on a handle to the tree's child, and check the result through the matching property or straight
// on the ui::View. A tree registers the handle types when it is built, so a test without one has
// to register View itself. The refusal test keeps one tree for its whole table and checks that the
// view is unchanged after each row; the other tables of setter calls build a new tree for each
// row. A variant that holds no float reads as -999, a value no test expects, so a wrong type fails
// the comparison.
float AsFloat(const core::Variant& v) { return v.Is<float>() ? *static_cast<const float*>(v.Data()) : -999.0f; }
// A variant that holds no bool also reads as false, so a true answer proves the type as well as
// the value.
bool AsBool(const core::Variant& v) { return v.Is<bool>() && *static_cast<const bool*>(v.Data()); }

// Folds a result into one code so that success and failure compare in the same way. The error is
// read only when there is no value.
core::ErrorCode CodeOf(const core::Result<core::Variant>& r)
{
    return r.HasValue() ? core::ErrorCode::Ok : r.Error();
}

TEST(UiScriptViewRecord, HasTheCommonMembersInOrderAndIsBuiltOnce)
{
    // The address has to be taken before the registration call below: the test is that TypeOf
    // hands out the very object that registration fills, so a pointer kept from earlier sees the
    // full record.
    const core::TypeInfo* early = &core::TypeOf<us::View>();
    const core::TypeInfo& type = us::RttiRegisterValue_View();
    EXPECT_EQ(&type, early) << "a record taken before registration is the full one";
    EXPECT_STREQ(type.name, "View");
    EXPECT_STREQ(type.ns, "rtti::engine.ui.script");
    // The id is derived from namespace and name together, so renaming either one changes it.
    EXPECT_EQ(type.id, core::ComputeTypeId("rtti::engine.ui.script", "View"));
    // One pointer in size: the handle has room for its view reference and for no state of its own.
    EXPECT_EQ(type.size, sizeof(void*));
    EXPECT_EQ(type.base, nullptr);
    ASSERT_EQ(type.constructorCount, 1u);
    EXPECT_EQ(type.constructors[0].paramCount, 0u);

    // Overloads are separate entries under the same name, told apart by argument count. The two
    // fadeTo entries are not neighbours: they sit at indices 4 and 7, and moving one fails the
    // loop below.
    const std::vector<std::string> methods = {"isValid", "setVisible", "setEnabled", "setOpacity", "fadeTo",
                                              "setTranslation", "setRotation", "fadeTo", "moveTo", "moveTo",
                                              "setScale", "scaleTo", "scaleTo", "rotateTo", "rotateTo", "pulse"};
    const std::vector<std::string> properties = {"name", "visible", "enabled", "opacity", "translation", "rotation",
                                                 "scale"};
    // This must stop the test on a mismatch, because the loop runs to the record's count and would
    // index past the end of the expected list if the record were longer.
    ASSERT_EQ(type.methodCount, methods.size());
    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        EXPECT_EQ(type.methods[i].name, methods[i]) << i;
        EXPECT_FALSE(type.methods[i].isStatic) << methods[i];
    }
    ASSERT_EQ(type.propertyCount, properties.size());
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        EXPECT_EQ(type.properties[i].name, properties[i]) << i;
        // Properties are for reading; a script changes these values through the set methods listed
        // above.
        EXPECT_EQ(type.properties[i].flags, core::PropertyFlags::ReadOnly) << properties[i];
    }
    // Index 0 is isValid, as the name loop has just checked.
    EXPECT_TRUE(type.methods[0].isConst);
    // Three arguments select the overload with an ease; the two-argument fadeTo has no params[2]
    // to look at.
    const core::MethodInfo* eased = FindMethod(type, "fadeTo", 3);
    ASSERT_NE(eased, nullptr);
    EXPECT_STREQ(eased->params[2].name, "ease");
    EXPECT_EQ(eased->params[2].type(), &core::TypeOf<us::Ease>());
    EXPECT_STREQ(core::TypeOf<us::Ease>().name, "Ease");
    EXPECT_EQ(core::TypeOf<us::Ease>().enumeratorCount, 7u);

    // The record keeps its address across calls, so that alone would not show a rebuild. Comparing
    // the method table pointer from before and after the second call does.
    const core::MethodInfo* first = type.methods;
    EXPECT_EQ(&us::RttiRegisterValue_View(), &type);
    EXPECT_EQ(type.methods, first) << "a second call builds nothing";
}

TEST(UiScriptViewRecord, ConstructorAndPropertyWritesFollowTheGlue)
{
    Tree tree;
    const core::TypeInfo& type = core::TypeOf<us::View>();
    auto made = type.constructors[0].invoke(core::Span<const core::Variant>());
    ASSERT_TRUE(made.HasValue());
    ASSERT_TRUE(made.Value().Is<us::View>());
    EXPECT_FALSE(static_cast<const us::View*>(made.Value().Data())->isValid());
    // The constructor takes no arguments, so even one well-formed float has to be refused.
    const core::Variant one[] = {F(1.0f)};
    EXPECT_EQ(CodeOf(type.constructors[0].invoke(core::Span<const core::Variant>(one, 1))),
              core::ErrorCode::InvalidArgument);

    us::View handle = tree.Handle();
    const core::PropertyInfo* name = FindProperty(type, "name");
    ASSERT_NE(name, nullptr);
    // The property still has a set thunk to call; it answers NotSupported, and the name read
    // afterwards from the view shows that nothing was written.
    EXPECT_EQ(name->set(core::Instance(&handle, &type), core::Variant::From(core::String(u8"x"))).Code(),
              core::ErrorCode::NotSupported);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tree.child->Name().Data()), tree.child->Name().Size()),
              "child");
}

TEST(UiScriptViewRecord, HandlesInVariantsShareTheView)
{
    Tree tree;
    // Counts are compared with this base and not with fixed numbers, since the tree itself already
    // holds references to the child.
    const uint32_t base = tree.child->RefCount();
    // The temporary handle lets go of its reference at the end of this statement, which leaves the
    // one inside the variant: base + 1.
    core::Variant a = core::Variant::From(tree.Handle());
    EXPECT_EQ(tree.child->RefCount(), base + 1);
    core::Variant b = a;
    EXPECT_EQ(tree.child->RefCount(), base + 2);
    core::Variant c = std::move(a);
    EXPECT_EQ(tree.child->RefCount(), base + 2) << "a move takes the reference over";
    // After the move, b and c hold the two extra references and a holds none, so clearing these
    // two must bring the count back to base.
    b = core::Variant();
    c = core::Variant();
    EXPECT_EQ(tree.child->RefCount(), base);
}

TEST(UiScriptViewMembers, SettersStoreWhatTheMembersSay)
{
    struct Row
    {
        const char* setter;
        std::vector<float> args;
        const char* getter;
        float expected;
    };
    // Opacity is clamped to 0..1, so 1.5 stores 1 and -0.2 stores 0. Scale is not clamped: -2 and
    // 0 come back as given. Rotation goes in and comes out in degrees although the view keeps
    // radians, which is why the comparison below allows a small tolerance.
    const Row rows[] = {
        {"setOpacity", {1.5f}, "opacity", 1.0f},  {"setOpacity", {-0.2f}, "opacity", 0.0f},
        {"setOpacity", {0.25f}, "opacity", 0.25f}, {"setScale", {-2.0f}, "scale", -2.0f},
        {"setScale", {0.0f}, "scale", 0.0f},       {"setRotation", {90.0f}, "rotation", 90.0f},
    };
    for (const Row& row : rows)
    {
        Tree tree;
        us::View handle = tree.Handle();
        std::vector<core::Variant> args;
        for (float a : row.args)
            args.push_back(F(a));
        const core::MethodInfo* m = FindMethod(core::TypeOf<us::View>(), row.setter, args.size());
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->invoke(core::Instance(&handle, &core::TypeOf<us::View>()),
                              core::Span<const core::Variant>(args.data(), args.size()))
                        .HasValue());
        EXPECT_NEAR(AsFloat(Read(handle, row.getter)), row.expected, 1e-4f) << row.setter << " " << row.args[0];
    }
    Tree tree;
    us::View handle = tree.Handle();
    Call(handle, "setScale", {F(-2.0f)});
    // The setter takes a single number, so y is checked here to show that it reached the second
    // axis too.
    EXPECT_EQ(tree.child->RenderScale().y, -2.0f) << "both axes";
    Call(handle, "setRotation", {F(90.0f)});
    // 90 degrees is half of pi, 1.5707963.
    EXPECT_NEAR(tree.child->Rotation(), 1.5707963f, 1e-6f) << "stored as radians";
    Call(handle, "setTranslation", {F(3.0f), F(-4.0f)});
    EXPECT_EQ(tree.child->Translation().x, 3.0f);
    EXPECT_EQ(tree.child->Translation().y, -4.0f);
    Call(handle, "setEnabled", {core::Variant::From(false)});
    EXPECT_FALSE(AsBool(Read(handle, "enabled")));
    auto name = Read(handle, "name");
    ASSERT_TRUE(name.Is<core::String>());
    EXPECT_EQ(static_cast<const core::String*>(name.Data())->Size(), 5u);
}

TEST(UiScriptViewMembers, GoneReadsNotVisibleAndSetVisibleFalseHides)
{
    Tree tree;
    us::View handle = tree.Handle();
    tree.child->SetVisibility(ui::Visibility::Gone);
    EXPECT_FALSE(AsBool(Read(handle, "visible")));
    // The view already reads as not visible, yet the call still writes: Gone becomes Hidden.
    // Skipping the write when the value looks unchanged would break this.
    Call(handle, "setVisible", {core::Variant::From(false)});
    EXPECT_EQ(tree.child->GetVisibility(), ui::Visibility::Hidden);
    Call(handle, "setVisible", {core::Variant::From(true)});
    EXPECT_TRUE(AsBool(Read(handle, "visible")));
}

TEST(UiScriptViewMembers, EmptyHandleAnswersDefaultsAndIgnoresEveryCall)
{
    us::View empty;
    // No tree is built here to register the types, so the record has to be built before the first
    // thunk is looked up.
    us::RttiRegisterValue_View();
    EXPECT_FALSE(AsBool(Call(empty, "isValid").Value()));
    auto name = Read(empty, "name");
    ASSERT_TRUE(name.Is<core::String>());
    EXPECT_EQ(static_cast<const core::String*>(name.Data())->Size(), 0u);
    EXPECT_FALSE(AsBool(Read(empty, "visible")));
    EXPECT_FALSE(AsBool(Read(empty, "enabled")));
    EXPECT_EQ(AsFloat(Read(empty, "opacity")), 0.0f);
    EXPECT_EQ(AsFloat(Read(empty, "rotation")), 0.0f);
    // Scale is the one number whose default is 1; opacity, rotation and translation default to 0.
    EXPECT_EQ(AsFloat(Read(empty, "scale")), 1.0f);
    auto t = Read(empty, "translation");
    ASSERT_TRUE(t.Is<core::Float2>());
    EXPECT_EQ(static_cast<const core::Float2*>(t.Data())->x, 0.0f);
    const us::Ease ease = us::Ease::Out;
    // These are well-formed calls, so they must succeed and do nothing. An empty handle is not an
    // error to the script, unlike a wrong argument.
    for (const auto& [name, args] : std::vector<std::pair<const char*, std::vector<core::Variant>>>{
             {"setVisible", {core::Variant::From(true)}},
             {"setOpacity", {F(1)}},
             {"fadeTo", {F(1), F(1)}},
             {"fadeTo", {F(1), F(0), core::Variant::From(ease)}},
             {"moveTo", {F(1), F(1), F(1)}},
             {"setScale", {F(2)}},
             {"pulse", {F(2), F(1)}},
             {"rotateTo", {F(2), F(0)}}})
    {
        const core::MethodInfo* m = FindMethod(core::TypeOf<us::View>(), name, args.size());
        ASSERT_NE(m, nullptr) << name;
        EXPECT_TRUE(m->invoke(core::Instance(&empty, &core::TypeOf<us::View>()),
                              core::Span<const core::Variant>(args.data(), args.size()))
                        .HasValue())
            << name;
    }
}

// Arguments a script can pass that the members must refuse: the member does not run.
TEST(UiScriptViewMembers, WrongArgumentsAreRefusedBeforeTheMemberRuns)
{
    Tree tree;
    us::View handle = tree.Handle();
    // No row passes 0.5, so a member that ran with its argument would show up as a changed
    // opacity.
    tree.child->SetOpacity(0.5f);
    const core::Variant str = core::Variant::From(core::String(u8"0.1"));
    const core::Variant dbl = core::Variant::From(0.1);
    const core::Variant other = core::Variant::From(core::Float2{0.1f, 0.1f});
    struct Row
    {
        const char* what;
        const char* name;
        std::vector<core::Variant> args;
    };
    // The thunk converts nothing: a double is refused where a float is declared, and a string that
    // spells a number is refused as well. For the ease, neither a string nor a float is accepted.
    const Row rows[] = {
        {"a double for a float", "setOpacity", {dbl}},
        {"a string", "setOpacity", {str}},
        {"nothing", "setOpacity", {core::Variant()}},
        {"a value of another type", "setOpacity", {other}},
        {"a handle", "setOpacity", {core::Variant::From(tree.Handle())}},
        {"too many", "setOpacity", {F(0.1f), F(0.1f), F(0.1f), F(0.1f), F(0.1f)}},
        {"an argument for none", "isValid", {F(0.1f)}},
        {"a string for the ease", "fadeTo", {F(0.1f), F(0.0f), str}},
        {"a float for the ease", "fadeTo", {F(0.1f), F(0.0f), F(2.0f)}},
    };
    for (const Row& row : rows)
    {
        const core::TypeInfo& type = core::TypeOf<us::View>();
        const core::MethodInfo* m = FindMethod(type, row.name, row.args.size());
        // Two rows have a count that no record takes: setOpacity with five arguments and isValid
        // with one. For these the first record of that name is used, so that the thunk's own count
        // check is reached. The Call helper would answer InvalidArgument before getting that far.
        for (uint32_t i = 0; !m && i < type.methodCount; ++i)
            if (std::string(type.methods[i].name) == row.name)
                m = &type.methods[i];
        ASSERT_NE(m, nullptr);
        auto r = m->invoke(core::Instance(&handle, &type), core::Span<const core::Variant>(row.args.data(), row.args.size()));
        EXPECT_EQ(CodeOf(r), core::ErrorCode::InvalidArgument) << row.what;
        EXPECT_EQ(tree.child->Opacity(), 0.5f) << row.what;
    }
}

TEST(UiScriptViewMembers, NumbersThatAreNotFiniteChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const us::Ease ease = us::Ease::Linear;
    struct Row
    {
        const char* name;
        std::vector<core::Variant> args;
    };
    // One bad number drops the whole call, not just its own part: setTranslation(nan, 1) must
    // leave y at 2. A bad duration must not count as an immediate change either: fadeTo(0, -inf)
    // leaves opacity at 0.5, although a finite duration of zero or less applies the target at
    // once.
    const std::vector<Row> rows = {
        {"setOpacity", {F(nan)}},
        {"setOpacity", {F(-inf)}},
        {"setScale", {F(inf)}},
        {"setRotation", {F(nan)}},
        {"setTranslation", {F(nan), F(1)}},
        {"setTranslation", {F(1), F(inf)}},
        {"fadeTo", {F(nan), F(1)}},
        {"fadeTo", {F(0), F(nan)}},
        {"fadeTo", {F(0), F(inf)}},
        {"fadeTo", {F(0), F(-inf), core::Variant::From(ease)}},
        {"moveTo", {F(inf), F(0), F(0)}},
        {"moveTo", {F(0), F(0), F(nan), core::Variant::From(ease)}},
        {"scaleTo", {F(nan), F(0)}},
        {"scaleTo", {F(2), F(inf)}},
        {"rotateTo", {F(inf), F(0)}},
        {"rotateTo", {F(90), F(nan), core::Variant::From(ease)}},
        {"pulse", {F(nan), F(1)}},
        {"pulse", {F(2), F(inf)}},
    };
    for (const Row& row : rows)
    {
        Tree tree;
        us::View handle = tree.Handle();
        // Start values that differ from the defaults, so that a reset to the default would be
        // noticed as well as a write of the argument.
        tree.child->SetOpacity(0.5f);
        tree.child->SetTranslation({1.0f, 2.0f});
        tree.child->SetRenderScale({1.5f, 1.5f});
        tree.child->SetRotation(0.25f);
        const core::MethodInfo* m = FindMethod(core::TypeOf<us::View>(), row.name, row.args.size());
        ASSERT_NE(m, nullptr) << row.name;
        // The call succeeds although it has no effect. A float that is not finite is still of the
        // right type, so it is ignored and not refused with InvalidArgument.
        ASSERT_TRUE(m->invoke(core::Instance(&handle, &core::TypeOf<us::View>()),
                              core::Span<const core::Variant>(row.args.data(), row.args.size()))
                        .HasValue());
        // Half a second of frames gives a wrongly started tween time to move a value, and one
        // lasting a second would still be counted as active afterwards.
        tree.Run(0.5f);
        EXPECT_EQ(tree.context.Animations().ActiveCount(), 0u) << row.name;
        EXPECT_EQ(tree.child->Opacity(), 0.5f) << row.name;
        EXPECT_EQ(tree.child->Translation().x, 1.0f) << row.name;
        EXPECT_EQ(tree.child->Translation().y, 2.0f) << row.name;
        EXPECT_EQ(tree.child->RenderScale().x, 1.5f) << row.name;
        EXPECT_EQ(tree.child->Rotation(), 0.25f) << row.name;
    }
}

TEST(UiScriptViewMembers, AHandleKeptPastItsTreeWorksOnTheDetachedView)
{
    // Declared outside the block so that it outlives the tree and its context.
    us::View kept;
    {
        Tree tree;
        kept = tree.Handle();
        ASSERT_NE(tree.child->Context(), nullptr);
        ASSERT_EQ(CodeOf(Call(kept, "fadeTo", {F(0.0f), F(1.0f)})), core::ErrorCode::Ok);
        EXPECT_EQ(us::RunningTweens(tree.child.Get(), ui::AnimationChannel::Opacity), 1u);
        // A quarter of the one-second fade, so opacity has left 1 and the tween still has most of
        // its way to go.
        tree.Run(0.25f);
        const float reached = tree.child->Opacity();
        EXPECT_LT(reached, 1.0f);
        tree.group->RemoveView(tree.child.Get());
        EXPECT_EQ(tree.child->Context(), nullptr);
        // The fade had about 0.75 s left, so a tween that survived the removal would have reached
        // 0 by the end of this run.
        tree.Run(1.0f);
        EXPECT_EQ(tree.child->Opacity(), reached) << "the tween stopped where it was";
        EXPECT_EQ(us::RunningTweens(tree.child.Get(), ui::AnimationChannel::Opacity), 0u);
    }
    // The tree and its context are gone; only the handle holds the view.
    EXPECT_TRUE(AsBool(Call(kept, "isValid").Value()));
    // Without a context there are no frames to run a tween, so the target is stored immediately
    // and the duration of 1 s has no effect. moveTo, scaleTo and rotateTo below follow the same
    // rule.
    Call(kept, "fadeTo", {F(0.75f), F(1.0f)});
    EXPECT_EQ(AsFloat(Read(kept, "opacity")), 0.75f) << "applied at once";
    Call(kept, "moveTo", {F(5.0f), F(6.0f), F(1.0f)});
    EXPECT_EQ(kept.Get()->Translation().y, 6.0f);
    Call(kept, "scaleTo", {F(2.0f), F(1.0f)});
    EXPECT_EQ(AsFloat(Read(kept, "scale")), 2.0f);
    Call(kept, "rotateTo", {F(45.0f), F(1.0f)});
    EXPECT_NEAR(AsFloat(Read(kept, "rotation")), 45.0f, 1e-3f);
    // The expected 2 was left by scaleTo above. A pulse is not applied at once as the other tweens
    // are, so its factor of 3 must not appear.
    Call(kept, "pulse", {F(3.0f), F(1.0f)});
    EXPECT_EQ(AsFloat(Read(kept, "scale")), 2.0f) << "a pulse does nothing without a context";
    Call(kept, "setVisible", {core::Variant::From(false)});
    EXPECT_FALSE(AsBool(Read(kept, "visible")));
}

} // namespace
} // namespace uiscripttest
