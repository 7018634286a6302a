// The sample's particle effects in the in-process fixed-step player on Vulkan (FixedStepPlayer.h):
// the lantern's flame and its flickering light, the dust and sparks the crate throws up where it
// lands after a jump (Golden/courtyard-crate-dust.png, rewritten only by update-goldens.sh), and
// frames rendered after the particle subsystem has gone, then the application's shutdown (run
// under the sanitizer build, a renderer left behind would be caught there).
#include "FixedStepPlayer.h"
#include "PlayerLaunch.h"
#include "Support/VirtualGamepad.h"

#include "Engine/Particles/ParticleSubsystem.h"
#include "Foundation/Scene/Scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

namespace {

const std::string kCourtyard = SAMPLES_DIR "/Courtyard";

size_t TimesLogged(const integration::FixedStepPlayer& player, const std::string& text)
{
    size_t found = 0;
    for (const std::string& line : player.log.lines)
        found += line.find(text) != std::string::npos ? 1 : 0;
    return found;
}

void ExpectNoErrorOrValidationMessage(integration::FixedStepPlayer& player)
{
    EXPECT_EQ(TimesLogged(player, "[Error]"), 0u) << testing::PrintToString(player.log.lines);
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
}

// A box of the 960 x 540 frame, scaled to the shot's size.
struct Box
{
    uint32_t x0, x1, y0, y1;
};
// The lantern's flame in its lamp, with the glow about it: a region only the effect draws into.
constexpr Box kFlameBox{640, 690, 180, 230};
// Ground in front of the lantern that its lamp and the flame's light particles reach.
constexpr Box kGroundUnderTheLantern{600, 680, 380, 460};

template <typename Visit>
void ForEachPixel(const test::Rgba8Image& image, Box box, Visit visit)
{
    for (uint32_t y = image.height * box.y0 / 540; y < image.height * box.y1 / 540; ++y)
        for (uint32_t x = image.width * box.x0 / 960; x < image.width * box.x1 / 960; ++x)
            visit(image.At(x, y), x, y);
}

std::array<double, 3> MeanColour(const test::Rgba8Image& image, Box box)
{
    std::array<double, 3> sum{};
    double count = 0;
    ForEachPixel(image, box, [&](const unsigned char* p, uint32_t, uint32_t) {
        for (int c = 0; c < 3; ++c)
            sum[c] += p[c];
        ++count;
    });
    for (double& channel : sum)
        channel /= count > 0 ? count : 1;
    return sum;
}

// Pixels of the flame's hot colours: bright red with a good deal of green, little blue.
int FlamePixels(const test::Rgba8Image& image)
{
    int hot = 0;
    ForEachPixel(image, kFlameBox, [&](const unsigned char* p, uint32_t, uint32_t) {
        hot += p[0] > 200 && p[1] > 120 && p[0] > p[2] + 60 ? 1 : 0;
    });
    return hot;
}

#define SKIP_WITHOUT_A_WINDOWED_DEVICE(player)                                                                         \
    if (!std::getenv("DISPLAY"))                                                                                       \
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";                                                  \
    if (!(player).Ready())                                                                                             \
    GTEST_SKIP() << "no window or Vulkan device here"

// The flame burns in frames 30 and 60, and its particles are not where they were, so the two
// frames differ in the flame's box; the light on the ground under the lantern changes between them
// as the lamp and the glow's light particles flicker.
TEST(CourtyardParticles, TheFlameAndItsLightFlickerBetweenFrames30And60)
{
    test::TempTree tree;
    integration::FixedStepPlayer player(kCourtyard);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    const std::string half = tree.Path("flame-0.5.png");
    const std::string whole = tree.Path("flame-1.0.png");
    ASSERT_TRUE(player.ShootSceneFrame(30, half)) << testing::PrintToString(player.log.lines);
    ASSERT_TRUE(player.ShootSceneFrame(60, whole)) << testing::PrintToString(player.log.lines);
    ExpectNoErrorOrValidationMessage(player);

    test::Rgba8Image first, second;
    ASSERT_TRUE(first.Load(half) && second.Load(whole));
    ASSERT_EQ(first.width, second.width);
    ASSERT_EQ(first.height, second.height);
    EXPECT_GT(FlamePixels(first), 10) << "the flame burns";
    EXPECT_GT(FlamePixels(second), 10) << "the flame burns";
    int changed = 0;
    ForEachPixel(first, kFlameBox, [&](const unsigned char* a, uint32_t x, uint32_t y) {
        const unsigned char* b = second.At(x, y);
        changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24 ? 1 : 0;
    });
    EXPECT_GT(changed, 20) << "the flame's particles moved";
    const std::array<double, 3> before = MeanColour(first, kGroundUnderTheLantern);
    const std::array<double, 3> after = MeanColour(second, kGroundUnderTheLantern);
    const double shift = std::abs(after[0] - before[0]) + std::abs(after[1] - before[1]) + std::abs(after[2] - before[2]);
    EXPECT_GT(shift, 2.0) << before[0] << " " << before[1] << " " << before[2] << " then " << after[0] << " "
                          << after[1] << " " << after[2];
}

// A virtual pad's south button pressed for the scene's frame 30 makes the game jump, which knocks
// the crate up; where it lands (at about 6 m/s, the only contact above 2 m/s: the settle at the
// start is far slower) its behaviour restarts "CrateImpact", and 15 frames later the dust ring and
// the sparks stand round the crate beside the bench, compared with Golden/courtyard-crate-dust.png.
TEST(CourtyardParticles, AJumpThrowsUpDustWhereTheCrateLandsAsItsGolden)
{
    // SDL drops pad input while none of the process's windows has keyboard focus, and the player's
    // window under Xvfb without a window manager may not have it.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    test::TempTree tree;
    integration::FixedStepPlayer player(kCourtyard);
    SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
    SDL_Joystick* pad = test::AttachVirtualGamepad("dust pad");
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    const SDL_JoystickID id = SDL_JoystickInstanceID(pad);
    // Detached, and its removal read, before the shell takes SDL down, also when an assertion ends
    // the test early.
    struct Detach
    {
        integration::FixedStepPlayer& player;
        SDL_Joystick* pad;
        SDL_JoystickID id;
        ~Detach()
        {
            SDL_JoystickClose(pad);
            test::DetachVirtualGamepad(id);
            player.Frame();
        }
    } detach{player, pad, id};

    // The shell opens the pad on the device-added event of a later frame; a button already down by
    // then would reach the game as no press.
    for (uint32_t i = 0; i < 6000 && (!player.App().RunningScene() || !SDL_GameControllerFromInstanceID(id)); ++i)
        ASSERT_TRUE(player.Frame());
    ASSERT_NE(player.App().RunningScene(), nullptr) << testing::PrintToString(player.log.lines);
    ASSERT_NE(SDL_GameControllerFromInstanceID(id), nullptr) << "the shell never opened the pad";
    ASSERT_LT(player.SceneFrames(), 29u);
    while (player.SceneFrames() < 29)
        ASSERT_TRUE(player.Frame());

    // Read in the next frame: the scene's frame 30.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    ASSERT_TRUE(player.Frame());
    ASSERT_EQ(player.SceneFrames(), 30u);
    ASSERT_EQ(TimesLogged(player, "courtyard: jump at"), 1u) << testing::PrintToString(player.log.lines);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, SDL_RELEASED);

    for (uint32_t i = 0; i < 600 && TimesLogged(player, "crate: impact at") == 0; ++i)
        ASSERT_TRUE(player.Frame());
    ASSERT_EQ(TimesLogged(player, "crate: impact at"), 1u) << testing::PrintToString(player.log.lines);
    const uint32_t landed = player.SceneFrames();
    const std::string shot = tree.Path("dust.png");
    ASSERT_TRUE(player.ShootSceneFrame(landed + 15, shot)) << testing::PrintToString(player.log.lines);
    EXPECT_EQ(TimesLogged(player, "crate: impact at"), 1u) << "one hard landing";
    EXPECT_GE(TimesLogged(player, "crate: contact with Ground"), 2u) << "the settle, then the landing";

    test::Rgba8Image image;
    ASSERT_TRUE(image.Load(shot));
    EXPECT_EQ(integration::CompareShotWithGolden(image, "courtyard-crate-dust.png"), "");
    ExpectNoErrorOrValidationMessage(player);
}

// The particle subsystem taken out of the running application: its renderer leaves the render
// subsystem first, and the frames rendered afterwards draw no flame (its scene's effects still
// play, unseen) and reach nothing that has gone. Then the application shuts down as usual.
TEST(CourtyardParticles, FramesRenderAfterTheParticleSubsystemIsGoneAndTheApplicationShutsDown)
{
    test::TempTree tree;
    {
        integration::FixedStepPlayer player(kCourtyard);
        SKIP_WITHOUT_A_WINDOWED_DEVICE(player);
        const std::string drawn = tree.Path("drawn.png");
        ASSERT_TRUE(player.ShootSceneFrame(10, drawn)) << testing::PrintToString(player.log.lines);
        foundation::runtime::Context& context = player.Host().Ctx();
        const auto* particles = context.GetSubsystem<engine::particles::ParticleSubsystem>();
        ASSERT_NE(particles, nullptr);
        ASSERT_NE(particles->Renderer(), nullptr);
        context.RemoveByType(&foundation::core::TypeOf<engine::particles::ParticleSubsystem>());
        ASSERT_EQ(context.GetSubsystem<engine::particles::ParticleSubsystem>(), nullptr);

        const std::string gone = tree.Path("gone.png");
        ASSERT_TRUE(player.ShootSceneFrame(40, gone)) << testing::PrintToString(player.log.lines);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(player.Frame());
        test::Rgba8Image before, after;
        ASSERT_TRUE(before.Load(drawn) && after.Load(gone));
        EXPECT_GT(FlamePixels(before), 10);
        EXPECT_LT(FlamePixels(after), FlamePixels(before) / 4) << "no billboards once the renderer has gone";
        ExpectNoErrorOrValidationMessage(player);
    }
}

} // namespace
