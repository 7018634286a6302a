// Shared by the clip and cue resource tests and the audio asset fuzz targets: a content database
// of audio assets over an in-memory file system, in either encoding, with the audio resource types
// registered. No test framework here: the fuzz targets include it too.
#pragma once

#include "Foundation/AudioResource/AudioClipResource.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "../../Support/MemoryFileSystem.h"

#include <memory>
#include <string>
#include <vector>

namespace audioworld {

using namespace foundation;

using test::MemoryFileSystem;

struct AudioWorld
{
    explicit AudioWorld(bool binary)
    {
        audio::RegisterAudioResource();
        for (const core::TypeInfo* type : {&audio::AudioClipSource::StaticType(), &audio::SoundCueSource::StaticType(),
                                           &audio::AudioBusLayoutSource::StaticType()})
            types.Register(*type, core::kRuntimeTypeDomain);
        core::RegisterSerializable<audio::AudioClipSource>(serializables);
        core::RegisterSerializable<audio::SoundCueSource>(serializables);
        db = std::make_unique<content::ContentDatabase>(
            core::DefaultAllocator(), fs, binary ? core::BinarySerializerFactory() : xml::XmlSerializerFactory(),
            u8".xasset", serializables, types);
    }
    // A new asset holding `record` (its envelope written), or null when the write fails.
    content::Instance* Add(const std::string& name, core::ISerializable& record)
    {
        ++next;
        const core::Guid id(0xa0d1000000000000ull | next, 0x8000000000000000ull | next);
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(
            id, core::StringView(reinterpret_cast<const char8_t*>(name.data()), name.size()), *record.GetType());
        if (!instance || !instance->WriteObject(record).IsOk())
            return nullptr;
        return instance;
    }
    // The asset's "data" side stream.
    void SetData(const content::Instance& instance, std::vector<uint8_t> bytes)
    {
        fs.files[MemoryFileSystem::Key(instance.Path().GetView()) + ".data.data"] = std::move(bytes);
    }
    std::vector<uint8_t>& EnvelopeOf(const content::Instance& instance)
    {
        return fs.files[MemoryFileSystem::Key(instance.EnvelopePath().GetView())];
    }

    MemoryFileSystem fs;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<content::ContentDatabase> db;
    uint64_t next = 0;
};

} // namespace audioworld
