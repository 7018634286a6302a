// The particle effect component and its scene system over effect assets on disk: playing an asset
// a record names, separate copies per entity, time scale, simulation off, frozen entities, reloads,
// destruction, phases, the camera position, the record in both encodings and a changed id, the
// failures, the counted hold on the attached resource, the scene's particle budget, the
// reflection, "of" from both script languages and a steady frame without allocations.
#include "ParticleWorld.h"

#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Xml/Document.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/AllocationCount.h"
#include "Support/ScriptRunContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace particle_world;
using foundation::resource::Ref;

// Collects the warnings of the "Particles" category while it lives. The global logger is given its
// address, so it is taken out again in the destructor; other levels and categories are dropped,
// which lets the tests count lines exactly.
class Warnings final : public core::ILogSink
{
public:
    Warnings() { core::GlobalLogger().AddSink(this); }
    ~Warnings() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // The text is copied with its explicit size, since a view needs no terminator and the line
        // has to outlast the call.
        if (level == core::LogLevel::Warning && category == core::StringView(u8"Particles"))
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

// The component's record, written alone in the given encoding.
std::string RecordBytes(ep::ParticleEffectComponent& component, bool binary)
{
    if (binary)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        ep::Serialize(writer, component);
        EXPECT_TRUE(writer.IsOk());
        // The size is passed along because a binary record may hold zero bytes, at which a plain C
        // string would end.
        return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
    }
    xml::XmlSerializer writer(core::DefaultAllocator());
    ep::Serialize(writer, component);
    EXPECT_TRUE(writer.IsOk());
    core::String text;
    writer.GetOutput(text);
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// Reads `bytes` into the entity's component the way a scene load does (the manager's read).
bool ReadRecord(ep::ParticleEffectComponentManager& manager, fs::EntityHandle entity, const std::string& bytes,
                bool binary)
{
    if (binary)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        stream.Write(bytes.data(), int64_t(bytes.size()));
        // Writing leaves the position at the end, so without the seek the reader would start
        // behind the record.
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        core::BinarySerializer reader(stream, core::SerializeMode::Read);
        // Both results count: the manager may accept the record while the reader has noted an
        // error, or the other way round.
        return manager.ReadComponentFields(reader, entity) && reader.IsOk();
    }
    xml::XmlDocument document;
    // Text that doesn't parse returns here, before the manager is called, so the entity stays as
    // it was.
    if (document.ParseKeepingLoneWhitespace(
            xml::XmlStringView(reinterpret_cast<const char8_t*>(bytes.data()), bytes.size())) != xml::XmlStatus::Ok)
        return false;
    xml::XmlSerializer reader(document);
    return manager.ReadComponentFields(reader, entity) && reader.IsOk();
}

} // namespace

TEST(ParticleEffectComponent, PlaysTheAssetItNamesOnlyInThePostTransformPhase)
{
    ParticleWorld world;
    const fs::EntityHandle torch = world.Spawn(u8"torch", world.AddEmitter("sparks"));
    world.scene->SetLocalPosition(torch, {3, 4, 5});
    // Phases other than the one after the transform update do nothing.
    for (fs::ScenePhase phase : {fs::ScenePhase::Early, fs::ScenePhase::Gameplay, fs::ScenePhase::PostGameplay,
                                 fs::ScenePhase::Animation, fs::ScenePhase::TransformUpdate})
        world.Manager().OnUpdate(phase, 0.5f);
    // Spawning has already bound the asset, yet no instance exists: the component attaches its
    // effect in the post-transform phase, not when the resource arrives.
    EXPECT_EQ(world.Component(torch).Instance(), nullptr);
    ASSERT_NE(world.Component(torch).effectAsset.Get(), nullptr);

    // `grew` counts the frames that ended with more particles than the one before. More than 30
    // such frames out of 60 show a steady emission, which a single burst would fail even if it
    // passed the check on `last`.
    int last = 0;
    int grew = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        world.Frames(1);
        const int alive = world.Alive(torch);
        grew += alive > last;
        last = alive;
    }
    EXPECT_GT(last, 30);
    EXPECT_GT(grew, 30);
    ep::ParticleEffectComponent& component = world.Component(torch);
    ASSERT_NE(component.Instance(), nullptr);
    // The instance takes its position from the entity, which has no parent, so its local position
    // (3, 4, 5) is also its place in the world.
    EXPECT_EQ(component.Instance()->position.x, 3.0f);
    EXPECT_EQ(component.Instance()->position.z, 5.0f);
    EXPECT_EQ(component.RenderResources(), component.effectAsset.Get());
    // The resource is shared and serves as the model for rendering, while the component simulates
    // a copy of its effect; the two must never be the same object.
    EXPECT_NE(&component.RenderResources()->Effect(), component.OwnedEffect());

    // Frozen: the same particles after updates in other phases.
    for (fs::ScenePhase phase : {fs::ScenePhase::Early, fs::ScenePhase::Animation, fs::ScenePhase::TransformUpdate})
        world.Manager().OnUpdate(phase, 1.0f);
    // A second of simulated time in each of these phases would have changed the count if one of
    // them had advanced the effect.
    EXPECT_EQ(world.Alive(torch), last);
}

TEST(ParticleEffectComponent, EntitiesOfOneAssetPlaySeparateCopies)
{
    ParticleWorld world;
    const core::Guid asset = world.AddEmitter("sparks");
    const fs::EntityHandle a = world.Spawn(u8"a", asset);
    const fs::EntityHandle b = world.Spawn(u8"b", asset);
    world.Frames(20);
    // Equal counts are the starting point: the same asset played for the same number of frames
    // gives the same result, so a later difference comes from what is done to `a` alone.
    ASSERT_EQ(world.Alive(a), world.Alive(b));
    EXPECT_NE(world.Component(a).OwnedEffect(), world.Component(b).OwnedEffect());
    EXPECT_EQ(world.Component(a).RenderResources(), world.Component(b).RenderResources());

    // Reset and Stop together leave `a` empty and emitting nothing, so it still counts 0 ten
    // frames later. If the two shared one effect, `b` would be emptied with it.
    world.Component(a).Instance()->Reset();
    world.Component(a).Instance()->Stop();
    const int before = world.Alive(b);
    world.Frames(10);
    EXPECT_EQ(world.Alive(a), 0);
    EXPECT_GT(world.Alive(b), before);
    // The asset's own effect never simulates.
    EXPECT_EQ(world.Component(a).RenderResources()->Effect().GetSystem(0)->AliveCount(), 0);
}

TEST(ParticleEffectComponent, TimeScaleZeroStillPrewarmsAndSimulationOffStillUpdates)
{
    ParticleWorld world;
    const fs::EntityHandle warm = world.Spawn(u8"warm", world.AddEmitter("warm", 256, 60.0f, 0.5f));
    world.scene->SetTimeScale(0.0f);
    world.Frames(1);
    // Time stands still in this first frame, so whatever is alive now comes from the prewarm and
    // not from the frame's step.
    const int prewarmed = world.Alive(warm);
    EXPECT_GT(prewarmed, 20);
    world.Frames(10);
    // Ten more frames at scale 0 must leave the count exactly as it was: the prewarm runs once,
    // when the effect is attached, and isn't repeated each frame.
    EXPECT_EQ(world.Alive(warm), prewarmed);

    world.scene->SetTimeScale(1.0f);
    // Switching the simulation off isn't a pause for effects. With the time scale back at 1 the
    // count has to rise, so only the time scale holds particles still.
    world.scene->SetSimulationEnabled(false);
    world.Frames(10);
    EXPECT_GT(world.Alive(warm), prewarmed);
}

TEST(ParticleEffectComponent, AnInactiveEntityResumesWithNoTimePassed)
{
    ParticleWorld world;
    const core::Guid asset = world.AddEmitter("sparks");
    const fs::EntityHandle frozen = world.Spawn(u8"frozen", asset);
    const fs::EntityHandle witness = world.Spawn(u8"witness", asset);
    world.Frames(10);
    // The entity plays 10 frames, sits out 30 and plays 10 more. The 30 must neither be simulated
    // meanwhile nor be caught up on when it is active again.
    world.scene->SetActive(frozen, false);
    world.Frames(30);
    world.scene->SetActive(frozen, true);
    world.Frames(10);
    // Twenty frames of playing, as a component that only ever played twenty.
    {
        // The reference runs in a world of its own with an equal emitter, so nothing of the first
        // world can affect it. The exact comparison relies on the simulation being deterministic.
        ParticleWorld again;
        const fs::EntityHandle e = again.Spawn(u8"e", again.AddEmitter("sparks"));
        again.Frames(20);
        EXPECT_EQ(world.Alive(frozen), again.Alive(e));
    }
    // The witness played all 50 frames against 20, which shows that the scene itself went on while
    // the other entity was inactive.
    EXPECT_GT(world.Alive(witness), world.Alive(frozen));
}

TEST(ParticleEffectComponent, AReloadRestartsEveryComponentAndDestructionRemovesTheParticlesAtOnce)
{
    ParticleWorld world;
    const core::Guid asset = world.AddEmitter("sparks");
    const fs::EntityHandle a = world.Spawn(u8"a", asset);
    const fs::EntityHandle b = world.Spawn(u8"b", asset);
    world.Frames(30);
    // Kept only for comparing addresses; it must not be read after the reload, which may have
    // freed the object.
    const ParticleEffectResource* old = world.Component(a).RenderResources();
    ASSERT_GT(world.Alive(a), 10);
    ASSERT_TRUE(world.resources->Reload(asset));
    // The reload replaces the product, but the components take it up in their next update, so one
    // frame has to pass before the checks.
    world.Frames(1);
    for (fs::EntityHandle e : {a, b})
    {
        EXPECT_NE(world.Component(e).RenderResources(), old);
        EXPECT_EQ(world.Component(e).RenderResources(), world.Component(e).effectAsset.Get());
        // More than 10 were alive before the reload. At most 2 after one frame means that the
        // effect began again from nothing instead of carrying its particles over.
        EXPECT_LE(world.Alive(e), 2);
    }

    world.scene->DestroyEntity(a);
    // No frame runs between the destruction and these checks: the component has to be gone at
    // once, not at the next update.
    EXPECT_EQ(world.Manager().Get(a), nullptr);
    EXPECT_EQ(world.Manager().ComponentCount(), 1u);
    world.Frames(1);
    EXPECT_NE(world.Manager().Get(b), nullptr);
}

TEST(ParticleEffectComponent, TheCameraPositionIsThePrimaryCamerasOrTheOriginWithoutOne)
{
    ParticleWorld world;
    // The render managers are present but no camera exists yet, so the position falls back to the
    // origin.
    engine::render::AddRenderSceneManagers(*world.scene);
    world.Spawn(u8"torch", world.AddEmitter("sparks"));
    world.Frames(1);
    EXPECT_EQ(world.Manager().CameraPosition().x, 0.0f);
    EXPECT_EQ(world.Manager().CameraPosition().y, 0.0f);

    const fs::EntityHandle eye = world.scene->CreateEntity(u8"eye");
    world.scene->GetSystem<engine::render::CameraComponentManager>()->Add(eye);
    world.scene->SetLocalPosition(eye, {1, 2, 3});
    // The position is taken during the update, after the transforms, so the new camera shows up
    // only once a frame has run.
    world.Frames(1);
    EXPECT_NEAR(world.Manager().CameraPosition().x, 1.0f, 1e-5f);
    EXPECT_NEAR(world.Manager().CameraPosition().y, 2.0f, 1e-5f);
    EXPECT_NEAR(world.Manager().CameraPosition().z, 3.0f, 1e-5f);
    // Gone: the last known position stays.
    world.scene->SetActive(eye, false);
    world.Frames(1);
    // The origin is thus the answer only before a first camera was found. Falling back to it here
    // would make the position jump when a camera is switched off.
    EXPECT_NEAR(world.Manager().CameraPosition().y, 2.0f, 1e-5f);
}

TEST(ParticleEffectComponent, TheRecordKeysComeInOrderAndRoundTripInBothEncodings)
{
    ParticleWorld world;
    const fs::EntityHandle e = world.scene->CreateEntity(u8"e");
    ep::ParticleEffectComponent& component = *world.Manager().Add(e);
    // Every field gets a value of its own, so two fields swapped in the record can't go unnoticed.
    component.effectAsset.SetAssetGuid(core::Guid(1, 2));
    component.mesh.SetAssetGuid(core::Guid(3, 4));
    component.material.SetAssetGuid(core::Guid(5, 6));
    component.meshScale = 0.5f;
    component.lightIntensity = 7.0f;
    component.lightRange = 9.0f;
    component.visible = false;

    const std::string xml = RecordBytes(component, false);
    size_t at = 0;
    // Each search starts behind the previous hit, so a key written too early isn't found and the
    // test fails. The closing quote in the pattern keeps "mesh" from matching "meshScale".
    for (const char* key : {"effect", "mesh", "material", "meshScale", "lightIntensity", "lightRange", "visible"})
    {
        const size_t found = xml.find(std::string("name=\"") + key + "\"", at);
        ASSERT_NE(found, std::string::npos) << key << "\n" << xml;
        at = found + 1;
    }
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string written = RecordBytes(component, binary);
        // The entity has no component yet; reading the record has to add one, or the Get below
        // would return null.
        const fs::EntityHandle copy = world.scene->CreateEntity(u8"copy");
        ASSERT_TRUE(ReadRecord(world.Manager(), copy, written, binary));
        ep::ParticleEffectComponent& read = *world.Manager().Get(copy);
        // Writing the copy again and comparing the bytes covers the whole record. The checks by
        // value below are still needed, because a field that is wrong in both records would
        // compare equal.
        EXPECT_EQ(RecordBytes(read, binary), written);
        EXPECT_TRUE(read.effectAsset.AssetGuid() == core::Guid(1, 2));
        EXPECT_EQ(read.lightRange, 9.0f);
        EXPECT_FALSE(read.visible);
    }
}

TEST(ParticleEffectComponent, ANewEffectIdReadKeepsTheOldEffectUntilTheNewIsBoundAndHeldResourcesStayValid)
{
    ParticleWorld world;
    const core::Guid first = world.AddEmitter("first");
    ParticleEffectResource second;
    // The capacity of 32 is this effect's mark: it is read back at the end to tell that the second
    // effect is the one playing.
    FillEmitter(second.Effect(), 32, 10.0f);
    second.Effect().name = core::String(u8"second");
    const core::Guid secondId = world.AddAsset("second", second);
    const fs::EntityHandle e = world.Spawn(u8"e", first);
    world.Frames(10);
    ep::ParticleEffectComponent& component = world.Component(e);
    // Remembered for its identity. As long as the component returns this pointer, the effect
    // hasn't been restarted.
    particles::ParticleEffectInstance* playing = component.Instance();
    const int alive = world.Alive(e);

    ep::ParticleEffectComponent changed;
    changed.effectAsset.SetAssetGuid(secondId);
    // The record comes from a loose component that belongs to no scene and differs from a fresh
    // one only in the effect's id. Reading it into `e` is how a changed id reaches a component
    // that is already playing.
    ASSERT_TRUE(ReadRecord(world.Manager(), e, RecordBytes(changed, false), false));
    // Reading sets the new id and drops the old handle, but binds nothing. From here until
    // ResolveEntityResources the reference is empty while the first effect goes on.
    EXPECT_FALSE(component.effectAsset.Handle());
    // The cache lets go of the first asset: the component's own hold keeps it readable.
    world.resources->Flush(first);
    // Repeated passes give the cache every chance to free the flushed asset, so what is read below
    // survives by the component's hold alone.
    for (int i = 0; i < 10; ++i)
        world.resources->CollectGarbage();
    world.Frames(5);
    // The cache builds the first asset anew: the one attached is the component's alone now.
    EXPECT_NE(world.resources->Bind(ParticleEffectResource::StaticType(), first)->Get(), component.RenderResources());
    // The same instance with more particles than before: the old effect was neither restarted nor
    // stopped while its reference was empty.
    EXPECT_EQ(component.Instance(), playing);
    EXPECT_GT(world.Alive(e), alive);
    ASSERT_NE(component.RenderResources(), nullptr);
    // Reading the name goes through the held resource's own memory, which would fail or give other
    // text if the resource had been freed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(component.RenderResources()->Effect().name.Data())), "sparks");
    EXPECT_FALSE(component.RenderResources()->SystemTexture(0).Handle());
    EXPECT_FALSE(component.RenderResources()->SystemMesh(0).Handle());

    // Binding the new id and attaching its effect are two steps: this call fills the reference,
    // and the frame after it swaps the instance.
    world.Manager().ResolveEntityResources(e, *world.resources);
    world.Frames(1);
    EXPECT_NE(component.Instance(), playing);
    EXPECT_EQ(component.OwnedEffect()->GetSystem(0)->MaxParticles(), 32);
    // Now the attached resource and the reference agree again, which ends the time in which the
    // component held a resource that its reference no longer named.
    EXPECT_EQ(component.RenderResources(), component.effectAsset.Get());
}

TEST(ParticleEffectComponent, NilFailedAndForeignReferencesAttachNothingAndNullPlaysAnEmptyEffect)
{
    ParticleWorld world;
    const fs::EntityHandle nil = world.Spawn(u8"nil", core::Guid());
    const fs::EntityHandle missing = world.Spawn(u8"missing", core::Guid(0xdead, 1));
    // A product of another type, held directly.
    const fs::EntityHandle foreign = world.scene->CreateEntity(u8"foreign");
    world.Manager().Add(foreign);
    // Several frames rather than one, so that a reference which resolves to nothing can't end up
    // attached later either.
    world.Frames(5);
    for (fs::EntityHandle e : {nil, missing, foreign})
    {
        EXPECT_EQ(world.Component(e).Instance(), nullptr);
        EXPECT_EQ(world.Component(e).RenderResources(), nullptr);
    }

    ep::ParticleEffectComponent& empty = world.Component(nil);
    // An explicit null differs from a reference that was never filled: it attaches an empty
    // effect, so there is an instance, and one that counts as finished from the start.
    empty.AttachResource(nullptr);
    ASSERT_NE(empty.Instance(), nullptr);
    EXPECT_TRUE(empty.Instance()->IsFinished());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty.OwnedEffect()->name.Data()), empty.OwnedEffect()->name.Size()),
              "Effect");
    // The reference of this component is still nil. The updates must not take that as a reason to
    // detach what was attached by hand.
    world.Frames(2);
    EXPECT_TRUE(empty.Instance()->IsFinished());

    // A proxy without a product attaches the empty effect too.
    ep::ParticleEffectComponent& proxied = world.Component(missing);
    // An empty proxy takes the same path as the null above, although this component's own id names
    // an asset that failed to load.
    proxied.SetEffect(resource::Proxy<ParticleEffectResource>());
    ASSERT_NE(proxied.Instance(), nullptr);
    EXPECT_TRUE(proxied.Instance()->IsFinished());
}

TEST(ParticleEffectComponent, TheScenesParticleBudgetRefusesTheFifthMillionOnce)
{
    ParticleWorld world;
    core::RefPtr<ParticleEffectResource> big = core::MakeRef<ParticleEffectResource>(core::DefaultAllocator());
    // The budget counts the particles an effect may hold, not those alive. Each effect takes the
    // largest share allowed, 1048576, so four of them fill the scene's 4194304 exactly and the
    // fifth finds nothing left.
    FillEmitter(big->Effect(), particles::kMaxEffectParticles, 0.0f);
    // The line break here and the escape character in the fifth entity's name end up in a log
    // line. They have to be written as visible escapes there, or a name could split or garble the
    // message.
    big->Effect().name = core::String(u8"big\nfire");
    Warnings warnings;
    std::vector<fs::EntityHandle> entities;
    for (int i = 0; i < 5; ++i)
    {
        const fs::EntityHandle e = world.scene->CreateEntity(i == 4 ? u8"fifth\x1b" : u8"big");
        // All five components share one resource set directly, without an asset id. Each still
        // counts its full capacity, because each simulates a copy.
        world.Manager().Add(e)->effectAsset.SetDirect(big);
        entities.push_back(e);
    }
    // The fifth stays refused through all three frames, yet exactly one warning may be logged.
    world.Frames(3);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(world.Component(entities[size_t(i)]).Instance(), nullptr);
    EXPECT_EQ(world.Component(entities[4]).Instance(), nullptr);
    // Reaching the limit exactly is allowed; only going past it is refused.
    EXPECT_EQ(world.Manager().LiveCapacity(), ep::kMaxSceneParticles);
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_EQ(warnings.lines[0], "fifth\\x1b: particle effect 'big\\nfire' not attached: the scene's particle budget of "
                                 "4194304 is spent");

    // A removed component gives its share back.
    world.scene->DestroyEntity(entities[0]);
    // The share is returned by the destruction itself, since no frame has run in between: 4 − 1 =
    // 3 effects' worth remains.
    EXPECT_EQ(world.Manager().LiveCapacity(), 3 * int64_t(particles::kMaxEffectParticles));
}

// Effects added past either budget, in bursts over many frames as a spawning script adds them, are
// refused: what the scene holds never passes the budgets, each budget is told once while it is
// spent, and a budget is told again only after the scene was back within it.
TEST(ParticleEffectComponent, TheScenesEffectAndParticleBudgetsHoldWhileEffectsArePilingUp)
{
    struct Case
    {
        const char* name;
        int32_t maxEffects;
        int64_t maxParticles;
        int32_t attached; // of the 40 added
        const char* warning;
    };
    // Each flame counts 64 particles. In the second case the limit is 20 × 64 + 10 = 1290: twenty
    // flames take 1280, and the 10 left over don't fit another. In the third, eight flames take
    // 512 of 640, so the effect budget is spent while particles remain, and only that one is told.
    const Case cases[] = {
        {"the effect budget", 12, ep::kMaxSceneParticles, 12,
         "piled: particle effect refused: the scene's budget of 12 effect instances (maxEffects) is spent; further "
         "effects are refused until some go"},
        {"the particle budget", ep::kMaxSceneEffects, 20 * 64 + 10, 20,
         "piled: particle effect 'flame' not attached: the scene's particle budget of 1290 is spent"},
        {"both, the effect budget first", 8, 10 * 64, 8,
         "piled: particle effect refused: the scene's budget of 8 effect instances (maxEffects) is spent; further "
         "effects are refused until some go"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleWorld world;
        // The limits belong to the scene's manager, so each case lowers them in a fresh world
        // before its first effect is attached.
        world.Manager().Budget().maxEffects = c.maxEffects;
        world.Manager().Budget().maxParticles = c.maxParticles;
        core::RefPtr<ParticleEffectResource> flame = core::MakeRef<ParticleEffectResource>(core::DefaultAllocator());
        FillEmitter(flame->Effect(), 64, 30.0f);
        flame->Effect().name = core::String(u8"flame");
        Warnings warnings;
        std::vector<fs::EntityHandle> piled;
        // Ten frames of four additions make the 40 of the table. The limits are checked after
        // every frame, so passing one for a moment would be caught as well.
        for (int frame = 0; frame < 10; ++frame)
        {
            for (int i = 0; i < 4; ++i)
            {
                const fs::EntityHandle e = world.scene->CreateEntity(u8"piled");
                world.Manager().Add(e)->effectAsset.SetDirect(flame);
                piled.push_back(e);
            }
            world.Frames(1);
            EXPECT_LE(world.Manager().EffectCount(), c.maxEffects);
            EXPECT_LE(world.Manager().LiveCapacity(), c.maxParticles);
        }
        int attached = 0;
        for (const fs::EntityHandle e : piled)
            attached += world.Component(e).Instance() ? 1 : 0;
        EXPECT_EQ(attached, c.attached);
        // With 12 of 40 attached, 28 components were refused, over many frames, and still a single
        // line was logged.
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_EQ(warnings.lines[0], c.warning);

        // Room made and taken again: the budget is told anew.
        for (const fs::EntityHandle e : piled)
            if (world.Component(e).Instance())
            {
                // One attached component is enough: it frees one effect and 64 particles, which
                // brings the scene back within the spent budget. In the second case 1280 − 64 =
                // 1216, with room for one more flame.
                world.scene->DestroyEntity(e);
                break;
            }
        // Three newcomers for a single free place, so the budget is spent again within the next
        // frame and a refusal follows, which brings the second line.
        for (int i = 0; i < 3; ++i)
            world.Manager().Add(world.scene->CreateEntity(u8"piled"))->effectAsset.SetDirect(flame);
        world.Frames(1);
        EXPECT_EQ(warnings.lines.size(), 2u);
        EXPECT_LE(world.Manager().EffectCount(), c.maxEffects);
        EXPECT_LE(world.Manager().LiveCapacity(), c.maxParticles);
    }
}

TEST(ParticleEffectComponent, ReflectsItsNamesAndProperties)
{
    // The type's names, attributes and properties are filled in by this call, so it has to come
    // before they are read.
    ep::RegisterParticleComponentReflection();
    const core::TypeInfo& type = core::TypeOf<ep::ParticleEffectComponent>();
    EXPECT_STREQ(type.name, "ParticleEffectComponent");
    EXPECT_STREQ(type.ns, "rtti::engine::particles");
    EXPECT_EQ(type.dataVersion, 0u);
    std::string attributes;
    for (uint32_t i = 0; i < type.attributeCount; ++i)
    {
        // The cast doesn't check what the variant holds; it relies on the attributes of this type
        // all being strings.
        const auto* value = static_cast<const core::String*>(type.attributes[i].value.Data());
        attributes += std::string(type.attributes[i].name) + ":" +
                      std::string(reinterpret_cast<const char*>(value->Data()), value->Size()) + ";";
    }
    EXPECT_EQ(attributes, "displayName:Particle Effect;category:Effects;");
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        names.emplace_back(type.properties[i].name);
        EXPECT_EQ(type.properties[i].flags, core::PropertyFlags::None);
    }
    // Properties 0 and 3 are "effect" and "meshScale" in the order checked below: one reference
    // and one number stand for the two kinds of field.
    EXPECT_EQ(type.properties[0].type, &core::TypeOf<Ref<ParticleEffectResource>>());
    EXPECT_EQ(type.properties[3].type, &core::TypeOf<float>());
    ASSERT_EQ(type.methodCount, 1u);
    EXPECT_STREQ(type.methods[0].name, "of");
    EXPECT_TRUE(type.methods[0].isStatic);
    EXPECT_EQ(names, (std::vector<std::string>{"effect", "mesh", "material", "meshScale", "lightIntensity",
                                               "lightRange", "visible"}));
}

TEST(ParticleEffectComponent, ASteadyFrameOfAHundredComponentsAllocatesNothing)
{
    ParticleWorld world;
    const core::Guid asset = world.AddEmitter("sparks", 64, 30.0f);
    for (int i = 0; i < 100; ++i)
        world.Spawn(u8"torch", asset);
    // Attaching the effects and growing their buffers may allocate, so the hundred components play
    // 120 frames before the count is taken.
    world.Frames(120);
    const uint64_t before = test::ThreadAllocations();
    // The manager's phase is called directly instead of running a whole frame, so allocations by
    // other parts of the scene can't enter the count, which covers this thread.
    world.Manager().OnUpdate(fs::ScenePhase::PostTransform, 1.0f / 60.0f);
    EXPECT_EQ(test::ThreadAllocations(), before);
}

namespace {

// `bright` returns the value it found and then sets 9, so one call tests reading and writing.
// `unscened` looks an entity up in a scene facade without a scene and has to get nil, not an
// error.
constexpr const char* kLuau = R"(
function bright(name) local c = ParticleEffectComponent.of(main:find(name)) local was = c.lightIntensity c.lightIntensity = 9 return `{was}` end
function unscened() return `{ParticleEffectComponent.of(nothing:find("torch")) == nil}` end
)";

// The same two functions with the same results. The scenes are declared as handles here because
// this language needs its globals declared in the script; they are filled from outside after
// loading.
constexpr const char* kAngel = R"(
Scene@ main;
Scene@ nothing;
string bright(const string &in name) { ParticleEffectComponent@ c = ParticleEffectComponent::of(main.find(name)); float was = c.lightIntensity; c.lightIntensity = 9; return "" + was; }
string unscened() { return "" + (ParticleEffectComponent::of(nothing.find("torch")) is null); }
)";

// Runs its tests once per script language: false is Luau, true is AngelScript.
class ParticleScripts : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The core types, the scene facades and the particle facade are registered before the
        // context is made, so that the scripts can use them when they are loaded.
        core::RegisterCoreTypes();
        foundation::script::RegisterScriptFacadeReflection();
        ep::RegisterParticleScriptFacade();
        ASSERT_TRUE(run.Make(GetParam()));
        ASSERT_TRUE(run.Load(GetParam() ? kAngel : kLuau, GetParam() ? "Particles.as" : "Particles"));
        // Set after loading, because in AngelScript the variables exist only once the script
        // declaring them is loaded. The facade wraps a plain pointer to the world's scene and
        // doesn't own it.
        run.context->SetGlobal(u8"main", core::Variant::From(foundation::script::Scene(world.scene.get())));
        run.context->SetGlobal(u8"nothing", core::Variant::From(foundation::script::Scene()));
    }
    // Fails a test whose script logged an error, even if its results were right. The message is
    // evaluated only when the check fails, so `entries[0]` is never read from an empty list.
    void TearDown() override { EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message; }
    static core::Variant Text(const char* text)
    {
        return core::Variant::From(core::String(core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text))));
    }

    // Declared before the script context and so destroyed after it: the scripts' globals point
    // into this world's scene.
    ParticleWorld world;
    test::ScriptRunContext run;
};

} // namespace

TEST_P(ParticleScripts, OfReadsAndWritesTheLightIntensityAndIsNilWithoutAComponentOrScene)
{
    // The asset id is nil, so no effect plays; the light intensity belongs to the component and
    // can be reached without one.
    const fs::EntityHandle torch = world.Spawn(u8"torch", core::Guid());
    // 4 is the component's default. Both languages have to print the float as "4", without a
    // decimal part, for the shared expectation to hold.
    EXPECT_EQ(run.Call("bright", {Text("torch")}), "4");
    EXPECT_EQ(world.Component(torch).lightIntensity, 9.0f);
    // The second call finds the 9 of the first, so `of` gives access to the component itself and
    // not to a copy.
    EXPECT_EQ(run.Call("bright", {Text("torch")}), "9");
    EXPECT_EQ(run.Call("unscened"), "true");
}

INSTANTIATE_TEST_SUITE_P(Backends, ParticleScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });
