// The render facades from AngelScript on a real scene, bound the way a run binds them (every
// registered type): a script's frame function edits a material override through SceneRender and
// draws a sphere through DebugDraw on every frame, and a fault inside a facade call is reported as
// the runtime reports script errors while later frames keep running.
#include "Engine/Render/RenderFacades.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/ScriptRunContext.h"
#include "RenderFacadeWorld.h"

#include <gtest/gtest.h>

namespace {

namespace fc = foundation::core;
namespace fsc = foundation::script;
namespace render = engine::render;

constexpr const char8_t* kFrameScript =
    u8"Scene@ level;\n"
    u8"int frames = 0;\n"
    u8"void frame(float gloss)\n"
    u8"{\n"
    u8"    SceneRender@ render = SceneRender::of(level);\n"
    u8"    render.setMaterialFloat(level.find(\"Lamp\"), 1, \"Gloss\", gloss);\n"
    u8"    DebugDraw::of(level).sphere(0, 0, 0, 1, 1, 0, 0);\n"
    u8"    frames++;\n"
    u8"}\n"
    u8"void broken()\n"
    u8"{\n"
    u8"    DebugDraw@ none;\n"
    u8"    none.sphere(0, 0, 0, 1, 1, 0, 0);\n"
    u8"}\n";

class AngelRenderFacades : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fc::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        render::RegisterRenderScriptFacade();
        ASSERT_TRUE(run.Make(true));
        ASSERT_TRUE(world.Make(*run.context));
    }
    void TearDown() override
    {
        run.Reset();
        world.subsystem.reset();
    }

    test::ScriptRunContext run;
    test::RenderFacadeWorld world;
};

TEST_F(AngelRenderFacades, EveryFrameEditsTheOverrideAndDrawsTheSphereAndAFaultyCallIsSurvived)
{
    ASSERT_TRUE(run.context->Load(kFrameScript, u8"Frames.as").IsOk())
        << (run.errors.entries.empty() ? "" : run.errors.entries[0].message);
    run.context->SetGlobal(u8"level", fc::Variant::From(fsc::Scene(&world.scene)));
    const float gloss[] = {0.25f, 0.5f, 0.75f};
    for (uint32_t frame = 0; frame < 3; ++frame)
    {
        const fc::Variant argument = fc::Variant::From(gloss[frame]);
        ASSERT_TRUE(run.context->Call(u8"frame", fc::Span<const fc::Variant>(&argument, 1)).HasValue()) << frame;
        const render::MeshComponent* mesh = world.scene.GetSystem<render::MeshComponentManager>()->Get(world.lamp);
        ASSERT_EQ(mesh->overrides.Size(), 1u) << "replaced, not added, frame " << frame;
        EXPECT_EQ(mesh->overrides[0].slot, 1u);
        EXPECT_EQ(mesh->overrides[0].value.x, gloss[frame]);
        const foundation::render::debug::DebugDraw& buffer = world.subsystem->DebugScene(world.scene);
        // This frame's sphere only: three circles of 24 segments, two vertices each.
        ASSERT_EQ(buffer.LineVertices().Size(), 144u) << frame;
        EXPECT_EQ(buffer.LineVertices()[0].color, 0xff0000ffu);  // opaque red
        EXPECT_TRUE(buffer.OverlayLineVertices().IsEmpty());     // depth-tested
        world.subsystem->EndRendering();
        EXPECT_FALSE(world.subsystem->DebugScene(world.scene).HasAnyDraws());
    }
    EXPECT_TRUE(run.errors.entries.empty());

    // A facade call on a null handle is the script's runtime error, with its section and line. The
    // call passes only numbers: the script library does not release a handle argument already on
    // its stack when a generic method's object turns out to be null (a leak inside the library).
    EXPECT_EQ(run.context->Call(u8"broken", fc::Span<const fc::Variant>()).Error(), fc::ErrorCode::Internal);
    ASSERT_EQ(run.errors.entries.size(), 1u);
    EXPECT_EQ(run.errors.entries[0].kind, fsc::ScriptErrorKind::Runtime);
    EXPECT_EQ(run.errors.entries[0].source, "Frames.as");
    EXPECT_EQ(run.errors.entries[0].line, 13);
    const fc::Variant argument = fc::Variant::From(1.0f);
    EXPECT_TRUE(run.context->Call(u8"frame", fc::Span<const fc::Variant>(&argument, 1)).HasValue()) << "the game keeps running";
    EXPECT_EQ(world.scene.GetSystem<render::MeshComponentManager>()->Get(world.lamp)->overrides[0].value.x, 1.0f);
    EXPECT_EQ(world.subsystem->DebugScene(world.scene).LineVertices().Size(), 144u);
    const fc::Variant frames = run.context->GetGlobal(u8"frames");
    ASSERT_TRUE(frames.Is<double>()); // script numbers read back as double
    EXPECT_EQ(*static_cast<const double*>(frames.Data()), 4.0);
}

} // namespace
