/*
 * Builds the reflected records of the math value types, Guid and the core enumerations, and
 * publishes them together with a table of float constants. Each RttiRegister function fills one
 * record inside a function-local static, so a repeated call costs only the guard check.
 * RegisterCoreTypes drives them in a fixed order and follows each with RegisterRuntime, which
 * hands the record from TypeOf to the global registry; a record is therefore complete by the time
 * it is registered. The vector types share small helper templates that append operator methods to
 * a builder, while the other types describe themselves in a single chain.
 */
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Plane.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/ConstantRegistry.h"
#include "Foundation/Core/Reflection/MathFunctions.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/ISerializer.h"

#include <bit>
#include <cstdint>

namespace foundation::core {

namespace {

// Reflected namespace of the records and constants below. It is not the C++ namespace
// foundation::core, so a lookup by name has to use this string.
constexpr const char* kCoreNamespace = "rtti::core";

// The constants by bit pattern, so that the stored floats are exact whatever the compiler's
// decimal conversion does. "kRadToDeg" is the float of the decimal 57.295776, one step below the
// float nearest 180/pi.
struct CoreConstant
{
    // Carries the k prefix, unlike the constants attached to the Math record ("kPi" here, "Pi"
    // there). It points to a string literal, so the pointer stays valid until exit.
    const char* name;
    // IEEE 754 single-precision pattern. std::bit_cast turns it into a float and compiles only
    // while both types have the same size.
    uint32_t bits;
};
// The three multiples of pi share the fraction bits 0x490fdb and differ only in the exponent: 127
// for kHalfPi, 128 for kPi, 129 for kTwoPi. kEpsilon is the float nearest 1e-6, not the machine
// epsilon FLT_EPSILON, and kFloatMax is the largest finite float.
constexpr CoreConstant kCoreConstants[] = {
    {"kPi", 0x40490fdb},     {"kTwoPi", 0x40c90fdb},    {"kHalfPi", 0x3fc90fdb},  {"kInvPi", 0x3ea2f983},
    {"kDegToRad", 0x3c8efa35}, {"kRadToDeg", 0x42652ee0}, {"kEpsilon", 0x358637bd}, {"kFloatMax", 0x7f7fffff},
};

// Second half of each build-and-register pair in RegisterCoreTypes, used for value types and
// enumerations alike.
template <typename E>
void RegisterRuntime()
{
    // Passes on whatever record TypeOf holds at this moment and does not build it, so the matching
    // RttiRegister function has to run first.
    GlobalTypeRegistry().Register(TypeOf<E>(), kRuntimeTypeDomain);
}

// Operator methods shared by the vector records, in the order the records list them.
template <typename V>
void AddSumAndDifference(TypeBuilder<V>& builder)
{
    // The cast selects one overload of operator+ by its exact signature. Since C++17 noexcept
    // belongs to the function type, so an operator that loses noexcept, or that takes its operands
    // by reference, no longer matches and the build stops here. The template keyword is required
    // because the builder's type depends on V.
    builder.template Method<static_cast<V (*)(V, V) noexcept>(&operator+)>("Add", {"a", "b"})
        .Operator(MethodOperator::Add)
        .template Method<static_cast<V (*)(V, V) noexcept>(&operator-)>("Sub", {"a", "b"})
        .Operator(MethodOperator::Sub);
}

// Binds vector times float only; the reversed order, float times vector, gets no method here. It
// stands apart from AddProducts because Float4 uses it alone.
template <typename V>
void AddScalarProduct(TypeBuilder<V>& builder)
{
    // Where AddProducts has already added a component-wise "Mul", this is the second method of
    // that name; "MulScalar" gives it a name of its own to tell the two apart.
    builder.template Method<static_cast<V (*)(V, float) noexcept>(&operator*)>("Mul")
        .OverloadedName("MulScalar")
        .Operator(MethodOperator::Mul);
}

// Component-wise product, then the scalar product.
template <typename V>
void AddProducts(TypeBuilder<V>& builder)
{
    // Both operands are V, so with exact argument matching a Variant holding a float can never
    // select this overload; it has to go to the scalar one added next.
    builder.template Method<static_cast<V (*)(V, V) noexcept>(&operator*)>("Mul").Operator(MethodOperator::Mul);
    AddScalarProduct(builder);
}

// Separate from AddQuotients so that Float2, which binds no component-wise quotient, can take the
// scalar form alone.
template <typename V>
void AddScalarQuotient(TypeBuilder<V>& builder)
{
    // Follows the same naming scheme as the scalar product: the shared name "Div" for the
    // operation and "DivScalar" for this overload.
    builder.template Method<static_cast<V (*)(V, float) noexcept>(&operator/)>("Div")
        .OverloadedName("DivScalar")
        .Operator(MethodOperator::Div);
}

// Component-wise quotient, then the scalar quotient.
template <typename V>
void AddQuotients(TypeBuilder<V>& builder)
{
    builder.template Method<static_cast<V (*)(V, V) noexcept>(&operator/)>("Div").Operator(MethodOperator::Div);
    AddScalarQuotient(builder);
}

// Goes through the Negated and EqualValues templates rather than the address of an operator. They
// only need -v and a == b to compile, so it makes no difference whether V defines those operators
// as members or as free functions.
template <typename V>
void AddNegationAndEquality(TypeBuilder<V>& builder)
{
    builder.template Method<&Negated<V>>("Neg", {"v"})
        .Operator(MethodOperator::Neg)
        .template Method<&EqualValues<V>>("Equals", {"a", "b"})
        .Operator(MethodOperator::Equals);
}

} // namespace

// Offers the component-wise product but only the scalar quotient, so a Float2 divided by a Float2
// has no reflected method, unlike Float3.
void RttiRegisterValue_Float2()
{
    using V = Float2;
    // The lambda gives the builder a name. The Add helpers take it by non-const reference, which
    // the temporary of a single chained expression could not bind to.
    static const TypeData s_type = [] {
        TypeBuilder<V> builder("Float2", kCoreNamespace);
        builder.Property<&V::x>("x")
            .Property<&V::y>("y")
            .Constant("Zero", V::Zero)
            .Constant("One", V::One)
            .Constant("UnitX", V::UnitX)
            .Constant("UnitY", V::UnitY);
        AddSumAndDifference(builder);
        AddProducts(builder);
        AddScalarQuotient(builder);
        AddNegationAndEquality(builder);
        // Constructor arguments are matched exactly: the second form takes two Variants that each
        // hold a float. Two holding double give InvalidArgument, and no Float2 is created.
        builder.Constructor<>()
            .Constructor<float, float>();
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

// The widest of the vector records: it adds the free geometric functions and takes both the
// component-wise and the scalar form of product and quotient.
void RttiRegisterValue_Float3()
{
    using V = Float3;
    static const TypeData s_type = [] {
        TypeBuilder<V> builder("Float3", kCoreNamespace);
        // Normalized and Lerp are cast because those names are overloaded: Quaternion has its own
        // Normalized and Math binds a Lerp on floats. Dot, Cross, Length and the others are taken
        // with a bare &, which compiles only while each name has a single overload; adding another
        // one means adding a cast here.
        builder.Property<&V::x>("x")
            .Property<&V::y>("y")
            .Property<&V::z>("z")
            .Constant("Zero", V::Zero)
            .Constant("One", V::One)
            .Constant("UnitX", V::UnitX)
            .Constant("UnitY", V::UnitY)
            .Constant("UnitZ", V::UnitZ)
            .Method<&Dot>("Dot")
            .Method<&Cross>("Cross", {"a", "b"})
            .Method<&Length>("Length")
            .Method<&LengthSquared>("LengthSquared", {"v"})
            .Method<&Distance>("Distance", {"a", "b"})
            .Method<static_cast<V (*)(V) noexcept>(&Normalized)>("Normalized")
            .Method<static_cast<V (*)(V, V, float) noexcept>(&Lerp)>("Lerp", {"a", "b", "t"});
        AddSumAndDifference(builder);
        AddProducts(builder);
        AddQuotients(builder);
        AddNegationAndEquality(builder);
        builder.Constructor<>()
            .Constructor<float, float, float>();
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

// Narrower than Float3: it binds the scalar product only, no quotient of either kind, and none of
// the geometric functions.
void RttiRegisterValue_Float4()
{
    using V = Float4;
    static const TypeData s_type = [] {
        TypeBuilder<V> builder("Float4", kCoreNamespace);
        builder.Property<&V::x>("x")
            .Property<&V::y>("y")
            .Property<&V::z>("z")
            .Property<&V::w>("w")
            .Constant("Zero", V::Zero)
            .Constant("One", V::One)
            .Method<&V::XYZ>("XYZ");
        AddSumAndDifference(builder);
        AddScalarProduct(builder);
        AddNegationAndEquality(builder);
        builder.Constructor<>()
            .Constructor<float, float, float, float>();
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

// Written as one chain because the shared helpers bind more than is wanted here:
// AddSumAndDifference would bring in a subtraction and AddNegationAndEquality a negation. Color
// exposes just addition, scaling by a float and equality.
void RttiRegisterValue_Color()
{
    static const TypeData s_type = TypeBuilder<Color>("Color", kCoreNamespace)
                                       .Property<&Color::r>("r")
                                       .Property<&Color::g>("g")
                                       .Property<&Color::b>("b")
                                       .Property<&Color::a>("a")
                                       .Constant("White", Color::White)
                                       .Constant("Black", Color::Black)
                                       .Constant("Red", Color::Red)
                                       .Constant("Green", Color::Green)
                                       .Constant("Blue", Color::Blue)
                                       .Constant("Transparent", Color::Transparent)
                                       .Method<&Color::ToRGBA8>("ToRGBA8")
                                       .Method<&Color::FromRGBA8>("FromRGBA8")
                                       .Method<static_cast<Color (*)(Color, Color) noexcept>(&operator+)>("Add", {"a", "b"})
                                       .Operator(MethodOperator::Add)
                                       .Method<static_cast<Color (*)(Color, float) noexcept>(&operator*)>("Mul")
                                       .OverloadedName("MulScalar")
                                       .Operator(MethodOperator::Mul)
                                       .Method<&EqualValues<Color>>("Equals", {"a", "b"})
                                       .Operator(MethodOperator::Equals)
                                       .Constructor<>()
                                       .Constructor<float, float, float, float>()
                                       .BuildInPlace();
    (void)s_type;
}

// Multiplication is the only method tagged as an operator. There is no Equals, Neg or Add, so code
// that works on reflected operators cannot assume that every math type has them.
void RttiRegisterValue_Quaternion()
{
    using Q = Quaternion;
    // Normalized and Inverse are cast to the quaternion signature because Float3 and the matrix
    // types overload the same names. Conjugate, Slerp and RotateVector have no cast and so rely on
    // having one overload each.
    static const TypeData s_type =
        TypeBuilder<Q>("Quaternion", kCoreNamespace)
            .Property<&Q::x>("x")
            .Property<&Q::y>("y")
            .Property<&Q::z>("z")
            .Property<&Q::w>("w")
            .Constant("Identity", Q::Identity)
            .Method<&Q::FromAxisAngle>("FromAxisAngle", {"axis", "radians"})
            .Method<&Q::FromYawPitchRoll>("FromYawPitchRoll", {"yaw", "pitch", "roll"})
            .Method<static_cast<Q (*)(Q, Q) noexcept>(&operator*)>("Mul", {"a", "b"})
            .Operator(MethodOperator::Mul)
            .Method<&RotateVector>("RotateVector", {"q", "v"})
            .Method<static_cast<Q (*)(Q) noexcept>(&Normalized)>("Normalized", {"q"})
            .Method<&Conjugate>("Conjugate", {"q"})
            .Method<static_cast<Q (*)(Q) noexcept>(&Inverse)>("Inverse", {"q"})
            .Method<&Slerp>("Slerp", {"a", "b", "t"})
            .Constructor<>()
            .Constructor<float, float, float, float>()
            .BuildInPlace();
    (void)s_type;
}

// Only the default constructor is reflected, so a caller creates a Transform first and then writes
// position, rotation and scale through the properties. Each write needs a Variant holding exactly
// the field's type; otherwise PropertySet returns InvalidArgument and leaves the field as it was.
void RttiRegisterValue_Transform()
{
    static const TypeData s_type = TypeBuilder<Transform>("Transform", kCoreNamespace)
                                       .Property<&Transform::position>("position")
                                       .Property<&Transform::rotation>("rotation")
                                       .Property<&Transform::scale>("scale")
                                       .Method<&Transform::ToMatrix>("ToMatrix")
                                       .Constructor<>()
                                       .BuildInPlace();
    (void)s_type;
}

// Identity, Mul, Determinant, Transpose and Inverse of one square matrix type.
template <typename M>
TypeData BuildMatrix(const char* name)
{
    using Binary = M (*)(const M&, const M&) noexcept;
    using Scalar = float (*)(const M&) noexcept;
    using Unary = M (*)(const M&) noexcept;
    // Each cast picks the overload for M, since Float4x4 and Float3x3 share the names of these
    // free functions. No property or constructor is bound here. The function has no static of its
    // own and builds anew on every call, so callers keep the result in one.
    return TypeBuilder<M>(name, kCoreNamespace)
        .template Method<&M::Identity>("Identity")
        .template Method<static_cast<Binary>(&operator*)>("Mul")
        .template Method<static_cast<Scalar>(&Determinant)>("Determinant")
        .template Method<static_cast<Unary>(&Transpose)>("Transpose")
        .template Method<static_cast<Unary>(&Inverse)>("Inverse")
        .BuildInPlace();
}

void RttiRegisterValue_Float4x4()
{
    // The once-only guard sits here, one per matrix type, and not inside BuildMatrix.
    static const TypeData s_type = BuildMatrix<Float4x4>("Float4x4");
    (void)s_type;
}

void RttiRegisterValue_Float3x3()
{
    static const TypeData s_type = BuildMatrix<Float3x3>("Float3x3");
    (void)s_type;
}

// Math serves as a holder for free functions and constants; the record has no properties and no
// constructors.
void RttiRegisterValue_Math()
{
    using Unary = float (*)(float);
    using Ternary = float (*)(float, float, float);
    // These functions take and return float, so they also get number thunks: InvokeFreeNumbers
    // narrows each double argument to float, calls, and widens the result back to double.
    // Precision is therefore that of float even for a caller working in doubles. The aliases leave
    // out noexcept, which is allowed because a noexcept function converts to the plain pointer
    // type. The constants come from Math's own members, not from kCoreConstants.
    static const TypeData s_type = TypeBuilder<Math>("Math", kCoreNamespace)
                                       .Method<static_cast<Unary>(&Abs)>("Abs", {"x"})
                                       .Method<&Sqrt>("Sqrt", {"x"})
                                       .Method<&Sin>("Sin", {"x"})
                                       .Method<&Cos>("Cos", {"x"})
                                       .Method<&Tan>("Tan", {"x"})
                                       .Method<&Asin>("Asin", {"x"})
                                       .Method<&Acos>("Acos", {"x"})
                                       .Method<&Atan2>("Atan2", {"y", "x"})
                                       .Method<&Floor>("Floor", {"x"})
                                       .Method<&Ceil>("Ceil", {"x"})
                                       .Method<&Round>("Round", {"x"})
                                       .Method<&Pow>("Pow", {"base", "exp"})
                                       .Method<&Log>("Log", {"x"})
                                       .Method<&Exp>("Exp", {"x"})
                                       .Method<&DegreesToRadians>("DegreesToRadians", {"degrees"})
                                       .Method<&RadiansToDegrees>("RadiansToDegrees", {"radians"})
                                       .Method<static_cast<Ternary>(&Lerp)>("Lerp", {"a", "b", "t"})
                                       .Constant("Pi", Math::Pi)
                                       .Constant("TwoPi", Math::TwoPi)
                                       .Constant("HalfPi", Math::HalfPi)
                                       .Constant("DegToRad", Math::DegToRad)
                                       .Constant("RadToDeg", Math::RadToDeg)
                                       .BuildInPlace();
    (void)s_type;
}

// The two-argument constructor initializes an aggregate, so its arguments fill the members in
// declaration order. Reordering the fields of AABB would compile just as well and silently change
// which corner each argument sets.
void RttiRegisterValue_AABB()
{
    static const TypeData s_type = TypeBuilder<AABB>("AABB", kCoreNamespace)
                                       .Property<&AABB::min>("min")
                                       .Property<&AABB::max>("max")
                                       .Method<&AABB::Center>("Center")
                                       .Method<&AABB::Contains>("Contains")
                                       .Constructor<>()
                                       .Constructor<Float3, Float3>()
                                       .BuildInPlace();
    (void)s_type;
}

// Like AABB, built as an aggregate from its arguments, here a Float3 followed by a float. These
// types differ, so a swapped pair of arguments is refused with InvalidArgument.
void RttiRegisterValue_Plane()
{
    static const TypeData s_type = TypeBuilder<Plane>("Plane", kCoreNamespace)
                                       .Property<&Plane::normal>("normal")
                                       .Property<&Plane::d>("d")
                                       .Method<&Plane::SignedDistance>("SignedDistance")
                                       .Constructor<>()
                                       .Constructor<Float3, float>()
                                       .BuildInPlace();
    (void)s_type;
}

// A plain data record: four properties and two constructors, with no methods, operators or
// constants.
void RttiRegisterValue_Rectangle()
{
    static const TypeData s_type = TypeBuilder<Rectangle>("Rectangle", kCoreNamespace)
                                       .Property<&Rectangle::x>("x")
                                       .Property<&Rectangle::y>("y")
                                       .Property<&Rectangle::width>("width")
                                       .Property<&Rectangle::height>("height")
                                       .Constructor<>()
                                       .Constructor<float, float, float, float>()
                                       .BuildInPlace();
    (void)s_type;
}

// The two-number constructor wants Variants holding uint64_t exactly; an int64_t is refused even
// when it is not negative. The String form likewise needs a held String.
void RttiRegisterValue_Guid()
{
    // Reading a 64-bit integer field through a number thunk converts it to double, which is exact
    // only up to 2^53: 9007199254740993 comes back as 9007199254740992. The Variant getter copies
    // the field unchanged, so use that one for identifiers.
    static const TypeData s_type = TypeBuilder<Guid>("Guid", kCoreNamespace)
                                       .Property<&Guid::high>("high")
                                       .Property<&Guid::low>("low")
                                       .Constant("Nil", Guid())
                                       .Method<&Guid::IsNil>("IsNil")
                                       .Method<&EqualValues<Guid>>("Equals", {"a", "b"})
                                       .Operator(MethodOperator::Equals)
                                       .Constructor<>()
                                       .Constructor<uint64_t, uint64_t>()
                                       .Constructor<String>()
                                       .BuildInPlace();
    (void)s_type;
}

// The list is written by hand, so a new enumerator has to be added here to be known by name.
// Arguments are not compared with it: EnumFromVariant casts an i64 or a truncated f64 (2.9 becomes
// 2) straight to the enumeration, so a method can receive a value that has no name in the record.
void RttiRegisterEnum_LogLevel()
{
    // The static exists for its one-time initialization; the bool that Build returns is not
    // examined.
    static const bool s_once = EnumBuilder<LogLevel>("LogLevel", kCoreNamespace)
                                   .Value("Trace", LogLevel::Trace)
                                   .Value("Debug", LogLevel::Debug)
                                   .Value("Info", LogLevel::Info)
                                   .Value("Warning", LogLevel::Warning)
                                   .Value("Error", LogLevel::Error)
                                   .Value("Fatal", LogLevel::Fatal)
                                   .Value("Off", LogLevel::Off)
                                   .Build();
    (void)s_once;
}

// The thunks report through this same enumeration: InvalidArgument for a wrong argument count or
// type, NotSupported for a write to a property that has no setter or cannot be copied.
void RttiRegisterEnum_ErrorCode()
{
    static const bool s_once = EnumBuilder<ErrorCode>("ErrorCode", kCoreNamespace)
                                   .Value("Ok", ErrorCode::Ok)
                                   .Value("Unknown", ErrorCode::Unknown)
                                   .Value("InvalidArgument", ErrorCode::InvalidArgument)
                                   .Value("OutOfRange", ErrorCode::OutOfRange)
                                   .Value("OutOfMemory", ErrorCode::OutOfMemory)
                                   .Value("NotFound", ErrorCode::NotFound)
                                   .Value("NotSupported", ErrorCode::NotSupported)
                                   .Value("AlreadyExists", ErrorCode::AlreadyExists)
                                   .Value("Internal", ErrorCode::Internal)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_SerializeMode()
{
    static const bool s_once = EnumBuilder<SerializeMode>("SerializeMode", kCoreNamespace)
                                   .Value("Read", SerializeMode::Read)
                                   .Value("Write", SerializeMode::Write)
                                   .Build();
    (void)s_once;
}

// The C++ type lives in the nested namespace sys, but its record goes directly under the core
// namespace, so the name "FileMode" must not be used by another core record.
void RttiRegisterEnum_FileMode()
{
    static const bool s_once = EnumBuilder<sys::FileMode>("FileMode", kCoreNamespace)
                                   .Value("Read", sys::FileMode::Read)
                                   .Value("Write", sys::FileMode::Write)
                                   .Value("ReadWrite", sys::FileMode::ReadWrite)
                                   .Value("Append", sys::FileMode::Append)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_FitMode()
{
    static const bool s_once = EnumBuilder<FitMode>("FitMode", kCoreNamespace)
                                   .Value("Stretch", FitMode::Stretch)
                                   .Value("Letterbox", FitMode::Letterbox)
                                   .Value("Crop", FitMode::Crop)
                                   .Value("IntegerScale", FitMode::IntegerScale)
                                   .Build();
    (void)s_once;
}

// As with FileMode, the sys part of the C++ name does not appear in the record.
void RttiRegisterEnum_SeekOrigin()
{
    static const bool s_once = EnumBuilder<sys::SeekOrigin>("SeekOrigin", kCoreNamespace)
                                   .Value("Begin", sys::SeekOrigin::Begin)
                                   .Value("Current", sys::SeekOrigin::Current)
                                   .Value("End", sys::SeekOrigin::End)
                                   .Build();
    (void)s_once;
}

// To add a core type, write its RttiRegister function and add the build-and-register pair here;
// calling only the first leaves the record filled but absent from the registry.
void RegisterCoreTypes()
{
    // The whole body is the initializer of one static, so nothing called from it may call
    // RegisterCoreTypes again: re-entering a static's initialization on the same thread is
    // undefined behaviour. If the body throws, the static stays uninitialized and the next call
    // starts over from the top, while the inner statics that had finished are not rebuilt.
    static const bool s_once = [] {
        // Build first, register second; the same pairing repeats for every type below.
        RttiRegisterValue_Float2();
        RegisterRuntime<Float2>();
        RttiRegisterValue_Float3();
        RegisterRuntime<Float3>();
        RttiRegisterValue_Float4();
        RegisterRuntime<Float4>();
        RttiRegisterValue_Color();
        RegisterRuntime<Color>();
        RttiRegisterValue_Quaternion();
        RegisterRuntime<Quaternion>();
        RttiRegisterValue_Transform();
        RegisterRuntime<Transform>();
        RttiRegisterValue_Float4x4();
        RegisterRuntime<Float4x4>();
        RttiRegisterValue_Float3x3();
        RegisterRuntime<Float3x3>();
        RttiRegisterValue_Math();
        RegisterRuntime<Math>();
        // Placed after both matrix records, which BuildMatrix leaves without any element access,
        // have been built and registered. The number has to agree with the dimension of the matrix
        // type beside it.
        RegisterMatrixElements<Float4x4, 4>();
        RegisterMatrixElements<Float3x3, 3>();
        RttiRegisterValue_AABB();
        RegisterRuntime<AABB>();
        RttiRegisterValue_Plane();
        RegisterRuntime<Plane>();
        RttiRegisterValue_Rectangle();
        RegisterRuntime<Rectangle>();
        RttiRegisterValue_Guid();
        RegisterRuntime<Guid>();

        // The declared type and the Variant must agree, and both are float. For example, kInvPi
        // goes in as 0x3ea2f983 and comes out as the float 0.31830987 with no decimal conversion
        // in between. These entries go to the constant registry and are separate from the
        // constants held by the type records.
        for (const CoreConstant& constant : kCoreConstants)
            GlobalConstantRegistry().Register(kCoreNamespace, constant.name, &TypeOf<float>(),
                                              Variant::From(std::bit_cast<float>(constant.bits)));

        // Enumerations follow the same order as the value types: the record is filled with its
        // names before RegisterRuntime passes it on.
        RttiRegisterEnum_LogLevel();
        RegisterRuntime<LogLevel>();
        RttiRegisterEnum_ErrorCode();
        RegisterRuntime<ErrorCode>();
        RttiRegisterEnum_SerializeMode();
        RegisterRuntime<SerializeMode>();
        RttiRegisterEnum_FileMode();
        RegisterRuntime<sys::FileMode>();
        RttiRegisterEnum_SeekOrigin();
        RegisterRuntime<sys::SeekOrigin>();
        RttiRegisterEnum_FitMode();
        RegisterRuntime<FitMode>();
        return true;
    }();
    (void)s_once;
}

} // namespace foundation::core
