// Arbitrary bytes read as one "terrainVegetation" component record of a scene stream. The first
// byte chooses the encoding (bit 0: binary, else XML) and, with (byte >> 1) % 8, the version the
// record is read at: 0 reads it with no version scope, 1 to 6 inside a scope of that version (the
// oldest readable to two beyond the current), 7 with the payload's own version header from the
// bytes, as the component store reads it. Scene files and mods are outside input, so reading must
// end in a status, never a crash, a hang or an allocation sized by a claimed count. A record that
// reads cleanly writes and reads again to the same bytes, and every layer turns into its scatter
// rules and their hash.
#include "Engine/Vegetation/VegetationComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>

using namespace foundation;
using namespace engine::vegetation;

namespace {

uint32_t g_version = 0;

void VisitAtVersion(core::ISerializer& s, TerrainVegetationComponent& record)
{
    const core::SerializedDataVersion entry{core::TypeOf<TerrainVegetationComponent>().id, g_version};
    if (g_version != 0)
        s.PushVersionScope(&entry, 1);
    Serialize(s, record);
    if (g_version != 0)
        s.PopVersionScope();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    RegisterVegetationComponentReflection();
    const bool binary = (data[0] & 1) != 0;
    const uint32_t mode = (data[0] >> 1) % 8;
    TerrainVegetationComponent record;
    bool read = false;
    if (mode == 7)
    {
        read = fuzz::ReadRecord(data + 1, size - 1, binary, record,
                                fuzz::VisitVersionedPayload<TerrainVegetationComponent>);
    }
    else
    {
        g_version = mode;
        read = fuzz::ReadRecord(data + 1, size - 1, binary, record, VisitAtVersion);
    }
    if (!read)
        return 0;
    uint64_t hashes = 0;
    for (const ProceduralVegetationLayer& layer : record.proceduralLayers)
        hashes ^= foundation::vegetation::LayerScatterHash(layer.ToScatterLayer());
    for (const PropVegetationLayer& layer : record.propLayers)
        hashes ^= foundation::vegetation::LayerScatterHash(layer.ToScatterLayer());
    (void)hashes;
    fuzz::ExpectStableRoundTrip(record, binary, fuzz::VisitVersionedPayload<TerrainVegetationComponent>);
    return 0;
}
