// The immediate-mode 2D drawing context under all UI: its state stack, transforms, scissor and
// stencil clip paths, opacity stack and mode setters, the tolerance and fringe scaling that keeps
// curves and anti-aliasing constant in device pixels, and the rule by which commands open and
// close. Draws append triangles in device pixels to the context's batch; consecutive draws with
// equal state share one command. One thread; a context is not shared.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/Vg/Curves.h"
#include "Foundation/Vg/Path.h"
#include "Foundation/Vg/VGBatch.h"

#include <cstdint>

namespace foundation::vg {

class IFontService;

// What PushState saves.
struct VGState
{
    core::Float4x4 transform;
    core::Rectangle clipRect;
    VGClipMode clipMode = VGClipMode::None;
    float opacity = 1.0f;
    uint32_t stencilRef = 0;
};

class VGContext
{
public:
    explicit VGContext(IFontService* service = nullptr);
    ~VGContext();
    VGContext(const VGContext&) = delete;
    VGContext& operator=(const VGContext&) = delete;

    IFontService* FontService() const noexcept { return m_fontService; }
    void SetFontService(IFontService* service) noexcept { m_fontService = service; }
    // Closes the open command.
    VGBatch& GetBatch();
    // The batch as drawing operations append to it, the open command left open.
    VGBatch& Batch() noexcept { return m_batch; }
    // Starts a frame.
    void Clear();
    float Tolerance() const noexcept { return m_tolerance; }
    void SetTolerance(float tolerance) noexcept { m_tolerance = tolerance; }
    bool PerPixelGradients() const noexcept { return m_perPixelGradients; }
    void SetPerPixelGradients(bool on) noexcept { m_perPixelGradients = on; }
    bool StencilFills() const noexcept { return m_stencilFills; }
    void SetStencilFills(bool on) noexcept { m_stencilFills = on; }
    bool PixelSnapEnabled() const noexcept { return m_pixelSnap; }
    void SetPixelSnapEnabled(bool on) noexcept { m_pixelSnap = on; }

    void PushState();
    // Restores the saved state; the open command is closed first when the restored state would
    // draw it differently.
    void PopState();
    void SetTransform(const core::Float4x4& transform) noexcept { m_state.transform = transform; }
    const core::Float4x4& GetTransform() const noexcept { return m_state.transform; }
    void Translate(float tx, float ty) noexcept;
    void Scale(float sx, float sy) noexcept;
    void Rotate(float angle) noexcept;
    void ResetTransform() noexcept { m_state.transform = core::Float4x4::Identity(); }
    core::Float2 TransformPoint(core::Float2 p) const noexcept;
    // From the transformed corner (x, y) to the transformed corner (x + w, y + h): under a mirror
    // or rotation the size may be negative or skewed.
    core::Rectangle TransformRect(const core::Rectangle& r) const noexcept;
    bool TransformIsAxisAligned() const noexcept;
    core::Float2 DeviceScale() const noexcept;

    void PushClipRect(const core::Rectangle& r);
    void PopClip();
    bool IsRectVisible(const core::Rectangle& r) const noexcept;
    void PushClipPath(const Path& path);
    void PopClipPath();

    void PushOpacity(float factor);
    void PopOpacity();
    float Opacity() const noexcept { return m_state.opacity; }

    void SetBlendMode(VGBlendMode mode);
    void SetDrawMode(VGDrawMode mode);
    void SetGradientSpread(VGGradientSpread spread);
    VGBlendMode BlendMode() const noexcept { return m_blendMode; }
    VGDrawMode DrawMode() const noexcept { return m_drawMode; }
    VGGradientSpread GradientSpread() const noexcept { return m_spread; }
    int32_t TextureIndex() const noexcept { return m_textureIndex; }
    const VGState& State() const noexcept { return m_state; }
    bool StencilClipActive() const noexcept { return m_stencilClipActive; }

    // What the drawing operations share.
    void FlushCurrentCommand();
    void PushExplicitCommand(uint32_t start, VGFillPhase phase, FillRule rule);
    void SetupForSolidDraw();
    core::Color ApplyOpacity(core::Color color) const noexcept;
    void ApplyOpacityToVertices(uint64_t first) noexcept;
    void TransformVertices(uint64_t first) noexcept;
    float GetScaledTolerance() const noexcept;
    float GetScaledFringe() const noexcept;
    void EmitDeviceQuad(const core::Rectangle& rect, VGFillPhase phase);
    core::Rectangle EmitWindingFans(const core::Array<FlattenedSubPath>& subPaths, FillRule rule);

    // The ramp-image cache of gradient fills, by ramp hash; entries live until a Clear finds
    // more than 256 of them.
    const image::ImageData* FindGradientRamp(uint64_t hash) const noexcept;
    const image::ImageData* AddGradientRamp(uint64_t hash, core::UniquePtr<image::OwnedImageData> ramp);
    uint64_t GradientRampCount() const noexcept { return m_gradientLuts.Size(); }
    uint64_t RetiredRampCount() const noexcept { return m_retiredLuts.Size(); }
    const image::ImageData* WhiteTexture() const noexcept { return &m_whiteTexture; }

private:
    bool IsIdentity() const noexcept;
    // A length in device pixels as local units under the current transform.
    float LocalUnits(float devicePixels) const noexcept;
    // Draw mode and texture back to the plain solid ones, each change closing the open command.
    void ResetForStencilGeometry();
    void AppendCommand(uint32_t start, VGFillPhase phase, FillRule rule);

    VGBatch m_batch;
    image::OwnedImageData m_whiteTexture;
    core::HashMap<uint64_t, core::UniquePtr<image::OwnedImageData>> m_gradientLuts;
    core::Array<core::UniquePtr<image::OwnedImageData>> m_retiredLuts;
    PathBuilder m_path;
    IFontService* m_fontService = nullptr;
    core::Array<VGState> m_stateStack;
    core::Rectangle m_stencilClipBounds;
    bool m_stencilClipActive = false;
    VGState m_state;
    // Each push saves the clip rectangle and mode it replaces; a clip path saves its own too, so
    // popping it restores the scissor that was active before.
    struct SavedClip
    {
        core::Rectangle rect;
        VGClipMode mode;
    };
    core::Array<SavedClip> m_clipStack;
    core::Array<SavedClip> m_clipPathStack;
    core::Array<float> m_opacityStack;
    VGBlendMode m_blendMode = VGBlendMode::Normal;
    VGDrawMode m_drawMode = VGDrawMode::Standard;
    VGGradientSpread m_spread = VGGradientSpread::Pad;
    bool m_perPixelGradients = false;
    bool m_stencilFills = false;
    int32_t m_textureIndex = 0;
    uint32_t m_commandStart = 0;
    float m_tolerance = 0.05f;
    bool m_pixelSnap = true;
};

} // namespace foundation::vg
