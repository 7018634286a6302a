// A reflected object for property animation to drive, shared by the property animation tests and
// the property clip fuzz target: one property of every value kind a track samples, and a nested
// struct reached by address ("inner.weight", "inner.offset").
// No test framework here: fuzz targets include it too.
#pragma once

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"

namespace test {

struct AnimatedInner
{
    float weight = 0.0f;
    foundation::core::Float3 offset;
};

struct AnimatedTarget
{
    float intensity = 0.0f;
    foundation::core::Float3 position;
    foundation::core::Quaternion rotation;
    foundation::core::Color tint;
    AnimatedInner inner;
};

// Registers both records once and returns the target's.
inline const foundation::core::TypeInfo& AnimatedTargetType()
{
    namespace core = foundation::core;
    static const core::TypeData s_inner = core::TypeBuilder<AnimatedInner>("AnimatedInner", "rtti::test")
                                              .Property<&AnimatedInner::weight>("weight")
                                              .Property<&AnimatedInner::offset>("offset")
                                              .BuildInPlace();
    static const core::TypeData s_target = core::TypeBuilder<AnimatedTarget>("AnimatedTarget", "rtti::test")
                                               .Property<&AnimatedTarget::intensity>("intensity")
                                               .Property<&AnimatedTarget::position>("position")
                                               .Property<&AnimatedTarget::rotation>("rotation")
                                               .Property<&AnimatedTarget::tint>("tint")
                                               .Nested<&AnimatedTarget::inner>("inner")
                                               .BuildInPlace();
    return core::TypeOf<AnimatedTarget>();
}

} // namespace test
