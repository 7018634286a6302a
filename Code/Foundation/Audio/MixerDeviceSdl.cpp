// The mixer's device over SDL2's audio: the only file of the module that includes SDL.
#include "Foundation/Audio/MixerDevice.h"

#include "Foundation/Core/Log.h"

#include <SDL.h>

namespace foundation::audio::detail {

// Plays audio through an SDL output device whose callback asks the given render function for each
// buffer. OpenMixerDevice fills this object and leaves the device paused, StartMixerDevice lets
// the callback run, and CloseMixerDevice takes everything down in reverse order. SDL keeps the
// object's address as callback data, so the object must outlive the open device.
class MixerDevice
{
public:
    SDL_AudioDeviceID id = 0;
    DeviceRenderFn render = nullptr;
    void* user = nullptr;
    uint32_t channels = 2;
};

namespace {

void DeviceCallback(void* user, Uint8* stream, int length)
{
    auto* device = static_cast<MixerDevice*>(user);
    // SDL gives the length in bytes: 4096 bytes of stereo f32 are 4096 / (4 × 2) = 512 frames.
    const uint32_t frames = static_cast<uint32_t>(length) / (sizeof(float) * device->channels);
    device->render(device->user, reinterpret_cast<float*>(stream), frames);
}

} // namespace

MixerDevice* OpenMixerDevice(core::IAllocator& allocator, DeviceRenderFn render, void* user, DeviceFormat& format)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    {
        core::Logf(core::LogLevel::Error, u8"Audio", u8"The audio subsystem could not start: {}", SDL_GetError());
        return nullptr;
    }
    auto* device = allocator.New<MixerDevice>();
    if (!device)
    {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    device->render = render;
    device->user = user;

    SDL_AudioSpec wanted{};
    wanted.freq = 48000;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = 512;
    wanted.callback = &DeviceCallback;
    wanted.userdata = device;
    SDL_AudioSpec obtained{};
    // Only the rate may come back different; SDL converts sample format and channel count itself,
    // so the callback can treat its buffer as f32.
    device->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device->id == 0)
    {
        core::Logf(core::LogLevel::Error, u8"Audio", u8"The audio device could not be opened: {}", SDL_GetError());
        allocator.Delete(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    device->channels = obtained.channels;
    format.sampleRate = static_cast<uint32_t>(obtained.freq);
    format.channels = obtained.channels;
    return device;
}

void StartMixerDevice(MixerDevice* device)
{
    if (device)
        SDL_PauseAudioDevice(device->id, 0);
}

void CloseMixerDevice(core::IAllocator& allocator, MixerDevice* device)
{
    if (!device)
        return;
    // Closed before the delete, because a callback still running reads the object.
    SDL_CloseAudioDevice(device->id);
    allocator.Delete(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace foundation::audio::detail
