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
#include "Foundation/Vg/Fills.h"
#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/Vg/Path.h"
#include "Foundation/Vg/Scratch.h"
#include "Foundation/Vg/Shapes.h"
#include "Foundation/Vg/Stroke.h"
#include "Foundation/Vg/Tessellation.h"
#include "Foundation/Vg/VGBatch.h"
#include "Foundation/Vg/VGRecording.h"

#include <cstdint>

namespace foundation::vg {

// The fonts the context draws text with, and the RGBA atlas images they come with.
using IFontService = fonts::IFontService;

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
    // Closes the open command. The batch is the renderer's to read: its vertices and indices are
    // not to be written from outside, as a replay may take a run back from where the last frame
    // left it (VGRecording).
    VGBatch& GetBatch();
    // The batch as drawing operations append to it, the open command left open.
    VGBatch& Batch() noexcept { return m_batch; }
    // Starts a frame.
    void Clear();
    // A fill flattening to more points than this is refused with a Warning: its memory and
    // tessellation grow with the count.
    static constexpr uint64_t kMaxFillVertices = 262144;
    // Flattened points the following fills and strokes may still use between them (unlimited
    // unless set); a draw that would pass it is refused, silently, and counted.
    void SetFlattenBudget(uint64_t points) noexcept
    {
        m_flattenBudget = points;
        TaintRecording();
    }
    uint64_t FlattenBudget() const noexcept { return m_flattenBudget; }
    uint64_t BudgetRefusals() const noexcept { return m_budgetRefusals; }
    // Whether the transform squeezes everything below a ten-thousandth of its size (or is not
    // finite): what is drawn through it covers no pixel, and its curves are not flattened at all.
    bool TransformCollapses() const noexcept;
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
    void SetTransform(const core::Float4x4& transform) noexcept
    {
        m_state.transform = transform;
        TransformChanged();
    }
    const core::Float4x4& GetTransform() const noexcept { return m_state.transform; }
    void Translate(float tx, float ty) noexcept;
    void Scale(float sx, float sy) noexcept;
    void Rotate(float angle) noexcept;
    void ResetTransform() noexcept
    {
        m_state.transform = core::Float4x4::Identity();
        m_identity = true;
    }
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

    // --- paths ---
    void FillPath(const Path& path, core::Color color, FillRule rule = FillRule::NonZero, bool antiAlias = true);
    void FillPath(const Path& path, const IVGFill& fill, FillRule rule = FillRule::NonZero, bool antiAlias = true);
    void StrokePath(const Path& path, core::Color color, StrokeStyle style, core::Span<const float> dashes = {},
                    bool antiAlias = true);
    // Whether a flattened path is filled with the stencil (when stencil fills are on): two or
    // more contours, or one that is not a convex simple loop.
    static bool NeedsStencilFill(const core::Array<FlattenedSubPath>& subPaths, FillRule rule) noexcept;
    static bool IsConvexSimpleLoop(core::Span<const core::Float2> points) noexcept;
    // Binds the fill's ramp texture (built once per distinct ramp) and its draw mode and spread.
    VGGradientTess BindGradientLut(const IVGFill& fill);
    // `antiAlias` off draws the contours exactly, with no edge fringe, as the tessellated fills do.
    void EmitStencilFill(const core::Array<FlattenedSubPath>& subPaths, FillRule rule, core::Color color,
                         const IVGFill* fill, bool antiAlias);

    // The current path.
    void BeginPath() noexcept { m_path.Clear(); }
    void MoveTo(float x, float y) { m_path.MoveTo(x, y); }
    void MoveTo(core::Float2 p) { m_path.MoveTo(p); }
    void LineTo(float x, float y) { m_path.LineTo(x, y); }
    void LineTo(core::Float2 p) { m_path.LineTo(p); }
    void QuadTo(float cx, float cy, float x, float y) { m_path.QuadTo(cx, cy, x, y); }
    void QuadTo(core::Float2 c, core::Float2 p) { m_path.QuadTo(c, p); }
    void CubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y) { m_path.CubicTo(c1x, c1y, c2x, c2y, x, y); }
    void CubicTo(core::Float2 c1, core::Float2 c2, core::Float2 p) { m_path.CubicTo(c1, c2, p); }
    void ArcTo(float rx, float ry, float rotation, bool largeArc, bool sweep, float x, float y)
    {
        m_path.ArcTo(rx, ry, rotation, largeArc, sweep, x, y);
    }
    void ArcTo(float rx, float ry, float rotation, bool largeArc, bool sweep, core::Float2 end)
    {
        m_path.ArcTo(rx, ry, rotation, largeArc, sweep, end);
    }
    void ClosePath() { m_path.Close(); }
    core::Float2 CurrentPoint() const noexcept { return m_path.CurrentPoint(); }
    // Nothing for an empty current path; the path is kept.
    void Fill(core::Color color, FillRule rule = FillRule::NonZero, bool antiAlias = true);
    void Fill(const IVGFill& fill, FillRule rule = FillRule::NonZero, bool antiAlias = true);
    void Stroke(core::Color color, StrokeStyle style, core::Span<const float> dashes = {}, bool antiAlias = true);
    void Stroke(core::Color color, float width);

    // --- shapes (pixel-snapped when snapping is on and the transform axis-aligned) ---
    void FillRect(const core::Rectangle& rect, core::Color color);
    void StrokeRect(const core::Rectangle& rect, core::Color color, float width);
    void DrawBorderRect(const core::Rectangle& rect, core::Color color, float width);
    void FillRoundedRect(const core::Rectangle& rect, float radius, core::Color color);
    void FillRoundedRect(const core::Rectangle& rect, CornerRadii radii, core::Color color);
    void StrokeRoundedRect(const core::Rectangle& rect, float radius, core::Color color, float width);
    void StrokeRoundedRect(const core::Rectangle& rect, CornerRadii radii, core::Color color, float width);
    void DrawBorderRoundedRect(const core::Rectangle& rect, float radius, core::Color color, float width);
    void DrawBorderRoundedRect(const core::Rectangle& rect, CornerRadii radii, core::Color color, float width);
    void FillCircle(core::Float2 center, float radius, core::Color color);
    void FillEllipse(core::Float2 center, float rx, float ry, core::Color color);
    void FillRegularPolygon(core::Float2 center, float radius, int sides, core::Color color);
    void FillStar(core::Float2 center, float outerRadius, float innerRadius, int points, core::Color color);
    void StrokeCircle(core::Float2 center, float radius, core::Color color, float width);
    void StrokeEllipse(core::Float2 center, float rx, float ry, core::Color color, float width);
    void DrawLine(core::Float2 from, core::Float2 to, core::Color color, float width);
    void FillPolygon(core::Span<const core::Float2> points, core::Color color);
    // A device rectangle joined to the open command; nothing without area.
    void EmitDeviceRect(float x0, float y0, float x1, float y1, core::Color color);

    // --- images, nine-slices and shadows (a null image draws nothing) ---
    void DrawImage(const image::ImageData* image, const core::Rectangle& dest, const core::Rectangle& src,
                   core::Color tint);
    void DrawImage(const image::ImageData* image, core::Float2 position);
    void DrawImage(const image::ImageData* image, core::Float2 position, core::Color tint);
    void DrawImage(const image::ImageData* image, const core::Rectangle& dest);
    void DrawImageSnapped(const image::ImageData* image, const core::Rectangle& dest, const core::Rectangle& src,
                          core::Color tint);
    void DrawImageRounded(const image::ImageData* image, const core::Rectangle& dest, const core::Rectangle& src,
                          CornerRadii radii, core::Color tint);
    void FillConvexPathWithImage(const Path& path, const image::ImageData* image, const core::Rectangle& dest,
                                 const core::Rectangle& src, core::Color tint);
    void DrawNineSlice(const image::ImageData* image, const core::Rectangle& dest, const core::Rectangle& src,
                       image::NineSlice insets, core::Color tint);
    // Four quads drawn with the shadow shader; blur 0 is the rounded rectangle itself.
    void FillBoxShadow(const core::Rectangle& rect, CornerRadii radii, float blur, core::Color color, bool inset);
    // --- text: one textured quad per glyph from the atlas; positions are baselines ---
    void DrawText(core::StringView text, const fonts::IFontAtlas* atlas, const image::ImageData* atlasImage,
                  core::Float2 position, core::Color color);
    // One line aligned in `rect`, centred vertically.
    void DrawText(core::StringView text, const fonts::IFont* font, const fonts::IFontAtlas* atlas,
                  const image::ImageData* atlasImage, const core::Rectangle& rect, fonts::TextAlignment align,
                  core::Color color);
    void DrawText(core::StringView text, const fonts::IFont* font, const fonts::IFontAtlas* atlas,
                  const image::ImageData* atlasImage, const core::Rectangle& rect, fonts::TextAlignment align,
                  fonts::VerticalAlignment valign, core::Color color);
    // The forms below take the atlas image from the font service; without one they draw nothing.
    void DrawText(core::StringView text, fonts::CachedFont* font, core::Float2 position, core::Color color);
    void DrawText(core::StringView text, fonts::CachedFont* font, const core::Rectangle& rect,
                  fonts::TextAlignment align, fonts::VerticalAlignment valign, core::Color color);
    // With the service's default font at `size`.
    void DrawText(core::StringView text, float size, core::Float2 position, core::Color color);
    // Shaped glyphs offset by (x, y): each glyph's own position decides where it goes.
    void DrawPositionedGlyphs(core::Span<const fonts::GlyphPosition> glyphs, fonts::CachedFont* font, float x,
                              float y, core::Color color);
    // Wrapped at maxWidth with the first baseline one ascent below position; the rectangle form
    // wraps at its width and ignores its height.
    void DrawTextWrapped(core::StringView text, fonts::CachedFont* font, core::Float2 position, float maxWidth,
                         core::Color color, fonts::TextAlignment align = fonts::TextAlignment::Left);
    void DrawTextWrapped(core::StringView text, fonts::CachedFont* font, const core::Rectangle& rect,
                         core::Color color, fonts::TextAlignment align = fonts::TextAlignment::Left);
    // Shifts each line (a run of glyphs with the same y) by its slack to maxWidth (centre: half).
    static void ApplyLineAlignment(core::Array<fonts::GlyphPosition>& glyphs, float maxWidth,
                                   fonts::TextAlignment align);
    static float MeasureTextWrapped(core::StringView text, fonts::CachedFont* font, float maxWidth);
    // (width, line height); (0, 0) for a null font.
    static core::Float2 MeasureText(core::StringView text, const fonts::IFont* font);
    static float MeasureTextWidth(core::StringView text, const fonts::IFont* font);
    // Baseline of one line placed in `rect`.
    static float BaselineInRect(const fonts::FontMetrics& metrics, const core::Rectangle& rect,
                                fonts::VerticalAlignment valign) noexcept;
    void EmitGlyphQuad(const fonts::GlyphQuad& quad, core::Color color);

    // 0 for null; else the image's place in the batch's texture list, appended when absent.
    int32_t GetOrAddTexture(const image::ImageData* image);
    void SetupForTextureDraw(int32_t index);
    void EmitTexturedQuad(const core::Rectangle& dest, const core::Rectangle& src, float textureWidth,
                          float textureHeight, core::Color color);

    // --- recording and replay (VGRecording.cpp) ---
    // Records what the draws until EndRecording append. False, recording nothing, while another
    // recording runs or under a flatten budget.
    bool BeginRecording(VGRecording& recording);
    // Ends the running recording; `recording` is valid afterwards when its run can be replayed (no
    // context-owned textures, stencil geometry or distance-field text, and the state it started
    // under restored).
    void EndRecording(VGRecording& recording);
    // Appends a valid recording made under the present state, as drawing it live would; false,
    // appending nothing, when the recording is invalid or the state differs.
    bool Replay(const VGRecording& recording);
    bool IsRecording() const noexcept { return m_recording != nullptr; }
    // The running recording draws from something it cannot check: it ends invalid.
    void SpoilRecording() noexcept { TaintRecording(); }

    // The ramp-image cache of gradient fills, by ramp hash; entries live until a Clear finds
    // more than 256 of them.
    const image::ImageData* FindGradientRamp(uint64_t hash) const noexcept;
    const image::ImageData* AddGradientRamp(uint64_t hash, core::UniquePtr<image::OwnedImageData> ramp);
    uint64_t GradientRampCount() const noexcept { return m_gradientLuts.Size(); }
    uint64_t RetiredRampCount() const noexcept { return m_retiredLuts.Size(); }
    const image::ImageData* WhiteTexture() const noexcept { return &m_whiteTexture; }

private:
    // The state a recording starts from and must be replayed under.
    VGRecording::StartState CaptureRecordingState() const noexcept;
    // The running recording, if any, cannot be replayed.
    void TaintRecording() noexcept { m_recordingTainted = m_recording != nullptr || m_recordingTainted; }

    // Texture and draw mode for the glyphs of one atlas, and back afterwards.
    core::Color BeginGlyphs(const fonts::IFontAtlas& atlas, const image::ImageData* atlasImage, core::Color color);
    // `placed`: the glyphs were written already transformed.
    void EndGlyphs(const fonts::IFontAtlas& atlas, uint64_t firstVertex, bool placed);
    // One line from its baseline start. With a face, the pen moves by the face's advances and pair
    // kerning (what MeasureString sums, so placement and drawing agree); without one, by the
    // atlas's advances alone.
    void DrawLine(core::StringView text, const fonts::IFont* font, const fonts::IFontAtlas* atlas,
                  const image::ImageData* atlasImage, core::Float2 position, core::Color color);

    // The exact identity (all sixteen values), kept up to date by every change of the transform:
    // it is asked for every point a draw transforms.
    bool IsIdentity() const noexcept { return m_identity; }
    void TransformChanged() noexcept;
    // Flattens a path for a fill (`fill`) or a stroke within the caps; null, drawing nothing, when
    // the transform collapses or the path is refused.
    const core::Array<FlattenedSubPath>* FlattenWithinCaps(const Path& path, bool fill);
    // A length in device pixels as local units under the current transform.
    float LocalUnits(float devicePixels) const noexcept;
    // Draw mode and texture back to the plain solid ones, each change closing the open command.
    void ResetForStencilGeometry();
    void AppendCommand(uint32_t start, VGFillPhase phase, FillRule rule);
    bool Snapping() const noexcept { return m_pixelSnap && TransformIsAxisAligned(); }
    // Draw mode, then texture index back to 0 after a gradient draw, each change closing the command.
    void ResetAfterGradient();
    // Without stencil fills: contours nested in others become holes of their container (by the
    // fill rule) and are triangulated with them. False, drawing nothing, when a contour crosses
    // itself or another; the caller then tessellates each contour on its own.
    // With `antiAlias`, the outline and the holes get edge fringes.
    bool FillNestedContours(const core::Array<FlattenedSubPath>& subPaths, FillRule rule, core::Color color,
                            const IVGFill* fill, VGGradientTess mode, const core::Rectangle& bounds, bool antiAlias);
    // Rounded rectangles under a uniform axis-aligned scale (what a UI draws with) are emitted
    // straight into the batch: the corner arcs from their radius in device pixels (within the
    // tolerance, or a quarter of the fringe where that is coarser), the fill as a fan and fringe ring, the outline as the stroke's four rings. False,
    // drawing nothing, when the transform is another kind; the caller then builds the path.
    bool EmitRoundedRectFill(const core::Rectangle& rect, CornerRadii radii, core::Color color);
    bool EmitRoundedRectStroke(const core::Rectangle& rect, CornerRadii radii, core::Color color, float width);
    // Whether a draw of `points` flattened points fits the flatten budget; takes them from it.
    bool TakeFlattenBudget(uint64_t points) noexcept;
    // The builder a shape call appends its outline to, and the path it then draws: both kept from
    // call to call so that a frame of shapes allocates nothing once they have grown.
    PathBuilder& BeginShape() noexcept
    {
        m_shapeBuilder.Clear();
        return m_shapeBuilder;
    }
    const Path& ShapePath(const PathBuilder& builder)
    {
        builder.ToPath(m_shapePath);
        return m_shapePath;
    }

    VGBatch m_batch;
    image::OwnedImageData m_whiteTexture;
    core::HashMap<uint64_t, core::UniquePtr<image::OwnedImageData>> m_gradientLuts;
    core::Array<core::UniquePtr<image::OwnedImageData>> m_retiredLuts;
    PathBuilder m_path;
    PathBuilder m_shapeBuilder;
    Path m_shapePath;
    VgScratch m_scratch;
    IFontService* m_fontService = nullptr;
    core::Array<VGState> m_stateStack;
    core::Rectangle m_stencilClipBounds;
    bool m_stencilClipActive = false;
    VGState m_state;
    bool m_identity = true;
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
    uint64_t m_flattenBudget = UINT64_MAX;
    uint64_t m_budgetRefusals = 0;
    bool m_pixelSnap = true;
    // The running recording and where its run starts.
    VGRecording* m_recording = nullptr;
    bool m_recordingTainted = false;
    uint64_t m_recordVertex = 0;
    uint64_t m_recordIndex = 0;
    uint64_t m_recordCommand = 0;
    uint64_t m_recordDepths[4] = {};
    // What a Clear left in the batch's storage: the last cycle's vertices and indices stay where
    // they were until something writes over them. Draws only ever append, so a replay that finds
    // its run's place of the last cycle at the end of the batch again finds the run itself there
    // and does not copy it (a steady frame re-emits nothing, a changed one only what changed, as
    // long as what comes before keeps its size).
    // Cycles are numbered across all contexts, so that a run placed by a context that is gone is
    // never taken for one placed by a new context at the same address.
    uint64_t m_cycle = NextCycle();
    uint64_t m_previousCycle = 0;
    static uint64_t NextCycle() noexcept;
    const VGVertex* m_retainedVertices = nullptr;
    const uint32_t* m_retainedIndices = nullptr;
    uint64_t m_retainedVertexCount = 0;
    uint64_t m_retainedIndexCount = 0;
};

} // namespace foundation::vg
