/*
 * Drives the input subsystem with fake devices, from the choice of source through the action map
 * to the values that scripts read. A provider set on the subsystem takes the place of its shell
 * source; each update then samples the active source, and actions are resolved by name and queried
 * afterwards. The fitted source sits between a provider and its reader and turns window positions
 * into content positions. The facade test reaches the same runtime through a script context, so it
 * needs an update first and an open call scope.
 */
#include "Engine/Input/FittedInput.h"
#include "Engine/Input/InputFacade.h"
#include "Engine/Input/InputSubsystem.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Support/FakeScriptContext.h"
#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace foundation;
using namespace engine::input;
using foundation::input::Action;
using foundation::input::ActionRef;
using foundation::input::ActionSet;
using foundation::input::Binding;
using foundation::input::BindingSource;
using foundation::shell::KeyCode;

namespace {

template <typename... A>
core::Variant CallFacade(const char* name, std::initializer_list<core::Variant> args, A... overload)
{
    return test::CallStatic(Input::StaticType(), name, args, overload...);
}

using test::As;

// Position and movement can be set by a test, and the rest is fixed. Scroll is 3 and not 0, so
// that a wrapper which scaled or dropped it would be noticed.
class FakeMouse final : public shell::IMouse
{
public:
    float X() const override { return x; }
    float Y() const override { return y; }
    float GlobalX() const override { return 0; }
    float GlobalY() const override { return 0; }
    float DeltaX() const override { return dx; }
    float DeltaY() const override { return dy; }
    float ScrollX() const override { return 0; }
    float ScrollY() const override { return 3; }
    bool IsButtonDown(shell::MouseButton) const override { return false; }
    bool IsButtonPressed(shell::MouseButton) const override { return false; }
    bool IsButtonReleased(shell::MouseButton) const override { return false; }
    bool RelativeMode() const override { return false; }
    void SetRelativeMode(bool) override {}
    bool CursorVisible() const override { return true; }
    void SetCursorVisible(bool) override {}
    void SetCursor(shell::CursorType) override {}
    void SetGlobalCapture(bool) override {}
    float x = 0, y = 0, dx = 0, dy = 0;
};

class FakeKeyboard final : public shell::IKeyboard
{
public:
    bool IsKeyDown(KeyCode key) const override { return down.count(uint32_t(key)) != 0; }
    // Never reports a press, so an action's wasPressed has to come from the key being down in one
    // update and not in the one before.
    bool IsKeyPressed(KeyCode) const override { return false; }
    bool IsKeyReleased(KeyCode) const override { return false; }
    shell::KeyModifiers Modifiers() const override { return shell::KeyModifiers::None; }
    std::set<uint32_t> down;
};

class FakeProvider final : public input::IInputSourceProvider
{
public:
    shell::IKeyboard* Keyboard() override { return &keyboard; }
    // A null pointer stands for a device that isn't there, and readers have to cope with it.
    shell::IMouse* Mouse() override { return hasMouse ? &mouse : nullptr; }
    int32_t GamepadCount() const override { return 0; }
    shell::IGamepad* Gamepad(int32_t) override { return nullptr; }
    FakeKeyboard keyboard;
    FakeMouse mouse;
    bool hasMouse = true;
};

// One set "Game" with one action "Jump" on the space key. Each piece is filled in before it is
// pushed into its parent.
input::InputMap JumpMap(bool timeScaled = false)
{
    Binding key;
    key.source = uint8_t(BindingSource::Key);
    key.code = uint32_t(KeyCode::Space);
    Action jump;
    jump.name = u8"Jump";
    jump.timeScale = timeScaled;
    jump.bindings.PushBack(key);
    ActionSet set;
    set.name = u8"Game";
    set.actions.PushBack(jump);
    input::InputMap map;
    map.sets.PushBack(set);
    return map;
}

} // namespace

TEST(InputSubsystem, SourcesKeysAndPolicy)
{
    InputSubsystem input(nullptr);
    FakeProvider fitted;
    EXPECT_EQ(&input.ActiveSource(), &input.ShellSource());
    int key = 0;
    // With no provider the key is ignored too: a scene key is bound only together with a source.
    input.SetSourceProvider(nullptr, &key);
    EXPECT_EQ(input.BoundSceneKey(), nullptr);
    input.SetSourceProvider(&fitted, &key);
    EXPECT_EQ(&input.ActiveSource(), &fitted);
    EXPECT_EQ(input.BoundSceneKey(), &key);
    FakeProvider other;
    // Clearing names the provider it means to remove, so an owner that lets go late can't take
    // away a source that someone else has set since.
    input.ClearSourceProviderIf(&other);
    EXPECT_EQ(&input.ActiveSource(), &fitted);
    input.ClearSourceProviderIf(&fitted);
    EXPECT_EQ(&input.ActiveSource(), &input.ShellSource());
    // Clearing the right provider unbinds the scene key in the same step and brings the shell
    // source back.
    EXPECT_EQ(input.BoundSceneKey(), nullptr);
    EXPECT_EQ(input.UnboundScenePolicy(), UnboundInputScenePolicy::Deliver);

    // Without a shell every device is missing and actions read neutral.
    input.SetMap(JumpMap());
    input.Update(0.016f);
    EXPECT_FALSE(input.Runtime().IsDown(input.Runtime().Resolve(u8"Jump")));
}

TEST(InputSubsystem, UpdatesInTheContextWithItsTimeScale)
{
    runtime::Context context(core::DefaultAllocator());
    // The null argument is the shell, so the devices can come only from the provider set below.
    InputSubsystem* input = context.AddSubsystem<InputSubsystem>(nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(context.GetSubsystem<InputSubsystem>(), input);
    FakeProvider devices;
    devices.keyboard.down.insert(uint32_t(KeyCode::Space));
    input->SetSourceProvider(&devices, nullptr);
    input->SetMap(JumpMap(true));
    context.SetTimeScale(0.5f);
    // The context is started before its first update, and the update reaches the subsystem without
    // a direct call.
    context.Startup();
    context.Update(0.016f);
    ActionRef jump = input->Runtime().Resolve(u8"Jump");
    EXPECT_TRUE(input->Runtime().IsDown(jump));
    // A held key counts as 1, and the action asks for time scaling, so 1 times 0.5 gives 0.5.
    // Whether the action is down isn't affected by the scale.
    EXPECT_FLOAT_EQ(input->Runtime().Value(jump), 0.5f);
    context.Shutdown();
}

TEST(FittedInput, MapsWindowPointsIntoContent)
{
    struct Case
    {
        const char* what;
        core::FitMode mode;
        float windowW, windowH;
        core::Rectangle dst;
        core::Float2 window, content;
        float deltaX; // content units for one window pixel
    };
    // Content is 640 by 360. Letterbox takes the smaller ratio, 1280/640 = 2, giving 1280 by 720
    // with bars of (1024 - 720) / 2 = 152; window y 512 maps to (512 - 152) / 2 = 180. A point in
    // the bar isn't clamped: (100 - 152) / 2 = -26. Crop takes the larger ratio, 1024/360 = 2.844,
    // and fills the window. Integer scale rounds 1.56 down to 1, leaving margins of 180 and 320.
    const Case cases[] = {
        {"letterbox", core::FitMode::Letterbox, 1280, 1024, {0, 152, 1280, 720}, {640, 512}, {320, 180}, 0.5f},
        {"letterbox bar", core::FitMode::Letterbox, 1280, 1024, {0, 152, 1280, 720}, {640, 100}, {320, -26}, 0.5f},
        {"crop", core::FitMode::Crop, 1280, 1024, {0, 0, 1280, 1024}, {640, 512}, {320, 180}, 1.0f / 2.8444444f},
        {"integer", core::FitMode::IntegerScale, 1000, 1000, {180, 320, 640, 360}, {180, 320}, {0, 0}, 1.0f},
    };
    FakeProvider inner;
    for (const Case& c : cases)
    {
        FittedInputSource fitted(inner);
        fitted.fit.destination = core::Rectangle(0, 0, c.windowW, c.windowH);
        fitted.fit.contentSize = core::Float2(640, 360);
        fitted.fit.mode = c.mode;
        core::Rectangle d = fitted.fit.DstRect();
        EXPECT_NEAR(d.x, c.dst.x, 1e-3f) << c.what;
        EXPECT_NEAR(d.y, c.dst.y, 1e-3f) << c.what;
        EXPECT_NEAR(d.width, c.dst.width, 1e-3f) << c.what;
        EXPECT_NEAR(d.height, c.dst.height, 1e-3f) << c.what;
        inner.mouse.x = c.window.x;
        inner.mouse.y = c.window.y;
        // One window pixel of movement, so the result is the inverse of the scale: 0.5 content
        // units at scale 2. Movement is scaled but not shifted by the bars.
        inner.mouse.dx = 1;
        shell::IMouse* mouse = fitted.Mouse();
        ASSERT_NE(mouse, nullptr);
        EXPECT_NEAR(mouse->X(), c.content.x, 1e-3f) << c.what;
        EXPECT_NEAR(mouse->Y(), c.content.y, 1e-3f) << c.what;
        EXPECT_NEAR(mouse->DeltaX(), c.deltaX, 1e-4f) << c.what;
        // Scroll isn't a distance on screen, so it passes through unscaled.
        EXPECT_FLOAT_EQ(mouse->ScrollY(), 3.0f) << c.what;
        // The events' pointer positions land where the fitted mouse would report them.
        const core::Float2 event = fitted.PointerFromWindow(c.window);
        EXPECT_NEAR(event.x, c.content.x, 1e-3f) << c.what;
        EXPECT_NEAR(event.y, c.content.y, 1e-3f) << c.what;
    }
    {
        FittedInputSource fitted(inner); // a fit never filled in maps nothing
        inner.mouse.x = 17;
        inner.mouse.y = 23;
        EXPECT_FLOAT_EQ(fitted.Mouse()->X(), 17.0f);
        EXPECT_FLOAT_EQ(fitted.Mouse()->Y(), 23.0f);
        // Only the mouse is wrapped; the keyboard is the inner provider's own object.
        EXPECT_EQ(fitted.Keyboard(), &inner.keyboard);
        inner.hasMouse = false;
        // The wrapper must not offer a mouse when the inner provider has none.
        EXPECT_EQ(fitted.Mouse(), nullptr);
    }
}

TEST(InputFacade, ForwardsToTheCurrentContextsRuntime)
{
    // Registering twice must leave a single entry, which the count of the name "Input" below
    // confirms.
    RegisterInputScriptFacade();
    RegisterInputScriptFacade();
    EXPECT_NE(core::GlobalTypeRegistry().FindByName("rtti::engine::input", "Input"), nullptr);
    int inputs = 0;
    for (core::StringView n : script::ExtraFacadeNames())
        inputs += n == core::StringView(u8"Input");
    EXPECT_EQ(inputs, 1);

    // Outside any script call every method is neutral.
    EXPECT_FALSE(As<bool>(CallFacade("isDown", {core::Variant::From(core::String(u8"Jump"))})));
    // Outside a script call there is no runtime to queue this on, so it must simply do nothing.
    CallFacade("rumble", {core::Variant::From(1.0f), core::Variant::From(1.0f), core::Variant::From(1.0f)});

    InputSubsystem input(nullptr);
    FakeProvider devices;
    devices.keyboard.down.insert(uint32_t(KeyCode::Space));
    input.SetSourceProvider(&devices, nullptr);
    input.SetMap(JumpMap());
    // Key state is sampled here. Without this update the action would be neither down nor pressed
    // when the script asks.
    input.Update(0.016f);
    test::FakeScriptContext context;
    // Puts the runtime where the facade looks for it; the scope on the next lines then makes this
    // context the current one.
    input.ExposeToScript(context);
    script::ScriptCallScope scope(&context);
    const core::Variant jump = core::Variant::From(core::String(u8"Jump"));
    EXPECT_TRUE(As<bool>(CallFacade("isDown", {jump})));
    EXPECT_TRUE(As<bool>(CallFacade("wasPressed", {jump})));
    EXPECT_FLOAT_EQ(As<float>(CallFacade("value", {jump})), As<float>(CallFacade("valueX", {jump})));
    EXPECT_FLOAT_EQ(As<float>(CallFacade("valueY", {jump})), 0.0f);
    // An action name that the map doesn't know reads as not down and raises no error.
    EXPECT_FALSE(As<bool>(CallFacade("isDown", {core::Variant::From(core::String(u8"Nobody"))})));

    // Three numbers mean gamepad 0, while a leading integer picks another one. The last argument
    // is in seconds and is stored in milliseconds, so 0.25 becomes 250.
    CallFacade("rumble", {core::Variant::From(0.5f), core::Variant::From(1.0f), core::Variant::From(0.25f)});
    CallFacade("rumble", {core::Variant::From(int32_t(1)), core::Variant::From(0.2f), core::Variant::From(0.3f),
                          core::Variant::From(1.0f)});
    auto pending = input.Runtime().PendingRumble();
    ASSERT_EQ(pending.Size(), 2u);
    EXPECT_EQ(pending[0].gamepad, 0);
    EXPECT_EQ(pending[0].durationMs, 250u);
    EXPECT_EQ(pending[1].gamepad, 1);

    // The map has no set called "Menu", yet the push still counts toward the depth.
    CallFacade("pushSet", {core::Variant::From(core::String(u8"Menu"))});
    EXPECT_EQ(input.Runtime().ExclusiveDepth(), 1u);
    CallFacade("popSet", {});
    // One pop more than there were pushes: the depth stays at 0 and doesn't wrap around.
    CallFacade("popSet", {});
    EXPECT_EQ(input.Runtime().ExclusiveDepth(), 0u);
    CallFacade("enableSet", {core::Variant::From(core::String(u8"Game")), core::Variant::From(false)});
    EXPECT_FALSE(input.Runtime().IsSetEnabled(u8"Game"));
}
