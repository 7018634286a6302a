// The game UI's input pump: which root takes the pointer this frame, the pointer and its buttons,
// keys and text through the input bridge, gamepad navigation with repeat, whether the pointer is
// over UI (and so withheld from the game's pointer actions), and the diagnostic lines.
#include "Engine/Ui/UIInput.h"

#include "Engine/Input/InputSubsystem.h"
#include "Engine/Render/Camera.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Scene/Scene.h"

#include <cmath>
#include <cstdio>

namespace engine::ui {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace fs = foundation::scene;
namespace shell = foundation::shell;
using core::Float2;
using core::Float3;

namespace {

constexpr float kStickThreshold = 0.6f;
constexpr float kFirstRepeat = 0.4f;
constexpr float kNextRepeat = 0.12f;
constexpr uint32_t kTracePeriod = 30;
constexpr float kSmallestDenominator = 1e-6f;
constexpr float kDegenerate = 1e-12f;

// Row vector times matrix, the engine's convention.
core::Float4 MulRow(core::Float4 v, const core::Float4x4& m) noexcept
{
    core::Float4 r;
    r.x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + v.w * m.m[3][0];
    r.y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + v.w * m.m[3][1];
    r.z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + v.w * m.m[3][2];
    r.w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + v.w * m.m[3][3];
    return r;
}

Float3 Unproject(const core::Float4x4& inverse, float x, float y, float z) noexcept
{
    const core::Float4 p = MulRow(core::Float4{x, y, z, 1.0f}, inverse);
    const float w = p.w == 0.0f ? 1.0f : p.w;
    return Float3{p.x / w, p.y / w, p.z / w};
}

Float3 UnitOrZero(Float3 v) noexcept
{
    const float lengthSquared = core::LengthSquared(v);
    return lengthSquared <= kDegenerate ? Float3{0.0f, 0.0f, 0.0f} : v / std::sqrt(lengthSquared);
}

// Any non-empty value turns a switch on.
bool EnvironmentSwitch(const char* name) noexcept
{
    char value[8];
    return core::sys::GetEnvironmentVariable(name, value, sizeof value) > 0;
}

// Hit by a view of the tree other than the root itself, at a point in the root's layout units.
bool HitsBelowRoot(fui::RootView& root, Float2 point)
{
    const fui::View* hit = root.HitTest(point);
    return hit && hit != &root;
}

const char* FocusSourceName(fui::FocusSource source) noexcept
{
    switch (source)
    {
    case fui::FocusSource::Pointer: return "Pointer";
    case fui::FocusSource::Keyboard: return "Keyboard";
    default: return "Programmatic";
    }
}

const char* TypeName(const fui::View& view) noexcept
{
    const core::TypeInfo* type = view.GetType();
    return type && type->name ? type->name : "View";
}

bool IsArrowKey(shell::KeyCode key) noexcept
{
    return key == shell::KeyCode::Right || key == shell::KeyCode::Left || key == shell::KeyCode::Down ||
           key == shell::KeyCode::Up;
}

} // namespace

// ---- geometry ----

void PointerRayFromCamera(const foundation::render::ViewCamera& camera, Float2 point, Float2 size, Float3& origin,
                          Float3& direction) noexcept
{
    if (!(size.x > 0.0f && size.y > 0.0f))
    {
        // A view of no size has no points to shoot through.
        origin = Float3{0.0f, 0.0f, 0.0f};
        direction = Float3{0.0f, 0.0f, 0.0f};
        return;
    }
    const float ndcX = 2.0f * point.x / size.x - 1.0f;
    const float ndcY = 1.0f - 2.0f * point.y / size.y;
    const core::Float4x4 inverse = core::Inverse(camera.ViewProjection());
    // Reversed depth: the near plane is at 1, the far plane at 0.
    const Float3 nearPoint = Unproject(inverse, ndcX, ndcY, 1.0f);
    const Float3 farPoint = Unproject(inverse, ndcX, ndcY, 0.0f);
    origin = nearPoint;
    direction = UnitOrZero(farPoint - nearPoint);
}

PanelRayHit RayHitsPanel(Float3 origin, Float3 direction, const core::Float4x4& world, Float2 sizeMeters) noexcept
{
    PanelRayHit result;
    // A panel of no extent has no texture point to hit.
    if (!(sizeMeters.x > 0.0f && sizeMeters.y > 0.0f))
        return result;
    const Float3 centre{world.m[3][0], world.m[3][1], world.m[3][2]};
    const Float3 right = UnitOrZero(Float3{world.m[0][0], world.m[0][1], world.m[0][2]});
    const Float3 up = UnitOrZero(Float3{world.m[1][0], world.m[1][1], world.m[1][2]});
    const Float3 normal = core::Cross(right, up);
    const float denominator = core::Dot(direction, normal);
    if (!(std::fabs(denominator) >= kSmallestDenominator))
        return result;
    const float t = core::Dot(centre - origin, normal) / denominator;
    if (!(t > 0.0f))
        return result;
    const Float3 onPlane = origin + direction * t - centre;
    const float a = core::Dot(onPlane, right);
    const float b = core::Dot(onPlane, up);
    if (!(std::fabs(a) <= sizeMeters.x * 0.5f) || !(std::fabs(b) <= sizeMeters.y * 0.5f))
        return result;
    result.hit = true;
    result.t = t;
    result.uv = Float2(0.5f + a / sizeMeters.x, 0.5f - b / sizeMeters.y);
    return result;
}

bool PickWorldPanel(Float3 origin, Float3 direction, core::Span<const WorldPanelTarget> panels, bool debug,
                    WorldPanelPick& best)
{
    for (const WorldPanelTarget& panel : panels)
    {
        const PanelRayHit hit = RayHitsPanel(origin, direction, panel.world, panel.sizeMeters);
        if (debug)
            std::fprintf(stderr, "[UIRAY]   panel at (%.2f,%.2f,%.2f) size=(%.1f,%.1f) hit=%d uv=(%.2f,%.2f) d=%.2f\n",
                         double(panel.world.m[3][0]), double(panel.world.m[3][1]), double(panel.world.m[3][2]),
                         double(panel.sizeMeters.x), double(panel.sizeMeters.y), hit.hit ? 1 : 0, double(hit.uv.x),
                         double(hit.uv.y), double(hit.t));
        if (!hit.hit || !panel.textureRoot || (best.root && !(hit.t < best.t)))
            continue;
        best.root = panel.textureRoot;
        best.t = hit.t;
        best.pointer = hit.uv * panel.textureRoot->PhysicalSize();
    }
    return best.root != nullptr;
}

// ---- the pump's steps ----

struct UISubsystem::InputRouting
{
    // Where the pointer went this frame.
    enum class Target : uint8_t
    {
        None,
        Screen,
        SceneRoot,
        Panel,
    };

    UISubsystem& ui;
    engine::input::InputSubsystem& input;
    shell::IMouse* mouse;
    ScreenTier& tier;
    bool overlayWants;

    bool Eligible(const SceneUI& record) const noexcept
    {
        const void* bound = input.BoundSceneKey();
        if (bound)
            return record.scene == bound;
        return input.UnboundScenePolicy() == engine::input::UnboundInputScenePolicy::Deliver;
    }

    static Float2 InScene(const SceneUI& record, Float2 pointer) noexcept
    {
        return Float2(pointer.x - record.viewportX, pointer.y - record.viewportY);
    }

    // The first eligible scene root a view of which (not the root) lies under the pointer.
    SceneUI* SceneRootUnder(Float2 pointer) const
    {
        for (SceneUI& record : ui.m_sceneUIs)
            if (record.root && Eligible(record) && HitsBelowRoot(*record.root, InScene(record, pointer)))
                return &record;
        return nullptr;
    }

    // The interactive, visible panels of active entities that have a root, in component order;
    // false when the scene has no world-panel manager.
    static bool CollectPanels(fs::Scene& scene, core::Array<WorldPanelTarget>& out)
    {
        UIWorldPanelComponentManager* manager = scene.GetSystem<UIWorldPanelComponentManager>();
        if (!manager)
            return false;
        const core::Span<UIWorldPanelComponent> panels = manager->Components();
        const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
        for (uint64_t i = 0; i < panels.Size() && i < owners.Size(); ++i)
        {
            const UIWorldPanelComponent& panel = panels[i];
            if (!panel.interactive || !panel.visible || !panel.textureRoot || !scene.IsEffectivelyActive(owners[i]))
                continue;
            out.PushBack(WorldPanelTarget{scene.GetWorldMatrix(owners[i]), panel.sizeMeters, panel.textureRoot.Get()});
        }
        return true;
    }

    // The nearest panel the camera ray of an eligible scene hits.
    bool PickPanel(Float2 pointer, WorldPanelPick& best)
    {
        const bool centre = mouse->RelativeMode();
        const bool debug = EnvironmentSwitch("ENV_UI_RAY_DEBUG");
        core::Array<WorldPanelTarget> panels(ui.m_allocator);
        for (SceneUI& record : ui.m_sceneUIs)
        {
            if (!record.root || !record.scene || !Eligible(record))
                continue;
            const Float2 size = record.root->PhysicalSize();
            panels.Clear();
            if (!(size.x > 0.0f && size.y > 0.0f) || !CollectPanels(*record.scene, panels))
                continue;
            foundation::render::ViewCamera camera;
            if (!engine::render::ExtractPrimaryCamera(*record.scene, camera, nullptr, size.x / size.y))
                continue;
            const Float2 point = centre ? size * 0.5f : InScene(record, pointer);
            Float3 origin;
            Float3 direction;
            PointerRayFromCamera(camera, point, size, origin, direction);
            if (debug)
                std::fprintf(stderr,
                             "[UIRAY] view=%.0fx%.0f point=(%.0f,%.0f) center=%d origin=(%.2f,%.2f,%.2f) "
                             "dir=(%.2f,%.2f,%.2f)\n",
                             double(size.x), double(size.y), double(point.x), double(point.y), centre ? 1 : 0,
                             double(origin.x), double(origin.y), double(origin.z), double(direction.x),
                             double(direction.y), double(direction.z));
            PickWorldPanel(origin, direction, panels, debug, best);
        }
        return best.root != nullptr;
    }

    // Step 4: the root that takes input, with the panel's pointer when a panel took it.
    fui::RootView* ChooseRoot(Target& target, Float2& panelPointer)
    {
        if (overlayWants && ui.m_shared.root)
        {
            target = Target::Screen;
            return ui.m_shared.root.Get();
        }
        if (mouse)
        {
            const Float2 pointer(mouse->X(), mouse->Y());
            if (tier.root && HitsBelowRoot(*tier.root, ScreenLayoutPoint(tier, pointer)))
            {
                target = Target::Screen;
                return tier.root.Get();
            }
            if (SceneUI* record = SceneRootUnder(pointer))
            {
                target = Target::SceneRoot;
                return record->root.Get();
            }
            WorldPanelPick best;
            if (PickPanel(pointer, best))
            {
                target = Target::Panel;
                panelPointer = best.pointer;
                return best.root;
            }
        }
        // A scene with canvases keeps the keys when the pointer is nowhere in particular.
        for (SceneUI& record : ui.m_sceneUIs)
            if (record.root && Eligible(record) && record.root->ChildCount() >= 2)
            {
                target = Target::SceneRoot;
                return record.root.Get();
            }
        target = Target::None;
        return nullptr;
    }

    void FrameLine(Target target) const
    {
        const char* name = "none";
        if (target == Target::Screen)
            name = overlayWants ? "screen(modal)" : "screen(hit)";
        else if (target == Target::SceneRoot)
            name = "scene-root";
        else if (target == Target::Panel)
            name = "scene-or-panel";
        std::fprintf(stderr, "[UIRAY] frame target=%s mouse=%d pos=(%.0f,%.0f)\n", name, mouse ? 1 : 0,
                     mouse ? double(mouse->X()) : -1.0, mouse ? double(mouse->Y()) : -1.0);
    }

    // The three buttons the UI takes, by shell button; -1 for the others.
    static int ButtonSlot(shell::MouseButton button) noexcept
    {
        switch (button)
        {
        case shell::MouseButton::Left: return 0;
        case shell::MouseButton::Right: return 1;
        case shell::MouseButton::Middle: return 2;
        default: return -1;
        }
    }

    static bool IsButtonEvent(const shell::InputEvent& event) noexcept
    {
        return (event.type == shell::InputEventType::MouseButtonDown ||
                event.type == shell::InputEventType::MouseButtonUp) &&
               ButtonSlot(event.button) >= 0;
    }

    // Step 7: the pointer in the active root's pixels, its buttons and its wheel. The buttons go to
    // the UI as the frame's events, in order and each at its own position, so a click whose press
    // and release both fall within one frame is still one click; the remembered state only ends a
    // press whose release the events never brought (the button let go while the window had no
    // focus).
    void Pointer(foundation::input::IInputSourceProvider& source, Target target, Float2 panelPointer)
    {
        fui::InputManager& manager = *ui.m_context.GetInputManager();
        const core::Span<const shell::InputEvent> events = source.Events();
        bool pressEvent = false;
        for (const shell::InputEvent& event : events)
            pressEvent = pressEvent || (IsButtonEvent(event) && event.type == shell::InputEventType::MouseButtonDown);
        const bool leftDown = mouse->IsButtonDown(shell::MouseButton::Left);
        const bool rightDown = mouse->IsButtonDown(shell::MouseButton::Right);
        const bool middleDown = mouse->IsButtonDown(shell::MouseButton::Middle);
        const float scrollX = mouse->ScrollX();
        const float scrollY = mouse->ScrollY();
        // A motion event with no relative motion still moved the pointer when it lands somewhere
        // else than the last one: the platform forgets the pointer's position when it leaves the
        // window, so the first move back in reports no distance. The desktop position, where the
        // platform reports it, shows a move too. A window mapped or raised under a resting pointer
        // brings an event at the pointer's old place (or the first one of all) and stays in
        // keyboard mode.
        bool travelled = false, motion = false;
        for (const shell::InputEvent& event : events)
        {
            if (event.type != shell::InputEventType::MouseMove)
                continue;
            const Float2 at(event.x, event.y);
            travelled = travelled || (ui.m_motionKnown && (at.x != ui.m_lastMotion.x || at.y != ui.m_lastMotion.y));
            ui.m_lastMotion = at;
            ui.m_motionKnown = motion = true;
        }
        const Float2 desktop(mouse->GlobalX(), mouse->GlobalY());
        travelled = travelled || (motion && ui.m_desktopPointerKnown &&
                                  (desktop.x != ui.m_desktopPointer.x || desktop.y != ui.m_desktopPointer.y));
        ui.m_desktopPointer = desktop;
        ui.m_desktopPointerKnown = true;
        const bool activity = mouse->DeltaX() != 0.0f || mouse->DeltaY() != 0.0f || travelled ||
                              scrollX != 0.0f || scrollY != 0.0f || leftDown || rightDown || pressEvent;
        if (activity || middleDown)
            ui.m_pointerMode = true;

        // A pointer position of the source in the active root's pixels; a panel has only the
        // point the pointer's ray hit.
        fui::RootView* active = ui.m_context.ActiveInputRoot();
        ScreenTier* owner = ui.TierOfRoot(active);
        const SceneUI* scene = nullptr;
        if (!owner)
            for (const SceneUI& record : ui.m_sceneUIs)
                if (record.root.Get() == active)
                    scene = &record;
        auto inRoot = [&](Float2 p) {
            if (target == Target::Panel)
                return panelPointer;
            if (owner)
                return ScreenPointerPoint(*owner, p);
            return scene ? InScene(*scene, p) : p;
        };
        const Float2 point = inRoot(Float2(mouse->X(), mouse->Y()));

        // Releases are delivered even while pointer mode is off (a key pressed during a drag), so no
        // press outlives its button; a press is activity, so it always comes with pointer mode on.
        bool* before[3] = {&ui.m_leftDown, &ui.m_rightDown, &ui.m_middleDown};
        Float2 at = point;
        bool moved = false;
        for (const shell::InputEvent& event : events)
        {
            if (!IsButtonEvent(event))
                continue;
            const int slot = ButtonSlot(event.button);
            const bool down = event.type == shell::InputEventType::MouseButtonDown;
            if (*before[slot] == down)
                continue; // a second press without a release between, or a release of no press
            const Float2 q = inRoot(source.PointerFromWindow(Float2(event.x, event.y)));
            // The pointer goes where the event happened first: a press and release far apart in one
            // frame are a drag there, not a click.
            if (ui.m_pointerMode && (!moved || q.x != at.x || q.y != at.y))
                manager.ProcessMouseMove(q.x, q.y);
            moved = true;
            at = q;
            const auto uiButton = fui::MouseButton(uint32_t(event.button));
            if (down)
                manager.ProcessMouseDown(uiButton, q.x, q.y, ui.m_context.TotalTime());
            else
                manager.ProcessMouseUp(uiButton, q.x, q.y);
            *before[slot] = down;
        }
        if (ui.m_pointerMode)
        {
            if (!moved || at.x != point.x || at.y != point.y)
                manager.ProcessMouseMove(point.x, point.y);
        }
        else
        {
            manager.ClearHover();
        }
        const bool now[3] = {leftDown, rightDown, middleDown};
        static constexpr shell::MouseButton kButtons[3] = {shell::MouseButton::Left, shell::MouseButton::Right,
                                                           shell::MouseButton::Middle};
        for (int slot = 0; slot < 3; ++slot)
        {
            if (*before[slot] && !now[slot])
            {
                manager.ProcessMouseUp(fui::MouseButton(uint32_t(kButtons[slot])), point.x, point.y);
                *before[slot] = false;
            }
        }
        // Either axis: a horizontal-only scroll reaches the views too.
        if (ui.m_pointerMode && (scrollX != 0.0f || scrollY != 0.0f))
            manager.ProcessMouseWheel(point.x, point.y, scrollX, scrollY, fui::KeyModifiers::None);
    }

    // Step 8: keys and text through the bridge; the pointer's buttons were taken in step 7.
    void Events(foundation::input::IInputSourceProvider& source)
    {
        fui::FocusManager* focus = ui.m_context.GetFocusManager();
        for (const shell::InputEvent& event : source.Events())
        {
            switch (event.type)
            {
            case shell::InputEventType::KeyUp:
            case shell::InputEventType::TextInput: ui.m_inputBridge.Dispatch(event); break;
            case shell::InputEventType::KeyDown:
                ui.m_pointerMode = false;
                ui.m_navigationMode = true;
                // The first arrow only puts the focus somewhere to move from.
                if (IsArrowKey(event.key) && focus && !focus->FocusedView() && ui.LandFocus())
                    break;
                ui.m_inputBridge.Dispatch(event);
                break;
            default: break;
            }
        }
        ui.m_inputBridge.SyncTextInput();
    }

    void Tap(fui::KeyCode key)
    {
        fui::InputManager& manager = *ui.m_context.GetInputManager();
        manager.ProcessKeyDown(key, fui::KeyModifiers::None, false, ui.m_context.TotalTime());
        manager.ProcessKeyUp(key, fui::KeyModifiers::None, ui.m_context.TotalTime());
    }

    // Step 9: the first gamepad's d-pad and left stick move the focus, South activates, East backs.
    void Gamepad(foundation::input::IInputSourceProvider& source)
    {
        shell::IGamepad* pad = source.Gamepad(0);
        if (!pad || !pad->Connected() || !tier.root)
            return;
        const float stickX = pad->Axis(shell::GamepadAxis::LeftX);
        const float stickY = pad->Axis(shell::GamepadAxis::LeftY);
        const bool held[4] = {
            pad->IsButtonDown(shell::GamepadButton::DpadUp) || stickY < -kStickThreshold,
            pad->IsButtonDown(shell::GamepadButton::DpadDown) || stickY > kStickThreshold,
            pad->IsButtonDown(shell::GamepadButton::DpadLeft) || stickX < -kStickThreshold,
            pad->IsButtonDown(shell::GamepadButton::DpadRight) || stickX > kStickThreshold,
        };
        const bool southPressed = pad->IsButtonPressed(shell::GamepadButton::South);
        const bool eastPressed = pad->IsButtonPressed(shell::GamepadButton::East);
        ui.m_navigationMode = true;
        if (held[0] || held[1] || held[2] || held[3] || southPressed || eastPressed)
            ui.m_pointerMode = false;

        static constexpr fui::KeyCode kKeys[4] = {fui::KeyCode::Up, fui::KeyCode::Down, fui::KeyCode::Left,
                                                   fui::KeyCode::Right};
        fui::FocusManager* focus = ui.m_context.GetFocusManager();
        for (int i = 0; i < 4; ++i)
        {
            if (!held[i])
            {
                ui.m_heldFlags[i] = false;
                continue;
            }
            if (!ui.m_heldFlags[i])
            {
                ui.m_heldFlags[i] = true;
                ui.m_repeatTimers[i] = kFirstRepeat;
            }
            else
            {
                ui.m_repeatTimers[i] -= ui.m_frameTime;
                if (ui.m_repeatTimers[i] > 0.0f)
                    continue;
                // Reset, not carried over: steps stay on frame boundaries.
                ui.m_repeatTimers[i] = kNextRepeat;
            }
            if (!focus)
                continue;
            if (focus->FocusedView())
                Tap(kKeys[i]);
            else
                ui.LandFocus();
        }

        if (southPressed)
            ui.m_activationId = focus ? focus->FocusedId().value : 0;
        if (pad->IsButtonReleased(shell::GamepadButton::South))
        {
            const uint32_t pressedOn = ui.m_activationId;
            ui.m_activationId = 0;
            // Released on the view it was pressed on: a move in between activates nothing.
            if (pressedOn != 0 && focus && pressedOn == focus->FocusedId().value)
                Tap(fui::KeyCode::Return);
        }
        if (eastPressed)
            ui.m_backLatch = true;
        if (pad->IsButtonReleased(shell::GamepadButton::East) && ui.m_backLatch)
        {
            ui.m_backLatch = false;
            Tap(fui::KeyCode::Escape);
        }
    }

    // Step 10: a view focused by code shows the focus outline once navigation is in use.
    void FocusOutline()
    {
        fui::FocusManager* focus = ui.m_context.GetFocusManager();
        if (!focus || !ui.m_navigationMode || ui.m_pointerMode)
            return;
        if (fui::View* view = focus->FocusedView())
            if (focus->Source() == fui::FocusSource::Unspecified)
                focus->SetFocus(view, fui::FocusSource::Keyboard);
    }

    // Step 11: the pointer is over UI, took a panel, or holds a press on a view still in a tree.
    bool OverUI(Target target) const
    {
        bool over = false;
        if (mouse)
        {
            const Float2 pointer(mouse->X(), mouse->Y());
            if (tier.root)
                over = HitsBelowRoot(*tier.root, ScreenLayoutPoint(tier, pointer));
            if (!over && overlayWants && &tier != &ui.m_shared && ui.m_shared.root)
                over = HitsBelowRoot(*ui.m_shared.root, ScreenLayoutPoint(ui.m_shared, pointer));
            if (!over)
                over = SceneRootUnder(pointer) != nullptr;
        }
        if (target == Target::Panel)
            over = true;
        const fui::ViewId pressedId = ui.m_context.GetInputManager()->PressedId();
        if (const fui::View* pressed = pressedId.IsValid() ? ui.m_context.GetViewById(pressedId) : nullptr)
            if (pressed->Parent())
                over = true;
        return over;
    }
};

void UISubsystem::PumpInput()
{
    Step(FrameStep::PumpInput);
    const bool overlayWants = OverlayLayerWantsInput();
    // An overlay with something to hit blocks everything under it, empty parts included.
    if (m_shared.overlayLayer)
        m_shared.overlayLayer->SetHitTestSelf(overlayWants);
    if (!m_input)
        return;

    foundation::input::IInputSourceProvider& source = m_input->ActiveSource();
    InputRouting routing{*this, *m_input, source.Mouse(), *InputTier(), overlayWants};
    InputRouting::Target target = InputRouting::Target::None;
    Float2 panelPointer;
    fui::RootView* root = routing.ChooseRoot(target, panelPointer);
    if (EnvironmentSwitch("ENV_UI_RAY_DEBUG"))
        routing.FrameLine(target);
    if (!root)
        root = routing.tier.root.Get();
    if (root)
        m_context.SetActiveInputRoot(root);

    if (routing.mouse)
        routing.Pointer(source, target, panelPointer);
    routing.Events(source);
    routing.Gamepad(source);
    routing.FocusOutline();
    m_pointerOverUI = routing.OverUI(target);

    foundation::input::ActionRuntime::ConsumptionMask mask;
    mask.pointer = m_pointerOverUI;
    mask.keyboard = m_context.WantsTextInput();
    m_input->Runtime().SetConsumptionMask(mask);
    TraceUi(routing.mouse);
}

// ---- tiers and focus ----

ScreenTier* UISubsystem::InputTier() noexcept
{
    if (!m_runScreens || !m_input || !m_input->BoundSceneKey())
        return &m_shared;
    const void* bound = m_input->BoundSceneKey();
    for (const SceneUI& record : m_sceneUIs)
    {
        if (record.scene != bound)
            continue;
        const void* run = record.scene->Run();
        if (!run)
            break;
        for (core::UniquePtr<ScreenTier>& tier : m_runTiers)
            if (tier->runKey == run)
                return tier.Get();
        break;
    }
    return &m_shared;
}

ScreenTier* UISubsystem::TierOfRoot(const fui::RootView* root) noexcept
{
    if (!root)
        return nullptr;
    if (m_shared.root.Get() == root)
        return &m_shared;
    for (core::UniquePtr<ScreenTier>& tier : m_runTiers)
        if (tier->root.Get() == root)
            return tier.Get();
    return nullptr;
}

// The one mapping from content units into a tier's root; drawing fits the root the same way.
Float2 UISubsystem::ScreenLayoutPoint(const ScreenTier& tier, Float2 pointer) noexcept
{
    if (!tier.HasResolution())
        return pointer;
    const core::Rectangle source = ScreenFit(tier).SrcRect();
    return Float2(pointer.x - source.x, pointer.y - source.y);
}

Float2 UISubsystem::ScreenPointerPoint(const ScreenTier& tier, Float2 pointer) noexcept
{
    if (!tier.HasResolution())
        return pointer;
    const Float2 scale = ScreenFit(tier).Scale();
    const float factor = scale.y > 0.0f ? 1.0f / scale.y : 1.0f;
    return ScreenLayoutPoint(tier, pointer) * factor;
}

bool UISubsystem::LandFocus()
{
    if (InputTier()->screens.FocusDefault(fui::FocusSource::Keyboard))
        return true;
    fui::FocusManager* focus = m_context.GetFocusManager();
    if (!focus)
        return false;
    focus->FocusNext();
    return focus->FocusedView() != nullptr;
}

// ---- tracing ----

void UISubsystem::TraceUi(shell::IMouse* mouse)
{
    if (m_traceState == 0)
        m_traceState = EnvironmentSwitch("ENV_INPUT_TRACE") ? 2 : 1;
    if (m_traceState != 2)
        return;
    if (++m_traceCounter % kTracePeriod != 0)
        return;
    // View names come from markup: they are escaped, and the line is an argument, never a format.
    core::String line(m_allocator);
    line.Append(u8"UiTrace:");
    const fui::FocusManager* focus = m_context.GetFocusManager();
    if (const fui::View* focused = focus ? focus->FocusedView() : nullptr)
        core::FormatToV(line, u8" focused '{}' {} by {}", core::EscapeForLog(focused->Name()), TypeName(*focused),
                        FocusSourceName(focus->Source()));
    else
        line.Append(u8" focused none");
    const fui::ViewId hoveredId = m_context.GetInputManager()->HoveredId();
    if (const fui::View* hovered = hoveredId.IsValid() ? m_context.GetViewById(hoveredId) : nullptr)
        core::FormatToV(line, u8" | hovered '{}' {}", core::EscapeForLog(hovered->Name()), TypeName(*hovered));
    else
        line.Append(u8" | hovered none");
    if (mouse)
    {
        const Float2 pointer(mouse->X(), mouse->Y());
        const Float2 layout = ScreenLayoutPoint(*InputTier(), pointer);
        core::FormatToV(line, u8" | pointer ({},{}) layout ({},{})", pointer.x, pointer.y, layout.x, layout.y);
    }
    core::Logf(core::LogLevel::Info, u8"UI", u8"{}", line);
}

} // namespace engine::ui
