// Arbitrary bytes read as a cooked bus layout record, the first byte choosing the encoding (even:
// XML, odd: binary). Bus layouts ship with games, so reading must end in a status, never a crash, a
// hang or an allocation sized by a claimed bus or effect count; a record that reads cleanly must
// write and read again to the same bytes.
#include "Foundation/AudioResource/AudioBusLayoutResource.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>

namespace {

void VisitLayout(foundation::core::ISerializer& s, foundation::audio::AudioBusLayoutSource& layout) { layout.Serialize(s); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    foundation::audio::AudioBusLayoutSource layout;
    if (!fuzz::ReadRecord(data + 1, size - 1, binary, layout, VisitLayout))
        return 0;
    fuzz::ExpectStableRoundTrip(layout, binary, VisitLayout);
    return 0;
}
