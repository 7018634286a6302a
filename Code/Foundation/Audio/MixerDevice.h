// The mixer's sound device: the only layer that talks to the platform's audio. The device asks for
// stereo f32 at 48000 Hz and accepts another rate; its callback pulls whole buffers from the render
// function. Opened paused, so the mixer can size its graph for the rate first. Main thread.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>

namespace foundation::audio::detail {

using DeviceRenderFn = void (*)(void* user, float* output, uint32_t frames);

struct DeviceFormat
{
    uint32_t sampleRate = 48000;
    uint32_t channels = 2;
};

class MixerDevice;

// Null (logged with the platform's reason) when the audio subsystem or the device cannot be opened.
MixerDevice* OpenMixerDevice(core::IAllocator& allocator, DeviceRenderFn render, void* user, DeviceFormat& format);
// Starts the callback.
void StartMixerDevice(MixerDevice* device);
// Stops the callback (waiting for one that runs), closes the device and frees it. Null does nothing.
void CloseMixerDevice(core::IAllocator& allocator, MixerDevice* device);

} // namespace foundation::audio::detail
