// A scene of the particle domain over effect assets on disk: XML envelopes below a fresh temporary
// folder, read through the native file system by a resource manager that knows the effect factory.
#pragma once

#include "Engine/Particles/ParticleComponents.h"
#include "Engine/Particles/ParticleDomain.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Particles/Modules.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace particle_world {

using namespace foundation;
namespace ep = engine::particles;
namespace fs = foundation::scene;
using particles::ParticleEffectResource;

// One endless system emitting `rate` particles a second (each living 5 s) into `capacity` slots.
inline void FillEmitter(particles::ParticleEffect& effect, int capacity, float rate, float prewarm = 0.0f)
{
    effect.name = core::String(u8"sparks");
    particles::ParticleSystem* system = effect.AddSystem(capacity, 0x5eed);
    system->emitter.spawnRate = rate;
    system->prewarmTime = prewarm;
    core::RefPtr<particles::LifetimeInitializer> lifetime =
        core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator());
    lifetime->lifetime.min = 5.0f;
    lifetime->lifetime.max = 5.0f;
    system->AddInitializer(lifetime);
}

struct ParticleWorld
{
    ParticleWorld()
    {
        particles::RegisterParticleEffectResource();
        types.Register(ParticleEffectResource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<ParticleEffectResource>(serializables);
        files = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *files, xml::XmlSerializerFactory(),
                                                        u8".xasset", serializables, types);
        resources = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        resources->AddFactory(&factory);
        ep::AddParticleSceneManagers(*scene);
    }

    // A new effect asset holding `record`; its id.
    core::Guid AddAsset(const std::string& name, core::ISerializable& record)
    {
        content::Instance* instance =
            db->RootGroup().CreateInstanceWithId(core::Guid(0xeffec7, ++next), test::View(name), *record.GetType());
        EXPECT_NE(instance, nullptr);
        if (!instance)
            return core::Guid();
        EXPECT_TRUE(instance->WriteObject(record).IsOk());
        return instance->Id();
    }
    core::Guid AddEmitter(const std::string& name, int capacity = 256, float rate = 60.0f, float prewarm = 0.0f)
    {
        ParticleEffectResource written;
        FillEmitter(written.Effect(), capacity, rate, prewarm);
        return AddAsset(name, written);
    }

    ep::ParticleEffectComponentManager& Manager() { return *scene->GetSystem<ep::ParticleEffectComponentManager>(); }
    // An entity whose component names `asset`, bound as a scene load binds it.
    fs::EntityHandle Spawn(const char8_t* name, const core::Guid& asset)
    {
        const fs::EntityHandle entity = scene->CreateEntity(name);
        ep::ParticleEffectComponent& component = *Manager().Add(entity);
        component.effectAsset.SetAssetGuid(asset);
        Manager().ResolveEntityResources(entity, *resources);
        return entity;
    }
    ep::ParticleEffectComponent& Component(fs::EntityHandle entity) { return *Manager().Get(entity); }
    // Live particles of the component's first system; 0 without one.
    int Alive(fs::EntityHandle entity)
    {
        ep::ParticleEffectComponent* component = Manager().Get(entity);
        if (!component || !component->OwnedEffect() || component->OwnedEffect()->SystemCount() == 0)
            return 0;
        return component->OwnedEffect()->GetSystem(0)->AliveCount();
    }
    // Frames of `dt` scaled by the scene's time scale, as the scene manager passes them.
    void Frames(int count, float dt = 1.0f / 60.0f)
    {
        for (int i = 0; i < count; ++i)
            scene->Update(dt * scene->TimeScale());
    }

    test::TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<vfs::NativeFileSystem> files;
    std::unique_ptr<content::ContentDatabase> db;
    particles::ParticleEffectFactory factory;
    std::unique_ptr<resource::ResourceManager> resources;
    std::unique_ptr<fs::Scene> scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"particles");
    uint64_t next = 0;
};

} // namespace particle_world
