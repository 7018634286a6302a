#pragma once

// Reflected records of the core enumerations and RegisterCoreTypes, the one entry point that makes
// every core record known to GlobalTypeRegistry() and fills GlobalConstantRegistry() with the math
// constants. Anything that looks a core type up by name or id calls RegisterCoreTypes first.
//
// Each RttiRegisterEnum_* builds its record once (into the record TypeOf hands out, so earlier
// pointers see the full record) without registering it; RegisterCoreTypes registers.
//
// Threads: any thread; concurrent first calls run the body once and the others wait for it.

namespace foundation::core {

// Exact equality of two values (every field bit-for-bit as the type's operator== sees it): the
// function the "Equals" methods of reflected value types bind to.
template <typename T>
bool EqualValues(T a, T b) noexcept
{
    return a == b;
}

// Component-wise negation: the function the "Neg" methods bind to.
template <typename T>
T Negated(T v) noexcept
{
    return -v;
}

// Value-type records: built once and copied over the record TypeOf hands out; not registered.
void RttiRegisterValue_Float2();
void RttiRegisterValue_Float3();
void RttiRegisterValue_Float4();
void RttiRegisterValue_Color();
void RttiRegisterValue_Quaternion();
void RttiRegisterValue_Transform();
void RttiRegisterValue_Float4x4();
void RttiRegisterValue_Float3x3();
void RttiRegisterValue_AABB();
void RttiRegisterValue_Plane();
void RttiRegisterValue_Rectangle();
void RttiRegisterValue_Guid();

void RttiRegisterEnum_LogLevel();
void RttiRegisterEnum_ErrorCode();
void RttiRegisterEnum_SerializeMode();
void RttiRegisterEnum_FileMode();
void RttiRegisterEnum_FitMode();
void RttiRegisterEnum_SeekOrigin();

// Once per process; later calls return at once. Everything registered lives until exit.
void RegisterCoreTypes();

} // namespace foundation::core
