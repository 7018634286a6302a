// Arbitrary bytes read as a scene stream holding "particle_effect" records, the encoding (binary or
// XML) sniffed as a loader does. Scene files are outside input: reading ends in a status, never a
// crash, a hang or an allocation sized by a claimed count. Every component that names an effect is
// then given a small emitting effect and the scene runs 10 frames, so the scripted values
// (meshScale, the light values, visibility) and the attach path meet the frame work; a stream that
// read cleanly writes and reads again to the same bytes.
#include "Engine/Particles/ParticleComponents.h"
#include "Engine/Particles/ParticleDomain.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Particles/Modules.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/Check.h"
#include "Support/SceneStreamRoundTrip.h"

#include <cstdint>
#include <cstring>

using namespace foundation;
using foundation::scene::Scene;
using foundation::scene::detail::SceneStreamEncoding;
namespace ep = engine::particles;

namespace {

bool ReadInto(const uint8_t* data, size_t size, Scene& scene, SceneStreamEncoding& encoding)
{
    return fuzz::ReadSceneStream(data, size, scene, encoding);
}

bool Write(Scene& scene, SceneStreamEncoding encoding, core::Array<uint8_t>& out)
{
    return fuzz::WriteSceneStream(scene, encoding, scene::ScenePrefabMode::Referenced, out);
}

core::RefPtr<particles::ParticleEffectResource> SmallEffect()
{
    core::RefPtr<particles::ParticleEffectResource> effect =
        core::MakeRef<particles::ParticleEffectResource>(core::DefaultAllocator());
    particles::ParticleSystem* system = effect->Effect().AddSystem(32, 7);
    system->emitter.spawnRate = 120.0f;
    system->AddInitializer(core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator()));
    return effect;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    particles::RegisterParticleEffectResource();
    ep::RegisterParticleComponentReflection();
    Scene first(core::DefaultAllocator(), u8"fuzz");
    ep::AddParticleSceneManagers(first);
    SceneStreamEncoding encoding = SceneStreamEncoding::Binary;
    const bool read = ReadInto(data, size, first, encoding);

    static const core::RefPtr<particles::ParticleEffectResource> s_effect = SmallEffect();
    ep::ParticleEffectComponentManager& manager = *first.GetSystem<ep::ParticleEffectComponentManager>();
    for (ep::ParticleEffectComponent& component : manager.Components())
        if (!component.effectAsset.AssetGuid().IsNil())
            component.effectAsset.SetDirect(s_effect);
    for (int frame = 0; frame < 10; ++frame)
        first.Update(1.0f / 30.0f);
    if (!read)
        return 0;

    // The direct products travel as nothing: the written record holds the Guids alone.
    core::Array<uint8_t> written;
    if (!Write(first, encoding, written))
        return 0;
    Scene second(core::DefaultAllocator(), u8"fuzz");
    ep::AddParticleSceneManagers(second);
    SceneStreamEncoding again = encoding;
    fuzz::Check(ReadInto(written.Data(), written.Size(), second, again));
    fuzz::Check(again == encoding);
    fuzz::Check(second.GetSystem<ep::ParticleEffectComponentManager>()->ComponentCount() == manager.ComponentCount());
    core::Array<uint8_t> rewritten;
    fuzz::Check(Write(second, encoding, rewritten));
    fuzz::Check(rewritten.Size() == written.Size());
    fuzz::Check(written.IsEmpty() || std::memcmp(written.Data(), rewritten.Data(), written.Size()) == 0);
    return 0;
}
