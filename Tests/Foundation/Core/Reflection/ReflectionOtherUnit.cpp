// A second translation unit: its TypeOf instantiations must reach the same records.
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Reflection/ReflectionTestTypes.h"

namespace reflection_test {

foundation::core::TypeInfo const* ProbeTypeOfFromOtherUnit() { return &foundation::core::TypeOf<ProbeValue>(); }
foundation::core::TypeInfo const* SharedPointTypeOfFromOtherUnit()
{
    return &foundation::core::TypeOf<SharedPoint>();
}

} // namespace reflection_test
