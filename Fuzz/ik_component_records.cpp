// Arbitrary bytes read as one inverse kinematics component record of a scene stream: the first
// byte chooses the encoding (even: XML, odd: binary) and, with the rest of its bits, the record:
// the two-bone, aim or foot component. Scene files are outside input, so reading must end in a
// status, never a crash, a hang or an allocation sized by a claimed count. A record that reads
// cleanly writes and reads again to the same bytes, that is to equal values.
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/IkComponents.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>

using namespace foundation;
using namespace engine::animation;

namespace {

// The payload as a component manager reads and writes it: the version header, then the record.
template <typename T>
void VisitIkPayload(core::ISerializer& s, T& record)
{
    core::BeginVersionedPayload(s, core::TypeOf<T>());
    Serialize(s, record);
    s.PopVersionScope();
}

template <typename T>
void ReadAndRoundTrip(const uint8_t* data, size_t size, bool binary)
{
    T record;
    if (!fuzz::ReadRecord(data, size, binary, record, VisitIkPayload<T>))
        return;
    fuzz::ExpectStableRoundTrip(record, binary, VisitIkPayload<T>);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    RegisterAnimationComponentReflection();
    const bool binary = (data[0] & 1) != 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch ((data[0] >> 1) % 3)
    {
    case 0: ReadAndRoundTrip<TwoBoneIkComponent>(body, length, binary); break;
    case 1: ReadAndRoundTrip<AimIkComponent>(body, length, binary); break;
    default: ReadAndRoundTrip<FootIkComponent>(body, length, binary); break;
    }
    return 0;
}
