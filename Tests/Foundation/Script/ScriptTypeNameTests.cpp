/*
 * Checks how reflected types and methods get their names in scripts, and how clashes between those
 * names are found. Hand-made type records drive the lookup of a type's name and the search for two
 * types sharing one. Types put together by the builder drive the method check, which reports
 * through an assertion and the log and returns nothing to test. That is why the last test installs
 * its capture and its recorder before it validates anything.
 */
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Script/ScriptTypeNames.h"
#include "Support/AssertCapture.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace foundation;
using namespace foundation::script;

namespace script_names_test {

// Supplies signatures that differ in one respect at a time: AddTwo in the number of arguments,
// AddFloat in the argument type, Make in being static.
struct Shape
{
    int AddOne(int a) { return a; }
    int AddTwo(int a, int b) { return a + b; }
    int AddFloat(float a) { return int(a); }
    static int Make(int a) { return a; }
};

} // namespace script_names_test

namespace {

using script_names_test::Shape;

// Makes a Variant holding a C string. The attribute lookup tells this apart from a Variant holding
// a core::String, which it does not accept as a name.
core::Variant CText(const char* text) { return core::Variant::From(text); }

// Records built once per name; the type list of a record is what the checks read.
core::TypeInfo Named(const char* name, core::Attribute const* attributes = nullptr, uint32_t count = 0)
{
    core::TypeInfo info;
    info.name = name;
    info.ns = "test";
    // The record points at the caller's array, which therefore has to outlive it, and `count` must
    // match the array's length.
    info.attributes = attributes;
    info.attributeCount = count;
    return info;
}

} // namespace

TEST(ScriptTypeName, TakesTheFirstNonEmptyCStringScriptName)
{
    const core::Attribute alias[] = {{"scriptName", CText("Vec")}};
    const core::Attribute empty[] = {{"scriptName", CText("")}};
    const core::Attribute text[] = {{"scriptName", core::Variant::From(core::String(u8"run"))}};
    // The search ends at the first scriptName even when its value is unusable: "first" is a
    // core::String, so the type keeps its own name and "second" is not tried.
    const core::Attribute twice[] = {{"category", CText("math")},
                                     {"scriptName", core::Variant::From(core::String(u8"first"))},
                                     {"scriptName", CText("second")}};
    const struct
    {
        core::TypeInfo type;
        const char* expected;
    } rows[] = {
        {Named("Plain"), "Plain"},
        {Named("Float3", alias, 1), "Vec"},
        {Named("Empty", empty, 1), "Empty"},
        {Named("NotACString", text, 1), "NotACString"},
        {Named("OnlyTheFirst", twice, 3), "OnlyTheFirst"},
    };
    // Compares the characters, not the pointers, and prints the type's own name when a row fails.
    for (const auto& row : rows)
        EXPECT_STREQ(ScriptTypeName(row.type), row.expected) << row.type.name;
}

TEST(ScriptTypeName, CollisionsAreFoundByScriptName)
{
    const core::Attribute alias[] = {{"scriptName", CText("Vec")}};
    const core::TypeInfo a = Named("Float3", alias, 1);
    const core::TypeInfo b = Named("Double3", alias, 1);
    const core::TypeInfo c = Named("Vec");
    const core::TypeInfo d = Named("Other");
    // Float3 and Double3 share the alias "Vec". The null entry between the types is skipped and
    // does not end the search.
    const core::TypeInfo* clash[] = {&d, nullptr, &a, &b};
    // An alias also clashes with a type whose plain name is the same text.
    const core::TypeInfo* aliasAndName[] = {&c, &a};
    const core::TypeInfo* unique[] = {&a, &d, nullptr};
    EXPECT_STREQ(FindScriptTypeNameCollision(core::Span<core::TypeInfo const* const>(clash, 4)), "Vec");
    EXPECT_STREQ(FindScriptTypeNameCollision(core::Span<core::TypeInfo const* const>(aliasAndName, 2)), "Vec");
    EXPECT_EQ(FindScriptTypeNameCollision(core::Span<core::TypeInfo const* const>(unique, 3)), nullptr);
    EXPECT_EQ(FindScriptTypeNameCollision(core::Span<core::TypeInfo const* const>()), nullptr);
}

TEST(ScriptTypeName, MethodsCollideOnlyWithTheSameNameArityAndScope)
{
    // Nothing here clashes: the two "Add" take one and two arguments, and the two "AddOne" take
    // one each but one of them is static.
    static const core::TypeData arities = core::TypeBuilder<Shape>("Arities", "test")
                                              .Method<&Shape::AddOne>("Add")
                                              .Method<&Shape::AddTwo>("Add")
                                              .Method<&Shape::Make>("AddOne")
                                              .Method<&Shape::AddOne>("AddOne")
                                              .Build();
    // Both "Add" take one argument, so the differing argument type alone would not keep them
    // apart. OverloadedName applies to the method declared just before it, which scripts then see
    // as "AddFloat".
    static const core::TypeData renamed = core::TypeBuilder<Shape>("Renamed", "test")
                                              .Method<&Shape::AddOne>("Add")
                                              .Method<&Shape::AddFloat>("Add")
                                              .OverloadedName("AddFloat")
                                              .Build();
    // Holds two clashing pairs, "Add" with one argument and "Twice" with two, to show that the
    // check stops at the first pair of a type.
    static const core::TypeData clashing = core::TypeBuilder<Shape>("Clashing", "test")
                                               .Method<&Shape::AddOne>("Add")
                                               .Method<&Shape::AddFloat>("Add")
                                               .Method<&Shape::AddTwo>("Twice")
                                               .Method<&Shape::AddTwo>("Twice")
                                               .Build();
    const core::TypeInfo* fine[] = {&arities.info, &renamed.info, nullptr};
    const core::TypeInfo* bad[] = {&clashing.info};

    // Has to be alive before the validation, so that the expected assertion is recorded and can be
    // counted.
    test::ScopedAssertCapture asserts;
    test::LogRecorder log;
    ValidateScriptMethodNames(core::Span<core::TypeInfo const* const>(fine, 3));
    EXPECT_EQ(asserts.Count(), 0);
    EXPECT_TRUE(log.entries.empty());

    ValidateScriptMethodNames(core::Span<core::TypeInfo const* const>(bad, 1));
    EXPECT_EQ(asserts.Count(), 1); // one report per type
    // Compares the asserted expression as source text, so renaming the variable or rewording the
    // condition in ValidateScriptMethodNames() breaks this check.
    EXPECT_EQ(asserts.Last().expression,
              "collision == nullptr && \"overloaded methods need distinct overloadedName for scripting\"");
    EXPECT_EQ(asserts.Last().function, "ValidateScriptMethodNames");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Error);
    EXPECT_EQ(log.entries[0].category, "Script");
    // The message names "Add" and not "Twice", the pair that was declared first.
    EXPECT_EQ(log.entries[0].message, "reflected type 'Clashing' binds two methods to the script name 'Add' - give each "
                                      "overload a distinct .OverloadedName(...)");
}
