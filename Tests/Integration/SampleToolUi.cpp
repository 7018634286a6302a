#include "SampleToolUi.h"

#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Shell/ShellTypes.h"
#include "Foundation/UiResource/UIResource.h"

#include <string>

namespace sample_ui {

namespace core = foundation::core;
namespace input = foundation::input;
namespace scene = foundation::scene;
namespace shell = foundation::shell;

namespace {

// A hint and the lantern's position, top left on a dark band so they read over the bright sky. The
// band is as wide as the hint on one line (a wrapping label takes all the width it is offered, so
// the band has a ceiling) and never wider than the window less its margins: in a narrow window the
// hint wraps onto further lines and the band grows down instead of out of the window.
constexpr const char8_t* kHudMarkup =
    u8"<Frame name=\"hud\">\n"
    u8"  <Panel name=\"band\" padding=\"8 12\" margin=\"12\" gravity=\"TopLeft\" max-width=\"384\"\n"
    u8"         style=\"background: rgba(12, 14, 20, 0.6); corner-radius: 6\">\n"
    u8"    <Flex direction=\"vertical\" spacing=\"4\">\n"
    u8"      <Label name=\"hint\" word-wrap=\"true\" text=\"A/D or arrows move the lantern, Space jumps, Esc pauses\"/>\n"
    u8"      <Label name=\"position\" text=\"x = 2.00\"/>\n"
    u8"      <Label name=\"network\" text=\"\"/>\n"
    u8"    </Flex>\n"
    u8"  </Panel>\n"
    u8"</Frame>\n";

// Modal: the courtyard stays in view under a shade and takes no presses. The title and the buttons
// stand in one column on an opaque card centred on the window, so the menu fits a window from
// 320 x 240 up, and where the card meets the heads-up display (a small window) it covers it
// instead of drawing the title and buttons over its lines; the card spans the window's width up
// to a cap. The title's line is as tall as a button, so the buttons stand half a title and a gap
// below where a bare column would. The one to go on with is last, at the bottom, where it is the
// default focus: from it the arrows that walk the lantern, and Down, find nothing further to move
// to, so a player who holds them on the menu keeps Resume focused. Host and Join stand at the top,
// so Quit keeps its place two above Resume.
std::u8string PauseMenuMarkup()
{
    const std::string w = std::to_string(int(kMenuButtonWidth)), h = std::to_string(int(kMenuButtonHeight));
    const std::string size = "width=\"" + w + "\" height=\"" + h + "\"";
    const std::string markup =
        "<screen name=\"PauseMenu\" mode=\"modal\" default-focus=\"Resume\">\n"
        "  <Panel name=\"shade\" style=\"background: rgba(8, 10, 16, 0.7)\">\n"
        "    <Frame name=\"menu\">\n"
        "    <Panel name=\"card\" gravity=\"Center\" width=\"match\" max-width=\"" +
        std::to_string(int(kMenuCardMaxWidth)) + "\" padding=\"" + std::to_string(int(kMenuCardPadding)) +
        " 0\" style=\"background: #161a22; corner-radius: 8\">\n"
        "    <Frame name=\"column\">\n"
        "      <Flex name=\"buttons\" direction=\"vertical\" spacing=\"" + std::to_string(int(kMenuButtonGap)) +
        "\" gravity=\"Center\">\n"
        "        <Frame name=\"heading\" " + size + "><Label name=\"title\" font-size=\"24\" text=\"Paused\" "
        "gravity=\"Center\"/></Frame>\n"
        "        <Button name=\"Host\" text=\"Host\" " + size + "/>\n"
        "        <Button name=\"Join\" text=\"Join\" " + size + "/>\n"
        "        <Button name=\"Quit\" text=\"Quit\" " + size + "/>\n"
        "        <Button name=\"Reset\" text=\"Reset\" " + size + "/>\n"
        "        <Button name=\"Resume\" text=\"Resume\" " + size + "/>\n"
        "      </Flex>\n"
        "    </Frame>\n"
        "    </Panel>\n"
        "    </Frame>\n"
        "  </Panel>\n"
        "</screen>\n";
    return std::u8string(markup.begin(), markup.end());
}

// Light text and warm buttons: brighter under the pointer, darker while pressed, ringed in gold
// while focused (the keyboard's and the pad's place on the menu); the loading bar in the same warm
// colours on a dark track.
constexpr const char8_t* kThemeSheet =
    u8"View {\n"
    u8"    text-color: #f2ede0;\n"
    u8"    font-size: 16;\n"
    u8"}\n"
    u8"ButtonBase {\n"
    u8"    background: state-list(normal=rounded-rect(#7a4a26, radius=6),\n"
    u8"                           hover=rounded-rect(#b0703c, radius=6),\n"
    u8"                           pressed=rounded-rect(#4e2c14, radius=6),\n"
    u8"                           focused=rounded-rect(#7a4a26, radius=6, border=#f2c879, border-width=2));\n"
    u8"    text-color: #fdf6e8;\n"
    u8"    font-size: 16;\n"
    u8"    padding: 8 12;\n"
    u8"    corner-radius: 6;\n"
    u8"}\n"
    u8"ButtonBase:hover {\n"
    u8"    text-color: #ffffff;\n"
    u8"}\n"
    u8"ButtonBase:pressed {\n"
    u8"    text-color: #e8d8c0;\n"
    u8"}\n"
    u8"ProgressBar::track {\n"
    u8"    background: rounded-rect(rgba(12, 14, 20, 0.7), radius=4, border=#7a4a26, border-width=1);\n"
    u8"}\n"
    u8"ProgressBar::fill {\n"
    u8"    background: rounded-rect(#e0a050, radius=4);\n"
    u8"}\n";

} // namespace

void RegisterUiAssetTypes()
{
    foundation::ui::RegisterUIResource();
    engine::ui::RegisterUIComponentReflection();
}

void AddUiSceneManagers(scene::Scene& scene) { engine::ui::AddUISceneManagers(scene); }

input::Action PauseAction()
{
    input::Action action;
    action.name = core::String(u8"Pause");
    input::Binding escape;
    escape.source = uint8_t(input::BindingSource::Key);
    escape.code = uint32_t(shell::KeyCode::Escape);
    input::Binding start;
    start.source = uint8_t(input::BindingSource::GamepadButton);
    start.code = uint32_t(shell::GamepadButton::Start);
    action.bindings.PushBack(escape);
    action.bindings.PushBack(start);
    return action;
}

void AddCourtyardHud(scene::Scene& main)
{
    AddUiSceneManagers(main);
    const scene::EntityHandle hud = main.CreateEntity(u8"Hud");
    engine::ui::UICanvasComponent* canvas = main.GetSystem<engine::ui::UICanvasComponentManager>()->Add(hud);
    canvas->document.SetAssetGuid(kHudId);
    // Nothing on it takes a press: clicks reach the screens and the game.
    canvas->interactive = false;
}

bool WriteCourtyardUi(foundation::content::ContentDatabase& database, AssetWriter write)
{
    foundation::ui::UIDocumentSource hud;
    hud.markup = core::String(kHudMarkup);
    if (!write(database, kHudId, u8"Hud", hud))
        return false;
    foundation::ui::UIDocumentSource menu;
    const std::u8string markup = PauseMenuMarkup();
    menu.markup = core::String(core::StringView(markup.data(), markup.size()));
    if (!write(database, kPauseMenuId, u8"PauseMenu", menu))
        return false;
    foundation::ui::UIThemeSource theme;
    theme.stylesheet = core::String(kThemeSheet);
    return write(database, kCourtyardThemeId, u8"CourtyardTheme", theme);
}

} // namespace sample_ui
