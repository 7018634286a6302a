// SDL's virtual joysticks as game controllers, for tests that press a pad's buttons and push its
// sticks without a device. They attach while SDL's joystick subsystem is up (after the shell has
// initialised SDL); the shell opens them on the device-added event its next frame reads.
#pragma once

#include <SDL.h>

namespace test {

using VirtualRumble = int(SDLCALL*)(void* userdata, Uint16 low, Uint16 high);

// Attaches a virtual game controller with every button and axis and opens it, so the test can set
// its state; null when SDL refused (SDL_GetError tells why). `rumble`, with `userdata`, hears its
// motors.
inline SDL_Joystick* AttachVirtualGamepad(const char* name, VirtualRumble rumble = nullptr, void* userdata = nullptr)
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1u;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1u;
    desc.name = name;
    desc.userdata = userdata;
    desc.Rumble = rumble;
    const int deviceIndex = SDL_JoystickAttachVirtualEx(&desc);
    return deviceIndex < 0 ? nullptr : SDL_JoystickOpen(deviceIndex);
}

// Detaches the virtual joystick whose instance is `id`, if it is still attached.
inline void DetachVirtualGamepad(SDL_JoystickID id)
{
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
        {
            SDL_JoystickDetachVirtual(i);
            return;
        }
}

} // namespace test
