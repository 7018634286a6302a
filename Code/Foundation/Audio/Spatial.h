// The spatial stage's formulas: distance attenuation, the listener-relative pan, the cone and the
// Doppler factor. Pure functions of their arguments, computed once per block per voice.
#pragma once

#include "Foundation/Audio/Mixer.h"
#include "Foundation/Core/Math/Vector.h"

namespace foundation::audio {

// The speed of sound the Doppler factor uses, in units per second.
inline constexpr float kSpeedOfSound = 343.3f;

// Gain at distance `d`, clamped to [minDistance, maxDistance] first.
float DistanceAttenuation(AttenuationModel model, float d, float minDistance, float maxDistance, float rolloff);
// dot(unit(source − listener), unit(cross(forward, up))): −1 left to 1 right, 0 within 1e-4 of the
// listener.
float SpatialPan(core::Float3 source, core::Float3 listener, core::Float3 forward, core::Float3 up);
// 1 within inner/2 of the voice's direction (0, 0, −1), `outerGain` beyond outer/2, linear between.
float ConeGain(core::Float3 source, core::Float3 listener, float innerRadians, float outerRadians, float outerGain);
// (c − f·dot(vL, u)) / (c − f·dot(vS, u)) with u = unit(listener − source), each f·v clamped to ±0.99c.
float DopplerFactor(core::Float3 source, core::Float3 sourceVelocity, core::Float3 listener,
                    core::Float3 listenerVelocity, float dopplerFactor);
// The mono pan law: left = cos((p + 1)π/4), right = sin((p + 1)π/4).
void MonoPanGains(float pan, float& left, float& right);

} // namespace foundation::audio
