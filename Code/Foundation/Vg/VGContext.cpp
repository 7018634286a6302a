/*
 * Turns drawing state and clip requests into an ordered list of commands over one growing vertex
 * and index array. m_commandStart marks the first index of the open command; changes of blend
 * mode, draw mode, spread, texture or clip close that command first, so that indices already
 * appended keep the state they were drawn under. Winding fans are appended in local units and then
 * moved to device pixels from a remembered first vertex. Clip paths become stencil geometry or,
 * with stencil fills off, a scissor around their bounds. Clear starts a frame, resetting the state
 * and its stacks.
 */
#include "Foundation/Vg/VGContext.h"

#include "Foundation/Core/Log.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace foundation::vg {

namespace {

constexpr uint8_t kWhitePixel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint64_t kRampCacheLimit = 256;

bool HasArea(const core::Rectangle& r) noexcept { return r.width > 0.0f && r.height > 0.0f; }

// Exact comparison: a NaN field makes two rectangles differ, which costs PopState no more than an
// extra command.
bool SameRect(const core::Rectangle& a, const core::Rectangle& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

VGContext::VGContext(IFontService* service)
    : m_whiteTexture(1, 1, image::PixelFormat::RGBA8, core::Span<const uint8_t>(kWhitePixel, 4),
                     image::ImageColorSpace::Srgb),
      m_fontService(service)
{
    m_stateStack.Reserve(16);
    // Entry 0 has to be in place before the first draw, because m_textureIndex starts at 0 and
    // plain geometry is drawn with that entry.
    m_batch.textures.PushBack(&m_whiteTexture);
}

VGContext::~VGContext() = default;

uint64_t VGContext::NextCycle() noexcept
{
    // Numbers start at 1, so the initial m_previousCycle of 0 matches no cycle handed out. Relaxed
    // order is enough: the numbers only have to differ, and the counter guards no other data.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

VGBatch& VGContext::GetBatch()
{
    FlushCurrentCommand();
    return m_batch;
}

void VGContext::Clear()
{
    // A run cut by the start of a frame is no run.
    TaintRecording();
    m_previousCycle = m_cycle;
    m_cycle = NextCycle();
    // Read before m_batch.Clear sets the counts to zero, after which the extent of the last frame
    // would be lost.
    m_retainedVertices = m_batch.vertices.Data();
    m_retainedIndices = m_batch.indices.Data();
    m_retainedVertexCount = m_batch.vertices.Size();
    m_retainedIndexCount = m_batch.indices.Size();
    m_batch.Clear();
    m_stateStack.Clear();
    m_clipStack.Clear();
    m_clipPathStack.Clear();
    m_opacityStack.Clear();
    m_state = VGState{};
    // Set directly, since the new state is assigned without a call to TransformChanged. Tolerance,
    // snapping, stencil fills and the flatten budget are settings and carry over into the new
    // frame.
    m_identity = true;
    m_textureIndex = 0;
    m_commandStart = 0;
    m_blendMode = VGBlendMode::Normal;
    m_drawMode = VGDrawMode::Standard;
    m_spread = VGGradientSpread::Pad;
    // Frees the ramps retired by the previous Clear. This has to come before the list is refilled
    // below, or the images just named in evictedTextures would be destroyed with them.
    m_retiredLuts.Clear();
    // The cache is emptied as a whole: 256 ramps are all kept, 257 are all retired.
    if (m_gradientLuts.Size() > kRampCacheLimit)
    {
        // The renderer drops them while it prepares this batch; they stay alive until the next Clear.
        for (auto& entry : m_gradientLuts)
        {
            // The raw pointer is taken before the move hands the ramp's ownership to
            // m_retiredLuts.
            m_batch.evictedTextures.PushBack(entry.value.Get());
            m_retiredLuts.PushBack(std::move(entry.value));
        }
        m_gradientLuts.Clear();
    }
    m_batch.textures.PushBack(&m_whiteTexture);
}

const image::ImageData* VGContext::FindGradientRamp(uint64_t hash) const noexcept
{
    const core::UniquePtr<image::OwnedImageData>* found = m_gradientLuts.Find(hash);
    return found ? found->Get() : nullptr;
}

const image::ImageData* VGContext::AddGradientRamp(uint64_t hash, core::UniquePtr<image::OwnedImageData> ramp)
{
    // Read before ownership moves into the cache. The caller gets a pointer it must not delete and
    // must not hold past the ramp's retirement.
    const image::ImageData* image = ramp.Get();
    m_gradientLuts.InsertOrAssign(hash, std::move(ramp));
    return image;
}

// --- state and transforms ------------------------------------------------------------------------

void VGContext::PushState() { m_stateStack.PushBack(m_state); }

void VGContext::PopState()
{
    // An unmatched pop changes nothing here, whereas PopClip and PopOpacity fall back to no clip
    // and to full opacity.
    if (m_stateStack.IsEmpty())
        return;
    const VGState& saved = m_stateStack.Back();
    // Draws already recorded in the open command keep the clip they were made with.
    if (saved.clipMode != m_state.clipMode || !SameRect(saved.clipRect, m_state.clipRect) ||
        saved.stencilRef != m_state.stencilRef)
        FlushCurrentCommand();
    // The saved entry is a reference into the stack, so it is copied out before PopBack removes
    // it. A change of transform or opacity alone needs no flush, as both are already worked into
    // the vertices.
    m_state = saved;
    m_stateStack.PopBack();
    TransformChanged();
}

void VGContext::TransformChanged() noexcept
{
    static constexpr core::Float4x4 kIdentity = core::Float4x4::Identity();
#if defined(__SSE2__)
    // Four rows compared at once (ordered equality, as the scalar loop: -0 equals 0, NaN nothing).
    int equal = 0xF;
    // Each row yields a four-bit mask of its equal columns, and the AND stays 0xF only when all
    // sixteen values match. If only m[3][0] differs, bit 0 drops out and 0xE remains.
    for (int r = 0; r < 4; ++r)
        equal &= _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(m_state.transform.m[r]), _mm_loadu_ps(kIdentity.m[r])));
    m_identity = equal == 0xF;
#else
    bool same = true;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            same &= m_state.transform.m[r][c] == kIdentity.m[r][c];
    m_identity = same;
#endif
}

void VGContext::Translate(float tx, float ty) noexcept
{
    // Points are row vectors with the translation in row 3, and the offset is in local units.
    // After Scale(2, 2), Translate(5, 0) adds 5 * 2 = 10 to m[3][0], so the origin moves by ten
    // device pixels.
    float(&m)[4][4] = m_state.transform.m;
    for (int c = 0; c < 4; ++c)
        m[3][c] = tx * m[0][c] + ty * m[1][c] + m[3][c];
    TransformChanged();
}

void VGContext::Scale(float sx, float sy) noexcept
{
    // Row 3 is left alone, so scaling happens about the local origin and does not move it.
    float(&m)[4][4] = m_state.transform.m;
    for (int c = 0; c < 4; ++c)
    {
        m[0][c] *= sx;
        m[1][c] *= sy;
    }
    TransformChanged();
}

void VGContext::Rotate(float angle) noexcept
{
    // Multiplying on the left applies the rotation to the local point before the existing
    // transform, the same order as Translate and Scale.
    m_state.transform = core::Float4x4::RotationZ(angle) * m_state.transform;
    TransformChanged();
}

core::Float2 VGContext::TransformPoint(core::Float2 p) const noexcept
{
    if (IsIdentity())
        return p;
    // Takes the point with z 0 and w 1 and does not divide by w, so the transform has to be
    // affine; a perspective matrix would give wrong positions.
    const float(&m)[4][4] = m_state.transform.m;
    return {p.x * m[0][0] + p.y * m[1][0] + m[3][0], p.x * m[0][1] + p.y * m[1][1] + m[3][1]};
}

core::Rectangle VGContext::TransformRect(const core::Rectangle& r) const noexcept
{
    if (IsIdentity())
        return r;
    // Only two opposite corners are mapped. With x scaled by -1, a rectangle at x 10 of width 20
    // comes back at x -10 with width -20.
    const core::Float2 a = TransformPoint({r.x, r.y});
    const core::Float2 b = TransformPoint({r.x + r.width, r.y + r.height});
    return {a.x, a.y, b.x - a.x, b.y - a.y};
}

bool VGContext::TransformIsAxisAligned() const noexcept
{
    // A half turn or a mirror passes this test; a quarter turn does not, though its edges still
    // lie along the axes.
    return std::fabs(m_state.transform.m[0][1]) < 0.0001f && std::fabs(m_state.transform.m[1][0]) < 0.0001f;
}

core::Float2 VGContext::DeviceScale() const noexcept
{
    // Reads the diagonal alone, so it measures scale only for an axis-aligned transform; at a
    // quarter turn both values are about 0.
    return {std::fabs(m_state.transform.m[0][0]), std::fabs(m_state.transform.m[1][1])};
}

namespace {

// The larger axis scale of a transform.
float LargestScale(const core::Float4x4& t) noexcept
{
    // The lengths of rows 0 and 1 are the device lengths of the local unit x and y steps. Rotate
    // followed by Scale(2, 3) gives 3 at any angle.
    const float(&m)[4][4] = t.m;
    return std::max(std::sqrt(m[0][0] * m[0][0] + m[0][1] * m[0][1]),
                    std::sqrt(m[1][0] * m[1][0] + m[1][1] * m[1][1]));
}

constexpr float kCollapsedScale = 0.0001f;

} // namespace

bool VGContext::TransformCollapses() const noexcept
{
    if (IsIdentity())
        return false;
    const float s = LargestScale(m_state.transform);
    // The comparison is negated so that a NaN scale, which fails every ordering test, counts as
    // collapsed.
    return !(s >= kCollapsedScale) || !std::isfinite(s);
}

float VGContext::LocalUnits(float devicePixels) const noexcept
{
    if (IsIdentity())
        return devicePixels;
    const float s = LargestScale(m_state.transform);
    // Under a collapsing transform a length of device pixels spans more than any path: a curve
    // flattens to its end points (kept in device pixels, a path of 1e8 units was flattened as if
    // it were 1e8 pixels across).
    return s >= kCollapsedScale && std::isfinite(s) ? devicePixels / s : 3.0e38f;
}

const core::Array<FlattenedSubPath>* VGContext::FlattenWithinCaps(const Path& path, bool fill)
{
    if (TransformCollapses())
        return nullptr;
    // A stroke is bound by the budget alone, a fill by the smaller of the budget and the fixed
    // cap.
    const uint64_t cap = fill ? std::min(kMaxFillVertices, m_flattenBudget) : m_flattenBudget;
    const core::Array<FlattenedSubPath>& subPaths = m_scratch.Flatten(path, GetScaledTolerance(), cap);
    const uint64_t count = m_scratch.flattenedPoints;
    if (count <= cap)
    {
        // UINT64_MAX means unlimited and is never counted down. Otherwise the subtraction cannot
        // wrap, because count is at most cap and cap is at most the budget.
        if (m_flattenBudget != UINT64_MAX)
            m_flattenBudget -= count;
        return &subPaths;
    }
    // With a budget of 1000, a fill counted at 1500 points is a budget refusal; one counted above
    // 262144 is put down to the fixed cap, logged and left out of m_budgetRefusals.
    if (fill && count > kMaxFillVertices)
        core::Logf(core::LogLevel::Warning, u8"Vg", u8"fill refused: {} flattened vertices or more, past the cap of {}",
                   count, kMaxFillVertices);
    else
        ++m_budgetRefusals;
    return nullptr;
}

// At scale 2 the default 0.05 becomes 0.025 local units, so enlarged curves are split finer and
// the error on screen stays the same.
float VGContext::GetScaledTolerance() const noexcept { return LocalUnits(m_tolerance); }

// At scale 0.5 this gives 1.5 local units, which the transform brings back to 0.75 device pixels.
float VGContext::GetScaledFringe() const noexcept { return LocalUnits(0.75f); }

void VGContext::TransformVertices(uint64_t first) noexcept
{
    if (IsIdentity())
        return;
    // Must run once for each vertex, from the index noted before appending; a second pass would
    // transform device pixels again.
    for (uint64_t i = first; i < m_batch.vertices.Size(); ++i)
        m_batch.vertices[i].position = TransformPoint(m_batch.vertices[i].position);
}

// --- clipping ------------------------------------------------------------------------------------

void VGContext::PushClipRect(const core::Rectangle& r)
{
    FlushCurrentCommand();
    m_clipStack.PushBack(SavedClip{m_state.clipRect, m_state.clipMode});
    const core::Rectangle t = TransformRect(r);
    // Inside a clip, even an empty one, the new clip only narrows it: a clip nested in a fully
    // clipped parent stays invisible.
    m_state.clipRect = m_state.clipMode == VGClipMode::Scissor ? core::Rectangle::Intersect(m_state.clipRect, t) : t;
    m_state.clipMode = VGClipMode::Scissor;
}

void VGContext::PopClip()
{
    FlushCurrentCommand();
    if (m_clipStack.IsEmpty())
    {
        m_state.clipRect = {};
        m_state.clipMode = VGClipMode::None;
        return;
    }
    const SavedClip saved = m_clipStack.Back();
    m_clipStack.PopBack();
    m_state.clipRect = saved.rect;
    m_state.clipMode = saved.mode;
}

bool VGContext::IsRectVisible(const core::Rectangle& r) const noexcept
{
    // The answer errs towards visible: a stencil clip is not examined, and the box of a rotated
    // rectangle may touch the scissor where the rectangle does not. Only false is certain.
    if (m_state.clipMode != VGClipMode::Scissor)
        return true;
    if (!HasArea(m_state.clipRect))
        return false;
    // The transformed rectangle's bounding box: mirrors and rotations keep a positive size.
    const core::Float2 corners[4] = {TransformPoint({r.x, r.y}), TransformPoint({r.x + r.width, r.y}),
                                     TransformPoint({r.x + r.width, r.y + r.height}),
                                     TransformPoint({r.x, r.y + r.height})};
    core::Float2 lo = corners[0];
    core::Float2 hi = corners[0];
    for (const core::Float2& c : corners)
    {
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y)};
    }
    return core::Rectangle(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y).Intersects(m_state.clipRect);
}

void VGContext::PushClipPath(const Path& path)
{
    TaintRecording();
    core::Array<FlattenedSubPath> subPaths;
    PathFlattener::Flatten(path, GetScaledTolerance(), subPaths);
    // PopClipPath puts back exactly the clip this replaces, an enclosing scissor included.
    m_clipPathStack.PushBack(SavedClip{m_state.clipRect, m_state.clipMode});

    // Inside an empty clip rectangle nothing shows whatever the path: the empty scissor stays.
    if (m_state.clipMode == VGClipMode::Scissor && !HasArea(m_state.clipRect))
        return;
    if (m_stencilFills)
    {
        // Closes earlier draws under the old clip before the mode changes below.
        FlushCurrentCommand();
        const VGClipMode remembered = m_state.clipMode;
        // Under a scissor the stencil commands carry it, so the clip bit is set only inside it.
        if (m_state.clipMode != VGClipMode::Scissor)
            m_state.clipMode = VGClipMode::None;
        // The fans accumulate winding first, then the quad over their bounds sets the clip bit
        // from it. The bounds are kept so that PopClipPath can clear the same area.
        m_stencilClipBounds = EmitWindingFans(subPaths, FillRule::NonZero);
        if (HasArea(m_stencilClipBounds))
        {
            EmitDeviceQuad(m_stencilClipBounds, VGFillPhase::ClipSet);
            m_stencilClipActive = true;
            m_state.clipMode = VGClipMode::Stencil;
        }
        else
            m_state.clipMode = remembered;
        return;
    }

    // Without the stencil the clip is the path's bounding box in device pixels: a triangle (0, 0),
    // (10, 0), (0, 10) clips to a 10 by 10 square. The limits start inverted, so the first point
    // sets both, and with no points the test after the loop fails.
    core::Float2 lo{3.4e38f, 3.4e38f};
    core::Float2 hi{-3.4e38f, -3.4e38f};
    for (const FlattenedSubPath& sub : subPaths)
        for (const core::Float2& p : sub.points)
        {
            const core::Float2 d = TransformPoint(p);
            lo = {std::min(lo.x, d.x), std::min(lo.y, d.y)};
            hi = {std::max(hi.x, d.x), std::max(hi.y, d.y)};
        }
    if (!(hi.x > lo.x && hi.y > lo.y))
        return;
    FlushCurrentCommand();
    const core::Rectangle box(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y);
    // As for clip rectangles, an enclosing scissor (even an empty one) only narrows.
    m_state.clipRect =
        m_state.clipMode == VGClipMode::Scissor ? core::Rectangle::Intersect(m_state.clipRect, box) : box;
    m_state.clipMode = VGClipMode::Scissor;
}

void VGContext::PopClipPath()
{
    TaintRecording();
    // Closes the clipped content while its clip is still in m_state.
    FlushCurrentCommand();
    if (m_clipPathStack.IsEmpty())
        m_state.clipMode = VGClipMode::None;
    else
    {
        const SavedClip saved = m_clipPathStack.Back();
        m_clipPathStack.PopBack();
        m_state.clipRect = saved.rect;
        m_state.clipMode = saved.mode;
    }
    if (m_stencilClipActive)
    {
        // Comes after the restore, so the clearing quad is recorded under the restored clip and
        // not under the one being removed.
        EmitDeviceQuad(m_stencilClipBounds, VGFillPhase::ClipClear);
        m_stencilClipActive = false;
    }
}

// --- opacity and modes ---------------------------------------------------------------------------

void VGContext::PushOpacity(float factor)
{
    m_opacityStack.PushBack(m_state.opacity);
    // Nested factors multiply, 0.5 inside 0.5 giving 0.25. A factor of 2 counts as 1, so a push
    // cannot raise the opacity.
    m_state.opacity *= std::clamp(factor, 0.0f, 1.0f);
}

void VGContext::PopOpacity()
{
    if (m_opacityStack.IsEmpty())
    {
        m_state.opacity = 1.0f;
        return;
    }
    m_state.opacity = m_opacityStack.Back();
    m_opacityStack.PopBack();
}

core::Color VGContext::ApplyOpacity(core::Color color) const noexcept
{
    if (m_state.opacity >= 1.0f)
        return color;
    color.a *= m_state.opacity;
    return color;
}

void VGContext::ApplyOpacityToVertices(uint64_t first) noexcept
{
    if (m_state.opacity >= 1.0f)
        return;
    // Meant for vertices appended with their full colour. Running it on a colour that went through
    // ApplyOpacity would count the opacity twice: at 0.5, alpha 1 would end at 0.25.
    for (uint64_t i = first; i < m_batch.vertices.Size(); ++i)
        m_batch.vertices[i].color.a *= m_state.opacity;
}

void VGContext::SetBlendMode(VGBlendMode mode)
{
    if (mode == m_blendMode)
        return;
    FlushCurrentCommand();
    m_blendMode = mode;
}

void VGContext::SetDrawMode(VGDrawMode mode)
{
    if (mode == m_drawMode)
        return;
    FlushCurrentCommand();
    m_drawMode = mode;
}

void VGContext::SetGradientSpread(VGGradientSpread spread)
{
    if (spread == m_spread)
        return;
    FlushCurrentCommand();
    m_spread = spread;
}

// --- commands ------------------------------------------------------------------------------------

void VGContext::AppendCommand(uint32_t start, VGFillPhase phase, FillRule rule)
{
    const auto count = static_cast<uint32_t>(m_batch.indices.Size());
    // Nothing was appended since start, so no command is made; flushing twice in a row therefore
    // adds nothing.
    if (count <= start)
        return;
    // The state is copied as it stands at closing, not as it was at opening, so code that changes
    // any of it has to flush first.
    VGCommand command;
    command.indexStart = start;
    command.indexCount = count - start;
    command.textureIndex = m_textureIndex;
    command.clipRect = m_state.clipRect;
    command.clipMode = m_state.clipMode;
    command.blendMode = m_blendMode;
    command.stencilRef = m_state.stencilRef;
    command.drawMode = m_drawMode;
    command.fillPhase = phase;
    command.fillRule = rule;
    command.spread = m_spread;
    m_batch.commands.PushBack(command);
    // The next command begins where this one ends: after a run of six indices from 0, the next has
    // indexStart 6.
    m_commandStart = count;
}

void VGContext::FlushCurrentCommand() { AppendCommand(m_commandStart, VGFillPhase::None, FillRule::NonZero); }

void VGContext::PushExplicitCommand(uint32_t start, VGFillPhase phase, FillRule rule)
{
    // Indices between m_commandStart and a later start would belong to no command, so the caller
    // has to close the open command before appending its own geometry.
    TaintRecording();
    AppendCommand(start, phase, rule);
}

void VGContext::SetupForSolidDraw()
{
    if (m_textureIndex == 0)
        return;
    FlushCurrentCommand();
    m_textureIndex = 0;
}

void VGContext::ResetForStencilGeometry()
{
    SetDrawMode(VGDrawMode::Standard);
    SetupForSolidDraw();
    // The two calls above flush only if something changes. When mode and texture are plain
    // already, this keeps earlier draws out of the stencil command.
    FlushCurrentCommand();
}

void VGContext::EmitDeviceQuad(const core::Rectangle& rect, VGFillPhase phase)
{
    TaintRecording();
    ResetForStencilGeometry();
    const auto first = static_cast<uint32_t>(m_batch.vertices.Size());
    const core::Float2 corners[4] = {
        {rect.x, rect.y}, {rect.x + rect.width, rect.y}, {rect.x + rect.width, rect.y + rect.height}, {rect.x, rect.y + rect.height}};
    // The corners are in device pixels already, so no transform follows. The uv (0.5, 0.5) is the
    // middle of the single white texel.
    for (const core::Float2& c : corners)
        m_batch.vertices.PushBack(VGVertex{c, {0.5f, 0.5f}, core::Color::White, 1.0f});
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        m_batch.indices.PushBack(first + i);
    // The reset left m_commandStart at the quad's first index, so the command holds these six
    // indices and nothing else.
    AppendCommand(m_commandStart, phase, FillRule::NonZero);
}

core::Rectangle VGContext::EmitWindingFans(const core::Array<FlattenedSubPath>& subPaths, FillRule rule)
{
    TaintRecording();
    ResetForStencilGeometry();
    const auto start = static_cast<uint32_t>(m_batch.indices.Size());
    const uint64_t firstVertex = m_batch.vertices.Size();
    for (const FlattenedSubPath& sub : subPaths)
    {
        const uint64_t n = sub.points.Size();
        // Fewer than three points enclose no area and form no triangle.
        if (n <= 2)
            continue;
        const auto base = static_cast<uint32_t>(m_batch.vertices.Size());
        for (const core::Float2& p : sub.points)
            m_batch.vertices.PushBack(VGVertex{p, {0.5f, 0.5f}, core::Color::White, 1.0f});
        // A fan around the first point: five points from base 10 give (10, 11, 12), (10, 12, 13)
        // and (10, 13, 14). On a concave contour the triangles overlap or reach outside it, and
        // the accumulated winding settles what is inside, so no real triangulation is needed.
        for (uint32_t k = 0; k + 2 < n; ++k)
        {
            m_batch.indices.PushBack(base);
            m_batch.indices.PushBack(base + k + 1);
            m_batch.indices.PushBack(base + k + 2);
        }
    }
    // Done before the bounds are measured, since the caller passes them to EmitDeviceQuad, which
    // expects device pixels.
    TransformVertices(firstVertex);
    core::Float2 lo{3.4e38f, 3.4e38f};
    core::Float2 hi{-3.4e38f, -3.4e38f};
    for (uint64_t i = firstVertex; i < m_batch.vertices.Size(); ++i)
    {
        const core::Float2 p = m_batch.vertices[i].position;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    AppendCommand(start, VGFillPhase::Accumulate, rule);
    // Without extent on both axes the result is an empty rectangle, which PushClipPath checks for
    // before it draws the covering quad.
    if (hi.x > lo.x && hi.y > lo.y)
        return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
    return {};
}

} // namespace foundation::vg
