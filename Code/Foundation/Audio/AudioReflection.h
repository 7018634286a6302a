// Reflection records of the audio value types scripts see: the voice handle and the fixed-bus and
// distance-model enumerations, all in "rtti::engine::audio". Each function builds its record once
// per process (guarded, so concurrent first calls are safe); later calls return at once.
#pragma once

namespace foundation::audio {

void RttiRegisterEnum_AudioBus();
void RttiRegisterEnum_AudioAttenuationModel();
void RttiRegisterValue_VoiceHandle();

} // namespace foundation::audio
