/*
 * Checks the reflection records that RegisterCoreTypes puts into the global type and constant
 * registries, first by comparing their contents with the native types and then by running
 * constructors, methods, property accessors and element accessors through them. Arguments go in as
 * Variants, results come back as Result<Variant>, and ValueOf unpacks them after a type check. The
 * registries are shared by the whole process, so the tests call RegisterCoreTypes freely, and the
 * first one needs to run before any registration. Several tests pick methods, properties and
 * constructors by index, so changing the order inside a record breaks them even when the names
 * stay the same.
 */
#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Math/Plane.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/ConstantRegistry.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/MathFunctions.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/ISerializer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace foundation::core;

namespace {

// Returns the names in record order and, on the way, expects the values to run 0, 1, 2 and so on
// without gaps. An enumeration with explicit or sparse values would therefore fail here, though
// its names would still be collected.
std::vector<std::string> EnumeratorNames(TypeInfo const& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.enumeratorCount; ++i)
    {
        EXPECT_EQ(type.enumerators[i].value, static_cast<int64_t>(i)) << type.enumerators[i].name;
        names.push_back(type.enumerators[i].name);
    }
    return names;
}

// Gives the position in registration order, found by address and not by name, or -1 when the
// record is not registered.
int64_t IndexInRegistry(TypeInfo const* type)
{
    Array<TypeInfo const*> const& all = GlobalTypeRegistry().All();
    for (uint64_t i = 0; i < all.Size(); ++i)
    {
        if (all[i] == type)
            return static_cast<int64_t>(i);
    }
    return -1;
}

} // namespace

// Runs before RegisterCoreTypes in this process: the record is built but not registered, and the
// later registration takes that same record.
TEST(CoreTypes, EnumBuiltEarlyIsTheRecordRegisteredLater)
{
    // LogLevel stands for the whole registration: once it can be found, the built but unregistered
    // state checked below can no longer be reached, for instance when tests are shuffled or
    // repeated in one process.
    if (GlobalTypeRegistry().FindByName("rtti::core", "LogLevel"))
        GTEST_SKIP() << "core types were registered earlier in this process";
    // The pointer is taken once, before the build, and used after both the build and the
    // registration, so the checks hold only if both steps work on this one object.
    TypeInfo const* early = &TypeOf<FitMode>();
    RttiRegisterEnum_FitMode();
    EXPECT_STREQ(early->name, "FitMode");
    EXPECT_EQ(early->enumeratorCount, 4u);
    EXPECT_EQ(GlobalTypeRegistry().FindByName("rtti::core", "FitMode"), nullptr);

    RegisterCoreTypes();
    // Comparing addresses matters because code elsewhere in these tests treats pointer equality as
    // type identity.
    EXPECT_EQ(GlobalTypeRegistry().FindByName("rtti::core", "FitMode"), early);
}

TEST(CoreTypes, EnumerationRecordsMatchTheirEnumerations)
{
    RegisterCoreTypes();
    struct Case
    {
        const char* name;
        TypeInfo const* native;
        // Expected size in bytes, also used as the expected alignment: 1 for LogLevel and 4 for
        // the other enumerations.
        uint32_t size;
        std::vector<std::string> enumerators;
    };
    const Case cases[] = {
        {"LogLevel", &TypeOf<LogLevel>(), 1, {"Trace", "Debug", "Info", "Warning", "Error", "Fatal", "Off"}},
        {"ErrorCode", &TypeOf<ErrorCode>(), 4,
         {"Ok", "Unknown", "InvalidArgument", "OutOfRange", "OutOfMemory", "NotFound", "NotSupported",
          "AlreadyExists", "Internal"}},
        {"SerializeMode", &TypeOf<SerializeMode>(), 4, {"Read", "Write"}},
        {"FileMode", &TypeOf<sys::FileMode>(), 4, {"Read", "Write", "ReadWrite", "Append"}},
        {"FitMode", &TypeOf<FitMode>(), 4, {"Stretch", "Letterbox", "Crop", "IntegerScale"}},
        {"SeekOrigin", &TypeOf<sys::SeekOrigin>(), 4, {"Begin", "Current", "End"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TypeInfo const* found = GlobalTypeRegistry().FindByName("rtti::core", c.name);
        // The native pointer is the address of a real record, so this also rules out a null result
        // before the lines below dereference it.
        ASSERT_EQ(found, c.native);
        // The id must depend on nothing but the namespace and the name, since it is recomputed
        // here from those two strings; looking it up must then lead back to the same record.
        EXPECT_EQ(found->id, ComputeTypeId("rtti::core", c.name));
        EXPECT_EQ(GlobalTypeRegistry().FindById(found->id), found);
        EXPECT_EQ(found->size, c.size);
        EXPECT_EQ(found->alignment, c.size);
        EXPECT_EQ(EnumeratorNames(*found), c.enumerators);
        EXPECT_EQ(found->attributeCount, 0u);
    }
    // These two enumerations both start with Read and Write at 0 and 1, so their ids have to
    // differ through the name and not through the contents.
    EXPECT_NE(TypeOf<SerializeMode>().id, TypeOf<sys::FileMode>().id);
}

TEST(CoreTypes, EnumerationsRegisterInTheirOrderAndOnlyOnce)
{
    RegisterCoreTypes();
    // The count is taken after one complete registration, whichever test caused it, so the second
    // call must add nothing at all.
    const uint64_t count = GlobalTypeRegistry().Count();
    RegisterCoreTypes();
    EXPECT_EQ(GlobalTypeRegistry().Count(), count);

    // This is the registration order, which differs from the table in the test above: SeekOrigin
    // comes before FitMode.
    TypeInfo const* order[] = {&TypeOf<LogLevel>(),      &TypeOf<ErrorCode>(),        &TypeOf<SerializeMode>(),
                               &TypeOf<sys::FileMode>(), &TypeOf<sys::SeekOrigin>(), &TypeOf<FitMode>()};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
    {
        SCOPED_TRACE(order[i]->name);
        // Requires direct neighbours, not just a later position, so a type registered between two
        // of these makes the test fail.
        EXPECT_EQ(IndexInRegistry(order[i]), IndexInRegistry(order[i - 1]) + 1);
    }
}

TEST(CoreTypes, MathConstantsHaveExactFloatBits)
{
    RegisterCoreTypes();
    struct Case
    {
        const char* name;
        uint32_t bits;
    };
    // The values are compared as bit patterns, so an error of a single float step fails. For
    // example, kTwoPi and kHalfPi differ from kPi by 0x00800000 up and down, which is one step of
    // the exponent with the same mantissa.
    const Case cases[] = {
        {"kPi", 0x40490fdb},       {"kTwoPi", 0x40c90fdb},    {"kHalfPi", 0x3fc90fdb},  {"kInvPi", 0x3ea2f983},
        {"kDegToRad", 0x3c8efa35}, {"kRadToDeg", 0x42652ee0}, {"kEpsilon", 0x358637bd}, {"kFloatMax", 0x7f7fffff},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NamedConstant const* constant = GlobalConstantRegistry().Find("rtti::core", c.name);
        ASSERT_NE(constant, nullptr);
        EXPECT_EQ(constant->type, &TypeOf<float>());
        // The copy below takes four bytes whatever the variant holds, so the type has to be
        // settled first.
        ASSERT_TRUE(constant->value.Is<float>());
        uint32_t bits = 0;
        std::memcpy(&bits, constant->value.ValuePointer(), sizeof(bits));
        EXPECT_EQ(bits, c.bits);
    }
    // Ties two of the patterns to decimal values. 57.295776f is one float step below the float
    // nearest to 180/pi, which is 0x42652ee1, so rounding the quotient afresh would not reproduce
    // it.
    EXPECT_EQ(std::bit_cast<float>(0x358637bdu), 1e-6f);
    EXPECT_EQ(std::bit_cast<float>(0x42652ee0u), 57.295776f);
}

namespace {

// Returns the first method with this name, or null. Where a name is overloaded, as Mul is in
// Float3, the later overload is out of reach here and the tests use its index instead. Callers
// that dereference the result at once depend on the name being present.
MethodInfo const* FindMethod(TypeInfo const& type, const char* name)
{
    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        if (std::strcmp(type.methods[i].name, name) == 0)
            return &type.methods[i];
    }
    return nullptr;
}

// Copies the raw bytes out of the variant, so T must be a type that can be copied that way and
// default constructed. On a type mismatch it records a failure and returns T{} without reading the
// stored bytes.
template <typename T>
T ValueOf(Variant const& v)
{
    EXPECT_TRUE(v.Is<T>());
    T out{};
    if (v.Is<T>())
        std::memcpy(static_cast<void*>(&out), v.ValuePointer(), sizeof(T));
    return out;
}

// Flattens properties, methods and constants into one list with a bar between the groups, so a
// single comparison covers names, order and counts. An empty group leaves nothing between its
// bars: Rectangle, with neither methods nor constants, ends in two bars.
std::vector<std::string> MemberNames(TypeInfo const& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        names.push_back(type.properties[i].name);
    names.push_back("|");
    for (uint32_t i = 0; i < type.methodCount; ++i)
        names.push_back(type.methods[i].name);
    names.push_back("|");
    for (uint32_t i = 0; i < type.constantCount; ++i)
        names.push_back(type.constants[i].name);
    return names;
}

} // namespace

TEST(CoreTypes, GeometryAndGuidRecordsExposeTheirMembers)
{
    RegisterCoreTypes();
    struct Case
    {
        const char* name;
        TypeInfo const* native;
        uint32_t size;
        std::vector<std::string> members;
        uint32_t constructors;
    };
    // The last number counts constructors. Later tests call them by index, with the one that takes
    // no arguments at 0.
    const Case cases[] = {
        {"AABB", &TypeOf<AABB>(), sizeof(AABB), {"min", "max", "|", "Center", "Contains", "|"}, 2},
        {"Plane", &TypeOf<Plane>(), sizeof(Plane), {"normal", "d", "|", "SignedDistance", "|"}, 2},
        {"Rectangle", &TypeOf<Rectangle>(), sizeof(Rectangle), {"x", "y", "width", "height", "|", "|"}, 2},
        {"Guid", &TypeOf<Guid>(), sizeof(Guid), {"high", "low", "|", "IsNil", "Equals", "|", "Nil"}, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TypeInfo const* found = GlobalTypeRegistry().FindByName("rtti::core", c.name);
        ASSERT_EQ(found, c.native);
        EXPECT_EQ(found->size, c.size);
        EXPECT_EQ(found->base, nullptr);
        EXPECT_EQ(found->dataVersion, 0u);
        EXPECT_EQ(MemberNames(*found), c.members);
        EXPECT_EQ(found->constructorCount, c.constructors);
    }
    // Registration order: geometry and Guid before the enumerations.
    EXPECT_LT(IndexInRegistry(&TypeOf<AABB>()), IndexInRegistry(&TypeOf<Plane>()));
    EXPECT_LT(IndexInRegistry(&TypeOf<Guid>()), IndexInRegistry(&TypeOf<LogLevel>()));
}

TEST(CoreTypes, GeometryMethodsAndConstructorsCompute)
{
    RegisterCoreTypes();
    TypeInfo const& aabb = TypeOf<AABB>();
    // An empty span means no arguments. The record's default constructor must give a box with both
    // corners at zero.
    Result<Variant> origin = aabb.constructors[0].invoke(Span<Variant const>());
    ASSERT_TRUE(origin.HasValue());
    AABB box0 = ValueOf<AABB>(origin.Value());
    EXPECT_EQ(box0.min, Float3{});
    EXPECT_EQ(box0.max, Float3{});

    // The larger corner comes first, so a constructor that sorted its corners would return a min
    // of 0 instead of 2.
    Variant corners[] = {Variant::From(Float3{2, 2, 2}), Variant::From(Float3{0, 0, 0})};
    AABB box = ValueOf<AABB>(aabb.constructors[1].invoke(Span<Variant const>(corners, 2)).Value());
    EXPECT_EQ(box.min, (Float3{2, 2, 2})); // not reordered
    AABB unit{{0, 0, 0}, {1, 1, 1}};
    // With x = 1 the point lies exactly on the max face of the unit box, so Contains has to count
    // the boundary as inside.
    Variant onFace[] = {Variant::From(Float3{1, 0.5f, 0.5f})};
    Result<Variant> contained = FindMethod(aabb, "Contains")->invoke(Instance::From(&unit), Span<Variant const>(onFace, 1));
    ASSERT_TRUE(contained.HasValue());
    EXPECT_TRUE(ValueOf<bool>(contained.Value()));

    TypeInfo const& rect = TypeOf<Rectangle>();
    // Each field gets a different value, so property i must read back i + 1. Swapped getters, say
    // for width and height, would return 4 and 3.
    Variant four[] = {Variant::From(1.0f), Variant::From(2.0f), Variant::From(3.0f), Variant::From(4.0f)};
    Rectangle r = ValueOf<Rectangle>(rect.constructors[1].invoke(Span<Variant const>(four, 4)).Value());
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ValueOf<float>(rect.properties[i].get(Instance::From(&r))), float(i + 1));
    EXPECT_EQ(rect.methodCount, 0u);
}

TEST(CoreTypes, GuidRecordParsesComparesAndRejectsWrongArguments)
{
    RegisterCoreTypes();
    TypeInfo const& guid = TypeOf<Guid>();
    // Text that is not a GUID does not make the constructor call fail: the call succeeds and
    // yields the nil Guid.
    Variant bad[] = {Variant::From(String(u8"not a guid"))};
    Guid parsed = ValueOf<Guid>(guid.constructors[2].invoke(Span<Variant const>(bad, 1)).Value());
    EXPECT_TRUE(parsed.IsNil());
    Result<Variant> isNil = FindMethod(guid, "IsNil")->invoke(Instance::From(&parsed), Span<Variant const>());
    EXPECT_TRUE(ValueOf<bool>(isNil.Value()));

    // Equals is static and takes both operands as parameters, which is why it is invoked below
    // with an empty Instance, unlike IsNil.
    MethodInfo const* equals = FindMethod(guid, "Equals");
    ASSERT_NE(equals, nullptr);
    EXPECT_TRUE(equals->isStatic);
    EXPECT_EQ(equals->op, MethodOperator::Equals);
    EXPECT_STREQ(equals->params[0].name, "a");
    EXPECT_STREQ(equals->params[1].name, "b");
    // The two values share their first half, so a comparison that looked only at that half would
    // wrongly report them equal.
    Variant pair[] = {Variant::From(Guid(1, 2)), Variant::From(Guid(1, 3))};
    EXPECT_FALSE(ValueOf<bool>(equals->invoke(Instance(), Span<Variant const>(pair, 2)).Value()));
    EXPECT_TRUE(ValueOf<Guid>(guid.constants[0].value).IsNil());

    // The int32_t is not widened to the uint64_t that the constructor takes. A mismatch comes back
    // as an error in the Result, and no Guid is built.
    Variant wrong[] = {Variant::From(int32_t(1)), Variant::From(uint64_t(2))};
    Result<Variant> refused = guid.constructors[1].invoke(Span<Variant const>(wrong, 2));
    ASSERT_FALSE(refused.HasValue());
    EXPECT_EQ(refused.Error(), ErrorCode::InvalidArgument);
}

TEST(CoreTypes, MathRecordListsItsFunctionsAndConstants)
{
    RegisterCoreTypes();
    TypeInfo const* math = GlobalTypeRegistry().FindByName("rtti::core", "Math");
    ASSERT_EQ(math, &TypeOf<Math>());
    // The list starts with a bar because Math has no properties; it serves only as a holder for
    // static functions and constants.
    EXPECT_EQ(MemberNames(*math),
              (std::vector<std::string>{"|", "Abs", "Sqrt", "Sin", "Cos", "Tan", "Asin", "Acos", "Atan2", "Floor",
                                        "Ceil", "Round", "Pow", "Log", "Exp", "DegreesToRadians", "RadiansToDegrees",
                                        "Lerp", "|", "Pi", "TwoPi", "HalfPi", "DegToRad", "RadToDeg"}));
    EXPECT_EQ(math->constructorCount, 0u);
    for (uint32_t i = 0; i < math->methodCount; ++i)
    {
        EXPECT_TRUE(math->methods[i].isStatic) << math->methods[i].name;
        EXPECT_EQ(math->methods[i].overloadedName, nullptr);
    }
    struct Params
    {
        const char* method;
        std::vector<std::string> names;
    };
    for (const Params& p : {Params{"Atan2", {"y", "x"}}, Params{"Pow", {"base", "exp"}}, Params{"Lerp", {"a", "b", "t"}}})
    {
        MethodInfo const* m = FindMethod(*math, p.method);
        // Stops before the loop when the counts differ, since the loop indexes the expected names
        // by the record's own parameter count.
        ASSERT_EQ(m->paramCount, p.names.size());
        for (uint32_t i = 0; i < m->paramCount; ++i)
            EXPECT_EQ(m->params[i].name, p.names[i]);
    }
    // Follows the order of the constants listed above, from Pi to RadToDeg. The patterns equal
    // those of the matching k-prefixed global constants, so the two sets must be changed together.
    const uint32_t bits[] = {0x40490fdb, 0x40c90fdb, 0x3fc90fdb, 0x3c8efa35, 0x42652ee0};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(ValueOf<float>(math->constants[i].value)), bits[i]) << math->constants[i].name;
}

TEST(CoreTypes, MathFunctionsComputeThroughTheRecord)
{
    RegisterCoreTypes();
    TypeInfo const& math = TypeOf<Math>();
    // Wraps the floats in variants and invokes a static method by name. If the call is refused it
    // returns -12345, a number that none of the checks below expects, so the caller's check fails
    // too and no missing value is read.
    auto call = [&](const char* name, std::vector<float> args) {
        std::vector<Variant> values;
        for (float a : args)
            values.push_back(Variant::From(a));
        Result<Variant> r = FindMethod(math, name)->invoke(Instance(), Span<Variant const>(values.data(), values.size()));
        EXPECT_TRUE(r.HasValue()) << name;
        return r.HasValue() ? ValueOf<float>(r.Value()) : -12345.0f;
    };
    const float pi = std::bit_cast<float>(0x40490fdbu);
    // Halves round away from zero; rounding to the nearest even number would give 2 and -2.
    EXPECT_EQ(call("Round", {2.5f}), 3.0f);
    EXPECT_EQ(call("Round", {-2.5f}), -3.0f);
    // A negative input is not an invocation error: the call succeeds and its value is NaN. Since
    // NaN never equals itself, the check uses isnan.
    EXPECT_TRUE(std::isnan(call("Sqrt", {-1.0f})));
    // Shows that y is the first argument, because the angle for y = 1, x = 0 is half pi, while
    // swapped arguments would give 0.
    EXPECT_EQ(call("Atan2", {1.0f, 0.0f}), std::bit_cast<float>(0x3fc90fdbu));
    EXPECT_EQ(call("DegreesToRadians", {180.0f}), pi);
    EXPECT_EQ(call("RadiansToDegrees", {pi}), 180.0f);
    // The factor is not clamped to the range 0 to 1: 0 + (10 - 0) * 1.5 = 15.
    EXPECT_EQ(call("Lerp", {0.0f, 10.0f, 1.5f}), 15.0f);
    EXPECT_EQ(call("Abs", {-0.0f}), 0.0f);
    EXPECT_EQ(call("Pow", {2.0f, 10.0f}), 1024.0f);

    MethodInfo const* sqrt = FindMethod(math, "Sqrt");
    Variant integer[] = {Variant::From(int32_t(4))};
    Variant two[] = {Variant::From(4.0f), Variant::From(9.0f)};
    // One span has the right count with the wrong type, the other the right type with one argument
    // too many. Both must be refused with the same error.
    for (Span<Variant const> args : {Span<Variant const>(integer, 1), Span<Variant const>(two, 2)})
    {
        Result<Variant> refused = sqrt->invoke(Instance(), args);
        ASSERT_FALSE(refused.HasValue());
        EXPECT_EQ(refused.Error(), ErrorCode::InvalidArgument);
    }
}

TEST(CoreTypes, MatrixAndTransformRecords)
{
    RegisterCoreTypes();
    struct Case
    {
        const char* name;
        TypeInfo const* native;
        // Size in floats of four bytes each. Transform has 3 for position, 4 for rotation and 3
        // for scale, which makes 10 floats or 40 bytes without padding.
        uint32_t floats;
        std::vector<std::string> members;
        uint32_t constructors;
        // Zero also marks a type that is not a matrix, and the loop derives two expectations from
        // it: whether the methods are static and whether the record has a container.
        uint64_t elements;
    };
    const Case cases[] = {
        {"Transform", &TypeOf<Transform>(), 10, {"position", "rotation", "scale", "|", "ToMatrix", "|"}, 1, 0},
        {"Float4x4", &TypeOf<Float4x4>(), 16, {"|", "Identity", "Mul", "Determinant", "Transpose", "Inverse", "|"}, 0, 16},
        {"Float3x3", &TypeOf<Float3x3>(), 9, {"|", "Identity", "Mul", "Determinant", "Transpose", "Inverse", "|"}, 0, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TypeInfo const* found = GlobalTypeRegistry().FindByName("rtti::core", c.name);
        ASSERT_EQ(found, c.native);
        EXPECT_EQ(found->size, c.floats * 4);
        EXPECT_EQ(found->alignment, 4u);
        EXPECT_EQ(MemberNames(*found), c.members);
        EXPECT_EQ(found->constructorCount, c.constructors);
        for (uint32_t i = 0; i < found->methodCount; ++i)
        {
            // The matrix functions receive their matrices as arguments, while Transform's ToMatrix
            // reads the instance it is invoked on.
            EXPECT_EQ(found->methods[i].isStatic, c.elements != 0);
            EXPECT_EQ(found->methods[i].op, MethodOperator::None);
        }
        if (c.elements == 0)
            EXPECT_EQ(found->container, nullptr);
        else
            ASSERT_NE(found->container, nullptr);
    }
    EXPECT_LT(IndexInRegistry(&TypeOf<Float3x3>()), IndexInRegistry(&TypeOf<Math>()));
    EXPECT_LT(IndexInRegistry(&TypeOf<Math>()), IndexInRegistry(&TypeOf<AABB>()));
}

TEST(CoreTypes, MatrixMethodsCheckArgumentsAndElementsAreRowMajor)
{
    RegisterCoreTypes();
    TypeInfo const& m4 = TypeOf<Float4x4>();
    TypeInfo const& m3 = TypeOf<Float3x3>();
    MethodInfo const* mul = FindMethod(m4, "Mul");
    Variant one[] = {Variant::From(Float4x4::Identity())};
    Variant mixed[] = {Variant::From(Float4x4::Identity()), Variant::From(Float3x3::Identity())};
    // Mul needs exactly two matrices of its own size, so a single argument and a 4x4 paired with a
    // 3x3 are both refused.
    for (Span<Variant const> args : {Span<Variant const>(one, 1), Span<Variant const>(mixed, 2)})
    {
        Result<Variant> refused = mul->invoke(Instance(), args);
        ASSERT_FALSE(refused.HasValue());
        EXPECT_EQ(refused.Error(), ErrorCode::InvalidArgument);
    }

    // A matrix of zeros has determinant 0 and so no inverse. Inverse must then return the identity
    // as an ordinary value, not an error.
    Float3x3 zero;
    std::memset(zero.m, 0, sizeof(zero.m));
    Variant singular[] = {Variant::From(zero)};
    Float3x3 inverse = ValueOf<Float3x3>(FindMethod(m3, "Inverse")->invoke(Instance(), Span<Variant const>(singular, 1)).Value());
    EXPECT_EQ(std::memcmp(inverse.m, Float3x3::Identity().m, sizeof(inverse.m)), 0);

    // Each element is set to its own row-major position, so a wrong index mapping shows up as a
    // wrong number.
    Float4x4 a;
    Float3x3 b;
    for (int i = 0; i < 16; ++i)
        a.m[i / 4][i % 4] = float(i);
    for (int i = 0; i < 9; ++i)
        b.m[i / 3][i % 3] = float(i);
    // Index 7 means row 7 / 4 = 1 and column 7 % 4 = 3 here, and row 2, column 1 in the 3x3 case.
    // Column-major access would return 13 and 5 instead of 7.
    EXPECT_EQ(ValueOf<float>(m4.container->getAt(Instance::From(&a), 7)), a.m[1][3]);
    EXPECT_EQ(ValueOf<float>(m3.container->getAt(Instance::From(&b), 7)), b.m[2][1]);
    EXPECT_EQ(m4.container->size(Instance::From(&a)), 16u);
    // Elements accept only a float variant; an int32_t is refused, not converted.
    EXPECT_EQ(m4.container->setAt(Instance::From(&a), 7, Variant::From(int32_t(3))), ErrorCode::InvalidArgument);
    EXPECT_TRUE(m4.container->setAt(Instance::From(&a), 7, Variant::From(-1.0f)).IsOk());
    // Reading the native matrix shows that the Instance refers to the caller's object, so setAt
    // changes it in place.
    EXPECT_EQ(a.m[1][3], -1.0f);
}

TEST(CoreTypes, TransformRecordConstructsAndGuardsItsFields)
{
    RegisterCoreTypes();
    TypeInfo const& type = TypeOf<Transform>();
    // A transform made without arguments must be the identity: no translation, unit scale and a
    // rotation whose w is 1.
    Result<Variant> made = type.constructors[0].invoke(Span<Variant const>());
    ASSERT_TRUE(made.HasValue());
    Transform t = ValueOf<Transform>(made.Value());
    EXPECT_EQ(t.position, (Float3{0, 0, 0}));
    EXPECT_EQ(t.scale, (Float3{1, 1, 1}));
    EXPECT_EQ(t.rotation.w, 1.0f);
    Variant extra[] = {Variant::From(1.0f)};
    EXPECT_FALSE(type.constructors[0].invoke(Span<Variant const>(extra, 1)).HasValue());

    // Property 1 is the rotation. A Float4 also consists of four floats, but it is a different
    // type, so the setter must refuse it and leave w at 1 instead of writing 4.
    Status set = type.properties[1].set(Instance::From(&t), Variant::From(Float4{1, 2, 3, 4}));
    EXPECT_EQ(set, ErrorCode::InvalidArgument);
    EXPECT_EQ(t.rotation.w, 1.0f);
    t.position = Float3{1, 2, 3};
    Float4x4 matrix = ValueOf<Float4x4>(FindMethod(type, "ToMatrix")->invoke(Instance::From(&t), Span<Variant const>()).Value());
    // The translation sits in the last row, as matrices for row vectors have it; with column
    // vectors it would be in m[0][3] and m[2][3].
    EXPECT_EQ(matrix.m[3][0], 1.0f);
    EXPECT_EQ(matrix.m[3][2], 3.0f);
}

TEST(CoreTypes, VectorColourAndQuaternionRecords)
{
    RegisterCoreTypes();
    struct Case
    {
        const char* name;
        TypeInfo const* native;
        std::vector<std::string> members;
        uint32_t operators; // methods with an operator role, all at the end
    };
    const Case cases[] = {
        {"Float2", &TypeOf<Float2>(),
         {"x", "y", "|", "Add", "Sub", "Mul", "Mul", "Div", "Neg", "Equals", "|", "Zero", "One", "UnitX", "UnitY"}, 7},
        {"Float3", &TypeOf<Float3>(),
         {"x", "y", "z", "|", "Dot", "Cross", "Length", "LengthSquared", "Distance", "Normalized", "Lerp", "Add", "Sub",
          "Mul", "Mul", "Div", "Div", "Neg", "Equals", "|", "Zero", "One", "UnitX", "UnitY", "UnitZ"},
         8},
        {"Float4", &TypeOf<Float4>(), {"x", "y", "z", "w", "|", "XYZ", "Add", "Sub", "Mul", "Neg", "Equals", "|", "Zero", "One"}, 5},
        {"Color", &TypeOf<Color>(),
         {"r", "g", "b", "a", "|", "ToRGBA8", "FromRGBA8", "Add", "Mul", "Equals", "|", "White", "Black", "Red", "Green",
          "Blue", "Transparent"},
         3},
        {"Quaternion", &TypeOf<Quaternion>(),
         {"x", "y", "z", "w", "|", "FromAxisAngle", "FromYawPitchRoll", "Mul", "RotateVector", "Normalized", "Conjugate",
          "Inverse", "Slerp", "|", "Identity"},
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TypeInfo const* found = GlobalTypeRegistry().FindByName("rtti::core", c.name);
        ASSERT_EQ(found, c.native);
        EXPECT_EQ(MemberNames(*found), c.members);
        EXPECT_EQ(found->constructorCount, 2u);
        // The second constructor takes one parameter for each property, for example three for
        // Float3.
        EXPECT_EQ(found->constructors[1].paramCount, found->propertyCount);
        uint32_t withRole = 0;
        // Adds 1 for each method with an operator role, because the comparison yields 0 or 1.
        // Float4 gets 5 from its 6 methods, as XYZ has none.
        for (uint32_t i = 0; i < found->methodCount; ++i)
            withRole += found->methods[i].op != MethodOperator::None;
        EXPECT_EQ(withRole, c.operators);
    }
    TypeInfo const& f3 = TypeOf<Float3>();
    // The first seven methods, Dot to Lerp, have no role, and the eight from index 7 to 14 do,
    // which matches the 8 in the table.
    for (uint32_t i = 0; i < f3.methodCount; ++i)
        EXPECT_EQ(f3.methods[i].op != MethodOperator::None, i >= 7) << f3.methods[i].name;
    // Methods 9 and 10 are both called Mul, and 11 and 12 are both called Div. The second of each
    // pair takes a scalar and carries an extra name that tells it apart.
    EXPECT_STREQ(f3.methods[10].overloadedName, "MulScalar");
    EXPECT_STREQ(f3.methods[12].overloadedName, "DivScalar");
    EXPECT_EQ(f3.methods[11].overloadedName, nullptr);
    // Float2 has just one Div, the scalar one, and it keeps the distinguishing name even without a
    // twin.
    EXPECT_STREQ(TypeOf<Float2>().methods[4].overloadedName, "DivScalar");

    // The whole registration order: vectors first, enumerations last, SeekOrigin before FitMode.
    EXPECT_EQ(IndexInRegistry(&TypeOf<Float3>()), IndexInRegistry(&TypeOf<Float2>()) + 1);
    EXPECT_EQ(IndexInRegistry(&TypeOf<Transform>()), IndexInRegistry(&TypeOf<Quaternion>()) + 1);
    EXPECT_EQ(IndexInRegistry(&TypeOf<FitMode>()), IndexInRegistry(&TypeOf<sys::SeekOrigin>()) + 1);
    EXPECT_EQ(IndexInRegistry(&TypeOf<LogLevel>()), IndexInRegistry(&TypeOf<Guid>()) + 1);
}

TEST(CoreTypes, VectorMethodsComputeAndRejectLooseArguments)
{
    RegisterCoreTypes();
    // A null self gives an empty Instance, as static methods need. Any other pointer is treated as
    // a Float4, so nothing else may be passed; the Color call below builds its own Instance for
    // that reason.
    auto invoke = [](TypeInfo const& type, uint32_t method, std::vector<Variant> args, void* self = nullptr) {
        return type.methods[method].invoke(self ? Instance::From(static_cast<Float4*>(self)) : Instance(),
                                           Span<Variant const>(args.data(), args.size()));
    };
    TypeInfo const& f3 = TypeOf<Float3>();
    EXPECT_EQ(ValueOf<Float3>(invoke(f3, 5, {Variant::From(Float3{})}).Value()), Float3{}); // Normalized of zero
    // The dot product is 1*4 + 2*5 + 3*6 = 32.
    EXPECT_EQ(ValueOf<float>(invoke(f3, 0, {Variant::From(Float3{1, 2, 3}), Variant::From(Float3{4, 5, 6})}).Value()), 32.0f);
    EXPECT_EQ(ValueOf<Float3>(invoke(f3, 10, {Variant::From(Float3{1, 2, 3}), Variant::From(2.0f)}).Value()),
              (Float3{2, 4, 6}));
    // Equality has no tolerance: a difference of 1e-30 in one component is enough to make the
    // vectors unequal.
    EXPECT_FALSE(ValueOf<bool>(invoke(f3, 14, {Variant::From(Float3{0, 0, 0}), Variant::From(Float3{0, 0, 1e-30f})}).Value()));
    // The literal 2.0 is a double, and the scalar Mul takes a float, so the call is refused
    // instead of narrowing the value.
    Result<Variant> loose = invoke(f3, 10, {Variant::From(Float3{1, 2, 3}), Variant::From(2.0)});
    ASSERT_FALSE(loose.HasValue());
    EXPECT_EQ(loose.Error(), ErrorCode::InvalidArgument);

    TypeInfo const& q = TypeOf<Quaternion>();
    Quaternion normalizedZero = ValueOf<Quaternion>(invoke(q, 4, {Variant::From(Quaternion{0, 0, 0, 0})}).Value());
    EXPECT_EQ(normalizedZero.w, 1.0f); // the identity, unlike Float3's zero

    // Red and alpha scale from 1 to 255 and fill the two outer bytes, while green and blue leave
    // the middle ones at zero.
    Color red{1, 0, 0, 1};
    Result<Variant> packed = TypeOf<Color>().methods[0].invoke(Instance::From(&red), Span<Variant const>());
    EXPECT_EQ(ValueOf<uint32_t>(packed.Value()), 0xff0000ffu);
    Float4 v{1, 2, 3, 4};
    // A surplus argument is refused even when the instance is valid and the method takes no
    // arguments.
    Variant extra[] = {Variant::From(1.0f)};
    EXPECT_FALSE(TypeOf<Float4>().methods[0].invoke(Instance::From(&v), Span<Variant const>(extra, 1)).HasValue());
    EXPECT_EQ(ValueOf<Float3>(invoke(TypeOf<Float4>(), 0, {}, &v).Value()), (Float3{1, 2, 3}));
}

TEST(CoreTypes, ConcurrentFirstCallsRegisterOnce)
{
    std::vector<std::thread> threads;
    // The threads compete for the first registration only if nothing in this process has
    // registered yet, so running this test alone is what exercises the race.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { RegisterCoreTypes(); });
    // All threads have to finish before the registry is read, because the loop below walks it
    // without any locking of its own.
    for (std::thread& t : threads)
        t.join();
    uint64_t logLevels = 0;
    Array<TypeInfo const*> const& all = GlobalTypeRegistry().All();
    for (uint64_t i = 0; i < all.Size(); ++i)
        logLevels += all[i] == &TypeOf<LogLevel>();
    EXPECT_EQ(logLevels, 1u);
    // The record must be complete as well as unique: 15 is the seven plain methods plus the eight
    // operators of Float3.
    EXPECT_EQ(TypeOf<Float3>().methodCount, 15u);
}
