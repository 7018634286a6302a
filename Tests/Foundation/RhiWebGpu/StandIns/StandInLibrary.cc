// A stand-in WebGPU library for the loader tests: every entry point of the table, doing nothing.
// Built once whole and once with wgpuRenderPassEncoderSetImmediates hidden (an older library).
// The few calls the backend tests steer are defined in StandInBehaviour.cc and replace these.
#include "Foundation/RhiWebGpu/WebGpuC.h"

#include <type_traits>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {
template <typename T>
T Nothing()
{
    if constexpr (!std::is_void_v<T>)
        return T{};
}
} // namespace

#define WGPU_X(ret, name, params) \
    extern "C" __attribute__((visibility("default"), weak)) ret name params { return Nothing<ret>(); }
WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X
