/*
 * Builds two particle effects in code, a lantern's flame with glow and smoke and a crate's dust
 * and sparks, stores them as assets and places the entities that play them. Small helpers each add
 * one initializer (what a particle is born with) or one behaviour (what changes it as it lives) to
 * a system; a function per system combines them, and Write hands the filled effect to the caller's
 * writer. The scene side names the effects by asset id alone. The lantern's effect runs
 * continuously, while the crate's waits to be started.
 */
#include "SampleToolParticles.h"

#include "Engine/Particles/ParticleComponents.h"
#include "Engine/Particles/ParticleDomain.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/Particles/Modules.h"
#include "Foundation/ParticlesResource/ParticlesResource.h"

namespace sample_particles {

using namespace foundation;
namespace xp = foundation::particles;
using core::Float2;
using core::Float3;
using core::Float4;

namespace {

// The ground's top, where dust settles and sparks bounce (the ground's collider in SampleTool.cpp).
constexpr float kGroundTop = 0.01f;

// Each call allocates a new module, so no two systems share one and tuning one leaves the others
// alone.
template <typename T>
core::RefPtr<T> Make()
{
    return core::MakeRef<T>(core::DefaultAllocator());
}

core::Transform At(float x, float y, float z)
{
    core::Transform t;
    t.position = Float3(x, y, z);
    return t;
}

// The two values bound a particle's lifetime in seconds. With the spawn rate they set how many are
// alive: the flame's 40 a second at 0.45 to 0.7 s keeps between 18 and 28.
void AddLifetime(xp::ParticleSystem& system, float from, float to)
{
    core::RefPtr<xp::LifetimeInitializer> lifetime = Make<xp::LifetimeInitializer>();
    lifetime->lifetime = {from, to};
    system.AddInitializer(lifetime);
}

void AddPosition(xp::ParticleSystem& system, const xp::EmissionShape& shape)
{
    core::RefPtr<xp::PositionInitializer> position = Make<xp::PositionInitializer>();
    position->shape = shape;
    system.AddInitializer(position);
}

// The starting velocity has three parts: a base, a random spread per axis, and a speed in the
// direction the shape gives. Flame, dust and sparks pass the shape they also gave AddPosition, so
// particles leave along the shape they were born on; glow and smoke pass a point with speed 0,
// which leaves that part out.
void AddVelocity(xp::ParticleSystem& system, Float3 base, Float3 randomness, const xp::EmissionShape& shape,
                 float alongShape)
{
    core::RefPtr<xp::VelocityInitializer> velocity = Make<xp::VelocityInitializer>();
    velocity->baseVelocity = base;
    velocity->randomness = randomness;
    velocity->shape = shape;
    velocity->shapeDirectionSpeed = alongShape;
    system.AddInitializer(velocity);
}

void AddColor(xp::ParticleSystem& system, Float4 from, Float4 to)
{
    core::RefPtr<xp::ColorInitializer> color = Make<xp::ColorInitializer>();
    color->color = {from, to};
    system.AddInitializer(color);
}

// Both axes get the same value, so the sprites are square. Here the two values are the ends of a
// range at birth; in AddSizeOverLife they are the start and end of a particle's life.
void AddSize(xp::ParticleSystem& system, float from, float to)
{
    core::RefPtr<xp::SizeInitializer> size = Make<xp::SizeInitializer>();
    size->size = {Float2(from, from), Float2(to, to)};
    system.AddInitializer(size);
}

void AddSizeOverLife(xp::ParticleSystem& system, float from, float to)
{
    core::RefPtr<xp::SizeOverLifetimeBehavior> size = Make<xp::SizeOverLifetimeBehavior>();
    size->curve = xp::ParticleCurveFloat2::Linear(Float2(from, from), Float2(to, to));
    system.AddBehavior(size);
}

// Takes a whole curve instead of two ends because the glow and the smoke rise and then fall, which
// a straight line cannot give.
void AddAlphaOverLife(xp::ParticleSystem& system, const xp::ParticleCurveFloat& curve)
{
    core::RefPtr<xp::AlphaOverLifetimeBehavior> alpha = Make<xp::AlphaOverLifetimeBehavior>();
    alpha->curve = curve;
    system.AddBehavior(alpha);
}

// Key times are fractions of a particle's life, listed in rising order by the callers. Both
// callers end on alpha 0, so a particle has faded out by the time it is removed.
void AddColorOverLife(xp::ParticleSystem& system, std::initializer_list<std::pair<float, Float4>> keys)
{
    core::RefPtr<xp::ColorOverLifetimeBehavior> color = Make<xp::ColorOverLifetimeBehavior>();
    for (const auto& [time, value] : keys)
        color->curve.AddKey(time, value);
    system.AddBehavior(color);
}

void AddGravity(xp::ParticleSystem& system, float multiplier)
{
    core::RefPtr<xp::GravityBehavior> gravity = Make<xp::GravityBehavior>();
    gravity->multiplier = multiplier;
    system.AddBehavior(gravity);
}

void AddDrag(xp::ParticleSystem& system, float drag)
{
    core::RefPtr<xp::DragBehavior> behavior = Make<xp::DragBehavior>();
    behavior->drag = drag;
    system.AddBehavior(behavior);
}

// The ground as a plane the particles (spheres of `radius`) cannot pass.
void AddGround(xp::ParticleSystem& system, float radius, float bounce, float friction)
{
    core::RefPtr<xp::CollisionBehavior> ground = Make<xp::CollisionBehavior>();
    ground->planeCount = 1;
    // The plane is an upward normal and a height. Collision works on the centre and the radius, so
    // a puff of radius 0.12 rests with its centre 0.12 above the plane.
    ground->planes[0] = {Float3(0.0f, 1.0f, 0.0f), kGroundTop};
    ground->radius = radius;
    ground->bounce = bounce;
    ground->friction = friction;
    system.AddBehavior(ground);
}

// The flame: small additive tongues rising out of a narrow cone in the lamp, yellow-white at
// birth, reddening, shrinking and fading before they reach the cap.
void AddFlame(xp::ParticleEffect& effect, const core::Guid& texture)
{
    xp::ParticleSystem& flame = *effect.AddSystem(64, 0xf1a3e);
    flame.name = core::String(u8"flame");
    flame.blendMode = xp::ParticleBlendMode::Additive;
    flame.softParticles = true;
    flame.softDistance = 0.1f;
    flame.textureRef = texture;
    // Longer than the longest flame lifetime, 0.7 s, so the flame is at full strength when first
    // seen instead of growing from nothing.
    flame.prewarmTime = 1.0f;
    flame.emitter.spawnRate = 40.0f;
    const xp::EmissionShape cone = xp::EmissionShape::Cone(0.035f, 0.2f);
    AddPosition(flame, cone);
    AddVelocity(flame, Float3(0.0f, 0.18f, 0.0f), Float3(0.02f, 0.04f, 0.02f), cone, 0.08f);
    AddLifetime(flame, 0.45f, 0.7f);
    AddColor(flame, Float4(1.0f, 0.92f, 0.7f, 1.0f), Float4(1.0f, 0.8f, 0.5f, 1.0f));
    AddSize(flame, 0.14f, 0.14f);
    AddColorOverLife(flame, {{0.0f, Float4(1.0f, 0.9f, 0.65f, 0.9f)},
                             {0.45f, Float4(1.0f, 0.6f, 0.25f, 0.75f)},
                             {1.0f, Float4(0.8f, 0.25f, 0.05f, 0.0f)}});
    AddSizeOverLife(flame, 0.15f, 0.05f);
}

// The glow: about four large, faint particles about the flame whose alpha swells and fades
// (render mode 6 also lights with each one, its intensity following the alpha), born at different
// moments, so their light on the post and the ground rises and falls as they overlap.
void AddGlow(xp::ParticleEffect& effect, const core::Guid& texture)
{
    xp::ParticleSystem& glow = *effect.AddSystem(8, 0x610e);
    glow.name = core::String(u8"glow");
    glow.blendMode = xp::ParticleBlendMode::Additive;
    glow.renderMode = xp::ParticleRenderMode::BillboardAndLight;
    glow.softParticles = true;
    glow.softDistance = 0.15f;
    glow.textureRef = texture;
    glow.prewarmTime = 1.0f;
    // Lifetimes average 1 s, so 4 births a second give the four or so alive at once. A higher rate
    // adds lights as well as sprites.
    glow.emitter.spawnRate = 4.0f;
    AddPosition(glow, xp::EmissionShape::Sphere(0.03f, false));
    AddVelocity(glow, Float3(0.0f, 0.0f, 0.0f), Float3(0.02f, 0.02f, 0.02f), xp::EmissionShape::Point(), 0.0f);
    AddLifetime(glow, 0.7f, 1.3f);
    AddColor(glow, Float4(1.0f, 0.72f, 0.38f, 1.0f), Float4(1.0f, 0.62f, 0.3f, 1.0f));
    AddSize(glow, 0.32f, 0.42f);
    AddAlphaOverLife(glow, xp::ParticleCurveFloat::PeakAt(0.7f, 0.4f));
}

// The smoke: grey, alpha-blended puffs sorted back to front that rise from the flame through the
// cap, grow, drift with a little wind and fade.
void AddSmoke(xp::ParticleEffect& effect, const core::Guid& texture)
{
    xp::ParticleSystem& smoke = *effect.AddSystem(48, 0x5e0ce);
    smoke.name = core::String(u8"smoke");
    smoke.blendMode = xp::ParticleBlendMode::Alpha;
    // Alpha blending depends on draw order, so the puffs need sorting; the additive flame and glow
    // add up to the same result in any order.
    smoke.sortParticles = true;
    smoke.softParticles = true;
    smoke.softDistance = 0.3f;
    smoke.textureRef = texture;
    // Puffs live up to 3.5 s, so the smoke needs a longer prewarm than the flame: 3 s at 6 a
    // second is 18 births, about what the steady column holds.
    smoke.prewarmTime = 3.0f;
    smoke.emitter.spawnRate = 6.0f;
    AddPosition(smoke, xp::EmissionShape::Circle(0.05f, false));
    AddVelocity(smoke, Float3(0.0f, 0.5f, 0.0f), Float3(0.04f, 0.06f, 0.04f), xp::EmissionShape::Point(), 0.0f);
    AddLifetime(smoke, 2.5f, 3.5f);
    AddColor(smoke, Float4(0.36f, 0.36f, 0.39f, 1.0f), Float4(0.46f, 0.46f, 0.49f, 1.0f));
    AddSize(smoke, 0.2f, 0.2f);
    core::RefPtr<xp::WindBehavior> wind = Make<xp::WindBehavior>();
    // The steady push is horizontal; the rise comes from the starting 0.5 upward, which the drag
    // below slows.
    wind->force = Float3(0.18f, 0.0f, 0.06f);
    wind->turbulence = 0.1f;
    smoke.AddBehavior(wind);
    AddDrag(smoke, 0.3f);
    AddSizeOverLife(smoke, 0.2f, 0.8f);
    AddAlphaOverLife(smoke, xp::ParticleCurveFloat::PeakAt(0.45f, 0.3f));
}

// The dust: one burst of 48 puffs from a circle round the crate's foot, thrown out and a little up,
// slowed by the air, pulled down onto the ground, spreading into a ring as they grow and fade.
void AddDust(xp::ParticleEffect& effect)
{
    xp::ParticleSystem& dust = *effect.AddSystem(64, 0xd057);
    dust.name = core::String(u8"dust");
    dust.blendMode = xp::ParticleBlendMode::Alpha;
    dust.sortParticles = true;
    dust.softParticles = true;
    dust.softDistance = 0.1f;
    dust.emitter.mode = xp::EmissionMode::Burst;
    // All puffs are born together and the longest lives 1.8 s, so the burst has died out within
    // the 2 s duration. With looping off it plays once per restart.
    dust.emitter.burstCount = 48;
    dust.emitter.duration = 2.0f;
    dust.emitter.looping = false;
    // Nothing until the crate lands: its behaviour restarts the effect.
    dust.emitter.isEmitting = false;
    // The crate's half width is 0.25, so a radius of 0.3 puts the circle just outside the middle
    // of each side.
    const xp::EmissionShape circle = xp::EmissionShape::Circle(0.3f, true);
    AddPosition(dust, circle);
    AddVelocity(dust, Float3(0.0f, 0.6f, 0.0f), Float3(0.3f, 0.3f, 0.3f), circle, 2.2f);
    AddLifetime(dust, 1.2f, 1.8f);
    AddColor(dust, Float4(0.78f, 0.7f, 0.58f, 1.0f), Float4(0.86f, 0.78f, 0.66f, 1.0f));
    AddSize(dust, 0.3f, 0.3f);
    AddGravity(dust, 0.3f);
    AddDrag(dust, 2.5f);
    // Puffs rest on the ground by their radius, so their soft edge does not fade them into it.
    AddGround(dust, 0.12f, 0.05f, 0.5f);
    AddSizeOverLife(dust, 0.3f, 1.0f);
    AddAlphaOverLife(dust, xp::ParticleCurveFloat::FadeOut(0.9f, 0.3f));
}

// The sparks: one burst of 16 hot streaks flung up and out, falling and bouncing off the ground,
// drawn as trails that cool and fade.
void AddSparks(xp::ParticleEffect& effect)
{
    xp::ParticleSystem& sparks = *effect.AddSystem(32, 0x5a4c);
    sparks.name = core::String(u8"sparks");
    sparks.blendMode = xp::ParticleBlendMode::Additive;
    sparks.renderMode = xp::ParticleRenderMode::Trail;
    sparks.softParticles = false;
    sparks.trail.enabled = true;
    sparks.trail.maxPoints = 12;
    // Twelve points 0.016 s apart span about 0.19 s, which matches the trail lifetime of 0.2 s;
    // change one and the others need to follow.
    sparks.trail.recordInterval = 0.016f;
    sparks.trail.lifetime = 0.2f;
    sparks.trail.widthStart = 0.025f;
    sparks.trail.widthEnd = 0.0f;
    sparks.trail.minVertexDistance = 0.02f;
    sparks.emitter.mode = xp::EmissionMode::Burst;
    sparks.emitter.burstCount = 16;
    sparks.emitter.duration = 2.0f;
    sparks.emitter.looping = false;
    // Idle for the same reason as the dust: both systems belong to one effect, and its restart
    // sets off both bursts together.
    sparks.emitter.isEmitting = false;
    const xp::EmissionShape cone = xp::EmissionShape::Cone(0.25f, 1.0f);
    AddPosition(sparks, cone);
    AddVelocity(sparks, Float3(0.0f, 1.0f, 0.0f), Float3(0.5f, 0.5f, 0.5f), cone, 3.0f);
    AddLifetime(sparks, 0.6f, 0.9f);
    AddColor(sparks, Float4(1.0f, 0.85f, 0.45f, 1.0f), Float4(1.0f, 0.7f, 0.3f, 1.0f));
    AddSize(sparks, 0.03f, 0.03f);
    AddGravity(sparks, 1.0f);
    // Sparks bounce far more than dust (0.45 against 0.05) and have less friction, so they skip
    // along where the puffs settle.
    AddGround(sparks, 0.01f, 0.45f, 0.2f);
    AddColorOverLife(sparks, {{0.0f, Float4(1.0f, 0.85f, 0.5f, 1.0f)},
                              {0.6f, Float4(1.0f, 0.45f, 0.1f, 0.8f)},
                              {1.0f, Float4(0.7f, 0.15f, 0.02f, 0.0f)}});
}

// Fills a fresh effect and passes it to the writer, whose result is returned. The resource is a
// local, so it is gone once this returns. `fill` is a plain function pointer, which only lambdas
// without captures convert to; that is why the texture travels as an argument.
bool Write(content::ContentDatabase& database, const core::Guid& id, const char8_t* name, AssetWriter write,
           void (*fill)(xp::ParticleEffect&, const core::Guid&), const core::Guid& texture)
{
    xp::ParticleEffectResource resource;
    resource.Effect().name = core::String(name);
    fill(resource.Effect(), texture);
    return write(database, id, name, resource);
}

} // namespace

// Nothing else here calls this, so registering is up to the caller, whereas the managers are added
// by the functions that place entities.
void RegisterParticleAssetTypes()
{
    xp::RegisterParticleEffectResource();
    engine::particles::RegisterParticleComponentReflection();
}

// AddLanternFlame and AddCrateImpact both call this, so it can run twice on the same scene.
void AddParticleSceneManagers(scene::Scene& scene) { engine::particles::AddParticleSceneManagers(scene); }

void AddLanternFlame(scene::Scene& main, scene::EntityHandle lantern)
{
    AddParticleSceneManagers(main);
    const scene::EntityHandle flame = main.CreateEntity(u8"LanternFlame");
    main.SetParent(flame, lantern);
    // The offset is relative to the lantern, so the flame sits 1.72 above the lantern's origin and
    // moves with it.
    main.SetLocalTransform(flame, At(0.0f, 1.72f, 0.0f));
    engine::particles::ParticleEffectComponent* effect =
        main.GetSystem<engine::particles::ParticleEffectComponentManager>()->Add(flame);
    effect->effectAsset.SetAssetGuid(kLanternFlameId);
    // Of the effect's three systems only the glow uses a render mode with lights, so the light
    // settings concern that one.
    effect->lightIntensity = 3.0f;
    effect->lightRange = 4.0f;
}

void AddCrateImpact(scene::Scene& main)
{
    const scene::EntityHandle crate = main.FindEntityByName(u8"Crate");
    // With no crate there is nothing to attach to, and the scene stays untouched, managers
    // included.
    if (!main.IsValid(crate))
        return;
    AddParticleSceneManagers(main);
    const scene::EntityHandle impact = main.CreateEntity(u8"CrateImpact");
    // As a child the effect follows the crate to where it lands. At rest the crate's centre is at
    // 0.26, and 0.25 below that is 0.01, exactly kGroundTop.
    main.SetParent(impact, crate);
    // The crate is a 0.5 m box about its centre.
    main.SetLocalTransform(impact, At(0.0f, -0.25f, 0.0f));
    main.GetSystem<engine::particles::ParticleEffectComponentManager>()->Add(impact)->effectAsset.SetAssetGuid(
        kCrateImpactId);
}

bool WriteCourtyardParticles(content::ContentDatabase& database, const core::Guid& flameTexture, AssetWriter write)
{
    const auto lantern = [](xp::ParticleEffect& effect, const core::Guid& texture) {
        AddFlame(effect, texture);
        AddGlow(effect, texture);
        AddSmoke(effect, texture);
    };
    // Dust and sparks are untextured; the parameter is there only to match the signature Write
    // expects.
    const auto crate = [](xp::ParticleEffect& effect, const core::Guid&) {
        AddDust(effect);
        AddSparks(effect);
    };
    // The crate's effect is written only if the lantern's succeeded. On false the lantern's asset
    // may therefore already be in the database.
    return Write(database, kLanternFlameId, u8"LanternFlame", write, lantern, flameTexture) &&
           Write(database, kCrateImpactId, u8"CrateImpact", write, crate, flameTexture);
}

} // namespace sample_particles
