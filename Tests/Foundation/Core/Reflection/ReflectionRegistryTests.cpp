/*
 * Exercises type registration and lookup, the sorted listing of derived types, the constant
 * registry and the type builder. Nearly all records describe the same small struct under different
 * names, so what tells them apart is the id computed from namespace and name. Each test creates
 * its own registry and registers records into it. Lookups are compared by address, because the
 * registry hands back the very record it was given, and registered records are therefore static.
 * Misuse is checked by capturing the assertion it raises and comparing the expression text.
 */
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Text/String.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation::core;

namespace {

// Offers the builder one member of each kind used below: two plain fields, a nested struct, a
// static function and a const member function.
struct Plain
{
    int a = 0;
    float b = 0.0f;
    struct Inner
    {
        int x;
    } inner;
    static int Twice(int v) { return 2 * v; }
    int Get() const { return a; }
};

// Returns the record by value, so the caller decides where it lives; a record that gets registered
// needs an address that stays valid as long as the registry is used.
TypeInfo Named(const char* ns, const char* name, TypeInfo const* base = nullptr)
{
    TypeInfo info = MakeTypeInfo<Plain>(name, ns, base, 0);
    return info;
}

// Keeps the order of the input, so comparing the result checks the sequence as well as the
// contents, and compares text rather than pointers.
std::vector<std::string> Names(Array<TypeInfo const*> const& types)
{
    std::vector<std::string> names;
    for (TypeInfo const* type : types)
        names.push_back(type->name);
    return names;
}

// String takes char8_t text while plain literals are char, hence the cast. Callers with an
// optional text test for null first.
String Text(const char* text) { return String(reinterpret_cast<const char8_t*>(text), DefaultAllocator()); }

} // namespace

TEST(ReflectionRegistry, RegisterOnceAndObserve)
{
    TypeRegistry registry;
    static TypeInfo a = Named("rtti::test", "A");
    std::vector<uint64_t> seen;
    // A lambda without captures converts to a plain function pointer, so the vector travels
    // through the user argument and must stay alive while types are registered.
    registry.SetRegistrationObserver([](void* user, uint64_t id) { static_cast<std::vector<uint64_t>*>(user)->push_back(id); },
                                     &seen);
    registry.Register(a, kRuntimeTypeDomain);
    // The repeat is silent: the count stays at 1 and the observer is not called a second time.
    registry.Register(a, kRuntimeTypeDomain);
    EXPECT_EQ(registry.Count(), 1u);
    EXPECT_EQ(seen, std::vector<uint64_t>{a.id});
    EXPECT_EQ(registry.FindById(a.id), &a);
    EXPECT_EQ(registry.FindByName("rtti::test", "A"), &a);
    EXPECT_EQ(registry.FindById(a.id + 1), nullptr);
}

TEST(ReflectionRegistry, DomainsAndCanonicalRecords)
{
    TypeRegistry registry;
    static TypeInfo plugin = Named("rtti::test", "Plugin");
    const TypeDomain first = 0x1111, second = 0x2222;
    // An unregistered id also reports the runtime domain, so this answer alone does not prove that
    // a type is registered.
    EXPECT_EQ(registry.DomainOf(plugin.id), kRuntimeTypeDomain);
    registry.Register(plugin, first);
    EXPECT_EQ(registry.DomainOf(plugin.id), first);
    // The first domain holds against another one, but the runtime domain takes over and then
    // stays. Here that gives 0x1111, still 0x1111 after 0x2222, then runtime, and still runtime
    // after 0x2222.
    registry.Register(plugin, second);
    EXPECT_EQ(registry.DomainOf(plugin.id), first);
    registry.Register(plugin, kRuntimeTypeDomain);
    EXPECT_EQ(registry.DomainOf(plugin.id), kRuntimeTypeDomain);
    registry.Register(plugin, second);
    EXPECT_EQ(registry.DomainOf(plugin.id), kRuntimeTypeDomain);

    // Has the same id as plugin but another address, so Canonical maps it to the registered
    // record. The stranger has no registered counterpart and comes back as itself.
    TypeInfo separate = Named("rtti::test", "Plugin");
    TypeInfo stranger = Named("rtti::test", "Stranger");
    EXPECT_EQ(&registry.Canonical(separate), &plugin);
    EXPECT_EQ(&registry.Canonical(stranger), &stranger);

    // A null namespace is found again under the empty string; the two count as equal.
    static TypeInfo bare = Named(nullptr, "Bare");
    registry.Register(bare, kRuntimeTypeDomain);
    EXPECT_EQ(registry.FindByName("", "Bare"), &bare);
}

TEST(ReflectionRegistry, UnregisterKeepsOrder)
{
    TypeRegistry registry;
    static TypeInfo types[] = {Named("t", "One"), Named("t", "Two"), Named("t", "Three")};
    for (TypeInfo const& type : types)
        registry.Register(type, 0x77);
    registry.Unregister(types[1].id);
    // An id nobody registered is ignored and disturbs neither of the two remaining records.
    registry.Unregister(12345);
    EXPECT_EQ(Names(registry.All()), (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(registry.FindById(types[1].id), nullptr);
    EXPECT_EQ(registry.DomainOf(types[1].id), kRuntimeTypeDomain);
    EXPECT_EQ(registry.DomainOf(types[0].id), 0x77u);
}

TEST(ReflectionRegistry, EnumerateDerivedSortsByCategoryThenDisplayName)
{
    // Derived records point at root.info as their base, so root needs a fixed address. Being
    // static, it can also be used in the lambda below without a capture.
    static const TypeData root = TypeBuilder<Plain>("Root", "rtti::test").Build();
    // A null category or display name adds no attribute at all, which exercises the fallback in
    // the sort.
    auto derived = [](const char* name, const char* category, const char* display) {
        TypeBuilder<Plain> builder(name, "rtti::test", root.info);
        if (category)
            builder.Attribute("category", Text(category));
        if (display)
            builder.Attribute("displayName", Text(display));
        return builder.Build();
    };
    static const TypeData types[] = {
        derived("Zeta", nullptr, nullptr),     derived("Beta", "b", nullptr), derived("Alpha", "b", nullptr),
        derived("Tied1", "a", "Same"),         derived("Tied2", "a", "Same"), derived("Shown", "a", "Ab"),
    };
    // Its base is Zeta, not Root, so it is listed only if the search follows the base chain over
    // more than one step.
    static const TypeData grandchild = TypeBuilder<Plain>("Grand", "rtti::test", types[0].info).Build();
    static const TypeData outsider = TypeBuilder<Plain>("Outsider", "rtti::test").Build();

    TypeRegistry registry;
    registry.Register(root.info, kRuntimeTypeDomain);
    for (TypeData const& type : types)
        registry.Register(type.info, kRuntimeTypeDomain);
    registry.Register(grandchild.info, kRuntimeTypeDomain);
    registry.Register(outsider.info, kRuntimeTypeDomain);

    Array<TypeInfo const*> out;
    // Nothing derives from Outsider, and the queried type is not part of its own result.
    EnumerateDerived(registry, outsider.info, out);
    EXPECT_EQ(out.Size(), 0u);
    EnumerateDerived(registry, root.info, out);
    // No category sorts first, giving Grand and Zeta. Category "a" follows, where "Ab" precedes
    // the two "Same" entries, then "b", where Alpha and Beta fall back to their type names.
    EXPECT_EQ(Names(out), (std::vector<std::string>{"Grand", "Zeta", "Shown", "Tied1", "Tied2", "Alpha", "Beta"}));
}

TEST(ReflectionConstants, FirstRegistrationWins)
{
    ConstantRegistry constants;
    constants.Register("rtti::core", "kPi", &TypeOf<float>(), Variant::From(3.14159274f));
    // Same namespace and name as the line above, so 3.0f is dropped without replacing the first
    // value. The next line differs in namespace and becomes the second entry.
    constants.Register("rtti::core", "kPi", &TypeOf<float>(), Variant::From(3.0f));
    constants.Register("rtti::other", "kPi", &TypeOf<int>(), Variant::From(3));
    ASSERT_EQ(constants.Count(), 2u);
    NamedConstant const* pi = constants.Find("rtti::core", "kPi");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(*static_cast<float const*>(pi->value.Data()), 3.14159274f);
    EXPECT_EQ(&constants.At(1), constants.Find("rtti::other", "kPi"));
    EXPECT_EQ(constants.Find("rtti::core", "kE"), nullptr);
    EXPECT_EQ(constants.All().Size(), 2u);
    // Null equals the empty string, and a mere prefix is not a match.
    EXPECT_TRUE(ConstantRegistry::NameEquals(nullptr, ""));
    EXPECT_FALSE(ConstantRegistry::NameEquals("kPi", "kPi2"));

    test::ScopedAssertCapture capture;
    // Index 2 is one past the end of two entries. The capture has to exist before this call so
    // that the assertion is recorded.
    constants.At(2);
    EXPECT_EQ(capture.Last().expression, "index < m_constants.Size()");
}

TEST(ReflectionBuilder, AttributeListsFollowTheirProperties)
{
    // Attributes attach to the property named last. "ignored" comes before any property and lands
    // nowhere, so "a" ends with two, "inner" with one and "b" with none.
    static const TypeData data = TypeBuilder<Plain>("Attributed", "rtti::test")
                                     .PropAttribute("ignored", 0)
                                     .Property<&Plain::a>("a")
                                     .PropAttribute("displayName", Text("A"))
                                     .PropAttribute("sceneOnly", true)
                                     .Nested<&Plain::inner>("inner")
                                     .PropAttribute("description", Text("nested"))
                                     .Property<&Plain::b>("b")
                                     .Build();
    TypeInfo const& info = data.info;
    ASSERT_EQ(info.propertyCount, 3u);
    EXPECT_EQ(info.properties[0].attributeCount, 2u);
    EXPECT_EQ(info.properties[1].attributeCount, 1u);
    EXPECT_EQ(info.properties[2].attributeCount, 0u);
    EXPECT_STREQ(info.properties[0].attributes[1].name, "sceneOnly");
    EXPECT_STREQ(info.properties[1].attributes[0].name, "description");

    Plain plain;
    Instance self = Instance::From(&plain);
    // A nested struct is reached through its address only: reading it as a value gives an empty
    // variant, and setting it is refused.
    EXPECT_EQ(info.properties[1].address(self), &plain.inner);
    EXPECT_TRUE(info.properties[1].get(self).IsEmpty());
    EXPECT_EQ(info.properties[1].set(self, Variant::From(1)), ErrorCode::NotSupported);
}

TEST(ReflectionBuilder, EmptyTypeAndMethodModifiers)
{
    static const TypeData empty = TypeBuilder<Plain>("Empty", "rtti::test").Build();
    EXPECT_EQ(empty.info.id, ComputeTypeId("rtti::test", "Empty"));
    EXPECT_EQ(empty.info.size, sizeof(Plain));
    EXPECT_EQ(empty.info.propertyCount + empty.info.methodCount + empty.info.attributeCount +
                  empty.info.constantCount + empty.info.constructorCount + empty.info.enumeratorCount,
              0u);

    test::ScopedAssertCapture capture;
    TypeBuilder<Plain> builder("Modified", "rtti::test");
    // Modifiers act on the method added last; with none added yet, both calls must assert.
    builder.OverloadedName("x");
    EXPECT_EQ(capture.Last().expression, "m_data.methods.Size() > 0 && \"OverloadedName() must follow a Method()\"");
    builder.Operator(MethodOperator::Add);
    EXPECT_EQ(capture.Last().expression, "m_data.methods.Size() > 0 && \"Operator() must follow a Method()\"");
    // Get needs an object, so it cannot be an operator. The method itself stays in the list, which
    // is why two methods are counted after Build.
    builder.Method<&Plain::Get>("Get").Operator(MethodOperator::Add);
    EXPECT_EQ(capture.Last().expression,
              "m_data.methods[m_data.methods.Size() - 1].isStatic && \"an operator is a static whose first parameter is "
              "the left operand\"");
    EXPECT_EQ(capture.Count(), 3);
    builder.Method<&Plain::Twice>("MulTwice", {"v"}).OverloadedName("Twice").Operator(MethodOperator::Mul);
    builder.Constant("kAnswer", 42);
    static const TypeData built = builder.Build();
    // Still three, so the valid chain on the static Twice and the build itself raised no
    // assertion.
    EXPECT_EQ(capture.Count(), 3);
    ASSERT_EQ(built.info.methodCount, 2u);
    EXPECT_STREQ(built.info.methods[1].overloadedName, "Twice");
    EXPECT_EQ(built.info.methods[1].op, MethodOperator::Mul);
    EXPECT_STREQ(built.info.methods[1].params[0].name, "v");
    ASSERT_EQ(built.info.constantCount, 1u);
    EXPECT_EQ(built.info.constants[0].type, &TypeOf<int>());
}
