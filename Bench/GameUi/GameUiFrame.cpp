// Whole player frames with and without the game UI, in process on the machine's Vulkan device
// (lavapipe in CI) in the sample's 960 x 540 window under Xvfb, presented every frame, without the
// validation layer. Both cases draw the same lit scene: the sample courtyard cut down to its ground
// plane and one mesh (the bench) under its sun with shadows, at the fixed frame time of the golden
// tests, and time 300 frames after 100 warm-up frames.
//
// GameUi/FrameWithHudAndMenu: the same frame plus the courtyard's HUD (a hint and a position label
// rewritten every frame, as a screen overlay) and its pause menu (a screen with a title and three
// buttons): the whole UI frame, BeginFrame, layout, draw-list build, the vector renderer's prepare
// and draw. After the timed frames it runs 1,000 more and reports how much the "GameUI" memory tag's
// live bytes and live allocations grew over them (goal: 0 and 0).
// GameUi/FrameWithoutUi: the floor. The UI subsystem stays in the player's composition but holds
// nothing and is taken off both overlay hosts, so nothing of it is drawn.
// Goal: GameUi/FrameWithHudAndMenu within 1.15x of GameUi/FrameWithoutUi.
#include "../../Tests/Integration/FixedStepPlayer.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Core/Memory/MemoryTag.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiGamekit/UIScreen.h"
#include "Foundation/UiResource/UIResource.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

namespace core = foundation::core;
namespace fui = foundation::ui;

constexpr uint32_t kWarmUpFrames = 100;
constexpr uint32_t kTimedFrames = 300;
constexpr uint32_t kMemoryFrames = 1000;
// What of the courtyard goes, leaving the ground plane, the bench, the sun and the camera.
constexpr const char8_t* kCutEntities[] = {u8"Lantern", u8"Walker", u8"ElbowPole", u8"GroundDecal", u8"Crate"};

constexpr const char8_t* kHud =
    u8"<Flex direction=\"vertical\" spacing=\"6\" padding=\"12\">"
    u8"<Label font-size=\"18\" text=\"WASD to walk, Space to jump\"/>"
    u8"<Label name=\"position\" font-size=\"16\" text=\"x 0.00  z 0.00\"/>"
    u8"</Flex>";
constexpr const char8_t* kMenu =
    u8"<Flex direction=\"vertical\" spacing=\"12\" padding=\"48\">"
    u8"<Label font-size=\"32\" text=\"Paused\"/>"
    u8"<Button text=\"Resume\" width=\"200\" height=\"40\"/>"
    u8"<Button text=\"Settings\" width=\"200\" height=\"40\"/>"
    u8"<Button text=\"Quit\" width=\"200\" height=\"40\"/>"
    u8"</Flex>";

fui::UIDocument Document(const char8_t* markup)
{
    fui::UIDocument document;
    document.markup = core::String(markup);
    return document;
}

void GameUiFrame(benchmark::State& state, bool withUi)
{
    if (!std::getenv("DISPLAY"))
    {
        state.SkipWithError("no X display (source Scripts/test-env.sh)");
        return;
    }
    integration::FixedStepPlayer player(SAMPLES_DIR "/Courtyard", foundation::graphics::BackendType::Vulkan, false);
    if (!player.Ready())
    {
        state.SkipWithError("no window or Vulkan device here");
        return;
    }
    for (uint32_t i = 0; i < 6000 && !player.App().RunningScene(); ++i)
        if (!player.Frame())
            break;
    foundation::scene::Scene* scene = player.App().RunningScene();
    if (scene)
    {
        foundation::scene::EntityHandle cut[std::size(kCutEntities)];
        for (size_t i = 0; i < std::size(kCutEntities); ++i)
        {
            cut[i] = scene->FindEntityByName(kCutEntities[i]);
            if (!scene->IsValid(cut[i]))
            {
                state.SkipWithError("the courtyard lacks an entity the benchmark removes");
                return;
            }
        }
        // A child goes with its parent.
        for (const foundation::scene::EntityHandle entity : cut)
            if (scene->IsValid(entity))
                scene->DestroyEntity(entity);
        player.Frame();
    }
    engine::ui::UISubsystem* ui = player.App().UI();
    engine::render::RenderSubsystem* render = player.App().Render();
    if (!player.App().RunningScene() || !ui || !render)
    {
        state.SkipWithError("the courtyard did not start");
        return;
    }

    fui::Label* position = nullptr;
    core::RefPtr<fui::View> hud;
    if (withUi)
    {
        hud = ui->PushScreenOverlay(Document(kHud));
        core::RefPtr<fui::View> menu = ui->InstantiateScreenOverlay(Document(kMenu));
        if (!hud || !menu)
        {
            state.SkipWithError("the HUD or the menu did not build");
            return;
        }
        position = static_cast<fui::Label*>(fui::ViewGroup::FindInSubtree(hud.Get(), u8"position"));
        core::RefPtr<fui::gamekit::UIScreen> screen = core::MakeRef<fui::gamekit::UIScreen>(ui->Allocator());
        screen->AddView(menu.Get());
        ui->Screens().Push(screen);
    }
    else
    {
        render->UnregisterOverlay(static_cast<foundation::render::ISceneOverlay*>(ui));
        render->UnregisterOverlay(static_cast<foundation::render::IScreenOverlay*>(ui));
    }

    uint32_t frames = 0;
    char text[64];
    const auto frame = [&] {
        ++frames;
        if (position)
        {
            std::snprintf(text, sizeof text, "x %.2f  z %.2f", 0.01 * frames, -0.02 * frames);
            position->SetText(core::StringView(reinterpret_cast<const char8_t*>(text)));
        }
        return player.Frame();
    };
    for (uint32_t i = 0; i < kWarmUpFrames; ++i)
        frame();
    for (auto _ : state)
        if (!frame())
        {
            state.SkipWithError("the player stopped");
            return;
        }

    if (withUi)
    {
        const core::MemoryTag tag = core::RegisterMemoryTag("GameUI");
        const core::MemoryTagStats before = core::GetMemoryTagStats(tag);
        for (uint32_t i = 0; i < kMemoryFrames; ++i)
            frame();
        const core::MemoryTagStats after = core::GetMemoryTagStats(tag);
        state.counters["gameui_live_bytes_growth"] = double(int64_t(after.currentBytes) - int64_t(before.currentBytes));
        state.counters["gameui_live_allocs_growth"] = double(int64_t(after.liveBlocks) - int64_t(before.liveBlocks));
        ui->Screens().Clear();
        ui->RemoveScreenOverlay(hud.Get());
    }
}

void GameUiFrameWithHudAndMenu(benchmark::State& state)
{
    GameUiFrame(state, true);
}

void GameUiFrameWithoutUi(benchmark::State& state)
{
    GameUiFrame(state, false);
}

} // namespace

BENCHMARK(GameUiFrameWithHudAndMenu)
    ->Name("GameUi/FrameWithHudAndMenu")
    ->Iterations(kTimedFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GameUiFrameWithoutUi)
    ->Name("GameUi/FrameWithoutUi")
    ->Iterations(kTimedFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
