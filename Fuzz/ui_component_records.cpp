// Arbitrary bytes read as one UI component record of a scene stream: the first byte chooses the
// encoding (even: XML, odd: binary) and, with the rest of its bits, the canvas, billboard or world
// panel. Scene files are outside input, so reading must end in a status, never a crash, a hang or a
// misread older record. A record that reads cleanly writes and reads again to the same bytes.
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>

using namespace foundation;
using namespace engine::ui;

namespace {

// The canvas's own reader, which skips an older record's keys.
void VisitCanvas(core::ISerializer& s, UICanvasComponent& canvas)
{
    SerializeCanvasPayload(s, canvas);
}

template <typename T, typename Visit>
void ReadAndRoundTrip(const uint8_t* data, size_t size, bool binary, Visit visit)
{
    T record;
    if (!fuzz::ReadRecord(data, size, binary, record, visit))
        return;
    fuzz::ExpectStableRoundTrip(record, binary, visit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    RegisterUIComponentReflection();
    const bool binary = (data[0] & 1) != 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch ((data[0] >> 1) % 3)
    {
    case 0: ReadAndRoundTrip<UICanvasComponent>(body, length, binary, VisitCanvas); break;
    case 1:
        ReadAndRoundTrip<UIBillboardComponent>(body, length, binary, fuzz::VisitVersionedPayload<UIBillboardComponent>);
        break;
    default:
        ReadAndRoundTrip<UIWorldPanelComponent>(body, length, binary,
                                                fuzz::VisitVersionedPayload<UIWorldPanelComponent>);
        break;
    }
    return 0;
}
