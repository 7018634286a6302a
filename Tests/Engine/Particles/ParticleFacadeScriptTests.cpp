// The SceneParticles facade from Luau and AngelScript, bound the way a run binds them (every
// registered type), over a scene whose effects are assets bound through a resource manager: pause,
// stop, restart with its prewarm, play, a new effect id with and without a script run, facades of a
// scene without the particle system, of no scene and kept past their scene, entities of another
// scene, the record and its refusal of wrong arguments, and the registration repeated.
#include "ParticleWorld.h"

#include "Engine/Particles/ParticleFacade.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/ScriptRunContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace particle_facade_tests {

using namespace particle_world;
namespace fsc = foundation::script;

namespace {

// Luau and AngelScript versions of the same functions; the globals are set by the test.
const char* const kLuau = R"(
local function fx() return main:find("Fx") end
function pauseFx() SceneParticles.of(main):pause(fx(), true) end
function resumeFx() SceneParticles.of(main):pause(fx(), false) end
function playingFx() return SceneParticles.of(main):isPlaying(fx()) end
function stopFx() SceneParticles.of(main):stop(fx()) end
function restartFx() SceneParticles.of(main):restart(fx()) end
function playFx() SceneParticles.of(main):play(fx()) end
function playOver() SceneParticles.of(main):play(main:find("Over")) end
function restartOver() SceneParticles.of(main):restart(main:find("Over")) end
function setFountainFx() SceneParticles.of(main):setEffect(fx(), Guid.new(0xeffec7, 1)) end
function setSparksFx() SceneParticles.of(main):setEffect(fx(), Guid.new(0xeffec7, 2)) end
function nothing()
    local sparksId = Guid.new(0xeffec7, 2)
    local p, e = SceneParticles.of(none), none:find("Fx")
    p:play(e) p:stop(e) p:restart(e) p:pause(e, true) p:setEffect(e, sparksId)
    local m, foreign = SceneParticles.of(main), other:find("Fx")
    m:stop(foreign) m:pause(foreign, true) m:setEffect(foreign, sparksId)
    local d = SceneParticles.new()
    d:stop(fx()) d:pause(fx(), true) d:setEffect(fx(), sparksId)
    return `{p:isPlaying(e)} {m:isPlaying(foreign)} {SceneParticles.of(other):isPlaying(foreign)} {d:isPlaying(fx())} {m:isPlaying(main:find("Bare"))}`
end
function wrong() SceneParticles.of(main):pause(fx(), "yes") end
function keep() kept = SceneParticles.of(temp) end
function useKept()
    local sparksId = Guid.new(0xeffec7, 2)
    local e = later:find("Fx")
    kept:stop(e) kept:pause(e, true) kept:setEffect(e, sparksId)
    return kept:isPlaying(e)
end
)";

// AngelScript is statically typed, so the scene globals and kept are declared here as handles; in
// Luau a global exists once it is assigned. Function names and results have to match the Luau
// text, since each parameterized test calls both by the same name and compares with the same
// string. There is no counterpart of wrong(): a string passed for a bool is a compile error here
// and would keep the whole script from loading.
const char* const kAngel = R"(
Scene@ main;
Scene@ none;
Scene@ other;
Scene@ temp;
Scene@ later;
SceneParticles@ kept;
void pauseFx() { SceneParticles::of(main).pause(main.find("Fx"), true); }
void resumeFx() { SceneParticles::of(main).pause(main.find("Fx"), false); }
bool playingFx() { return SceneParticles::of(main).isPlaying(main.find("Fx")); }
void stopFx() { SceneParticles::of(main).stop(main.find("Fx")); }
void restartFx() { SceneParticles::of(main).restart(main.find("Fx")); }
void playFx() { SceneParticles::of(main).play(main.find("Fx")); }
void playOver() { SceneParticles::of(main).play(main.find("Over")); }
void restartOver() { SceneParticles::of(main).restart(main.find("Over")); }
void setFountainFx() { SceneParticles::of(main).setEffect(main.find("Fx"), Guid(0xeffec7, 1)); }
void setSparksFx() { SceneParticles::of(main).setEffect(main.find("Fx"), Guid(0xeffec7, 2)); }
string nothing()
{
    Guid sparksId(0xeffec7, 2);
    SceneParticles@ p = SceneParticles::of(none);
    Entity@ e = none.find("Fx");
    p.play(e); p.stop(e); p.restart(e); p.pause(e, true); p.setEffect(e, sparksId);
    SceneParticles@ m = SceneParticles::of(main);
    Entity@ foreign = other.find("Fx");
    m.stop(foreign); m.pause(foreign, true); m.setEffect(foreign, sparksId);
    SceneParticles@ d = SceneParticles();
    d.stop(main.find("Fx")); d.pause(main.find("Fx"), true); d.setEffect(main.find("Fx"), sparksId);
    return "" + p.isPlaying(e) + " " + m.isPlaying(foreign) + " " + SceneParticles::of(other).isPlaying(foreign) +
        " " + d.isPlaying(main.find("Fx")) + " " + m.isPlaying(main.find("Bare"));
}
void keep() { @kept = SceneParticles::of(temp); }
bool useKept()
{
    Guid sparksId(0xeffec7, 2);
    Entity@ e = later.find("Fx");
    kept.stop(e); kept.pause(e, true); kept.setEffect(e, sparksId);
    return kept.isPlaying(e);
}
)";

// One frame is 1/60 s, so Frames(60) is one simulated second and an emitter at 60/s adds about one
// particle per frame. The counts and waits in the tests rest on this.
constexpr float kDt = 1.0f / 60.0f;

// The main scene of the world ("Fx" plays a prewarmed endless fountain, "Bare" has no component), a
// scene with the same entity playing, one without the particle system, and the script run over them.
struct FacadeWorld
{
    // Declared first and so destroyed last: the scenes' effects and the resource callback given to
    // run draw on w.resources.
    ParticleWorld w;
    core::Guid fountain;
    core::Guid sparks;
    std::unique_ptr<fs::Scene> other = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"other");
    std::unique_ptr<fs::Scene> none = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"none");
    test::ScriptRunContext run;

    // Types are registered before run.Make so that the run can bind them, and the globals follow
    // Load because in AngelScript they are variables the script itself declares. Each FacadeWorld
    // repeats the registration in the same process, which has to leave one entry per name.
    explicit FacadeWorld(bool angel)
    {
        core::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        ep::RegisterParticleScriptFacade();
        // At most 512 particles, 60 per second, prewarmed for 1 s, so about 60 are alive after the
        // first update. The ids follow the order of the AddEmitter calls: swapping these two
        // lines, or adding an emitter before them, would make the scripts name the wrong assets.
        fountain = w.AddEmitter("fountain", 512, 60.0f, 1.0f);
        // The limit of 64 differs from the fountain's 512, which is how the setEffect test
        // recognizes the effect that ended up bound.
        sparks = w.AddEmitter("sparks", 64, 10.0f);
        // The scripts name the two assets by these ids.
        EXPECT_EQ(fountain, core::Guid(0xeffec7, 1));
        EXPECT_EQ(sparks, core::Guid(0xeffec7, 2));
        w.Spawn(u8"Fx", fountain);
        w.scene->CreateEntity(u8"Bare");
        // Has to precede Place, which dereferences the scene's particle manager.
        ep::AddParticleSceneManagers(*other);
        Place(*other, u8"Fx", fountain);
        // The scene does have an "Fx" entity, so the scripts pass a real entity and the missing
        // particle system is all that is left to handle.
        none->CreateEntity(u8"Fx");
        // One update, so that the tests start with live instances in both scenes; some read
        // Instance() without running a frame first.
        Frames(1);
        EXPECT_TRUE(run.Make(angel));
        // The run asks for the resource manager through this callback, and setEffect needs it to
        // bind a new id. Capturing this is sound because the declared destructor and the
        // unique_ptr members leave the struct neither copyable nor movable.
        run.binding.resources = [this] { return w.resources.get(); };
        EXPECT_TRUE(run.Load(angel ? kAngel : kLuau, angel ? "Particles.as" : "Particles"));
        Global(u8"main", fsc::Scene(w.scene.get()));
        Global(u8"other", fsc::Scene(other.get()));
        Global(u8"none", fsc::Scene(none.get()));
    }
    // The destructor body runs before any member is destroyed, so the run and the facades held in
    // its globals go while all three scenes still exist.
    ~FacadeWorld() { run.Reset(); }

    // Needs the context, so it may be called only after run.Make. Passing a default fsc::Scene
    // clears a global.
    void Global(const char8_t* name, fsc::Scene scene) { run.context->SetGlobal(name, core::Variant::From(scene)); }
    // An entity of `scene` playing `asset`, bound as a scene load binds it.
    fs::EntityHandle Place(fs::Scene& scene, const char8_t* name, const core::Guid& asset)
    {
        const fs::EntityHandle entity = scene.CreateEntity(name);
        ep::ParticleEffectComponentManager& manager = *scene.GetSystem<ep::ParticleEffectComponentManager>();
        // Setting the id only records it; ResolveEntityResources attaches the product. The
        // instance itself appears at a later update of the scene.
        manager.Add(entity)->effectAsset.SetAssetGuid(asset);
        manager.ResolveEntityResources(entity, *w.resources);
        return entity;
    }
    void Frames(int count)
    {
        // Steps the main scene and other together. The scenes none, temp and later are not stepped
        // here, so a test that needs one of those to advance updates it itself.
        for (int i = 0; i < count; ++i)
        {
            w.scene->Update(kDt);
            other->Update(kDt);
        }
    }
    fs::EntityHandle Fx() { return w.scene->FindEntityByName(u8"Fx"); }
    ep::ParticleEffectComponent& Component() { return w.Component(Fx()); }
    int Alive() { return w.Alive(Fx()); }
    // The result comes back as text, the same for both languages: "nil" for a function without a
    // result, "true" or "false" for a bool, and a string starting with "error" when the call
    // failed.
    std::string Call(const char* function) { return run.Call(function); }
};

// The parameter picks the language: true is AngelScript, false is Luau.
class SceneParticlesScripts : public ::testing::TestWithParam<bool>
{
};

} // namespace

// Pause holds everything still and keeps the effect playing; restart clears it and reruns the
// prewarm (also ending a pause); stop lets the particles die and isPlaying turn false with the last.
TEST_P(SceneParticlesScripts, PauseStopRestartAndPlay)
{
    FacadeWorld f(GetParam());
    ASSERT_NE(f.Component().Instance(), nullptr);
    f.Frames(10);
    // Baseline for the pause: about 60 prewarmed particles plus one for each frame since.
    const int before = f.Alive();
    ASSERT_GE(before, 60) << "prewarmed for 1 s at 60/s";
    EXPECT_EQ(f.Call("playingFx"), "true");

    EXPECT_EQ(f.Call("pauseFx"), "nil");
    EXPECT_EQ(f.Call("playingFx"), "true") << "a pause does not finish the effect";
    // Ten running frames would emit about ten particles, so an unchanged count shows that emission
    // stood still.
    f.Frames(10);
    EXPECT_EQ(f.Alive(), before) << "nothing emitted or died while paused";
    EXPECT_EQ(f.Call("resumeFx"), "nil");
    f.Frames(10);
    EXPECT_GT(f.Alive(), before);

    // Paused on purpose, so that the restart has a pause to end.
    f.Call("pauseFx");
    EXPECT_EQ(f.Call("restartFx"), "nil");
    // Read before any update: the restart empties the effect at once, while the prewarm waits for
    // the next frame.
    EXPECT_EQ(f.Alive(), 0) << "restart clears the particles";
    // The instance's own IsPlaying is false during a pause, whereas the facade's isPlaying stays
    // true. Only the former can show that the pause is over.
    EXPECT_TRUE(f.Component().Instance()->IsPlaying()) << "restart ends the pause";
    f.Frames(1);
    EXPECT_GE(f.Alive(), 60) << "the prewarm ran again";

    EXPECT_EQ(f.Call("stopFx"), "nil");
    EXPECT_EQ(f.Call("playingFx"), "true") << "its particles still live";
    // 240 frames are 4 s, after which some particles must still live. The 120 frames below bring
    // it to 6 s, by when the last one must be gone. A change to the particle lifetime in
    // ParticleWorld has to keep the last death between these two points.
    f.Frames(4 * 60);
    EXPECT_GT(f.Alive(), 0);
    EXPECT_EQ(f.Call("playingFx"), "true");
    f.Frames(2 * 60);
    EXPECT_EQ(f.Alive(), 0);
    EXPECT_EQ(f.Call("playingFx"), "false") << "false after the last death";

    EXPECT_EQ(f.Call("playFx"), "nil");
    EXPECT_EQ(f.Call("playingFx"), "true");
    // Two frames at 60/s emit about two particles, enough to show that play revived a finished
    // effect.
    f.Frames(2);
    EXPECT_GT(f.Alive(), 0);
    // The streamed message is evaluated only if the expectation fails, that is when entries is not
    // empty, so entries[0] does not index an empty list.
    EXPECT_TRUE(f.run.errors.entries.empty()) << f.run.errors.entries[0].message;
}

// The same id rebinds to the product already attached, so nothing restarts. Outside a script run a
// new id is recorded only; inside one it binds and the new effect replaces the old at the next update.
TEST_P(SceneParticlesScripts, SetEffectRestartsNothingForTheSameIdAndBindsOnlyInAScriptRun)
{
    FacadeWorld f(GetParam());
    f.Frames(5);
    // Kept only to compare addresses; it is not dereferenced after the effect may have been
    // replaced.
    const ep::ParticleEffectInstance* instance = f.Component().Instance();
    ASSERT_NE(instance, nullptr);
    const int before = f.Alive();
    EXPECT_EQ(f.Call("setFountainFx"), "nil");
    EXPECT_EQ(f.Component().effectAsset.AssetGuid(), f.fountain);
    f.Frames(2);
    EXPECT_EQ(f.Component().Instance(), instance) << "the same effect plays on";
    // Catches a restart inside the same instance too. The count before is about 66 (60 prewarmed
    // and 6 frames); a restart would give about 62 after two frames, which is not greater.
    EXPECT_GT(f.Alive(), before);

    // Called straight from C++, so no script run is active and there is no resource manager to
    // bind with.
    const ep::SceneParticles native = ep::SceneParticles::of(fsc::Scene(f.w.scene.get()));
    native.setEffect(fsc::Entity(f.w.scene.get(), f.Fx()), f.sparks);
    EXPECT_EQ(f.Component().effectAsset.AssetGuid(), f.sparks);
    f.Frames(2);
    EXPECT_EQ(f.Component().Instance(), instance) << "outside a script run only the id changes";

    // The component already holds the sparks id from the native call, yet the fountain is still
    // attached. The call therefore has to bind even though the id is equal; skipping it on a
    // matching id would leave the old effect playing.
    EXPECT_EQ(f.Call("setSparksFx"), "nil");
    EXPECT_EQ(f.Component().effectAsset.AssetGuid(), f.sparks);
    f.Frames(2);
    EXPECT_NE(f.Component().Instance(), instance) << "bound in the run, the new effect starts";
    ASSERT_NE(f.Component().OwnedEffect(), nullptr);
    // 64 is the limit given to sparks; the fountain would show 512.
    EXPECT_EQ(f.Component().OwnedEffect()->GetSystem(0)->MaxParticles(), 64);
    EXPECT_TRUE(f.run.errors.entries.empty()) << f.run.errors.entries[0].message;
}

// A scene without the particle system, an entity of another scene, a default facade and an entity
// without the component: every call does nothing and isPlaying is false. A facade kept past its
// scene acts on nothing, even on the same entity of a later scene.
TEST_P(SceneParticlesScripts, FacadesWithNothingToActOnDoNothing)
{
    FacadeWorld f(GetParam());
    // In order: a scene without the particle system, the main facade asked about an entity of
    // other, that entity asked through its own scene, a default facade, and an entity without the
    // component. The third is true because the stop and pause sent through the wrong facade did
    // not reach it.
    EXPECT_EQ(f.Call("nothing"), "false false true false false");
    // A newly bound effect replaces the old one at an update, so two frames let a wrongly accepted
    // setEffect show before the checks.
    f.Frames(2);
    for (fs::Scene* scene : {f.w.scene.get(), f.other.get()})
    {
        ep::ParticleEffectComponent& c =
            *scene->GetSystem<ep::ParticleEffectComponentManager>()->Get(scene->FindEntityByName(u8"Fx"));
        // The script tried to set the sparks id on both of these entities, each time through a
        // facade that must not reach it.
        EXPECT_EQ(c.effectAsset.AssetGuid(), f.fountain);
        ASSERT_NE(c.Instance(), nullptr);
        EXPECT_TRUE(c.Instance()->IsPlaying());
        EXPECT_FALSE(c.Instance()->IsFinished());
    }

    auto temp = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"temp");
    ep::AddParticleSceneManagers(*temp);
    f.Place(*temp, u8"Fx", f.fountain);
    f.Global(u8"temp", fsc::Scene(temp.get()));
    EXPECT_EQ(f.Call("keep"), "nil");
    // Drops the script's other reference to the scene, leaving kept as the one facade that
    // outlives it.
    f.Global(u8"temp", fsc::Scene());
    temp.reset();
    // Built by the same steps as temp, so its "Fx" can have an equal handle and the scene may even
    // reuse the freed address. Neither may be enough for kept to take this scene for its own.
    auto later = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"later");
    ep::AddParticleSceneManagers(*later);
    const fs::EntityHandle e = f.Place(*later, u8"Fx", f.fountain);
    // Frames does not step this scene, so its effect is started by hand.
    later->Update(kDt);
    f.Global(u8"later", fsc::Scene(later.get()));
    EXPECT_EQ(f.Call("useKept"), "false");
    ep::ParticleEffectComponent& c = *later->GetSystem<ep::ParticleEffectComponentManager>()->Get(e);
    EXPECT_EQ(c.effectAsset.AssetGuid(), f.fountain);
    ASSERT_NE(c.Instance(), nullptr);
    EXPECT_TRUE(c.Instance()->IsPlaying());
    // A fresh facade of the same scene sees the effect playing, so the false from useKept comes
    // from the dead facade and not from the effect.
    EXPECT_TRUE(ep::SceneParticles::of(fsc::Scene(later.get())).isPlaying(fsc::Entity(later.get(), e)));
    // later is a local declared after f and is destroyed before it, so the script's global has to
    // let go of the scene first.
    f.Global(u8"later", fsc::Scene());
    EXPECT_TRUE(f.run.errors.entries.empty()) << f.run.errors.entries[0].message;
}

// An effect the scene's effect budget refused cannot be played: the call is the script's error,
// while the effects within the budget play on.
TEST_P(SceneParticlesScripts, PlayingAnEffectPastTheScenesBudgetIsTheScriptsError)
{
    FacadeWorld f(GetParam());
    // The limit is set to the number of effects already there, so "Fx" keeps its place and the
    // next effect is one too many. This has to happen before "Over" is placed.
    f.w.Manager().Budget().maxEffects = f.w.Manager().EffectCount();
    const fs::EntityHandle over = f.Place(*f.w.scene, u8"Over", f.fountain);
    f.Frames(2);
    EXPECT_EQ(f.w.Component(over).Instance(), nullptr);
    for (const char* call : {"playOver", "restartOver"})
    {
        SCOPED_TRACE(call);
        // Emptied for each call, so that exactly one entry can be expected from each.
        f.run.errors.entries.clear();
        const std::string result = f.Call(call);
        // rfind with position 0 tests for a prefix: it returns 0 only if the text starts with
        // "error".
        EXPECT_EQ(result.rfind("error", 0), 0u) << result;
        ASSERT_EQ(f.run.errors.entries.size(), 1u);
        EXPECT_NE(f.run.errors.entries[0].message.find(ep::kParticleBudgetSpent), std::string::npos)
            << f.run.errors.entries[0].message;
    }
    f.run.errors.entries.clear();
    // "Fx" already counts towards the budget, so stopping and playing it again must succeed
    // although the budget is full.
    f.Call("stopFx");
    f.Call("playFx");
    EXPECT_TRUE(f.run.errors.entries.empty());
    EXPECT_TRUE(f.Component().Instance()->IsPlaying());
    EXPECT_EQ(f.w.Component(over).Instance(), nullptr);
}

// The generated names make a failure show the language instead of a bare parameter index.
INSTANTIATE_TEST_SUITE_P(Backends, SceneParticlesScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

// Luau only, since the mismatch arises at run time there. The string "yes" is truthy in Luau, so a
// lenient conversion would have paused the effect; the instance's IsPlaying, false during a pause,
// shows that it did not.
TEST(SceneParticlesLuau, AWrongArgumentTypeFailsTheCallAndChangesNothing)
{
    FacadeWorld f(false);
    const std::string result = f.Call("wrong");
    EXPECT_EQ(result.rfind("error", 0), 0u) << result;
    EXPECT_EQ(f.run.errors.entries.size(), 1u);
    EXPECT_TRUE(f.Component().Instance()->IsPlaying());
}

// The record in registration order, and what the invoke functions refuse: a wrong count or type of
// arguments is InvalidArgument, as is a constructor argument.
TEST(SceneParticlesRecord, MethodsInOrderAndWrongArgumentsAreRefused)
{
    core::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    const core::TypeInfo& type = ep::RttiRegisterValue_SceneParticles();
    EXPECT_STREQ(type.name, "SceneParticles");
    EXPECT_STREQ(type.ns, "rtti::engine::particles");
    // The comparison below is by position, so reordering, renaming or adding a method or parameter
    // in the registration has to be repeated here.
    const std::vector<std::string> expected = {"play(entity)",      "stop(entity)",
                                               "restart(entity)",   "pause(entity,paused)",
                                               "isPlaying(entity)", "setEffect(entity,resourceId)",
                                               "of(scene)"};
    std::vector<std::string> methods;
    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        const core::MethodInfo& m = type.methods[i];
        std::string shown = std::string(m.name) + "(";
        // Builds the same notation as the expected list: for pause, "entity" comes without a comma
        // and then ",paused", giving "pause(entity,paused)".
        for (uint32_t p = 0; p < m.paramCount; ++p)
            shown += std::string(p ? "," : "") + m.params[p].name;
        methods.push_back(shown + ")");
        // of is the one static method; the line below requires all the others to be const.
        EXPECT_EQ(m.isStatic, methods.back() == "of(scene)") << shown;
        EXPECT_EQ(m.isConst, !m.isStatic) << shown;
    }
    EXPECT_EQ(methods, expected);

    ParticleWorld w;
    const fs::EntityHandle e = w.Spawn(u8"Fx", w.AddEmitter("fountain"));
    w.Frames(1);
    ep::SceneParticles facade = ep::SceneParticles::of(fsc::Scene(w.scene.get()));
    const core::Variant entity = core::Variant::From(fsc::Entity(w.scene.get(), e));
    const core::Variant text = core::Variant::From(core::String(u8"yes"));
    const core::Variant yes = core::Variant::From(true);
    // Calls the record's function directly, without a script language converting or checking
    // arguments first. The facade is passed as the instance for the static of as well. An unknown
    // name fails the test and returns NotFound, which no case accepts.
    const auto invoke = [&](const char* name, std::vector<core::Variant> args) {
        for (uint32_t i = 0; i < type.methodCount; ++i)
            if (std::strcmp(type.methods[i].name, name) == 0)
                return type.methods[i].invoke(core::Instance(&facade, &type),
                                              core::Span<const core::Variant>(args.data(), args.size()));
        ADD_FAILURE() << name;
        return core::Result<core::Variant>(core::ErrorCode::NotFound);
    };
    struct Case
    {
        const char* method;
        std::vector<core::Variant> args;
    };
    // Covers a wrong type, a missing argument and one too many (isPlaying with a second value),
    // for instance methods and for the static of.
    const std::vector<Case> refused = {
        {"pause", {entity, text}}, {"pause", {entity}},          {"play", {}},
        {"stop", {text}},          {"setEffect", {entity, yes}}, {"isPlaying", {entity, yes}},
        {"of", {entity}},          {"of", {}},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.method);
        const core::Result<core::Variant> result = invoke(c.method, c.args);
        // An assertion rather than an expectation, because the next line reads the error, which
        // exists only if there is no value.
        ASSERT_FALSE(result.HasValue());
        EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument);
    }
    EXPECT_TRUE(w.Component(e).Instance()->IsPlaying()) << "no refused call reached the method";
    // The counterpart to the refusals: the same path with correct arguments does pause the effect,
    // so the refusals come from the arguments and not from a broken invoke.
    ASSERT_TRUE(invoke("pause", {entity, yes}).HasValue());
    EXPECT_FALSE(w.Component(e).Instance()->IsPlaying());

    // The single constructor takes no arguments: one int is refused, an empty list accepted.
    ASSERT_EQ(type.constructorCount, 1u);
    const core::Variant arg = core::Variant::From(int32_t(1));
    EXPECT_EQ(type.constructors[0].invoke(core::Span<const core::Variant>(&arg, 1)).Error(),
              core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(type.constructors[0].invoke({}).HasValue());
}

// Registered twice, each type and facade name is there once.
TEST(SceneParticlesRecord, RegisteringTheFacadeTwiceLeavesOneEntryPerName)
{
    // The lists checked below are global to the process, so registrations made by earlier tests in
    // the same run count too and must not have added entries either.
    core::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    ep::RegisterParticleScriptFacade();
    ep::RegisterParticleScriptFacade();
    const std::vector<std::string> names = {"ParticleEffectComponent", "SceneParticles"};
    std::vector<std::string> facades;
    // The name is copied with its explicit size, so it need not be null-terminated; the cast turns
    // its characters into plain char for std::string.
    for (core::StringView name : fsc::ExtraFacadeNames())
        facades.emplace_back(reinterpret_cast<const char*>(name.Data()), name.Size());
    std::vector<std::string> roots;
    for (const core::TypeInfo* root : fsc::ExtraScriptRootTypes())
        roots.emplace_back(root->name);
    std::vector<std::string> registered;
    for (const core::TypeInfo* t : core::GlobalTypeRegistry().All())
        registered.emplace_back(t->name);
    // Three lists by two names give six checks. A count of exactly 1 catches a missing entry (0)
    // as well as a duplicate (2).
    for (const std::vector<std::string>* list : {&facades, &roots, &registered})
        for (const std::string& name : names)
            EXPECT_EQ(std::count(list->begin(), list->end(), name), 1) << name;
}

} // namespace particle_facade_tests
