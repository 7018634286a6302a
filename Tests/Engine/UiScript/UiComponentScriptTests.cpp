// The UI components as real scripts reach them: "of" on an entity of a scene with a built canvas
// and "root" down into the document, and a reference from "of" kept after its scene was destroyed,
// which answers as a script error or an empty value and never touches the freed scene or its
// canvas (run under the address sanitizer, the asan preset, this is what it checks).
#include "UiScriptTestSupport.h"

#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Support/ScriptRunContext.h"

#include <memory>
#include <string>

namespace uiscripttest {
namespace {

namespace scn = foundation::scene;
namespace sf = foundation::script;
namespace eui = engine::ui;

// A scene whose entity "Hud" holds a canvas built from a document of three children.
struct CanvasScene
{
    std::unique_ptr<scn::Scene> scene = std::make_unique<scn::Scene>(core::DefaultAllocator(), u8"Hud");
    scn::EntityHandle hud;

    CanvasScene()
    {
        eui::AddUISceneManagers(*scene);
        hud = scene->CreateEntity(u8"Hud");
        eui::UICanvasComponent* canvas = scene->GetSystem<eui::UICanvasComponentManager>()->Add(hud);
        core::RefPtr<ui::ViewGroup> root = New<ui::ViewGroup>();
        for (const char* name : {"title", "score", "lives"})
        {
            core::RefPtr<ui::Label> label = New<ui::Label>();
            label->SetName(core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)));
            root->AddView(label.Get());
        }
        canvas->rootView = root;
    }
};

class UiComponentScripts : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(Backends, UiComponentScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

TEST_P(UiComponentScripts, AReferenceKeptPastItsSceneAnswersAsAnErrorOrNothing)
{
    const bool angel = GetParam();
    core::RegisterCoreTypes();
    sf::RegisterScriptFacadeReflection();
    eui::RegisterUiComponentScriptFacades();
    PublishHandleTypes();
    auto world = std::make_unique<CanvasScene>();
    test::ScriptRunContext run;
    ASSERT_TRUE(run.Make(angel));
    ASSERT_TRUE(run.Load(angel ? "Entity@ e;\n"
                                 "UICanvasComponent@ kept;\n"
                                 "ViewGroup@ keptRoot;\n"
                                 "int keep() { @kept = UICanvasComponent::of(e); @keptRoot = kept.root(); return kept.root().childCount; }\n"
                                 "string stale() { return kept.root().name + ' ' + kept.root().childCount; }\n"
                                 "string again() { return '' + (UICanvasComponent::of(e) is null); }\n"
                                 "string held() { return keptRoot.childAt(1).name + ' ' + keptRoot.childCount; }\n"
                               : "local kept, keptRoot\n"
                                 "function keep() kept = UICanvasComponent.of(e); keptRoot = kept:root(); return kept:root().childCount end\n"
                                 "function stale() local r = kept:root() return `{r.name} {r.childCount}` end\n"
                                 "function again() return tostring(UICanvasComponent.of(e) == nil) end\n"
                                 "function held() return `{keptRoot:childAt(1).name} {keptRoot.childCount}` end\n",
                         angel ? "Stale.as" : "Stale"));
    run.context->SetGlobal(u8"e", core::Variant::From(sf::Entity(world->scene.get(), world->hud)));
    EXPECT_EQ(run.Call("keep"), "3");
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;

    world.reset();
    // The kept reference names a scene that is gone: calling through it is the script's error.
    const std::string stale = run.Call("stale");
    EXPECT_EQ(stale.rfind("error: ", 0), 0u) << stale;
    EXPECT_NE(stale.find(sf::kStaleSceneValue), std::string::npos) << stale;
    // Asked anew, the entity of the gone scene has no component.
    EXPECT_EQ(run.Call("again"), "true");
    // A group handle holds its own reference to the document's root, which outlives the scene.
    EXPECT_EQ(run.Call("held"), "score 3");
    run.Reset();
}

} // namespace
} // namespace uiscripttest
