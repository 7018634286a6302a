#include "Foundation/AnimationResource/AnimationResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"

namespace foundation::animation {

using namespace core;

namespace {

// The asset's record when it is a Record (or derives from one), else null.
template <typename Record>
RefPtr<ISerializable> ReadRecord(content::Instance& instance, const Record*& record)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    record = object ? Cast<Record>(object.Get()) : nullptr;
    return object;
}

} // namespace

RefPtr<Object> SkeletonFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    const SkeletonSource* record = nullptr;
    const RefPtr<ISerializable> object = ReadRecord(instance, record);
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
    const RefPtr<ISerializable> object = ReadRecord(instance, record);
    if (!record)
        return RefPtr<Object>();
    RefPtr<AnimationClip> clip = MakeRef<AnimationClip>(m_allocator);
    if (!clip || !record->FillClip(*clip))
        return RefPtr<Object>();
    return RefPtr<Object>(clip);
}

RefPtr<Object> AnimationGraphFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    const AnimationGraphSource* record = nullptr;
    const RefPtr<ISerializable> object = ReadRecord(instance, record);
    if (!record)
        return RefPtr<Object>();
    RefPtr<AnimationGraph> graph = MakeRef<AnimationGraph>(m_allocator);
    if (!graph)
        return RefPtr<Object>();
    record->BuildInto(manager, *graph);
    return RefPtr<Object>(graph);
}

void RegisterAnimationResourceTypes()
{
    // Both registries replace or ignore a repeated id, so this may run again (the model module
    // calls it too).
    TypeRegistry& types = GlobalTypeRegistry();
    SerializableRegistry& serializables = GlobalSerializableRegistry();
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
