// Arbitrary bytes read as a cooked sound cue record, the first byte choosing the encoding (even:
// XML, odd: binary). Cues ship with games, so reading must end in a status, never a crash, a hang
// or an allocation sized by a claimed variant count; a record that reads cleanly must write and
// read again to the same bytes.
#include "Foundation/AudioResource/AudioClipResource.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>

namespace {

void VisitCue(foundation::core::ISerializer& s, foundation::audio::SoundCueSource& cue) { cue.Serialize(s); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    foundation::audio::SoundCueSource cue;
    if (!fuzz::ReadRecord(data + 1, size - 1, binary, cue, VisitCue))
        return 0;
    fuzz::ExpectStableRoundTrip(cue, binary, VisitCue);
    return 0;
}
