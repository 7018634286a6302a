// A bare X window for the surface probe, kept apart so that no other test file sees the X
// headers' macros.
#pragma once

#include <cstdint>

namespace foundation::rhi::webgpu_dawn {

struct TestWindow
{
    void* display = nullptr; // Display*
    uint64_t window = 0;
};

// False when no X server answers.
bool OpenTestWindow(TestWindow& out, uint32_t width, uint32_t height);
void CloseTestWindow(TestWindow& window);

} // namespace foundation::rhi::webgpu_dawn
