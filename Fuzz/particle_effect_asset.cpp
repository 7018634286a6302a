// Arbitrary bytes loaded as a particle effect asset envelope, once from a database of binary
// envelopes and once from one of XML envelopes, through ParticleEffectFactory. Effect files ship
// with games and mods, so a load must end in an effect or no product, never a crash, a hang or an
// allocation sized by a claimed count. A loaded effect stays within the caps, clones without a
// refusal, and its clone steps 30 frames with no system holding more particles than its capacity.
#include "../Tests/Foundation/ParticlesResource/ParticleEffectFixture.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using particles::ParticleEffect;

namespace {

void Exercise(bool xmlEnvelope, const uint8_t* data, size_t size)
{
    particle_fixture::MemoryWorld world(xmlEnvelope);
    content::Instance* instance = world.Instance();
    if (!instance)
        return;
    world.fs.files[world.EnvelopePath()] = std::vector<uint8_t>(data, data + size);
    particles::ParticleEffectFactory factory;
    core::RefPtr<core::Object> product = factory.Create(*world.manager, *instance);
    auto* resource = product ? core::Cast<particles::ParticleEffectResource>(product.Get()) : nullptr;
    if (!resource)
        return;
    const ParticleEffect& effect = resource->Effect();
    if (effect.SystemCount() > particles::kMaxEffectSystems || effect.TotalCapacity() > particles::kMaxEffectParticles ||
        effect.SubEmitterLinks().Size() > uint64_t(particles::kMaxSubEmitterLinks))
        std::abort();

    ParticleEffect copy(u8"copy");
    if (!particles::CloneEffect(effect, copy) || copy.SystemCount() != effect.SystemCount())
        std::abort();
    particles::ParticleEffectInstance playing(copy);
    for (int frame = 0; frame < 30; ++frame)
    {
        playing.Update(1.0f / 30.0f, core::Float3());
        for (int i = 0; i < copy.SystemCount(); ++i)
        {
            const particles::ParticleSystem* system = copy.GetSystem(i);
            if (system->AliveCount() < 0 || system->AliveCount() > system->MaxParticles())
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Exercise(false, data, size);
    Exercise(true, data, size);
    return 0;
}
