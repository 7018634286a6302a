#pragma once

// The profile assets behind the settings systems: EnvironmentProfileSource and
// PostProcessProfileSource (the payloads, one settings record each, its values only: "source" and
// "profile" belong to a scene, not to a profile), the factories that make an EnvironmentProfile or
// a PostProcessProfile from them, and the registration of the "render.profiles" resource module.
//
// A profile asset is outside input: a payload of another type gives no product, silently (the
// resource manager reports its own failures), and a scene following it keeps its own values.
// A product binds its texture (the sky texture, the grading strip) while it is built, so the
// texture becomes a dependency of the profile.
//
// Threads: registration and Create on the main thread (the factories are synchronous only).

#include "Engine/Render/RenderSettings.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace engine::render {

class EnvironmentProfileSource final : public core::ISerializable
{
public:
    // The values with the shadow keys, in the settings' file order.
    void Serialize(core::ISerializer& s) override { SerializeEnvironmentValues(s, settings, true); }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "EnvironmentProfileSource" in "rtti::engine::render", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

    EnvironmentSettings settings;
};

class PostProcessProfileSource final : public core::ISerializable
{
public:
    void Serialize(core::ISerializer& s) override { SerializePostValues(s, settings); }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PostProcessProfileSource" in "rtti::engine::render", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

    PostProcessSettings settings;
};

class EnvironmentProfileFactory final : public foundation::resource::IResourceFactory
{
public:
    explicit EnvironmentProfileFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &EnvironmentProfile::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &EnvironmentProfileSource::StaticType(); }
    // A copy of the payload's record with its sky texture bound; null without a payload of the
    // source type.
    core::RefPtr<core::Object> Create(foundation::resource::ResourceManager& manager,
                                      foundation::content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

class PostProcessProfileFactory final : public foundation::resource::IResourceFactory
{
public:
    explicit PostProcessProfileFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &PostProcessProfile::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &PostProcessProfileSource::StaticType(); }
    // A copy of the payload's record with its grading strip bound; null without a payload of the
    // source type.
    core::RefPtr<core::Object> Create(foundation::resource::ResourceManager& manager,
                                      foundation::content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

// In the run-time domain, in this order: the environment source's type and its serializable
// factory, the environment profile's type, then the same three for post-processing. Once per
// process; later calls add nothing.
void RegisterRenderProfileResources();

} // namespace engine::render
