#include "Foundation/Core/Reflection/CoreReflectionImpl.h"

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/AABB.h"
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

constexpr const char* kCoreNamespace = "rtti::core";

// The constants by bit pattern, so that the stored floats are exact whatever the compiler's
// decimal conversion does. "kRadToDeg" is the float of the decimal 57.295776, one step below the
// float nearest 180/pi.
struct CoreConstant
{
    const char* name;
    uint32_t bits;
};
constexpr CoreConstant kCoreConstants[] = {
    {"kPi", 0x40490fdb},     {"kTwoPi", 0x40c90fdb},    {"kHalfPi", 0x3fc90fdb},  {"kInvPi", 0x3ea2f983},
    {"kDegToRad", 0x3c8efa35}, {"kRadToDeg", 0x42652ee0}, {"kEpsilon", 0x358637bd}, {"kFloatMax", 0x7f7fffff},
};

template <typename E>
void RegisterRuntime()
{
    GlobalTypeRegistry().Register(TypeOf<E>(), kRuntimeTypeDomain);
}

} // namespace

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
    static const TypeData s_type = BuildMatrix<Float4x4>("Float4x4");
    (void)s_type;
}

void RttiRegisterValue_Float3x3()
{
    static const TypeData s_type = BuildMatrix<Float3x3>("Float3x3");
    (void)s_type;
}

void RttiRegisterValue_Math()
{
    using Unary = float (*)(float);
    using Ternary = float (*)(float, float, float);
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

void RttiRegisterValue_Guid()
{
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

void RttiRegisterEnum_LogLevel()
{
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

void RttiRegisterEnum_SeekOrigin()
{
    static const bool s_once = EnumBuilder<sys::SeekOrigin>("SeekOrigin", kCoreNamespace)
                                   .Value("Begin", sys::SeekOrigin::Begin)
                                   .Value("Current", sys::SeekOrigin::Current)
                                   .Value("End", sys::SeekOrigin::End)
                                   .Build();
    (void)s_once;
}

void RegisterCoreTypes()
{
    static const bool s_once = [] {
        // The vector, colour and quaternion records come first, once they exist.
        RttiRegisterValue_Transform();
        RegisterRuntime<Transform>();
        RttiRegisterValue_Float4x4();
        RegisterRuntime<Float4x4>();
        RttiRegisterValue_Float3x3();
        RegisterRuntime<Float3x3>();
        RttiRegisterValue_Math();
        RegisterRuntime<Math>();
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

        for (const CoreConstant& constant : kCoreConstants)
            GlobalConstantRegistry().Register(kCoreNamespace, constant.name, &TypeOf<float>(),
                                              Variant::From(std::bit_cast<float>(constant.bits)));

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
