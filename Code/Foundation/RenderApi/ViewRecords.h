#pragma once

// The plain records through which a caller describes one view of a scene to the renderer: the
// camera (ViewCamera), where in the target it goes (ViewportRect), the camera used instead of the
// scene's own (CameraOverride), the state of the target texture (TargetState), per-view effect
// switches (ViewPostOverride), a debug visualisation (ViewDebugView), a fixed render resolution
// (SceneSize), and ViewSettings, the full record the frame renderer copies into each view.
// The application and the game UI build the small records; scene rendering folds them into a
// ViewSettings. Values only; any thread.

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {
class Texture;
class TextureView;
} // namespace foundation::rhi

namespace foundation::render {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

// A view's camera: row-vector matrices (world to view, right-handed, looking down -Z; view to clip
// with reversed depth).
struct ViewCamera
{
    core::Float4x4 view = core::Float4x4::Identity();
    core::Float4x4 projection = core::Float4x4::Identity();
    core::Float3 position{0.0f, 0.0f, 0.0f};
    // Normalises depth codes and cluster slices; 0 or less means unknown.
    float far = 1000.0f;

    // World to clip: view times projection.
    core::Float4x4 ViewProjection() const noexcept { return view * projection; }
};

// Top-left corner in target pixels; a width or height of 0 means the whole target.
struct ViewportRect
{
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A camera supplied by the caller instead of the scene's primary camera; the colour is linear.
struct CameraOverride
{
    ViewCamera camera;
    core::Color clearColor;
};

// The texture behind the target view (null for a swap-chain image) and the states it arrives in
// and must be left in.
struct TargetState
{
    rhi::Texture* texture = nullptr;
    rhi::ResourceState initialState = rhi::ResourceState::RenderTarget;
    rhi::ResourceState finalState = rhi::ResourceState::RenderTarget;
};

// Per-view switches that turn effects off; 0 means no change.
struct ViewPostOverride
{
    uint8_t allOff = 0;
    uint8_t noBloom = 0;
    uint8_t noAo = 0;
    uint8_t noSsr = 0;
    uint8_t noAntiAliasing = 0;
    uint8_t noSsgi = 0;
    uint8_t noCulling = 0;
    uint8_t msaaSamples = 0;
};

// A render-graph texture shown instead of the scene.
struct ViewDebugView
{
    core::String name;
    uint8_t enabled = 0;
    float rangeMin = 0.0f;
    float rangeMax = 1.0f;
    uint8_t mode = 0;
    uint8_t depthFlag = 1;
    float nearZ = 0.1f;
    float farZ = 1000.0f;
};

// The resolution a view's scene is rendered at (0 × 0: not set) and the part of it shown, normalised.
struct SceneSize
{
    uint32_t width = 0;
    uint32_t height = 0;
    core::Float4 crop{0.0f, 0.0f, 1.0f, 1.0f};

    SceneSize() = default;
    SceneSize(uint32_t w, uint32_t h) noexcept : width(w), height(h) {}

    bool IsSet() const noexcept { return width != 0 && height != 0; }
    // A NaN in any crop value counts as cropped.
    bool IsCropped() const noexcept;
    // The fit's content size, truncated; the crop is the fit's source rectangle over the content size.
    static SceneSize FromFit(const core::ContentFit& fit) noexcept;
};

enum class AoMode : uint32_t
{
    Off = 0,
    Gtao = 1,
    Ssao = 2,
};

// Everything a view is rendered with. The fields from clearColor to msaaSamples are plain values
// copied as a block; the debug view's name is owned text.
struct ViewSettings
{
    core::Color clearColor{0.392f, 0.584f, 0.929f, 1.0f};
    ViewportRect viewport;
    SceneSize sceneSize;
    TargetState target;
    float exposure = 1.0f; // linear
    uint8_t tonemapAgx = 1; // 0 for Clamp
    uint8_t bloomEnabled = 1;
    float bloomThreshold = 1.0f;
    float bloomKnee = 0.6f;
    float bloomIntensity = 0.05f; // drawn only above 0
    AoMode aoMode = AoMode::Off;
    float aoStrength = 0.6f;
    float aoRadius = 0.5f;
    float aoIntensity = 1.0f;
    uint8_t taaEnabled = 0;
    float taaBlendFactor = 0.97f;
    float taaVarianceGamma = 1.25f;
    uint8_t fxaaEnabled = 0;
    float fxaaSubpixel = 0.75f;
    uint8_t ssrEnabled = 0;
    float ssrIntensity = 1.0f;
    uint8_t ssgiEnabled = 0;
    float ssgiIntensity = 1.0f;
    uint8_t autoExposure = 0;
    float autoExposureKey = 0.18f;
    float autoExposureSpeed = 2.0f;
    float autoExposureMin = 0.0625f; // linear
    float autoExposureMax = 16.0f;   // linear
    rhi::TextureView* gradingLut = nullptr;
    uint64_t gradingLutId = 0;
    float gradingLutSize = 0.0f; // strip height; the strip is size squared wide
    float gradingIntensity = 1.0f;
    uint8_t motionVectors = 0;
    uint8_t msaaSamples = 1;
    ViewDebugView debugView;
    const void* pickKey = nullptr; // owner key of this view's pick requests
    uint64_t historyKey = 0;       // 0: temporal history keyed by the view index
    uint8_t cullEnabled = 1;
    uint8_t sceneOverlays = 1;
};

} // namespace foundation::render
