/*
 * Builds runtime skeletons, clips and graphs from the source records stored in asset instances.
 * Each Create reads the record, allocates the runtime object from the factory's allocator and lets
 * the record fill it, returning null when a step fails. Clips and graphs also ask the record for a
 * reason to refuse, before anything is allocated. RegisterAnimationResourceTypes enters the record
 * and runtime types in the global registries.
 */
#include "Foundation/AnimationResource/AnimationResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/AssetRecord.h"

namespace foundation::animation {

using namespace core;

namespace {

constexpr const char8_t* kCategory = u8"Animation";

// The asset's record when it is a Record (or derives from one), else null after one Warning
// naming the asset.
template <typename Record>
RefPtr<ISerializable> ReadRecord(content::Instance& instance, const Record*& record, const char8_t* what)
{
    // `record` will point into this object without owning it, so the caller must hold the returned
    // reference for as long as it uses `record`.
    RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kCategory);
    record = object ? Cast<Record>(object.Get()) : nullptr;
    // Covers both a failed read, where `object` is null, and a record of another type.
    if (!record)
        resource::WarnWrongRecord(instance, kCategory, object.Get(), what);
    return object;
}

} // namespace

RefPtr<Object> SkeletonFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    const SkeletonSource* record = nullptr;
    // `object` is not used again by name, but it keeps `record` alive until FillSkeleton is done.
    const RefPtr<ISerializable> object = ReadRecord(instance, record, u8"skeleton");
    if (!record)
        return RefPtr<Object>();
    RefPtr<Skeleton> skeleton = MakeRef<Skeleton>(m_allocator);
    if (!skeleton)
        return RefPtr<Object>();
    record->FillSkeleton(*skeleton);
    return RefPtr<Object>(skeleton);
}

RefPtr<Object> AnimationClipFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    const AnimationClipSource* record = nullptr;
    const RefPtr<ISerializable> object = ReadRecord(instance, record, u8"clip");
    if (!record)
        return RefPtr<Object>();
    // An empty string means the record is accepted; any other text is the reason passed to the
    // warning.
    const String refusal = record->Refusal();
    if (!refusal.IsEmpty())
    {
        resource::WarnRefusedAsset(instance, kCategory, refusal, u8"clip");
        return RefPtr<Object>();
    }
    RefPtr<AnimationClip> clip = MakeRef<AnimationClip>(m_allocator);
    // If filling fails, the partly filled clip is released as `clip` goes out of scope, and the
    // caller sees only null.
    if (!clip || !record->FillClip(*clip))
        return RefPtr<Object>();
    return RefPtr<Object>(clip);
}

RefPtr<Object> AnimationGraphFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    const AnimationGraphSource* record = nullptr;
    const RefPtr<ISerializable> object = ReadRecord(instance, record, u8"graph");
    if (!record)
        return RefPtr<Object>();
    // Indices are checked before BuildInto runs, so a graph with one out of range is refused whole
    // rather than partly built.
    const String refusal = record->IndexOutOfRange();
    if (!refusal.IsEmpty())
    {
        resource::WarnRefusedAsset(instance, kCategory, refusal, u8"graph");
        return RefPtr<Object>();
    }
    RefPtr<AnimationGraph> graph = MakeRef<AnimationGraph>(m_allocator);
    if (!graph)
        return RefPtr<Object>();
    // Unlike the other two records, this one also needs the resource manager to fill its object.
    record->BuildInto(manager, *graph);
    return RefPtr<Object>(graph);
}

void RegisterAnimationResourceTypes()
{
    // Both registries replace or ignore a repeated id, so this may run again (the model module
    // calls it too).
    TypeRegistry& types = GlobalTypeRegistry();
    SerializableRegistry& serializables = GlobalSerializableRegistry();
    // Source records go into both registries, while the runtime classes are registered as types
    // only. A new asset kind here needs all three calls.
    types.Register(SkeletonSource::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<SkeletonSource>(serializables);
    types.Register(Skeleton::StaticType(), kRuntimeTypeDomain);
    types.Register(AnimationClipSource::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<AnimationClipSource>(serializables);
    types.Register(AnimationClip::StaticType(), kRuntimeTypeDomain);
    types.Register(AnimationGraphSource::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<AnimationGraphSource>(serializables);
    types.Register(AnimationGraph::StaticType(), kRuntimeTypeDomain);
}

} // namespace foundation::animation
