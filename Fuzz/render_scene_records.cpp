// Arbitrary bytes read as one render record of a scene stream: the first byte chooses the encoding
// (even: XML, odd: binary) and, with the rest of its bits, the record: one of the seven render
// components, or the environment or post-process settings as a scene's "systemSettings" holds them.
// Scene files are outside input, so reading must end in a status, never a crash, a hang or an
// allocation sized by a claimed count. A record that reads cleanly writes and reads again to the
// same bytes, that is to equal values.
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Engine/Render/RenderSettings.h"
#include "Support/RecordRoundTrip.h"
#include "../Tests/Engine/Render/SettingsPayload.h"

#include <cstdint>

using namespace foundation;
using namespace engine::render;

namespace {

template <typename System>
void VisitSettings(core::ISerializer& s, System& system)
{
    render_test::SerializeSettingsPayload(s, system);
}

template <typename T>
void ReadAndRoundTrip(const uint8_t* data, size_t size, bool binary)
{
    T record;
    if (!fuzz::ReadRecord(data, size, binary, record, fuzz::VisitVersionedPayload<T>))
        return;
    fuzz::ExpectStableRoundTrip(record, binary, fuzz::VisitVersionedPayload<T>);
}

template <typename System>
void ReadSettingsAndRoundTrip(const uint8_t* data, size_t size, bool binary)
{
    System system;
    if (!fuzz::ReadRecord(data, size, binary, system, VisitSettings<System>))
        return;
    fuzz::ExpectStableRoundTrip(system, binary, VisitSettings<System>);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    RegisterRenderComponentReflection();
    const bool binary = (data[0] & 1) != 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch ((data[0] >> 1) % 9)
    {
    case 0: ReadAndRoundTrip<MeshComponent>(body, length, binary); break;
    case 1: ReadAndRoundTrip<InstancedMeshComponent>(body, length, binary); break;
    case 2: ReadAndRoundTrip<SpriteComponent>(body, length, binary); break;
    case 3: ReadAndRoundTrip<DecalComponent>(body, length, binary); break;
    case 4: ReadAndRoundTrip<CameraComponent>(body, length, binary); break;
    case 5: ReadAndRoundTrip<LightComponent>(body, length, binary); break;
    case 6: ReadAndRoundTrip<ReflectionProbeComponent>(body, length, binary); break;
    case 7: ReadSettingsAndRoundTrip<EnvironmentSystem>(body, length, binary); break;
    default: ReadSettingsAndRoundTrip<PostProcessSystem>(body, length, binary); break;
    }
    return 0;
}
