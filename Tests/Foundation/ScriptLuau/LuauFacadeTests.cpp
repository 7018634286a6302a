// The built-in facades from Luau on a real scene, bound the way a run binds them (every registered
// type): Entity methods through ':' (position as a vector, setPosition in both forms), Scene find,
// Log, Time and Random reaching the run's binding.
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"
#include "LuauTestSupport.h"

#include <algorithm>

namespace {

namespace fc = foundation::core;
namespace fs = foundation::script;

class LuauFacades : public test::LuauFixture
{
protected:
    void SetUp() override
    {
        fc::RegisterCoreTypes();
        fs::RegisterScriptFacadeReflection();
        MakeContextOverEveryRegisteredType();
        context->SetService(fs::kScriptRuntimeService, &binding);
        binding.delta = 0.25f;
        hero = scene.CreateEntity(u8"Hero");
        (void)scene.CreateEntity(u8"Lamp");
        context->SetGlobal(u8"level", fc::Variant::From(fs::Scene(&scene)));
    }

    fs::ScriptRunBinding binding;
    foundation::scene::Scene scene{fc::DefaultAllocator(), u8"level"};
    foundation::scene::EntityHandle hero;
    test::LogRecorder log;
};

TEST_F(LuauFacades, EntitySceneLogTimeAndRandomOnARealScene)
{
    EXPECT_EQ(Eval("local e = level:find('Hero')\n"
                   "local before = e:position()\n"
                   "e:setPosition(1, 2, 3)\n"
                   "local a = e:position()\n"
                   "e:setPosition(vector.create(4, 5, 6))\n"
                   "Log.info('hello from ' .. e:name())\n"
                   "local r = Random.intRange(1, 6)\n"
                   "assert(r >= 1 and r <= 6 and r == math.floor(r))\n"
                   "return `{typeof(before)} {a.x},{a.y},{a.z} {e:position().z} {Time.delta()} "
                   "{level:entityCount()} {level:find('Nobody'):isValid()}`"),
              "vector 1,2,3 6 0.25 2 false");
    const fc::Float3 at = scene.GetLocalTransform(hero).position;
    EXPECT_EQ(at.x, 4.0f);
    EXPECT_EQ(at.y, 5.0f);
    EXPECT_EQ(at.z, 6.0f);
    EXPECT_TRUE(std::any_of(log.entries.begin(), log.entries.end(), [](const auto& entry) {
        return entry.level == fc::LogLevel::Info && entry.category == "Script" && entry.message == "hello from Hero";
    }));
}

TEST_F(LuauFacades, EveryBuiltInFacadeIsAGlobal)
{
    EXPECT_EQ(Eval("return type(Entity) .. type(Scene) .. type(Log) .. type(Time) .. type(Random) .. "
                   "type(SceneEvents) .. type(ScenePrefabs) .. type(Float3)"),
              "tabletabletabletabletabletabletabletable");
    // A dot call of an Entity method with a scene as self is refused, not run on the wrong object.
    EXPECT_EQ(Eval("local e = level:find('Hero') return select(2, pcall(e.setName, level, 'x'))"),
              "method called without a bound self (use ':')");
}

} // namespace
