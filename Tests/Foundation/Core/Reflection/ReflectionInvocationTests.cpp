/*
 * Exercises reading, writing, calling and constructing through the reflected record of one type,
 * Gadget. GadgetType builds the record on first use, Prop and MethodNamed find entries in it by
 * name, and Call passes a list of Variants to a method and hands back its Result. The tests check
 * one contract throughout: the number and types of arguments must match before the target runs,
 * otherwise the answer is InvalidArgument. Enumerations are looser, taking 64-bit integers and
 * doubles too, and object parameters accept derived objects and null.
 */
#include "Foundation/Core/Reflection/Reflection.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace foundation::core;

namespace {

enum class Mode : uint8_t
{
    Off = 0,
    Low = 1,
    High = 2,
};

class Shape : public Object
{
public:
    static TypeInfo const& StaticType()
    {
        static const TypeData s_type = TypeBuilder<Shape>("Shape", "rtti::test", Object::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};
class Circle : public Shape
{
public:
    static TypeInfo const& StaticType()
    {
        static const TypeData s_type = TypeBuilder<Circle>("Circle", "rtti::test", Shape::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};
// Shares the base Object with Shape but is not a Shape, so a Shape parameter must refuse it.
// Circle is the derived type that it must accept.
class Stranger : public Object
{
public:
    static TypeInfo const& StaticType()
    {
        static const TypeData s_type = TypeBuilder<Stranger>("Stranger", "rtti::test", Object::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};

struct Gadget
{
    float speed = 0.0f;
    Mode mode = Mode::Off;
    // SetMode adds one on each run, which lets a test prove that a refused call never reached the
    // method. It also backs the "calls" and "count" properties.
    int calls = 0;

    float Scaled(float factor, int times) const { return speed * factor * static_cast<float>(times); }
    void SetMode(Mode value)
    {
        mode = value;
        ++calls;
    }
    int Count() const { return calls; }
    void SetCalls(int value) { calls = value; }
    // Tells an empty Variant (-1) from one with a value (1), to show that an empty argument
    // arrives as such.
    static int Echo(Variant const& value) { return value.IsEmpty() ? -1 : 1; }
    // True just for null, so the result shows which kind of pointer arrived.
    static bool TakesShape(RefPtr<Shape> shape) { return shape == nullptr; }
    // Not registered in GadgetType; the InvokeReturningAs test names it directly.
    static Variant MakeInt() { return Variant::From(4); }

    Gadget() = default;
    Gadget(float s, Mode m) : speed(s), mode(m) {}
};

TypeInfo const& GadgetType()
{
    // Constructors are looked up by position: 0 is the default one and 1 takes a float and a Mode.
    // Only Scaled is given parameter names.
    static const TypeData s_type = TypeBuilder<Gadget>("Gadget", "rtti::test")
                                       .Property<&Gadget::speed>("speed")
                                       .Property<&Gadget::mode>("mode")
                                       .AccessorProperty<&Gadget::Count, &Gadget::SetCalls>("calls")
                                       .ComputedProperty<&Gadget::Count>("count")
                                       .Method<&Gadget::Scaled>("Scaled", {"factor", "times"})
                                       .Method<&Gadget::SetMode>("SetMode")
                                       .Method<&Gadget::Echo>("Echo")
                                       .Method<&Gadget::TakesShape>("TakesShape")
                                       .Constructor<>()
                                       .Constructor<float, Mode>()
                                       .BuildInPlace();
    return TypeOf<Gadget>();
}

// An unknown name fails the test but does not stop it: the first property is returned so that the
// reference stays valid, and later checks may then fail for that reason too.
PropertyInfo const& Prop(const char* name)
{
    TypeInfo const& type = GadgetType();
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        if (std::string(type.properties[i].name) == name)
            return type.properties[i];
    }
    ADD_FAILURE() << name;
    return type.properties[0];
}

// Like Prop, an unknown name records a failure and falls back to the first entry.
MethodInfo const& MethodNamed(const char* name)
{
    TypeInfo const& type = GadgetType();
    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        if (std::string(type.methods[i].name) == name)
            return type.methods[i];
    }
    ADD_FAILURE() << name;
    return type.methods[0];
}

// The span borrows the list's array, which lives until the caller's full expression ends, so the
// arguments are valid for the call itself. The gadget is passed for static methods as well.
Result<Variant> Call(MethodInfo const& method, Gadget& gadget, std::initializer_list<Variant> args)
{
    return method.invoke(Instance::From(&gadget), Span<Variant const>(args.begin(), args.size()));
}

} // namespace

TEST(ReflectionProperty, ExactMatchOrInvalidArgument)
{
    Gadget gadget;
    Instance self = Instance::From(&gadget);
    PropertyInfo const& speed = Prop("speed");
    EXPECT_EQ(speed.set(self, Variant::From(2.5f)), ErrorCode::Ok);
    EXPECT_EQ(gadget.speed, 2.5f);
    // Neither a double nor an int is converted to float, though both could be. The field must
    // still hold 2.5 after the three refusals.
    EXPECT_EQ(speed.set(self, Variant::From(3.0)), ErrorCode::InvalidArgument);
    EXPECT_EQ(speed.set(self, Variant::From(3)), ErrorCode::InvalidArgument);
    EXPECT_EQ(speed.set(self, Variant()), ErrorCode::InvalidArgument);
    EXPECT_EQ(gadget.speed, 2.5f);
    Variant read = speed.get(self);
    ASSERT_TRUE(read.Is<float>());
    EXPECT_EQ(*static_cast<float const*>(read.Data()), 2.5f);
    // A plain field exposes its own address, which allows access without a Variant.
    EXPECT_EQ(speed.address(self), &gadget.speed);
}

TEST(ReflectionProperty, AccessorAndComputedProperties)
{
    Gadget gadget;
    Instance self = Instance::From(&gadget);
    EXPECT_EQ(Prop("calls").set(self, Variant::From(9)), ErrorCode::Ok);
    EXPECT_EQ(gadget.calls, 9);
    // An int64_t is not an int, even though 9 would fit.
    EXPECT_EQ(Prop("calls").set(self, Variant::From(int64_t(9))), ErrorCode::InvalidArgument);
    // The value is reached through two functions, so there is no field address to give. Callers
    // must check address for null before using it.
    EXPECT_EQ(Prop("calls").address, nullptr);
    // The argument has the right type here; the refusal comes from the missing setter, hence
    // NotSupported and not InvalidArgument.
    EXPECT_EQ(Prop("count").set(self, Variant::From(1)), ErrorCode::NotSupported);
    EXPECT_TRUE(HasFlag(Prop("count").flags, PropertyFlags::ReadOnly));
    EXPECT_EQ(*static_cast<int const*>(Prop("count").get(self).Data()), 9);
}

// Scripts hand numbers over as i64 or f64: enumeration properties, method arguments and
// constructor arguments all take them the same way.
TEST(ReflectionEnumArguments, AcceptIntegersAndDoublesEverywhere)
{
    struct Case
    {
        const char* what;
        Variant value;
        Mode expected;
    };
    // Doubles are first cut to a 64-bit integer, then the low 8 bits are kept. 258 is 0x102, which
    // leaves 2, High. 1e300 saturates at the largest int64_t, whose low byte is 0xFF, so the
    // result can be a value with no enumerator.
    const Case cases[] = {
        {"the enumeration itself", Variant::From(Mode::Low), Mode::Low},
        {"i64 258 truncated to 8 bits", Variant::From(int64_t(258)), Mode::High},
        {"f64 2.9 toward zero", Variant::From(2.9), Mode::High},
        {"f64 -0.9 toward zero", Variant::From(-0.9), Mode::Off},
        {"f64 NaN", Variant::From(std::nan("")), Mode::Off},
        {"f64 beyond i64 saturates", Variant::From(1e300), static_cast<Mode>(0xFF)},
    };
    // Sends each value down the three routes with a fresh Gadget, so a conversion that differs on
    // one route shows up under the case's name.
    for (const Case& c : cases)
    {
        Gadget viaProperty;
        EXPECT_EQ(Prop("mode").set(Instance::From(&viaProperty), c.value), ErrorCode::Ok) << c.what;
        EXPECT_EQ(viaProperty.mode, c.expected) << c.what;

        Gadget viaMethod;
        EXPECT_TRUE(Call(MethodNamed("SetMode"), viaMethod, {c.value}).HasValue()) << c.what;
        EXPECT_EQ(viaMethod.mode, c.expected) << c.what;

        ConstructorInfo const& make = GadgetType().constructors[1];
        // The constructor's first argument is a float and must match exactly; the case value goes
        // to the Mode parameter.
        Variant args[] = {Variant::From(1.0f), c.value};
        Result<Variant> made = make.invoke(Span<Variant const>(args, 2));
        ASSERT_TRUE(made.HasValue()) << c.what;
        EXPECT_EQ(static_cast<Gadget const*>(made.Value().Data())->mode, c.expected) << c.what;
    }
    Gadget gadget;
    // The looser rule covers int64_t and double alone: a plain int or a float is still refused.
    EXPECT_EQ(Prop("mode").set(Instance::From(&gadget), Variant::From(2)), ErrorCode::InvalidArgument);
    EXPECT_FALSE(Call(MethodNamed("SetMode"), gadget, {Variant::From(2.0f)}).HasValue());
}

TEST(ReflectionMethod, CountsAndTypesAreCheckedBeforeTheCall)
{
    Gadget gadget;
    gadget.speed = 2.0f;
    MethodInfo const& scaled = MethodNamed("Scaled");
    EXPECT_TRUE(scaled.isConst);
    EXPECT_FALSE(scaled.isStatic);
    ASSERT_EQ(scaled.paramCount, 2u);
    EXPECT_STREQ(scaled.params[1].name, "times");
    EXPECT_EQ(scaled.params[0].type(), &TypeOf<float>());
    EXPECT_EQ(scaled.returnType(), &TypeOf<float>());

    // 2.0 * 1.5 * 2 gives 6.
    Result<Variant> ok = Call(scaled, gadget, {Variant::From(1.5f), Variant::From(2)});
    ASSERT_TRUE(ok.HasValue());
    EXPECT_EQ(*static_cast<float const*>(ok.Value().Data()), 6.0f);

    gadget.calls = 0;
    MethodInfo const& setMode = MethodNamed("SetMode");
    // A void method has a null return type, so callers must check before using it.
    EXPECT_EQ(setMode.returnType(), nullptr);
    // A parameter registered without a name reads as an empty string, not as null.
    EXPECT_STREQ(setMode.params[0].name, "");
    struct Case
    {
        const char* what;
        MethodInfo const* method;
        // The list only refers to its array. Initializing `failures` with braces keeps those
        // arrays alive as long as it lives; a Case built from a temporary list elsewhere would not
        // have that.
        std::initializer_list<Variant> args;
    };
    const Case failures[] = {
        {"one argument for two", &scaled, {Variant::From(1.5f)}},
        {"three arguments for two", &scaled, {Variant::From(1.5f), Variant::From(2), Variant::From(2)}},
        {"double for float", &scaled, {Variant::From(1.5), Variant::From(2)}},
        {"no argument for one", &setMode, {}},
    };
    for (const Case& c : failures)
    {
        Result<Variant> failed = Call(*c.method, gadget, c.args);
        ASSERT_FALSE(failed.HasValue()) << c.what;
        EXPECT_EQ(failed.Error(), ErrorCode::InvalidArgument) << c.what;
    }
    // SetMode would have raised this to 1, so the refused call did not run it.
    EXPECT_EQ(gadget.calls, 0);
}

TEST(ReflectionMethod, VariantAndObjectParameters)
{
    Gadget gadget;
    MethodInfo const& echo = MethodNamed("Echo");
    EXPECT_TRUE(echo.isStatic);
    // An empty Variant still counts as one argument and reaches the method as it is.
    EXPECT_EQ(*static_cast<int const*>(Call(echo, gadget, {Variant()}).Value().Data()), -1);
    EXPECT_EQ(*static_cast<int const*>(Call(echo, gadget, {Variant::From(1)}).Value().Data()), 1);

    MethodInfo const& takesShape = MethodNamed("TakesShape");
    EXPECT_EQ(takesShape.params[0].type(), &Shape::StaticType());
    auto takes = [&](Variant arg) { return Call(takesShape, gadget, {arg}); };
    // A null object carries no Shape type, yet it is accepted and arrives as a null pointer.
    Result<Variant> null = takes(Variant::FromObject(RefPtr<Object>()));
    ASSERT_TRUE(null.HasValue());
    EXPECT_TRUE(*static_cast<bool const*>(null.Value().Data()));
    // A Circle is passed on as its base Shape; false means that the pointer was not null.
    Result<Variant> derived = takes(Variant::From(MakeRef<Circle>(DefaultAllocator())));
    ASSERT_TRUE(derived.HasValue());
    EXPECT_FALSE(*static_cast<bool const*>(derived.Value().Data()));
    EXPECT_FALSE(takes(Variant::From(MakeRef<Stranger>(DefaultAllocator()))).HasValue());
    EXPECT_FALSE(takes(Variant::From(3)).HasValue());
}

TEST(ReflectionMethod, InvokeReturningAsKeepsOnlyTheDeclaredType)
{
    Result<Variant> same = detail::InvokeReturningAs<&Gadget::MakeInt, int>(Span<Variant const>());
    ASSERT_TRUE(same.HasValue());
    EXPECT_TRUE(same.Value().Is<int>());
    // Asking for another type than the method returns is no error: the call succeeds and the
    // result is empty. A wrong argument count, below, does fail.
    Result<Variant> other = detail::InvokeReturningAs<&Gadget::MakeInt, float>(Span<Variant const>());
    ASSERT_TRUE(other.HasValue());
    EXPECT_TRUE(other.Value().IsEmpty());
    Variant extra = Variant::From(1);
    EXPECT_FALSE((detail::InvokeReturningAs<&Gadget::MakeInt, int>(Span<Variant const>(&extra, 1))).HasValue());
}

TEST(ReflectionConstructor, DefaultConstructorTakesNoArguments)
{
    ConstructorInfo const& make = GadgetType().constructors[0];
    EXPECT_EQ(make.paramCount, 0u);
    Result<Variant> made = make.invoke(Span<Variant const>());
    ASSERT_TRUE(made.HasValue());
    EXPECT_TRUE(made.Value().Is<Gadget>());
    Variant extra = Variant::From(1);
    // Surplus arguments are refused, not ignored.
    EXPECT_FALSE(make.invoke(Span<Variant const>(&extra, 1)).HasValue());
    // The parameter is described by the enumeration's own record, although integers and doubles
    // are accepted for it.
    EXPECT_EQ(GadgetType().constructors[1].params[1].type(), &TypeOf<Mode>());
}
