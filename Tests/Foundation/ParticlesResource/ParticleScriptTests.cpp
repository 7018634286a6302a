// The module lists as scripts reach them, in both backends: a system handed to the script as a
// global, whose "initializers" and "behaviors" take a module by display name or type name, count,
// move and remove; a module added by a script gets its streams on the system's next step.
#include "../ScriptAngelScript/AngelScriptTestSupport.h"
#include "../ScriptLuau/LuauTestSupport.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/ParticlesResource/ParticlesResource.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace foundation;
using particles::ParticleSystem;

// The test's system, handed to scripts as a facade hands out what it owns: a resolving reference
// that finds the system on every use, so that it stays valid across the lists' changes.
void* ResolveSystem(const core::Variant& reference)
{
    ParticleSystem* system = nullptr;
    std::memcpy(&system, reference.ResolveContext().Data(), sizeof(system));
    return system;
}

struct Handover
{
    Handover()
    {
        system.emitter.spawnRate = 200.0f;
        system.AddInitializer(core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator()));
    }
    core::Variant System()
    {
        ParticleSystem* address = &system;
        return core::Variant::Resolving(&core::TypeOf<ParticleSystem>(), &ResolveSystem, &address, sizeof(address));
    }
    ParticleSystem system{64, 5};
};

std::string Names(const ParticleSystem& system)
{
    std::string names;
    for (int i = 0; i < system.BehaviorCount(); ++i)
        names += std::string(system.GetBehavior(i)->GetType()->name) + " ";
    return names;
}

// After the script: Drag, Collision (its defaults), Collision; a Color initializer after Lifetime.
void ExpectScriptedLists(ParticleSystem& system)
{
    EXPECT_EQ(Names(system), "DragBehavior CollisionBehavior CollisionBehavior ");
    ASSERT_EQ(system.BehaviorCount(), 3);
    EXPECT_EQ(static_cast<const particles::CollisionBehavior*>(system.GetBehavior(1))->planeCount, 1);
    ASSERT_EQ(system.InitializerCount(), 2);
    EXPECT_EQ(system.GetInitializer(1)->GetType(), &particles::ColorInitializer::StaticType());

    // The script's Color initializer declared nothing yet; the step declares and writes it.
    system.Step(0.1f, core::Float3());
    ASSERT_GT(system.AliveCount(), 0);
    EXPECT_NE(system.Streams().GetStream(particles::ParticleStreamId::Color), nullptr);
}

class LuauParticleLists : public test::LuauFixture
{
protected:
    void SetUp() override
    {
        particles::RegisterParticleEffectResource();
        // The system type is what the test hands over, so it is a root of the bound surface.
        script::RegisterExtraScriptRootType(&core::TypeOf<ParticleSystem>());
        MakeContextOverEveryRegisteredType();
        context->SetGlobal(u8"sys", handover.System());
    }
    void TearDown() override
    {
        context->SetGlobal(u8"sys", core::Variant());
        Luau().CollectGarbage();
    }
    Handover handover;
};

TEST_F(LuauParticleLists, ScriptsAddByNameCountMoveAndRemove)
{
    EXPECT_EQ(Eval("local before = sys:behaviors_count()\n"
                   "local c = sys:behaviors_add('Collision')\n"
                   "local byType = sys:behaviors_add('CollisionBehavior')\n"
                   "local wrongList = sys:initializers_add('Gravity')\n"
                   "local unknown = sys:behaviors_add('Nothing')\n"
                   "sys:behaviors_add('Drag')\n"
                   "sys:behaviors_move(2, 0)\n"
                   "sys:initializers_add('Color')\n"
                   "sys:behaviors_add('Wind')\n"
                   "sys:behaviors_removeAt(3)\n"
                   "return `{before} {sys:behaviors_count()} {tostring(wrongList)} {tostring(unknown)} "
                   "{c ~= nil} {byType ~= nil} {sys:initializers_count()}`"),
              "0 3 nil nil true true 2");
    ExpectScriptedLists(handover.system);
}

class AngelParticleLists : public angel_test::AngelFixture
{
protected:
    void SetUp() override
    {
        AngelFixture::SetUp();
        particles::RegisterParticleEffectResource();
        script::RegisterExtraScriptRootType(&core::TypeOf<ParticleSystem>());
        for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
            if (type->ns && std::strcmp(type->ns, "rtti::particles") == 0)
                manager->RegisterType(*type);
        manager->FinalizeTypes();
    }
    Handover handover;
};

TEST_F(AngelParticleLists, ScriptsAddByNameCountMoveAndRemove)
{
    core::RefPtr<script::IScriptContext> scripts = manager->CreateContext();
    ASSERT_TRUE(scripts);
    const std::string source = "ParticleSystem@ sys;\n"
                               "int run() {\n"
                               "  int before = int(sys.behaviors_count());\n"
                               "  ParticleBehavior@ c = sys.behaviors_add('Collision');\n"
                               "  ParticleBehavior@ byType = sys.behaviors_add('CollisionBehavior');\n"
                               "  ParticleInitializer@ wrongList = sys.initializers_add('Gravity');\n"
                               "  ParticleBehavior@ unknown = sys.behaviors_add('Nothing');\n"
                               "  sys.behaviors_add('Drag');\n"
                               "  sys.behaviors_move(2, 0);\n"
                               "  sys.initializers_add('Color');\n"
                               "  sys.behaviors_add('Wind');\n"
                               "  sys.behaviors_removeAt(3);\n"
                               "  return before * 10000 + int(sys.behaviors_count()) * 1000 + (wrongList is null ? 100 : 0)\n"
                               "       + (unknown is null ? 10 : 0) + (c !is null && byType !is null ? 1 : 0)\n"
                               "       + int(sys.initializers_count()) * 100000;\n"
                               "}\n";
    ASSERT_TRUE(scripts->Load(angel_test::ViewOf(source), angel_test::ViewOf("lists.as")).IsOk());
    scripts->SetGlobal(angel_test::ViewOf("sys"), handover.System());
    const auto result = scripts->Call(angel_test::ViewOf("run"), core::Span<const core::Variant>());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result.Value().Is<double>());
    EXPECT_EQ(int(*static_cast<const double*>(result.Value().Data())), 2 * 100000 + 0 * 10000 + 3 * 1000 + 100 + 10 + 1);
    scripts->SetGlobal(angel_test::ViewOf("sys"), core::Variant());
    ExpectScriptedLists(handover.system);
}

} // namespace
