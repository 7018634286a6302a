#include "SampleToolSound.h"

#include "Foundation/AudioResource/AudioBusLayoutResource.h"
#include "Foundation/AudioResource/AudioClipResource.h"
#include "Foundation/Audio/AudioEngine.h"

namespace sample_sound {

using namespace foundation;

void RegisterSoundAssetTypes() { audio::RegisterAudioResource(); }


bool WriteCourtyardSound(content::ContentDatabase& database, AssetWriter write)
{
    // Music a little under the effects, so the courtyard's own sounds carry.
    audio::AudioBusLayoutSource buses;
    buses.buses[uint32_t(audio::AudioBus::Music)].volume = 0.8f;
    return write(database, kBusLayoutId, u8"Buses", buses);
}

} // namespace sample_sound
