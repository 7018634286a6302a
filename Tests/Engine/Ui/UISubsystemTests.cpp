// The game UI subsystem in a runtime context over an in-memory data root and the null device: its
// roots (the shared screen root stays the input root, scene roots come and go with their scenes),
// its registrations, the built-in font, ReadDataFile's refusals, the order of the frame steps, the
// screen tiers with their resolutions, the overlay layer, and what is left for queued work after
// shutdown.
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiGamekit/UIScreen.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Support/FileTestSupport.h"
#include "Support/LiveBytesAllocator.h"
#include "Support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fui = foundation::ui;
namespace gk = foundation::ui::gamekit;
namespace frender = foundation::render;
using engine::ui::ScreenTier;
using engine::ui::UISubsystem;

constexpr const char* kRoboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

std::vector<uint8_t> FileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A context with the scene subsystem, a render subsystem on the null device and the UI, over an
// in-memory data root; a scene manager whose scenes the scene subsystem composes.
struct UiRig
{
    explicit UiRig(bool withRender = true)
    {
        scenes = context.AddSubsystem<engine::scene::SceneSubsystem>();
        if (withRender)
            render = context.AddSubsystem<engine::render::RenderSubsystem>(core::DefaultAllocator(), device, 1, files);
        ui = context.AddSubsystem<UISubsystem>(context.Allocator(), files);
        scenes->RegisterManager(&manager);
    }
    ~UiRig()
    {
        manager.Clear();
        scenes->UnregisterManager(&manager);
        if (started)
            context.Shutdown();
    }
    UiRig& Start()
    {
        context.Startup();
        started = true;
        return *this;
    }
    fs::Scene& NewScene(const char8_t* name) { return *manager.CreateScene(name, true); }

    test::MemoryFileSystem files;
    foundation::rhi::null::NullDevice device{core::DefaultAllocator()};
    foundation::runtime::Context context{core::DefaultAllocator()};
    engine::scene::SceneSubsystem* scenes = nullptr;
    engine::render::RenderSubsystem* render = nullptr;
    UISubsystem* ui = nullptr;
    fs::SceneManager manager{core::DefaultAllocator()};
    bool started = false;
};

// A screen that counts what the stack tells it.
class CountingScreen final : public gk::UIScreen
{
public:
    void OnEnter() override { ++entered; }
    int entered = 0;
};

fui::UIDocument ParsedDocument(const char8_t* markup)
{
    fui::UIDocument document;
    document.markup = core::String(markup);
    return document;
}

bool Registered(fui::UIContext& context, const fui::RootView* root)
{
    for (uint64_t i = 0; i < context.RootViewCount(); ++i)
        if (context.GetRootView(i) == root)
            return true;
    return false;
}

} // namespace

// The shared root is the first root and stays the input root when scene roots follow; each scene
// root holds a content layer that is hit only through its children; records keep the order the
// scenes became ready in, and leave with their scenes.
TEST(UISubsystem, SceneRootsComeAndGoBehindTheSharedScreenRoot)
{
    UiRig rig;
    rig.Start();
    UISubsystem& ui = *rig.ui;
    fui::UIContext& context = ui.Context();
    ASSERT_NE(ui.ScreenRoot(), nullptr);
    fs::Scene& a = rig.NewScene(u8"a");
    fs::Scene& b = rig.NewScene(u8"b");
    fs::Scene& c = rig.NewScene(u8"c");
    EXPECT_EQ(context.ActiveInputRoot(), ui.ScreenRoot());
    ASSERT_EQ(context.RootViewCount(), 4u);
    EXPECT_EQ(context.GetRootView(0), ui.ScreenRoot());
    const fs::Scene* order[] = {&a, &b, &c};
    ASSERT_EQ(ui.SceneUICount(), 3u);
    for (uint64_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const engine::ui::SceneUI* record = ui.FindSceneUI(*order[i]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(context.GetRootView(i + 1), record->root.Get());
        EXPECT_EQ(ui.SceneRoot(*order[i]), record->root.Get());
        ASSERT_EQ(record->root->ChildCount(), 1u);
        EXPECT_EQ(record->root->GetChildAt(0), record->contentLayer.Get());
        EXPECT_FALSE(record->contentLayer->IsHitTestSelf());
    }

    // A scene that never reached the systems-ready stage has no record and changes nothing.
    fs::Scene stranger(core::DefaultAllocator(), u8"stranger");
    EXPECT_EQ(ui.SceneRoot(stranger), nullptr);
    EXPECT_EQ(ui.FindSceneUI(stranger), nullptr);
    ui.OnDestroying(stranger);
    EXPECT_EQ(ui.SceneUICount(), 3u);

    fui::RootView* bRoot = ui.SceneRoot(b);
    rig.manager.DestroyImmediate(&b);
    EXPECT_EQ(ui.SceneUICount(), 2u);
    EXPECT_FALSE(Registered(context, bRoot));
    EXPECT_EQ(ui.FindSceneUI(a)->scene, &a);
    EXPECT_EQ(context.GetRootView(2), ui.SceneRoot(c)) << "later records move down in order";

    // Created and destroyed between two frames: nothing is left behind.
    ui.BeginFrame(0.016f);
    rig.manager.DestroyImmediate(&rig.NewScene(u8"brief"));
    ui.BeginFrame(0.016f);
    EXPECT_EQ(ui.SceneUICount(), 2u);
    EXPECT_EQ(context.RootViewCount(), 3u);
    EXPECT_EQ(context.ActiveInputRoot(), ui.ScreenRoot());
}

// What each stage of the life cycle leaves: the roots in the context, the registrations with the
// scene and render subsystems, the font service and the theme slot.
TEST(UISubsystem, EachLifeCycleStageLeavesWhatItShould)
{
    UiRig rig;
    UISubsystem& ui = *rig.ui;
    fui::UIContext& context = ui.Context();
    const auto overlaid = [&] {
        bool scene = false, screen = false;
        for (frender::ISceneOverlay* overlay : rig.render->SceneOverlays())
            scene = scene || overlay == static_cast<frender::ISceneOverlay*>(&ui);
        for (frender::IScreenOverlay* overlay : rig.render->ScreenOverlays())
            screen = screen || overlay == static_cast<frender::IScreenOverlay*>(&ui);
        return std::pair<bool, bool>(scene, screen);
    };
    EXPECT_EQ(ui.UpdateOrder(), -650);
    EXPECT_EQ(ui.ScreenRoot(), nullptr);
    EXPECT_EQ(context.RootViewCount(), 0u);
    EXPECT_NE(context.ResourceProvider(), nullptr);

    rig.Start();
    ASSERT_NE(ui.ScreenRoot(), nullptr);
    EXPECT_EQ(context.RootViewCount(), 1u);
    EXPECT_EQ(ui.Screens().Root(), ui.ScreenRoot());
    ASSERT_EQ(ui.ScreenRoot()->ChildCount(), 1u);
    fui::View* layer = ui.ScreenRoot()->GetChildAt(0);
    EXPECT_NE(core::Cast<fui::FrameLayout>(layer), nullptr);
    EXPECT_FALSE(layer->IsHitTestSelf()) << "clicks on empty parts of the layer pass through";
    EXPECT_NE(ui.TrueTypeFonts(), nullptr);
    EXPECT_EQ(context.FontService(), ui.TrueTypeFonts());
    ASSERT_NE(ui.DefaultStyleSheet(), nullptr) << "the built-in game theme";
    EXPECT_EQ(context.GetStyleSheet(), ui.DefaultStyleSheet());
    EXPECT_EQ(ui.DefaultStyleSheet()->RuleCount(), fui::GameTheme::Create(core::DefaultAllocator())->RuleCount());
    EXPECT_GT(ui.DefaultStyleSheet()->RuleCount(), 0u);
    EXPECT_EQ(overlaid(), (std::pair<bool, bool>(true, true)));

    rig.NewScene(u8"scene");
    int runKey = 0;
    ui.SetRunScreens(true);
    ui.ScreensFor(&runKey);
    EXPECT_EQ(context.RootViewCount(), 3u);

    rig.context.Shutdown();
    rig.started = false;
    EXPECT_EQ(ui.ScreenRoot(), nullptr);
    EXPECT_EQ(context.RootViewCount(), 0u);
    EXPECT_EQ(ui.SceneUICount(), 0u);
    EXPECT_EQ(ui.RunScreenCount(), 0u);
    EXPECT_EQ(ui.DefaultStyleSheet(), nullptr);
    EXPECT_EQ(overlaid(), (std::pair<bool, bool>(false, false)));
    rig.NewScene(u8"after shutdown");
    EXPECT_EQ(ui.SceneUICount(), 0u) << "no longer an observer";
}

// Without OnInit the subsystem registers no root, and its destruction gives back every byte it
// took, the image provider's included; with OnInit and OnShutdown too.
TEST(UISubsystem, GivesBackEverythingItTook)
{
    struct Case
    {
        const char* name;
        bool init;
        bool shutdown;
    };
    const Case cases[] = {{"constructed only", false, false},
                          {"initialised and shut down", true, true},
                          {"initialised, destroyed without shutdown", true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::LiveBytesAllocator allocator;
        test::MemoryFileSystem files;
        {
            UISubsystem ui(allocator, files);
            EXPECT_GT(allocator.live, 0u) << "the image provider";
            if (c.init)
                ui.OnInit();
            EXPECT_EQ(ui.Context().RootViewCount(), c.init ? 1u : 0u);
            if (c.shutdown)
                ui.OnShutdown();
        }
        EXPECT_EQ(allocator.live, 0u);
    }
}

// The built-in font comes from the data root: with Roboto's file there, "Roboto" is the TrueType
// default and nothing is logged; without it, or with bytes that are no font, one Info line names
// the path and start-up goes on (bytes that are no font also get the font service's refusal,
// naming the file and the check).
TEST(UISubsystem, BindsTheBuiltInFontFromTheDataRoot)
{
    const std::vector<uint8_t> roboto = FileBytes(kRoboto);
    ASSERT_FALSE(roboto.empty()) << kRoboto;
    const std::string info = "[Info] UI: built-in font 'Assets/fonts/roboto/Roboto-Regular.ttf' not in the data root "
                             "(normal for a dist) - game UI text needs the project's cooked default font to bind";
    struct Case
    {
        const char* name;
        bool present;
        std::vector<uint8_t> bytes;
        bool bound;
    };
    const Case cases[] = {{"the font", true, roboto, true},
                          {"no file", false, {}, false},
                          {"an empty file", true, {}, false},
                          {"not a font", true, {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::MemoryFileSystem files;
        if (c.present)
            files.files["Assets/fonts/roboto/Roboto-Regular.ttf"] = c.bytes;
        UISubsystem ui(core::DefaultAllocator(), files);
        test::LogRecorder log;
        ui.OnInit();
        ASSERT_NE(ui.TrueTypeFonts(), nullptr);
        EXPECT_EQ(ui.TrueTypeFonts()->DefaultFontFamily() == core::StringView(u8"Roboto"), c.bound);
        std::vector<std::string> uiLines;
        for (const test::LogRecorder::Entry& entry : log.entries)
            if (entry.category == "UI")
                uiLines.push_back(entry.message);
        std::vector<std::string> expected;
        if (!c.bound)
            expected.push_back(info.substr(std::string("[Info] UI: ").size()));
        EXPECT_EQ(uiLines, expected);
        std::vector<std::string> otherLines;
        for (const std::string& line : log.lines)
            if (line.find("[Warning] Fonts: font \"Roboto\" refused: ") == std::string::npos)
                otherLines.push_back(line);
        EXPECT_EQ(otherLines.size() == 1 && otherLines[0].find(info) != std::string::npos, !c.bound)
            << testing::PrintToString(log.lines);
        EXPECT_EQ(log.lines.size() - otherLines.size(), c.present && !c.bound && !c.bytes.empty() ? 1u : 0u)
            << testing::PrintToString(log.lines);
        ui.OnShutdown();
    }
}

// ReadDataFile reads whole files and refuses, with the array unchanged, a missing file, an empty
// one and one above 64 MiB (a sparse file: nothing of it is ever written to disk).
TEST(UISubsystem, ReadDataFileRefusesMissingEmptyAndOversizedFiles)
{
    test::TempTree tree;
    const auto sized = [&](const char* name, off_t size) {
        const std::string path = tree.Root() + "/" + name;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };
    const off_t limit = off_t(UISubsystem::kMaxDataFileBytes);
    sized("empty.bin", 0);
    sized("limit.bin", limit);
    sized("over.bin", limit + 1);
    sized("huge.bin", off_t(1) << 34);
    {
        std::ofstream out(tree.Root() + "/small.bin", std::ios::binary);
        out << "abc";
    }
    foundation::vfs::NativeFileSystem files(test::View(tree.Root()), core::DefaultAllocator());
    UISubsystem ui(core::DefaultAllocator(), files);

    struct Case
    {
        const char* path;
        bool read;
        uint64_t size;
        bool warned;
    };
    const Case cases[] = {{"missing.bin", false, 0, false}, {"empty.bin", false, 0, false},
                          {"small.bin", true, 3, false},    {"limit.bin", true, uint64_t(limit), false},
                          {"over.bin", false, 0, true},     {"huge.bin", false, 0, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        core::Array<uint8_t> bytes;
        bytes.PushBack(7);
        test::LogRecorder log;
        EXPECT_EQ(ui.ReadDataFile(test::View(c.path), bytes), c.read);
        if (c.read)
            EXPECT_EQ(bytes.Size(), c.size);
        else
        {
            ASSERT_EQ(bytes.Size(), 1u) << "unchanged";
            EXPECT_EQ(bytes[0], 7);
        }
        const bool warned = log.lines.size() == 1 &&
                            log.lines[0].find(std::string("[Warning] UI: data file '") + c.path + "' is ") == 0;
        EXPECT_EQ(warned, c.warned) << testing::PrintToString(log.lines);
    }
    core::Array<uint8_t> small;
    ASSERT_TRUE(ui.ReadDataFile(u8"small.bin", small));
    EXPECT_EQ(std::string(small.Data(), small.Data() + small.Size()), "abc");
}

// A frame: the context's deferred edits first, then the canvases, then input, so the input of a
// frame already sees the canvases added in it; the frame number and time follow each frame.
TEST(UISubsystem, BeginFrameSyncsTheCanvasesBeforeItPumpsInput)
{
    UiRig rig(false);
    rig.Start();
    UISubsystem& ui = *rig.ui;
    std::vector<std::string> steps;
    ui.SetFrameStepHook([&](UISubsystem::FrameStep step) {
        steps.push_back(step == UISubsystem::FrameStep::SyncCanvases ? "canvases" : "input");
    });
    for (int frame = 0; frame < 2; ++frame)
    {
        ui.Context().MutationQueueRef().QueueAction([&] { steps.push_back("edits"); });
        rig.context.BeginFrame(0.25f);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"edits", "canvases", "input", "edits", "canvases", "input"}));
    EXPECT_EQ(ui.FrameNumber(), 2u);
    EXPECT_EQ(ui.FrameTime(), 0.25f);
}

// Setting a resolution: a zero in either size turns both off and gives the root its pixel scale
// back, but keeps the fit; a full size leaves the DPI scale to the drawing. ScreenFit fits the
// virtual screen into the tier's last output.
TEST(UISubsystem, ScreenResolutionsAndTheirFit)
{
    UiRig rig(false);
    rig.Start();
    UISubsystem& ui = *rig.ui;
    using core::FitMode;
    struct Case
    {
        uint32_t width, height;
        FitMode fit;
        bool on;
        float dpi;
    };
    const Case cases[] = {{1280, 0, FitMode::Letterbox, false, 1.0f},
                          {1280, 720, FitMode::Crop, true, 2.0f},
                          {0, 720, FitMode::Stretch, false, 1.0f},
                          {640, 360, FitMode::IntegerScale, true, 2.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        ui.ScreenRoot()->SetDpiScale(2.0f);
        ui.SetScreenResolution(c.width, c.height, c.fit);
        const ScreenTier& tier = ui.SharedTier();
        EXPECT_EQ(ui.HasScreenResolution(), c.on);
        EXPECT_EQ(tier.virtualWidth, c.on ? float(c.width) : 0.0f);
        EXPECT_EQ(tier.virtualHeight, c.on ? float(c.height) : 0.0f);
        EXPECT_EQ(tier.fit, c.fit);
        EXPECT_EQ(ui.ScreenRoot()->DpiScale(), c.dpi);
    }

    ScreenTier tier;
    UISubsystem::ApplyResolution(tier, 1280, 720, FitMode::Letterbox);
    tier.outputWidth = 1280;
    tier.outputHeight = 1440;
    const core::Rectangle letterbox = UISubsystem::ScreenFit(tier).DstRect();
    EXPECT_EQ(letterbox.x, 0.0f);
    EXPECT_EQ(letterbox.y, 360.0f);
    EXPECT_EQ(letterbox.width, 1280.0f);
    EXPECT_EQ(letterbox.height, 720.0f);
    tier.outputHeight = 0;
    const core::Rectangle unusable = UISubsystem::ScreenFit(tier).DstRect();
    EXPECT_EQ(unusable.width, 1280.0f);
    EXPECT_EQ(unusable.height, 0.0f) << "the destination itself";

    // With run screens on, a run-keyed resolution lands on the run's tier, made for it.
    int run = 0;
    ui.SetScreenResolution(&run, 320, 200, FitMode::Stretch);
    EXPECT_EQ(ui.RunScreenCount(), 0u) << "run screens are off: the shared tier";
    EXPECT_EQ(ui.SharedTier().virtualWidth, 320.0f);
    ui.SetRunScreens(true);
    ui.SetScreenResolution(&run, 800, 600, FitMode::Crop);
    EXPECT_EQ(ui.RunScreenCount(), 1u);
    EXPECT_EQ(ui.SharedTier().virtualWidth, 320.0f);
}

// How a run key selects a stack, and what ending a run takes away.
TEST(UISubsystem, RunKeysSelectTiersOnlyWhileRunScreensAreOn)
{
    UiRig rig(false);
    rig.Start();
    UISubsystem& ui = *rig.ui;
    fui::UIContext& context = ui.Context();
    int runA = 0, runB = 0;
    gk::ScreenStack* shared = &ui.Screens();

    EXPECT_FALSE(ui.RunScreens());
    EXPECT_EQ(ui.ScreensFor(nullptr), shared);
    EXPECT_EQ(ui.ScreensFor(&runA), shared);
    EXPECT_EQ(ui.ScreenRootFor(&runA), ui.ScreenRoot());
    EXPECT_EQ(ui.RunScreenCount(), 0u);

    ui.SetRunScreens(true);
    EXPECT_EQ(ui.ScreensFor(nullptr), shared);
    gk::ScreenStack* a = ui.ScreensFor(&runA);
    EXPECT_NE(a, shared);
    EXPECT_EQ(ui.ScreensFor(&runA), a);
    EXPECT_EQ(ui.RunScreenCount(), 1u);
    ASSERT_NE(a->Root(), nullptr);
    EXPECT_TRUE(Registered(context, a->Root()));
    EXPECT_EQ(a->Root()->ChildCount(), 0u) << "a run tier has no overlay layer";
    EXPECT_NE(ui.ScreensFor(&runB), a);
    EXPECT_EQ(ui.RunScreenCount(), 2u);

    // Switching run screens off leaves the tiers where they are.
    ui.SetRunScreens(false);
    EXPECT_EQ(ui.RunScreenCount(), 2u);
    EXPECT_EQ(ui.ScreensFor(&runA), shared);
    ui.SetRunScreens(true);

    const core::RefPtr<CountingScreen> screen = core::MakeRef<CountingScreen>(core::DefaultAllocator());
    a->Push(screen);
    ASSERT_EQ(screen->Parent(), a->Root());
    fui::RootView* aRoot = a->Root();
    ui.SetRenderRun(&runA);
    ui.EndRunScreens(&runA);
    EXPECT_EQ(ui.RenderRun(), nullptr);
    EXPECT_EQ(ui.RunScreenCount(), 1u);
    EXPECT_FALSE(Registered(context, aRoot));
    EXPECT_EQ(screen->Parent(), nullptr) << "the run's screens do not outlive it";
    EXPECT_EQ(ui.ScreensFor(&runB)->Root(), context.GetRootView(1)) << "later tiers move down";

    // Ending the render run clears it even without a tier; ending another run keeps it.
    int runC = 0;
    ui.SetRenderRun(&runC);
    ui.EndRunScreens(&runB);
    EXPECT_EQ(ui.RenderRun(), &runC);
    EXPECT_EQ(ui.RunScreenCount(), 0u);
    ui.EndRunScreens(&runC);
    EXPECT_EQ(ui.RenderRun(), nullptr);
    ui.EndRunScreens(nullptr);
    EXPECT_NE(ui.ScreenRoot(), nullptr) << "the shared tier is never ended";
}

// Overlays lie in the layer, the layer below every screen; only a visible overlay that answers hit
// tests by itself wants input. Before OnInit and after OnShutdown nothing can be pushed.
TEST(UISubsystem, ScreenOverlaysLieBelowTheScreens)
{
    UiRig rig(false);
    UISubsystem& ui = *rig.ui;
    const fui::UIDocument panel = ParsedDocument(u8"<FrameLayout name=\"loading\"><ProgressBar name=\"progress\"/></FrameLayout>");
    const auto closed = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(ui.PushScreenOverlay(panel), nullptr);
        EXPECT_EQ(ui.InstantiateScreenOverlay(panel), nullptr);
        ui.PushScreenOverlay(core::MakeRef<fui::FrameLayout>(core::DefaultAllocator()));
        ui.RemoveScreenOverlay(nullptr);
        EXPECT_EQ(ui.ScreenOverlayCount(), 0u);
        EXPECT_FALSE(ui.OverlayLayerWantsInput());
    };
    closed("before OnInit");
    rig.Start();

    // Empty markup and markup that builds nothing add nothing.
    EXPECT_EQ(ui.PushScreenOverlay(ParsedDocument(u8"")), nullptr);
    EXPECT_EQ(ui.PushScreenOverlay(ParsedDocument(u8"<NoSuchView/>")), nullptr);
    EXPECT_EQ(ui.PushScreenOverlay(ParsedDocument(u8"not markup")), nullptr);
    EXPECT_EQ(ui.ScreenOverlayCount(), 0u);

    const core::RefPtr<fui::View> loose = ui.InstantiateScreenOverlay(panel);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->Parent(), nullptr) << "the caller places it";
    EXPECT_EQ(ui.ScreenOverlayCount(), 0u);

    const core::RefPtr<fui::View> loading = ui.PushScreenOverlay(panel);
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(ui.ScreenOverlayCount(), 1u);
    const core::RefPtr<fui::View> later = core::MakeRef<fui::FrameLayout>(core::DefaultAllocator());
    later->SetHitTestSelf(false);
    ui.PushScreenOverlay(later);
    fui::ViewGroup* layer = loading->Parent();
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->ChildCount(), 2u);
    EXPECT_EQ(layer->GetChildAt(1), later.Get()) << "above the earlier overlay";

    const core::RefPtr<CountingScreen> screen = core::MakeRef<CountingScreen>(core::DefaultAllocator());
    ui.Screens().Push(screen);
    fui::RootView* root = ui.ScreenRoot();
    ASSERT_EQ(root->ChildCount(), 2u);
    EXPECT_EQ(root->GetChildAt(0), layer);
    EXPECT_EQ(root->GetChildAt(1), screen.Get()) << "the screen is drawn above the overlays";

    struct Case
    {
        const char* name;
        fui::Visibility visibility;
        bool hitSelf;
        bool wants;
    };
    const Case cases[] = {{"visible", fui::Visibility::Visible, true, true},
                          {"hidden", fui::Visibility::Hidden, true, false},
                          {"gone", fui::Visibility::Gone, true, false},
                          {"hit only through its children", fui::Visibility::Visible, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        loading->SetVisibility(c.visibility);
        loading->SetHitTestSelf(c.hitSelf);
        EXPECT_EQ(ui.OverlayLayerWantsInput(), c.wants);
    }

    ui.RemoveScreenOverlay(loose.Get());
    EXPECT_EQ(ui.ScreenOverlayCount(), 2u) << "not an overlay: ignored";
    ui.RemoveScreenOverlay(loading.Get());
    EXPECT_EQ(ui.ScreenOverlayCount(), 1u);
    EXPECT_EQ(loading->Parent(), nullptr);

    rig.context.Shutdown();
    rig.started = false;
    closed("after OnShutdown");
}

// A push queued on the context's mutation queue outlives the shutdown and runs in the context's
// destructor: it finds the shared stack without a root and stacks nothing (run under the address
// sanitizer, a stack still holding the released root would read freed memory).
TEST(UISubsystem, AQueuedPushAfterShutdownStacksNothing)
{
    test::MemoryFileSystem files;
    const core::RefPtr<CountingScreen> screen = core::MakeRef<CountingScreen>(core::DefaultAllocator());
    const core::RefPtr<CountingScreen> shown = core::MakeRef<CountingScreen>(core::DefaultAllocator());
    {
        UISubsystem ui(core::DefaultAllocator(), files);
        ui.OnInit();
        ui.Screens().Push(shown);
        ASSERT_EQ(shown->entered, 1);
        gk::ScreenStack* stack = &ui.Screens();
        ui.Context().MutationQueueRef().QueueAction([stack, screen] { stack->Push(screen); });
        ui.OnShutdown();
        EXPECT_EQ(ui.Screens().Count(), 0u) << "the shared stack is cleared";
        EXPECT_EQ(ui.Screens().Root(), nullptr);
        EXPECT_EQ(shown->Parent(), nullptr);
    }
    EXPECT_EQ(screen->entered, 0);
    EXPECT_EQ(screen->Parent(), nullptr);
}
