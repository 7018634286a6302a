// Shared by the navigation zone resource tests, the navigation_zone_asset fuzz target and its
// seeds: a content database over an in-memory file system in the binary encoding, holding one
// zone asset whose envelope file is the fuzz input itself.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../../Support/MemoryFileSystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Navigation/NavigationZoneResource.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zone_fixture {

using namespace foundation;
using navigation::NavigationZoneSource;
using MemoryFileSystem = test::MemoryFileSystem;

struct MemoryWorld
{
    MemoryWorld()
    {
        navigation::RegisterNavigationResource(types, serializables);
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), fs, core::BinarySerializerFactory(),
                                                        u8".asset", serializables, types);
    }

    content::Instance* Instance()
    {
        if (!instance)
            instance =
                db->RootGroup().CreateInstanceWithId(core::Guid(0x7a0e, 1), u8"zone", NavigationZoneSource::StaticType());
        return instance;
    }
    std::vector<uint8_t>& Envelope() { return fs.files[MemoryFileSystem::Key(Instance()->EnvelopePath().GetView())]; }

    MemoryFileSystem fs;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<content::ContentDatabase> db;
    content::Instance* instance = nullptr;
};

// The binary envelope of a zone asset holding `blob`; empty when it cannot be written.
inline std::vector<uint8_t> ZoneEnvelope(const uint8_t* blob, size_t size)
{
    MemoryWorld world;
    NavigationZoneSource record;
    record.navMeshBlob.Resize(size);
    for (size_t i = 0; i < size; ++i)
        record.navMeshBlob[i] = blob[i];
    if (!world.Instance()->WriteObject(record).IsOk())
        return {};
    return world.Envelope();
}

// Stores a fuzz input as the envelope of the asset of `world`.
inline content::Instance* StoreFuzzInput(MemoryWorld& world, const uint8_t* data, size_t size)
{
    content::Instance* instance = world.Instance();
    world.Envelope().assign(data, data + size);
    return instance;
}

} // namespace zone_fixture
