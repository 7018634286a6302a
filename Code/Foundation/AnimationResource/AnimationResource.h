// The resource module "animation": the skeleton and clip factories, which build the products from
// their cooked records, the record and product types' registration, and the animation graph's
// types, which are registered and recognised but not built from assets yet (the graph record reads
// no keys).
//
// Loading is synchronous: the factories build inside the resource manager's bind. An unreadable
// asset, a record of another type or an inconsistent clip record gives a null product, which the
// manager reports as a failed load; nothing here logs.
//
// Threads: registration once during start-up; builds on the manager's thread.
#pragma once

#include "Foundation/Animation/Graph.h"
#include "Foundation/AnimationResource/AnimationSources.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace foundation::animation {

class SkeletonFactory final : public resource::IResourceFactory
{
public:
    explicit SkeletonFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &Skeleton::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &SkeletonSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

class AnimationClipFactory final : public resource::IResourceFactory
{
public:
    explicit AnimationClipFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &AnimationClip::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &AnimationClipSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

class AnimationGraphSource final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AnimationGraphSource" in "rtti::animation", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
    // Reads and writes no keys yet: the record is not registered as a serializable, so no asset
    // is ever read into it.
    void Serialize(core::ISerializer& s) override { (void)s; }
};

// In order: SkeletonSource and its serializable maker, Skeleton, AnimationClipSource and its
// maker, AnimationClip, AnimationGraphSource, AnimationGraph. Repeating it adds nothing.
void RegisterAnimationResourceTypes();

inline constexpr resource::ResourceFactoryDesc kAnimationResourceFactories[] = {
    resource::FactoryWithAllocator<Skeleton, SkeletonSource, SkeletonFactory>(),
    resource::FactoryWithAllocator<AnimationClip, AnimationClipSource, AnimationClipFactory>(),
};

inline constexpr resource::ResourceModule kAnimationResourceModule = {
    u8"animation", &RegisterAnimationResourceTypes, kAnimationResourceFactories,
    sizeof(kAnimationResourceFactories) / sizeof(kAnimationResourceFactories[0])};

} // namespace foundation::animation
