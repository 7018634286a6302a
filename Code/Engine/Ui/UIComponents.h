#pragma once

// The UI scene components, their managers and the view that hosts a screen canvas.
//
// UICanvasComponent shows a UI document over the view of the scene that holds its entity, or in
// a texture of its own; UIBillboardComponent shows one at the entity, turned towards the camera;
// UIWorldPanelComponent shows one on a flat panel of a size in meters at the entity. Each is a
// plain value record stored densely by its SerializableComponentManager, edited through
// reflection ("rtti::engine::ui") and written to scene streams by its Serialize, keys in a fixed
// order (the binary encoding is keyless). The managers do no per-frame work: the UISubsystem's
// SyncCanvases builds, rebuilds and removes the views the components name.
//
// Ownership: members marked "run time" are neither reflected nor stored. rootView, hostView,
// textureRoot and themeSheet are counted references the component owns; builtDocument and
// sheetTheme are only compared, never dereferenced; targetTexture and targetView are borrowed from
// the off-screen targets that draw the canvas and never released here. Asset references are Ref
// values: a record never binds them, the managers' ResolveResources does.
//
// Enumerations are one byte; readers test for the value 1, any other stored value acts as 0.
// Reflected writes accept only the enumerators.
//
// Scripts reach each component by its type name: the static "of" (an entity's component, found anew
// at each use) and "root" (rootGroup(): the document's root as a group handle of the UI script
// module, whose header needs no link to it).
//
// Threads: main thread only.

#include "Engine/UiScript/GroupHandle.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/UiResource/UIResource.h"

#include <cstdint>

namespace foundation::rhi {
class Texture;
class TextureView;
} // namespace foundation::rhi

namespace engine::ui {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fui = foundation::ui;

using foundation::resource::Ref;
using foundation::ui::UIDocument;
using foundation::ui::UITheme;

enum class CanvasScalerMode : uint8_t
{
    ConstantPixel = 0,       // laid out in view pixels
    ReferenceResolution = 1, // laid out at the reference size, scaled uniformly to fit, centred
};

enum class CanvasRenderMode : uint8_t
{
    ScreenOverlay = 0,
    RenderTexture = 1,
};

enum class BillboardOrientation : uint8_t
{
    Screen = 0,      // the anchor is the offset through the entity's world matrix
    Cylindrical = 1, // the anchor is the entity's world position plus the offset in world axes
};

enum class BillboardScale : uint8_t
{
    Fixed = 0,
    Distance = 1,
};

class CanvasHostView;

struct UICanvasComponent
{
    Ref<UIDocument> document;
    // Its style sheet becomes the local sheet of the document's views.
    Ref<UITheme> theme;
    int32_t order = 0; // among the scene's screen canvases, lower below
    bool visible = true;
    bool interactive = true;
    CanvasScalerMode scalerMode = CanvasScalerMode::ConstantPixel;
    // A non-positive width or height falls back to view pixels.
    core::Float2 referenceResolution{1920.0f, 1080.0f};
    CanvasRenderMode renderMode = CanvasRenderMode::ScreenOverlay;
    uint32_t renderTextureWidth = 512; // pixels
    uint32_t renderTextureHeight = 512;

    // Run time.
    core::RefPtr<fui::View> rootView;
    core::RefPtr<CanvasHostView> hostView;
    core::RefPtr<fui::RootView> textureRoot;
    const UIDocument* builtDocument = nullptr;
    // builtDocument's revision when rootView was built from it; 0 before any build.
    uint64_t builtRevision = 0;
    core::RefPtr<fui::StyleSheet> themeSheet;
    const UITheme* sheetTheme = nullptr;
    foundation::rhi::Texture* targetTexture = nullptr;
    foundation::rhi::TextureView* targetView = nullptr;

    // A new reference to rootView; empty before a build.
    engine::uiscript::ViewGroup rootGroup() const { return engine::uiscript::ViewGroup(rootView); }
};

struct UIBillboardComponent
{
    Ref<UIDocument> document;
    core::Float3 offset{0.0f, 0.0f, 0.0f};
    BillboardOrientation orientation = BillboardOrientation::Cylindrical;
    BillboardScale scaleMode = BillboardScale::Fixed;
    float referenceDistance = 10.0f; // camera distance of scale 1 under Distance
    float minScale = 0.3f;
    float maxScale = 2.0f;
    bool visible = true;

    // Run time.
    core::RefPtr<fui::View> rootView;
    const UIDocument* builtDocument = nullptr;
    uint64_t builtRevision = 0;

    engine::uiscript::ViewGroup rootGroup() const { return engine::uiscript::ViewGroup(rootView); }
};

struct UIWorldPanelComponent
{
    Ref<UIDocument> document;
    Ref<UITheme> theme;
    core::Float2 sizeMeters{1.6f, 0.9f};
    float pixelsPerMeter = 200.0f;
    bool interactive = true;
    bool visible = true;

    // Run time, as the canvas's: a panel is always drawn off-screen.
    core::RefPtr<fui::View> rootView;
    core::RefPtr<fui::RootView> textureRoot;
    const UIDocument* builtDocument = nullptr;
    uint64_t builtRevision = 0;
    core::RefPtr<fui::StyleSheet> themeSheet;
    const UITheme* sheetTheme = nullptr;
    foundation::rhi::Texture* targetTexture = nullptr;
    foundation::rhi::TextureView* targetView = nullptr;

    engine::uiscript::ViewGroup rootGroup() const { return engine::uiscript::ViewGroup(rootView); }
};

// --- records -------------------------------------------------------------------------------------

// Each reads or writes the component's keys in its fixed order ("ui.Canvas" stores "interactive"
// after "referenceResolution"). A Guid read that differs from the held one drops the reference's
// binding; an equal one keeps it.
void Serialize(core::ISerializer& s, UICanvasComponent& canvas);
void Serialize(core::ISerializer& s, UIBillboardComponent& billboard);
void Serialize(core::ISerializer& s, UIWorldPanelComponent& panel);

// The canvas record as scene streams hold it: the data-version block, the keys, the scope closed.
// Reading lets an older data version through the block but reads no keys from it (they were laid
// out otherwise, and the binary encoding has no keys to realign on): `canvas` keeps its values,
// one Warning (category "UI") names "ui.Canvas", and the result is false. A block the canvas
// cannot read at all fails the payload with NotSupported and reads no keys either. True when the
// keys were visited.
bool SerializeCanvasPayload(core::ISerializer& s, UICanvasComponent& canvas);

// "document", then "theme"; billboards bind only "document". A nil Guid binds nothing.
void ResolveResources(foundation::resource::ResourceManager& resources, UICanvasComponent& canvas);
void ResolveResources(foundation::resource::ResourceManager& resources, UIBillboardComponent& billboard);
void ResolveResources(foundation::resource::ResourceManager& resources, UIWorldPanelComponent& panel);

// --- managers ------------------------------------------------------------------------------------

// Serialization type ids "ui.Canvas", "ui.Billboard", "ui.WorldPanel". Each constructor builds its
// component's type record first: every record's data-version block carries the type's version.
class UICanvasComponentManager final : public fs::SerializableComponentManager<UICanvasComponent>
{
public:
    UICanvasComponentManager();
    ~UICanvasComponentManager() override;

    // SerializeCanvasPayload into a fresh canvas; an older data version leaves the entity with
    // its canvas as it was, or a new one at the defaults, and counts as read.
    bool ReadComponent(core::ISerializer& serializer, fs::EntityHandle entity) override;
};

class UIBillboardComponentManager final : public fs::SerializableComponentManager<UIBillboardComponent>
{
public:
    UIBillboardComponentManager();
    ~UIBillboardComponentManager() override;
};

class UIWorldPanelComponentManager final : public fs::SerializableComponentManager<UIWorldPanelComponent>
{
public:
    UIWorldPanelComponentManager();
    ~UIWorldPanelComponentManager() override;
};

// --- the host of a screen canvas -----------------------------------------------------------------

// Holds one screen canvas's root view inside a scene's UI root and fits it in: at scale 1 under
// ConstantPixel, at the reference size scaled uniformly and centred under ReferenceResolution.
// SyncCanvases copies the canvas's settings into it every frame. "CanvasHostView" in
// "rtti::engine::ui", base ViewGroup.
class CanvasHostView final : public fui::ViewGroup
{
public:
    ~CanvasHostView() override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    // The size the canvas is laid out at inside (width, height).
    core::Float2 LayoutSizeFor(float width, float height) const noexcept;
    // Takes all the space offered; children get exactly LayoutSizeFor of it.
    void OnMeasure(const fui::BoxConstraints& constraints) override;
    // Children at the centred offset with render scale (s, s) about their top-left corner.
    void OnLayout(float x, float y, float width, float height) override;

    int32_t order = 0;
    // Set when a canvas owning this host was met in the current SyncCanvases pass.
    bool used = false;
    CanvasScalerMode scalerMode = CanvasScalerMode::ConstantPixel;
    core::Float2 referenceSize{0.0f, 0.0f};
};

// Moves the root's CanvasHostView children, stably sorted by order ascending, to child indices 1
// to n; index 0 stays the content layer's. Nothing without hosts.
void SortCanvasHostsByOrder(fui::RootView& root);

// --- reflection ----------------------------------------------------------------------------------

// Each builds its record at most once per process and writes it over the type's interned record.
// RegisterUIComponentReflection (UiDomain.h) runs them all.
void RttiRegisterEnum_CanvasScalerMode();
void RttiRegisterEnum_CanvasRenderMode();
void RttiRegisterEnum_BillboardOrientation();
void RttiRegisterEnum_BillboardScale();
void RttiRegisterValue_UICanvasComponent();
void RttiRegisterValue_UIWorldPanelComponent();
void RttiRegisterValue_UIBillboardComponent();

} // namespace engine::ui
