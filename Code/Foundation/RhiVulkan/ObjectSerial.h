// The identity the render encoders compare to know what a command buffer has bound. A Vulkan
// handle is no such identity: a driver may hand a destroyed set's, pipeline's or buffer's handle
// to the next object made, and a bind skipped because the handles matched would leave the command
// buffer on the dead object. Private to the backend.
#pragma once

#include <atomic>
#include <cstdint>

namespace foundation::rhi::vulkan {

// Taken once when the object is made; never 0 (what "nothing bound" is) and never repeated in the
// process, whatever the objects' addresses or handles.
struct ObjectSerial
{
    uint64_t value = next();

    static uint64_t next() noexcept
    {
        static std::atomic<uint64_t> s_last{0};
        return s_last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

} // namespace foundation::rhi::vulkan
