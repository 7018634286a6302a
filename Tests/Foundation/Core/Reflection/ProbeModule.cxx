// A native module loaded at run time. It does not link the core: its TypeOf instantiations bind
// to the host's interning, as every native module's do. (Named .cxx so the test suite's *.cpp
// glob leaves it out.)
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Reflection/ReflectionTestTypes.h"

extern "C" __attribute__((visibility("default"))) const void* ReflectionProbeTypeOf(int which)
{
    using namespace foundation::core;
    return which == 0 ? static_cast<const void*>(&TypeOf<reflection_test::ProbeValue>())
                      : static_cast<const void*>(&TypeOf<reflection_test::SharedPoint>());
}
