// The resource module "animation": the skeleton, clip and animation graph factories, which build
// the products from their cooked records, and the record and product types' registration.
//
// Loading is synchronous: the factories build inside the resource manager's bind. An unreadable
// asset, a record of another type, a clip record with a bad key range or a key that is not finite,
// or a graph record with a state or parameter index out of range gives a null product, after one
// Warning in "Animation" naming the asset (and the track or index).
//
// Threads: registration once during start-up; builds on the manager's thread.
#pragma once

#include "Foundation/Animation/Graph.h"
#include "Foundation/AnimationResource/AnimationSources.h"
#include "Foundation/AnimationResource/GraphSource.h"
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

// Binds every clip the record names while it builds, so each is a dependency of the graph.
class AnimationGraphFactory final : public resource::IResourceFactory
{
public:
    explicit AnimationGraphFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &AnimationGraph::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &AnimationGraphSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

// In order: SkeletonSource and its serializable maker, Skeleton, AnimationClipSource and its
// maker, AnimationClip, AnimationGraphSource and its maker, AnimationGraph. Repeating it adds nothing.
void RegisterAnimationResourceTypes();

inline constexpr resource::ResourceFactoryDesc kAnimationResourceFactories[] = {
    resource::FactoryWithAllocator<Skeleton, SkeletonSource, SkeletonFactory>(),
    resource::FactoryWithAllocator<AnimationClip, AnimationClipSource, AnimationClipFactory>(),
    resource::FactoryWithAllocator<AnimationGraph, AnimationGraphSource, AnimationGraphFactory>(),
};

inline constexpr resource::ResourceModule kAnimationResourceModule = {
    u8"animation", &RegisterAnimationResourceTypes, kAnimationResourceFactories,
    sizeof(kAnimationResourceFactories) / sizeof(kAnimationResourceFactories[0])};

} // namespace foundation::animation
