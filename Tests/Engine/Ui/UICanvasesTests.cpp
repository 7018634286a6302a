// Scene canvases built by the UI subsystem's frame, headless: where each kind of component's views
// go and when they are rebuilt (document, text revision, render mode), the order of screen
// canvases, visibility from the entity's activity, failures logged once, the sweeps of hosts,
// billboards and texture roots, themes, and how a host fits its canvas.
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UISubsystem.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

#include "Support/FileTestSupport.h"
#include "Support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ui = engine::ui;
namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fui = foundation::ui;

constexpr const char8_t* kPanel = u8"<FrameLayout name=\"panel\"><Label name=\"title\"/></FrameLayout>";
// Well-formed, but naming no view: the loader builds nothing.
constexpr const char8_t* kNoView = u8"<NoSuchView/>";

core::RefPtr<fui::UIDocument> MakeDocument(const char8_t* markup)
{
    core::RefPtr<fui::UIDocument> document = core::MakeRef<fui::UIDocument>(core::DefaultAllocator());
    document->SetMarkup(markup);
    return document;
}

core::RefPtr<fui::UITheme> MakeTheme(const char8_t* sheet)
{
    core::RefPtr<fui::UITheme> theme = core::MakeRef<fui::UITheme>(core::DefaultAllocator());
    theme->stylesheet = core::String(sheet);
    return theme;
}

bool IsContextRoot(fui::UIContext& context, const fui::RootView* root)
{
    for (uint64_t i = 0; i < context.RootViewCount(); ++i)
        if (context.GetRootView(i) == root)
            return true;
    return false;
}

// The UI subsystem without a runtime context, and one scene with the UI managers that has reached
// the systems-ready stage. The scene goes before the subsystem whose allocator holds its views.
struct CanvasRig
{
    explicit CanvasRig(bool withManagers = true)
    {
        ui.OnInit();
        if (withManagers)
            ui::AddUISceneManagers(scene);
        ui.OnSystemsReady(scene);
    }
    ~CanvasRig() { ui.OnDestroying(scene); }

    void Frame() { ui.BeginFrame(1.0f / 60.0f); }
    ui::SceneUI& Record() { return *ui.FindSceneUI(scene); }
    fui::RootView& Root() { return *Record().root; }

    ui::UICanvasComponent& AddCanvas(fs::EntityHandle entity, const core::RefPtr<fui::UIDocument>& document)
    {
        ui::UICanvasComponent& canvas = *scene.GetSystem<ui::UICanvasComponentManager>()->Add(entity);
        canvas.document.SetDirect(document);
        return canvas;
    }
    ui::UICanvasComponent& Canvas(fs::EntityHandle entity)
    {
        return *scene.GetSystem<ui::UICanvasComponentManager>()->Get(entity);
    }

    test::MemoryFileSystem files;
    ui::UISubsystem ui{core::DefaultAllocator(), files};
    fs::Scene scene{core::DefaultAllocator(), u8"canvases"};
};

uint64_t CountLines(const test::LogRecorder& log, const std::string& message)
{
    uint64_t count = 0;
    for (const test::LogRecorder::Entry& entry : log.entries)
        count += entry.message == message ? 1 : 0;
    return count;
}

} // namespace

// A screen canvas hangs in a host after the content layer; switching it to a render texture on
// the same document rebuilds it once, sweeps the host in that pass and adds one texture root.
// SetMarkup on its document rebuilds it at the next frame, once.
TEST(UICanvases, RenderModeAndMarkupEditsRebuildOnce)
{
    CanvasRig rig;
    const core::RefPtr<fui::UIDocument> document = MakeDocument(kPanel);
    const fs::EntityHandle entity = rig.scene.CreateEntity();
    rig.AddCanvas(entity, document);
    rig.Frame();
    ui::UICanvasComponent* canvas = &rig.Canvas(entity);
    ASSERT_NE(canvas->rootView.Get(), nullptr);
    ASSERT_NE(canvas->hostView.Get(), nullptr);
    ASSERT_EQ(rig.Root().ChildCount(), 2u);
    EXPECT_EQ(rig.Root().GetChildAt(0), rig.Record().contentLayer.Get());
    EXPECT_EQ(rig.Root().GetChildAt(1), canvas->hostView.Get());
    EXPECT_EQ(canvas->rootView->Parent(), canvas->hostView.Get());
    EXPECT_FALSE(canvas->hostView->IsHitTestSelf());
    EXPECT_FALSE(canvas->rootView->IsHitTestSelf());
    EXPECT_EQ(canvas->builtDocument, document.Get());
    EXPECT_EQ(rig.ui.TextureCanvasRoots().Size(), 0u);

    // Held, so that a new view cannot take the old one's address.
    const core::RefPtr<fui::View> screenView = canvas->rootView;
    canvas->renderMode = ui::CanvasRenderMode::RenderTexture;
    rig.Frame();
    canvas = &rig.Canvas(entity);
    ASSERT_NE(canvas->rootView.Get(), nullptr);
    EXPECT_NE(canvas->rootView.Get(), screenView.Get());
    EXPECT_EQ(canvas->hostView.Get(), nullptr);
    EXPECT_EQ(rig.Root().ChildCount(), 1u);
    ASSERT_NE(canvas->textureRoot.Get(), nullptr);
    EXPECT_EQ(canvas->rootView->Parent(), canvas->textureRoot.Get());
    ASSERT_EQ(rig.ui.TextureCanvasRoots().Size(), 1u);
    EXPECT_EQ(rig.ui.TextureCanvasRoots()[0].root.Get(), canvas->textureRoot.Get());
    EXPECT_TRUE(IsContextRoot(rig.ui.Context(), canvas->textureRoot.Get()));

    const core::RefPtr<fui::View> textureView = canvas->rootView;
    const core::RefPtr<fui::RootView> textureRoot = canvas->textureRoot;
    rig.Frame();
    EXPECT_EQ(rig.Canvas(entity).rootView.Get(), textureView.Get());
    EXPECT_EQ(rig.Canvas(entity).textureRoot.Get(), textureRoot.Get());

    document->SetMarkup(u8"<FrameLayout name=\"edited\"/>");
    rig.Frame();
    canvas = &rig.Canvas(entity);
    ASSERT_NE(canvas->rootView.Get(), nullptr);
    EXPECT_NE(canvas->rootView.Get(), textureView.Get());
    EXPECT_EQ(canvas->rootView->Name(), core::StringView(u8"edited"));
    EXPECT_FALSE(IsContextRoot(rig.ui.Context(), textureRoot.Get()));
    ASSERT_EQ(rig.ui.TextureCanvasRoots().Size(), 1u);
    const fui::View* edited = canvas->rootView.Get();
    rig.Frame();
    EXPECT_EQ(rig.Canvas(entity).rootView.Get(), edited);
}

// Hosts follow the content layer sorted by order, equal orders in the order their canvases came;
// billboards stay in the content layer below all of them. Changing an order resorts.
TEST(UICanvases, HostsSortByOrderAboveTheContentLayer)
{
    CanvasRig rig;
    const core::RefPtr<fui::UIDocument> document = MakeDocument(kPanel);
    const int32_t orders[] = {0, -1, 0, 5};
    fs::EntityHandle entities[4];
    for (int i = 0; i < 4; ++i)
    {
        entities[i] = rig.scene.CreateEntity();
        rig.AddCanvas(entities[i], document).order = orders[i];
    }
    const fs::EntityHandle billboard = rig.scene.CreateEntity();
    rig.scene.GetSystem<ui::UIBillboardComponentManager>()->Add(billboard)->document.SetDirect(document);
    rig.Frame();

    auto children = [&] {
        std::vector<const fui::View*> list;
        for (uint64_t i = 0; i < rig.Root().ChildCount(); ++i)
            list.push_back(rig.Root().GetChildAt(i));
        return list;
    };
    auto host = [&](int i) -> const fui::View* { return rig.Canvas(entities[i]).hostView.Get(); };
    EXPECT_EQ(children(),
              (std::vector<const fui::View*>{rig.Record().contentLayer.Get(), host(1), host(0), host(2), host(3)}));
    ASSERT_EQ(rig.Record().contentLayer->ChildCount(), 1u);
    EXPECT_EQ(rig.Record().contentLayer->GetChildAt(0),
              rig.scene.GetSystem<ui::UIBillboardComponentManager>()->Get(billboard)->rootView.Get());

    rig.Canvas(entities[3]).order = -2;
    rig.Canvas(entities[0]).order = 1;
    rig.Frame();
    EXPECT_EQ(children(),
              (std::vector<const fui::View*>{rig.Record().contentLayer.Get(), host(3), host(1), host(2), host(0)}));
}

// A canvas under an inactive ancestor is gone but keeps its view; reactivating shows the same view.
// Visibility and input follow the component's own switches too.
TEST(UICanvases, ActivityAndSwitchesSetVisibilityWithoutRebuilding)
{
    CanvasRig rig;
    const fs::EntityHandle parent = rig.scene.CreateEntity();
    const fs::EntityHandle entity = rig.scene.CreateEntity();
    rig.scene.SetParent(entity, parent);
    rig.AddCanvas(entity, MakeDocument(kPanel));
    rig.Frame();
    const fui::View* view = rig.Canvas(entity).rootView.Get();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetVisibility(), fui::Visibility::Visible);
    EXPECT_TRUE(view->IsHitTestVisible());

    rig.scene.SetActive(parent, false);
    rig.Frame();
    EXPECT_EQ(rig.Canvas(entity).rootView.Get(), view);
    EXPECT_EQ(view->GetVisibility(), fui::Visibility::Gone);

    rig.scene.SetActive(parent, true);
    rig.Frame();
    EXPECT_EQ(rig.Canvas(entity).rootView.Get(), view);
    EXPECT_EQ(view->GetVisibility(), fui::Visibility::Visible);

    rig.Canvas(entity).visible = false;
    rig.Canvas(entity).interactive = false;
    rig.Frame();
    EXPECT_EQ(view->GetVisibility(), fui::Visibility::Gone);
    EXPECT_FALSE(view->IsHitTestVisible());
    EXPECT_EQ(rig.Canvas(entity).rootView.Get(), view);
}

// A document that does not build is reported once by canvases and world panels, never by
// billboards, and not retried until the document changes; an empty markup builds nothing silently.
TEST(UICanvases, FailedDocumentsWarnOnceAndAreNotRetried)
{
    CanvasRig rig;
    test::LogRecorder log;
    const core::RefPtr<fui::UIDocument> broken = MakeDocument(kNoView);
    const fs::EntityHandle entity = rig.scene.CreateEntity();
    rig.AddCanvas(entity, broken);
    rig.scene.GetSystem<ui::UIBillboardComponentManager>()->Add(entity)->document.SetDirect(broken);
    rig.scene.GetSystem<ui::UIWorldPanelComponentManager>()->Add(entity)->document.SetDirect(broken);
    const fs::EntityHandle empty = rig.scene.CreateEntity();
    rig.AddCanvas(empty, MakeDocument(u8""));
    for (int frame = 0; frame < 10; ++frame)
        rig.Frame();
    EXPECT_EQ(CountLines(log, "canvas document failed to instantiate"), 1u);
    EXPECT_EQ(CountLines(log, "world panel document failed to instantiate"), 1u);
    EXPECT_EQ(rig.Canvas(entity).rootView.Get(), nullptr);
    EXPECT_EQ(rig.Canvas(entity).builtDocument, broken.Get());
    EXPECT_EQ(rig.Canvas(empty).rootView.Get(), nullptr);
    EXPECT_EQ(rig.Record().contentLayer->ChildCount(), 0u);
    EXPECT_EQ(rig.ui.TextureCanvasRoots().Size(), 0u);

    // A new document is tried again, and builds.
    rig.Canvas(entity).document.SetDirect(MakeDocument(kPanel));
    rig.Frame();
    EXPECT_NE(rig.Canvas(entity).rootView.Get(), nullptr);
    EXPECT_EQ(CountLines(log, "canvas document failed to instantiate"), 1u);
}

// A removed screen canvas leaves its host until the next pass; a removed render-texture canvas or
// world panel, and a billboard, leave their views until the next pass too, which removes them.
TEST(UICanvases, RemovedComponentsLoseTheirViewsInTheNextPass)
{
    CanvasRig rig;
    const core::RefPtr<fui::UIDocument> document = MakeDocument(kPanel);
    const fs::EntityHandle screen = rig.scene.CreateEntity();
    const fs::EntityHandle texture = rig.scene.CreateEntity();
    rig.AddCanvas(screen, document);
    rig.AddCanvas(texture, document).renderMode = ui::CanvasRenderMode::RenderTexture;
    auto* billboards = rig.scene.GetSystem<ui::UIBillboardComponentManager>();
    auto* panels = rig.scene.GetSystem<ui::UIWorldPanelComponentManager>();
    billboards->Add(screen)->document.SetDirect(document);
    panels->Add(screen)->document.SetDirect(document);
    rig.Frame();
    ASSERT_EQ(rig.Root().ChildCount(), 2u);
    ASSERT_EQ(rig.ui.TextureCanvasRoots().Size(), 2u);
    ASSERT_EQ(rig.Record().contentLayer->ChildCount(), 1u);
    const core::RefPtr<fui::RootView> panelRoot = panels->Get(screen)->textureRoot;
    const core::RefPtr<fui::RootView> canvasRoot = rig.Canvas(texture).textureRoot;
    ASSERT_TRUE(panelRoot && canvasRoot);

    auto* canvases = rig.scene.GetSystem<ui::UICanvasComponentManager>();
    canvases->RemoveComponent(screen);
    canvases->RemoveComponent(texture);
    billboards->RemoveComponent(screen);
    panels->RemoveComponent(screen);
    EXPECT_EQ(rig.Root().ChildCount(), 2u);
    EXPECT_EQ(rig.Record().contentLayer->ChildCount(), 1u);
    EXPECT_TRUE(IsContextRoot(rig.ui.Context(), canvasRoot.Get()));
    rig.Frame();
    EXPECT_EQ(rig.Root().ChildCount(), 1u);
    EXPECT_EQ(rig.Record().contentLayer->ChildCount(), 0u);
    EXPECT_EQ(rig.ui.TextureCanvasRoots().Size(), 0u);
    EXPECT_FALSE(IsContextRoot(rig.ui.Context(), canvasRoot.Get()));
    EXPECT_FALSE(IsContextRoot(rig.ui.Context(), panelRoot.Get()));
}

// A theme resolved a frame before its document: the view built later carries the theme's sheet.
// Dropping the theme clears the local sheet; a world panel takes its theme the same way.
TEST(UICanvases, ThemesBecomeTheLocalSheetOfTheBuiltViews)
{
    CanvasRig rig;
    const core::RefPtr<fui::UITheme> theme = MakeTheme(u8"Label { color: #ff0000; }");
    const fs::EntityHandle entity = rig.scene.CreateEntity();
    ui::UICanvasComponent& added = rig.AddCanvas(entity, core::RefPtr<fui::UIDocument>());
    added.theme.SetDirect(theme);
    rig.Frame();
    ASSERT_NE(rig.Canvas(entity).themeSheet.Get(), nullptr);
    EXPECT_EQ(rig.Canvas(entity).sheetTheme, theme.Get());
    EXPECT_EQ(rig.Canvas(entity).rootView.Get(), nullptr);

    rig.Canvas(entity).document.SetDirect(MakeDocument(kPanel));
    rig.Frame();
    ui::UICanvasComponent& canvas = rig.Canvas(entity);
    ASSERT_NE(canvas.rootView.Get(), nullptr);
    EXPECT_EQ(canvas.rootView->GetLocalStyleSheet(), canvas.themeSheet.Get());

    canvas.theme.SetDirect(core::RefPtr<fui::UITheme>());
    rig.Frame();
    EXPECT_EQ(rig.Canvas(entity).themeSheet.Get(), nullptr);
    EXPECT_EQ(rig.Canvas(entity).rootView->GetLocalStyleSheet(), nullptr);

    ui::UIWorldPanelComponent& panel = *rig.scene.GetSystem<ui::UIWorldPanelComponentManager>()->Add(entity);
    panel.document.SetDirect(MakeDocument(kPanel));
    panel.theme.SetDirect(theme);
    rig.Frame();
    ASSERT_NE(panel.rootView.Get(), nullptr);
    ASSERT_NE(panel.themeSheet.Get(), nullptr);
    EXPECT_EQ(panel.rootView->GetLocalStyleSheet(), panel.themeSheet.Get());
    EXPECT_EQ(panel.rootView->Parent(), panel.textureRoot.Get());
}

// How a host fits its canvas: at scale 1 filling it under ConstantPixel (and under
// ReferenceResolution with a non-positive reference), at the reference size scaled to fit and
// centred otherwise.
TEST(UICanvases, HostsFitTheirCanvas)
{
    struct Case
    {
        const char* name;
        ui::CanvasScalerMode mode;
        core::Float2 reference;
        core::Float2 host;
        core::Rectangle bounds; // of the canvas view, in the host
        float scale;
    };
    const Case cases[] = {
        {"reference, wide", ui::CanvasScalerMode::ReferenceResolution, {1920, 1080}, {1280, 1024},
         {0, 152, 1920, 1080}, 2.0f / 3.0f},
        {"reference, tall", ui::CanvasScalerMode::ReferenceResolution, {1000, 1000}, {3000, 2000},
         {500, 0, 1000, 1000}, 2.0f},
        {"reference equal to the host", ui::CanvasScalerMode::ReferenceResolution, {800, 600}, {800, 600},
         {0, 0, 800, 600}, 1.0f},
        {"constant pixel", ui::CanvasScalerMode::ConstantPixel, {1920, 1080}, {1280, 1024}, {0, 0, 1280, 1024},
         1.0f},
        {"non-positive reference", ui::CanvasScalerMode::ReferenceResolution, {0, 1080}, {1280, 1024},
         {0, 0, 1280, 1024}, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const core::RefPtr<ui::CanvasHostView> host = core::MakeRef<ui::CanvasHostView>(core::DefaultAllocator());
        const core::RefPtr<fui::View> child = core::MakeRef<fui::View>(core::DefaultAllocator());
        host->AddView(child.Get());
        host->scalerMode = c.mode;
        host->referenceSize = c.reference;
        host->Measure(fui::BoxConstraints::Exact(c.host.x, c.host.y));
        EXPECT_EQ(host->MeasuredSize(), c.host);
        EXPECT_EQ(child->MeasuredSize(), (core::Float2{c.bounds.width, c.bounds.height}));
        host->Layout(0.0f, 0.0f, c.host.x, c.host.y);
        EXPECT_EQ(child->Bounds().x, c.bounds.x);
        EXPECT_EQ(child->Bounds().y, c.bounds.y);
        EXPECT_EQ(child->Bounds().width, c.bounds.width);
        EXPECT_EQ(child->Bounds().height, c.bounds.height);
        EXPECT_FLOAT_EQ(child->RenderScale().x, c.scale);
        EXPECT_FLOAT_EQ(child->RenderScale().y, c.scale);
        EXPECT_EQ(child->Pivot(), (core::Float2{0.0f, 0.0f}));
        // Scaled about its top-left corner, the content is centred in the host.
        EXPECT_FLOAT_EQ(c.bounds.width * c.scale + 2.0f * c.bounds.x, c.host.x);
        EXPECT_FLOAT_EQ(c.bounds.height * c.scale + 2.0f * c.bounds.y, c.host.y);
    }
    EXPECT_STREQ(ui::CanvasHostView::StaticType().name, "CanvasHostView");
    EXPECT_STREQ(ui::CanvasHostView::StaticType().ns, "rtti::engine::ui");
    EXPECT_EQ(ui::CanvasHostView::StaticType().base, &fui::ViewGroup::StaticType());
}

// A scene without a canvas manager is skipped whole: its billboards and world panels too.
TEST(UICanvases, ASceneWithoutCanvasManagerAddsNothing)
{
    CanvasRig rig(false);
    rig.scene.AddSystem<ui::UIBillboardComponentManager>();
    rig.scene.AddSystem<ui::UIWorldPanelComponentManager>();
    const core::RefPtr<fui::UIDocument> document = MakeDocument(kPanel);
    const fs::EntityHandle entity = rig.scene.CreateEntity();
    rig.scene.GetSystem<ui::UIBillboardComponentManager>()->Add(entity)->document.SetDirect(document);
    rig.scene.GetSystem<ui::UIWorldPanelComponentManager>()->Add(entity)->document.SetDirect(document);
    rig.Frame();
    EXPECT_EQ(rig.Root().ChildCount(), 1u);
    EXPECT_EQ(rig.Record().contentLayer->ChildCount(), 0u);
    EXPECT_EQ(rig.ui.TextureCanvasRoots().Size(), 0u);
    EXPECT_EQ(rig.scene.GetSystem<ui::UIBillboardComponentManager>()->Get(entity)->rootView.Get(), nullptr);
}

// A destroyed scene's texture roots go at the end of the next pass.
TEST(UICanvases, ADestroyedScenesTextureRootsGoInTheNextPass)
{
    test::MemoryFileSystem files;
    ui::UISubsystem subsystem(core::DefaultAllocator(), files);
    subsystem.OnInit();
    core::RefPtr<fui::RootView> root;
    {
        fs::Scene scene(core::DefaultAllocator(), u8"short-lived");
        ui::AddUISceneManagers(scene);
        subsystem.OnSystemsReady(scene);
        const fs::EntityHandle entity = scene.CreateEntity();
        ui::UIWorldPanelComponent& panel = *scene.GetSystem<ui::UIWorldPanelComponentManager>()->Add(entity);
        panel.document.SetDirect(MakeDocument(kPanel));
        subsystem.BeginFrame(0.0f);
        root = panel.textureRoot;
        ASSERT_TRUE(root && IsContextRoot(subsystem.Context(), root.Get()));
        subsystem.OnDestroying(scene);
    }
    EXPECT_EQ(subsystem.TextureCanvasRoots().Size(), 1u);
    subsystem.BeginFrame(0.0f);
    EXPECT_EQ(subsystem.TextureCanvasRoots().Size(), 0u);
    EXPECT_FALSE(IsContextRoot(subsystem.Context(), root.Get()));
    root = nullptr;
    subsystem.OnShutdown();
}
