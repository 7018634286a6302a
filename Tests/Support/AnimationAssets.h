// Cooked skeleton and clip assets in memory, for the animation resource tests, their fuzz targets
// and seed writers, and the tools that author the sample's animation: a content database over
// memory files in either encoding, assets written from skeletons and clips through their records,
// and the bare payload bytes of a record in either encoding.
// No test framework here: fuzz targets include it too.
#pragma once

#include "MemoryFileSystem.h"

#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test {

namespace animation = foundation::animation;
namespace content = foundation::content;

struct AnimationAssets
{
    explicit AnimationAssets(bool binary_) : binary(binary_)
    {
        animation::RegisterAnimationResourceTypes();
        db = std::make_unique<content::ContentDatabase>(
            core::DefaultAllocator(), fs,
            binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory(),
            binary ? u8".asset" : u8".xasset", core::GlobalSerializableRegistry(), core::GlobalTypeRegistry());
    }

    // A new asset holding `record`; null when its envelope cannot be written.
    content::Instance* Add(const std::string& name, core::ISerializable& record)
    {
        const core::StringView view(reinterpret_cast<const char8_t*>(name.data()), name.size());
        content::Instance* instance =
            db->RootGroup().CreateInstanceWithId(core::Guid(0xa1a1, ++next), view, *record.GetType());
        if (!instance || !instance->WriteObject(record).IsOk())
            return nullptr;
        return instance;
    }
    content::Instance* AddSkeleton(const std::string& name, const animation::Skeleton& skeleton)
    {
        animation::SkeletonSource record;
        animation::SkeletonSource::FromSkeleton(skeleton, record);
        return Add(name, record);
    }
    content::Instance* AddClip(const std::string& name, const animation::AnimationClip& clip)
    {
        animation::AnimationClipSource record;
        animation::AnimationClipSource::FromClip(clip, record);
        return Add(name, record);
    }
    // An asset of `type` whose envelope file holds `bytes` as they are (a fuzz input).
    content::Instance* AddRaw(const core::TypeInfo& type, const uint8_t* bytes, size_t size)
    {
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(core::Guid(0xa1a1, ++next), u8"raw", type);
        if (instance)
            EnvelopeOf(*instance).assign(bytes, bytes + size);
        return instance;
    }
    // What `Factory` builds from an envelope file holding `bytes`: the product, or null.
    template <typename Factory>
    core::RefPtr<core::Object> BuildRaw(const uint8_t* bytes, size_t size)
    {
        Factory factory(core::DefaultAllocator());
        content::Instance* instance = AddRaw(*factory.CookedType(), bytes, size);
        if (!instance)
            return core::RefPtr<core::Object>();
        foundation::resource::ResourceManager manager(core::DefaultAllocator(), *db, nullptr);
        return factory.Create(manager, *instance);
    }
    // The envelope file of an asset, to damage it in place.
    std::vector<uint8_t>& EnvelopeOf(const content::Instance& instance)
    {
        return fs.files[MemoryFileSystem::Key(instance.EnvelopePath().GetView())];
    }

    bool binary;
    MemoryFileSystem fs;
    std::unique_ptr<content::ContentDatabase> db;
    uint64_t next = 0;
};

// What the animation graph fuzz target and its seeds bind: two one-second looping clips ("idle"
// holding bone 0 at x = 1, "walk" moving it from 0 to 2) and a four-bone chain skeleton "rig",
// added first, so their ids are Guid(0xa1a1, 1), (0xa1a1, 2) and (0xa1a1, 3).
inline bool AddGraphDependencies(AnimationAssets& assets)
{
    animation::AnimationClip idle(u8"idle", 1.0f, true);
    idle.GetOrCreatePositionTrack(0)->keys.PushBack({0.0f, {1, 0, 0}, {}, {}});
    animation::AnimationClip walk(u8"walk", 1.0f, true);
    walk.GetOrCreatePositionTrack(0)->keys.PushBack({0.0f, {0, 0, 0}, {}, {}});
    walk.GetOrCreatePositionTrack(0)->keys.PushBack({1.0f, {2, 0, 0}, {}, {}});
    walk.GetOrCreateRotationTrack(1)->keys.PushBack({0.5f, core::Quaternion::FromAxisAngle({0, 1, 0}, 0.5f), {}, {}});
    walk.AddEvent(0.5f, u8"step");
    animation::Skeleton rig(4);
    for (int i = 1; i < 4; ++i)
        rig.Bones()[uint64_t(i)].parent = i - 1;
    rig.FindRootBones();
    rig.BuildChildIndices();
    rig.ComputeInverseBindPoses();
    return assets.AddClip("idle", idle) && assets.AddClip("walk", walk) && assets.AddSkeleton("rig", rig);
}
inline core::Guid GraphDependency(uint64_t n) { return core::Guid(0xa1a1, n); }

// The record's own bytes in the binary encoding (no envelope): the values in key order.
inline std::vector<uint8_t> BinaryRecord(core::ISerializable& record)
{
    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        record.Serialize(writer);
    }
    const uint8_t* bytes = stream.Bytes().Data();
    return std::vector<uint8_t>(bytes, bytes + stream.Bytes().Size());
}

// Reads `record` from binary record bytes; false when the payload fails. `beforeRead` runs once
// the bytes are in memory, just before the record reads them.
inline bool ReadBinaryRecord(const std::vector<uint8_t>& bytes, core::ISerializable& record,
                             void (*beforeRead)() = nullptr)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    if (beforeRead)
        beforeRead();
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    record.Serialize(reader);
    return reader.IsOk();
}

} // namespace test
