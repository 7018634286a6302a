// The image operations of the vector context: textured quads, snapped and rounded images, images
// mapped onto convex paths, nine-slices, and the analytic box shadow's quads.
#include "Foundation/Vg/VGContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::vg {

// Looks images up by pointer, not by content, so two images with equal pixels take two slots. The
// returned index is the image's position in the batch's texture list. The list keeps the pointer
// itself, and the search is linear.
int32_t VGContext::GetOrAddTexture(const image::ImageData* image)
{
    // Null yields 0, which is also the index of the first real slot, so the draw methods here test
    // for null before calling.
    if (!image)
        return 0;
    for (uint64_t i = 0; i < m_batch.textures.Size(); ++i)
        if (m_batch.textures[i] == image)
            return int32_t(i);
    m_batch.textures.PushBack(image);
    return int32_t(m_batch.textures.Size() - 1);
}

void VGContext::SetupForTextureDraw(int32_t index)
{
    if (index == m_textureIndex)
        return;
    // The flush has to come before the index changes, so that geometry already recorded is closed
    // off under the old texture. Draws that repeat the same texture skip it and keep batching.
    FlushCurrentCommand();
    m_textureIndex = index;
}

// Appends four vertices and two triangles without applying the transform; the caller either
// transforms them afterwards or passes coordinates that are already transformed. w and h are the
// image's size in pixels and must not be zero.
void VGContext::EmitTexturedQuad(const core::Rectangle& dest, const core::Rectangle& src, float w, float h,
                                 core::Color color)
{
    if (dest.width <= 0.0f || dest.height <= 0.0f)
        return;
    // Converts pixels to normalised coordinates: src.x 32 and width 64 in a 256 pixel wide image
    // give s0 = 0.125 and s1 = 0.375.
    const float s0 = src.x / w, t0 = src.y / h;
    const float s1 = (src.x + src.width) / w, t1 = (src.y + src.height) / h;
    // Indices count from the start of the batch's whole vertex array, so the base is taken before
    // the first push.
    const auto first = static_cast<uint32_t>(m_batch.vertices.Size());
    m_batch.vertices.PushBack(VGVertex{{dest.x, dest.y}, {s0, t0}, color, 1.0f});
    m_batch.vertices.PushBack(VGVertex{{dest.x + dest.width, dest.y}, {s1, t0}, color, 1.0f});
    m_batch.vertices.PushBack(VGVertex{{dest.x + dest.width, dest.y + dest.height}, {s1, t1}, color, 1.0f});
    m_batch.vertices.PushBack(VGVertex{{dest.x, dest.y + dest.height}, {s0, t1}, color, 1.0f});
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        m_batch.indices.PushBack(first + i);
}

void VGContext::DrawImage(const image::ImageData* image, const core::Rectangle& dest, const core::Rectangle& src,
                          core::Color tint)
{
    if (!image)
        return;
    SetupForTextureDraw(GetOrAddTexture(image));
    // Remembers where the new vertices begin, so the transform below leaves earlier geometry
    // alone.
    const uint64_t first = m_batch.vertices.Size();
    EmitTexturedQuad(dest, src, float(image->Width()), float(image->Height()), ApplyOpacity(tint));
    TransformVertices(first);
}

void VGContext::DrawImage(const image::ImageData* image, core::Float2 position)
{
    DrawImage(image, position, core::Color::White);
}

void VGContext::DrawImage(const image::ImageData* image, core::Float2 position, core::Color tint)
{
    if (!image)
        return;
    const float w = float(image->Width()), h = float(image->Height());
    DrawImage(image, {position.x, position.y, w, h}, {0, 0, w, h}, tint);
}

void VGContext::DrawImage(const image::ImageData* image, const core::Rectangle& dest)
{
    if (!image)
        return;
    DrawImage(image, dest, {0, 0, float(image->Width()), float(image->Height())}, core::Color::White);
}

void VGContext::DrawImageSnapped(const image::ImageData* image, const core::Rectangle& dest,
                                 const core::Rectangle& src, core::Color tint)
{
    if (!image)
        return;
    if (!Snapping())
    {
        DrawImage(image, dest, src, tint);
        return;
    }
    // Rounding happens after the transform, because whole pixels only exist there. Two opposite
    // corners describe the box only while the transform keeps its edges axis-aligned.
    const core::Float2 a = TransformPoint({dest.x, dest.y});
    const core::Float2 b = TransformPoint({dest.x + dest.width, dest.y + dest.height});
    // Each edge is rounded by itself rather than the width: edges at 10.4 and 20.6 become 10 and
    // 21, so images sharing an edge still meet. Edges at 10.1 and 10.4 both become 10, and the
    // empty quad is dropped.
    const float x0 = std::round(std::min(a.x, b.x)), y0 = std::round(std::min(a.y, b.y));
    const float x1 = std::round(std::max(a.x, b.x)), y1 = std::round(std::max(a.y, b.y));
    SetupForTextureDraw(GetOrAddTexture(image));
    // These positions are already transformed, so TransformVertices must not follow.
    EmitTexturedQuad({x0, y0, x1 - x0, y1 - y0}, src, float(image->Width()), float(image->Height()),
                     ApplyOpacity(tint));
}

void VGContext::DrawImageRounded(const image::ImageData* image, const core::Rectangle& dest,
                                 const core::Rectangle& src, CornerRadii radii, core::Color tint)
{
    if (!image || dest.width <= 0.0f || dest.height <= 0.0f)
        return;
    // Square corners need no tessellation, so a plain quad does.
    if (radii == CornerRadii(0.0f))
    {
        DrawImage(image, dest, src, tint);
        return;
    }
    PathBuilder b;
    ShapeBuilder::BuildRoundedRect(dest, radii, b);
    FillConvexPathWithImage(b.ToPath(), image, dest, src, tint);
}

void VGContext::FillConvexPathWithImage(const Path& path, const image::ImageData* image, const core::Rectangle& dest,
                                        const core::Rectangle& src, core::Color tint)
{
    if (!image)
        return;
    SetupForTextureDraw(GetOrAddTexture(image));
    const uint64_t first = m_batch.vertices.Size();
    FillTessellator::Tessellate(path, FillRule::NonZero, ApplyOpacity(tint), true, m_batch.vertices, m_batch.indices,
                                GetScaledTolerance(), GetScaledFringe());
    const float w = float(image->Width()), h = float(image->Height());
    const float s0 = src.x / w, t0 = src.y / h;
    const float s1 = (src.x + src.width) / w, t1 = (src.y + src.height) / h;
    // Replaces the texture coordinates of the tessellated vertices by their place within dest.
    // This must run before TransformVertices, since dest and the positions share a space only
    // until then.
    for (uint64_t i = first; i < m_batch.vertices.Size(); ++i)
    {
        VGVertex& v = m_batch.vertices[i];
        const float u = dest.width != 0.0f ? (v.position.x - dest.x) / dest.width : 0.0f;
        const float t = dest.height != 0.0f ? (v.position.y - dest.y) / dest.height : 0.0f;
        // Vertices outside dest would sample beyond src, so they are clamped to its edge. With s
        // from 0.25 to 0.75, u = -0.02 gives 0.24 and is held at 0.25. The min and max keep the
        // bounds ordered when src has a negative size.
        v.uv = {std::clamp(s0 + u * (s1 - s0), std::min(s0, s1), std::max(s0, s1)),
                std::clamp(t0 + t * (t1 - t0), std::min(t0, t1), std::max(t0, t1))};
    }
    TransformVertices(first);
}

void VGContext::DrawNineSlice(const image::ImageData* image, const core::Rectangle& dest, const core::Rectangle& src,
                              image::NineSlice insets, core::Color tint)
{
    if (!image)
        return;
    SetupForTextureDraw(GetOrAddTexture(image));
    const uint64_t first = m_batch.vertices.Size();
    const core::Color c = ApplyOpacity(tint);
    const float l = float(insets.left), t = float(insets.top), r = float(insets.right), b = float(insets.bottom);
    // The same insets cut dest and src, so corners keep their size while the middle stretches.
    // With left and right insets of 10, a 30 wide src on a 100 wide dest maps columns 10, 10, 10
    // to 10, 80, 10. Columns or rows left without a positive size are skipped by EmitTexturedQuad.
    const float dx[4] = {dest.x, dest.x + l, dest.x + dest.width - r, dest.x + dest.width};
    const float dy[4] = {dest.y, dest.y + t, dest.y + dest.height - b, dest.y + dest.height};
    const float sx[4] = {src.x, src.x + l, src.x + src.width - r, src.x + src.width};
    const float sy[4] = {src.y, src.y + t, src.y + src.height - b, src.y + src.height};
    const float w = float(image->Width()), h = float(image->Height());
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EmitTexturedQuad({dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]},
                             {sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]}, w, h, c);
    TransformVertices(first);
}

void VGContext::FillBoxShadow(const core::Rectangle& rect, CornerRadii radii, float blur, core::Color color,
                              bool inset)
{
    if (rect.width <= 0.0f || rect.height <= 0.0f || color.a <= 0.0f)
        return;
    // Without blur an outer shadow is just a solid rounded rectangle, and an inset one draws
    // nothing.
    if (blur <= 0.0f)
    {
        if (!inset)
            FillRoundedRect(rect, radii, color);
        return;
    }
    const float sigma = blur * 0.5f;
    // An outer shadow spreads past the rectangle, and three sigmas hold nearly all of a Gaussian's
    // falloff: blur 8 gives sigma 4 and pad 12. An inset shadow stays within the rectangle.
    const float pad = inset ? 0.0f : 3.0f * sigma;
    const core::Float2 half{rect.width * 0.5f, rect.height * 0.5f};
    const core::Float2 centre{rect.x + half.x, rect.y + half.y};
    const core::Color c = ApplyOpacity(color);
    SetDrawMode(VGDrawMode::Shadow);
    SetupForSolidDraw();
    const float m = std::min(half.x, half.y);
    const core::Float2 extent{half.x + pad, half.y + pad};
    // One quad per quadrant, running from the centre outwards, lets each corner have its own
    // radius. The order of signs must match that of corner.
    const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float corner[4] = {radii.topLeft, radii.topRight, radii.bottomRight, radii.bottomLeft};
    for (int q = 0; q < 4; ++q)
    {
        // Caps the radius at half the shorter side: in a 40 by 20 rectangle, 16 becomes 10.
        const float r = std::min(m, corner[q]);
        // In shadow mode this vertex field carries the radius in sigmas, negated for an inset,
        // instead of the 1.0 used by image quads.
        const float coverage = inset ? -r / sigma : r / sigma;
        const core::Float2 o{centre.x + signs[q][0] * extent.x, centre.y + signs[q][1] * extent.y};
        // Coordinates are in sigmas, with zero at the centre of the corner's arc. For half.x 50, r
        // 10, sigma 4 and pad 12, u runs from -10 at the middle through 2.5 at the rectangle's
        // edge to 5.5.
        const float u0 = (r - half.x) / sigma, v0 = (r - half.y) / sigma;
        const float u1 = (extent.x - half.x + r) / sigma, v1 = (extent.y - half.y + r) / sigma;
        const auto first = static_cast<uint32_t>(m_batch.vertices.Size());
        m_batch.vertices.PushBack(VGVertex{TransformPoint(centre), {u0, v0}, c, coverage});
        m_batch.vertices.PushBack(VGVertex{TransformPoint({o.x, centre.y}), {u1, v0}, c, coverage});
        m_batch.vertices.PushBack(VGVertex{TransformPoint(o), {u1, v1}, c, coverage});
        m_batch.vertices.PushBack(VGVertex{TransformPoint({centre.x, o.y}), {u0, v1}, c, coverage});
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            m_batch.indices.PushBack(first + i);
    }
    // Later draws expect the standard mode. The early returns above leave before the mode is
    // changed, and a new exit after that point would have to restore it too.
    SetDrawMode(VGDrawMode::Standard);
}

} // namespace foundation::vg
