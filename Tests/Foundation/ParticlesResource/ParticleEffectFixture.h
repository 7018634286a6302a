// Shared by the particle effect resource tests, the particle_effect_asset fuzz target and its
// seeds: an effect that uses every module kind, trails, a flipbook, per-system asset ids and links;
// and content databases over an in-memory file system, one of binary ".asset" envelopes and one
// of XML ".xasset" envelopes, each holding one effect asset.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../../Support/MemoryFileSystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/Modules.h"
#include "Foundation/ParticlesResource/ParticlesResource.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <memory>
#include <string>
#include <vector>

namespace particle_fixture {

using namespace foundation;
using particles::ParticleEffect;
using particles::ParticleSystem;

template <typename M>
core::RefPtr<M> Make()
{
    return core::MakeRef<M>(core::DefaultAllocator());
}

inline const core::Guid kTexture(0x7e47, 1);
inline const core::Guid kMesh(0x7e47, 2);
inline const core::Guid kMaterialA(0x7e47, 3);
inline const core::Guid kMaterialB(0x7e47, 4);

// Two systems: the first with every module kind, trails on, a flipbook, a texture, a mesh and
// three material ids (the middle one nil); the second bare, with nil ids; two links.
inline void FillRichEffect(ParticleEffect& effect)
{
    effect.name = core::String(u8"sparks");
    ParticleSystem* a = effect.AddSystem(96, 0x5eed0001);
    a->name = core::String(u8"embers");
    a->desiredMode = particles::SimulationMode::Auto;
    a->simulationSpace = particles::ParticleSpace::Local;
    a->blendMode = particles::ParticleBlendMode::Additive;
    a->renderMode = particles::ParticleRenderMode::Mesh;
    a->textureRef = kTexture;
    a->meshRef = kMesh;
    a->meshScale = 2.5f;
    a->materialRefs.PushBack(kMaterialA);
    a->materialRefs.PushBack(core::Guid());
    a->materialRefs.PushBack(kMaterialB);
    a->sortParticles = true;
    a->softParticles = false;
    a->softDistance = 0.25f;
    a->trail.enabled = true;
    a->trail.maxPoints = 12;
    a->trail.widthStart = 0.5f;
    a->trail.useParticleColor = false;
    a->trail.trailColor = core::Float4(1.0f, 0.5f, 0.25f, 0.75f);
    a->flipbook.enabled = false; // the other "enabled" of the same object
    a->flipbook.columns = 4;
    a->flipbook.rows = 2;
    a->flipbook.fps = 12.0f;
    a->flipbook.overLifetime = false;
    a->flipbook.startFrame = 3;
    a->prewarmTime = 0.5f;
    a->lodStartDistance = 20.0f;
    a->lodCullDistance = 80.0f;
    a->lodMinRate = 0.2f;
    a->emitter.mode = particles::EmissionMode::ContinuousAndBurst;
    a->emitter.spawnRate = 40.0f;
    a->emitter.burstCount = 5;
    a->emitter.burstInterval = 0.5f;
    a->emitter.burstCycles = 3;
    a->emitter.duration = 2.0f;
    a->emitter.looping = false;

    auto position = Make<particles::PositionInitializer>();
    position->shape.type = particles::EmissionShapeType::Sphere; // the module's other "type"
    position->shape.radius = 1.5f;
    a->AddInitializer(position);
    a->AddInitializer(Make<particles::VelocityInitializer>());
    a->AddInitializer(Make<particles::LifetimeInitializer>());
    a->AddInitializer(Make<particles::ColorInitializer>());
    a->AddInitializer(Make<particles::SizeInitializer>());
    a->AddInitializer(Make<particles::RotationInitializer>());
    a->AddInitializer(Make<particles::MeshOrientationInitializer>());
    a->AddBehavior(Make<particles::GravityBehavior>());
    a->AddBehavior(Make<particles::DragBehavior>());
    a->AddBehavior(Make<particles::WindBehavior>());
    a->AddBehavior(Make<particles::TurbulenceBehavior>());
    a->AddBehavior(Make<particles::VortexBehavior>());
    a->AddBehavior(Make<particles::AttractorBehavior>());
    a->AddBehavior(Make<particles::RadialForceBehavior>());
    a->AddBehavior(Make<particles::CollisionBehavior>());
    a->AddBehavior(Make<particles::ColorOverLifetimeBehavior>());
    a->AddBehavior(Make<particles::AlphaOverLifetimeBehavior>());
    a->AddBehavior(Make<particles::SizeOverLifetimeBehavior>());
    a->AddBehavior(Make<particles::RotationOverLifetimeBehavior>());
    a->AddBehavior(Make<particles::SpeedOverLifetimeBehavior>());

    ParticleSystem* b = effect.AddSystem(32, 0x5eed0002);
    b->name = core::String(u8"smoke");
    b->AddInitializer(Make<particles::LifetimeInitializer>());
    b->AddBehavior(Make<particles::DragBehavior>());

    particles::SubEmitterLink death = particles::SubEmitterLink::Default();
    death.child = 1;
    death.spawnCount = 3;
    death.inheritColor = true;
    effect.AddSubEmitterLink(death);
    particles::SubEmitterLink birth = particles::SubEmitterLink::Default();
    birth.trigger = 0;
    birth.child = 0;
    birth.probability = 0.5f;
    birth.inheritPosition = false;
    effect.AddSubEmitterLink(birth);
}

// One content database over memory: binary ".asset" or XML ".xasset" envelopes, with the effect
// resource type in its registries (modules come from the global registry, as in a run).
struct MemoryWorld
{
    explicit MemoryWorld(bool xmlEnvelopes)
    {
        particles::RegisterParticleEffectResource();
        types.Register(particles::ParticleEffectResource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<particles::ParticleEffectResource>(serializables);
        if (xmlEnvelopes)
            db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), fs, xml::XmlSerializerFactory(),
                                                            u8".xasset", serializables, types);
        else
            db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), fs,
                                                            core::BinarySerializerFactory(), u8".asset", serializables,
                                                            types);
        manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
    }

    content::Instance* Instance()
    {
        if (!instance)
            instance = db->RootGroup().CreateInstanceWithId(core::Guid(0xeffec7, 1), u8"effect",
                                                            particles::ParticleEffectResource::StaticType());
        return instance;
    }
    std::string EnvelopePath() { return test::MemoryFileSystem::Key(Instance()->EnvelopePath().GetView()); }

    test::MemoryFileSystem fs;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<content::ContentDatabase> db;
    std::unique_ptr<resource::ResourceManager> manager;
    content::Instance* instance = nullptr;
};

// The envelope bytes of the rich effect (or an empty one), as the fuzz seeds hold them.
inline std::vector<uint8_t> EffectEnvelope(bool xmlEnvelope, bool rich)
{
    MemoryWorld world(xmlEnvelope);
    particles::ParticleEffectResource resource;
    if (rich)
        FillRichEffect(resource.Effect());
    if (!world.Instance()->WriteObject(resource).IsOk())
        return {};
    return world.fs.files[world.EnvelopePath()];
}

} // namespace particle_fixture
