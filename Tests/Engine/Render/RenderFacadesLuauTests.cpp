// The render facades from Luau on a real scene, bound the way a run binds them (every registered
// type): DebugDraw reaching the render subsystem the run publishes, SceneRender editing a mesh, and
// a camera's clear colour written through CameraComponent.of.
#include "Engine/Render/RenderFacades.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"
#include "../../Foundation/ScriptLuau/LuauTestSupport.h"
#include "RenderFacadeWorld.h"

namespace {

namespace fc = foundation::core;
namespace fsc = foundation::script;
namespace render = engine::render;

class LuauRenderFacades : public test::LuauFixture
{
protected:
    void SetUp() override
    {
        fc::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        render::RegisterRenderScriptFacade();
        MakeContextOverEveryRegisteredType();
        context->SetService(fsc::kScriptRuntimeService, &binding);
        ASSERT_TRUE(world.Make(*context));
        camera = world.scene.CreateEntity(u8"PlayerCamera");
        world.scene.GetSystem<render::CameraComponentManager>()->Add(camera);
        context->SetGlobal(u8"level", fc::Variant::From(fsc::Scene(&world.scene)));
    }
    void TearDown() override
    {
        test::LuauFixture::TearDown();
        world.subsystem.reset();
    }

    fsc::ScriptRunBinding binding;
    test::RenderFacadeWorld world;
    foundation::scene::EntityHandle camera;
};

TEST_F(LuauRenderFacades, DebugLinesLastOneFrameAndNeedAScriptCall)
{
    EXPECT_EQ(Eval("DebugDraw.of(level):line(0, 0, 0, 1, 0, 0, 1, 0, 0)\n"
                   "DebugDraw.of(level):screenText(4, 4, '', Color.new(1, 1, 1, 1))\n"
                   "return 'drawn'"),
              "drawn");
    const foundation::render::debug::DebugDraw& buffer = world.subsystem->DebugScene(world.scene);
    ASSERT_EQ(buffer.LineVertices().Size(), 2u);
    EXPECT_EQ(buffer.LineVertices()[0].color, 0xff0000ffu); // opaque red
    EXPECT_EQ(buffer.LineVertices()[1].position.x, 1.0f);
    EXPECT_TRUE(buffer.OverlayLineVertices().IsEmpty()); // depth-tested
    EXPECT_TRUE(buffer.TextChars().IsEmpty());            // an empty label queues nothing
    world.subsystem->EndRendering();
    EXPECT_FALSE(world.subsystem->DebugScene(world.scene).HasAnyDraws()); // gone the next frame

    // The same call from native code, with no script call running, draws nothing.
    render::DebugDraw(&world.scene).line(0, 0, 0, 1, 0, 0, 1, 0, 0);
    EXPECT_FALSE(world.subsystem->DebugScene(world.scene).HasAnyDraws());
}

TEST_F(LuauRenderFacades, SceneRenderAndACameraRecordOnARealScene)
{
    EXPECT_EQ(Eval("local render = SceneRender.of(level)\n"
                   "local lamp = level:find('Lamp')\n"
                   "local a = render:setMaterialFloat(lamp, 1, 'Gloss', 0.5)\n"
                   "local b = render:setMaterialFloat(lamp, 256, 'Gloss', 0.5)\n"
                   "local camera = CameraComponent.of(level:find('PlayerCamera'))\n"
                   "camera.clearColor = Color.new(0.2, 0.1, 0.3, 1)\n"
                   "local light = render:lightAt(vector.create(0, 0, 0))\n"
                   "return `{a} {b} {typeof(light)}`"),
              "true false vector");
    const render::MeshComponent* mesh = world.scene.GetSystem<render::MeshComponentManager>()->Get(world.lamp);
    ASSERT_EQ(mesh->overrides.Size(), 1u);
    EXPECT_EQ(mesh->overrides[0].slot, 1u);
    EXPECT_EQ(mesh->overrides[0].value.x, 0.5f);
    const render::CameraComponent* component = world.scene.GetSystem<render::CameraComponentManager>()->Get(camera);
    EXPECT_FLOAT_EQ(component->clearColor.r, 0.2f);
    EXPECT_FLOAT_EQ(component->clearColor.g, 0.1f);
    EXPECT_FLOAT_EQ(component->clearColor.b, 0.3f);
    // A wrong argument in a facade call is the script's error, reported as the runtime reports it.
    EXPECT_EQ(Eval("return pcall(function() SceneRender.of(level):setMaterialFloat(level:find('Lamp'), 0, 'Gloss') end)"),
              "false");
}

} // namespace
