#pragma once

// DebugDraw: the immediate-mode debug drawing buffer. Code anywhere on the main thread appends
// world-space lines, triangles, wire shapes and text labels, and screen-space text and rectangles;
// the debug draw pass reads the buffer at the end of the frame and its owner clears it.
//
// Every shape is reduced to line segments or triangles the moment it is added, so the buffer holds
// only vertices, text commands and their bytes. It culls nothing, validates nothing and merges
// nothing: degenerate input gives degenerate geometry (NaN propagates). Clear keeps every array's
// capacity, so a buffer that is filled alike every frame stops allocating once it has grown.
//
// The render subsystem owns the instances (global, screen, per scene, per view key) and clears them
// after each frame; the renderer only reads the ones it is handed. Main thread only; no lock.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::render::debug {

namespace core = foundation::core;

// GPU vertex record shared with the debug pipelines: 16 bytes, colour RGBA8 unorm with red in the
// low byte (bytes R, G, B, A in memory).
struct DebugVertex
{
    core::Float3 position;
    uint32_t color = 0;
};
static_assert(sizeof(DebugVertex) == 16, "DebugVertex is a GPU vertex record");

// Each channel becomes trunc(min(c, 1) * 255 + 0.5), or 0 below 0 (and for NaN).
uint32_t PackColor(const core::Color& color) noexcept;

// A world-space label; its bytes are textChars[firstChar, firstChar + charCount).
struct Debug3DTextCommand
{
    core::Float3 position;
    core::Color color;
    uint32_t firstChar = 0;
    uint32_t charCount = 0;
};

enum class Debug2DKind : uint8_t
{
    Text = 0,
    Rect = 1,
};

// A screen-space command in viewport pixels, origin top-left, y down. Right-aligned text stores
// x as -(margin + 1), so a negative x tells the pass to measure from the right edge.
struct Debug2DCommand
{
    Debug2DKind kind = Debug2DKind::Text;
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;  // rectangles only
    float height = 0.0f; // rectangles only
    core::Color color;
    uint32_t firstChar = 0;
    uint32_t charCount = 0;
    float scale = 1.0f; // 1.0 = 8 pixels per glyph
};

// How many of `requested` label bytes fit after `stored` bytes while firstChar and charCount stay
// within their 32-bit fields; a longer label is cut to this, never split over commands.
uint64_t TextBytesThatFit(uint64_t stored, uint64_t requested) noexcept;

class DebugDraw
{
public:
    DebugDraw() = default;
    DebugDraw(DebugDraw&&) noexcept = default;
    // Frees this buffer's storage first, then takes the other's arrays and leaves it empty.
    DebugDraw& operator=(DebugDraw&&) noexcept = default;
    DebugDraw(const DebugDraw&) = delete;
    DebugDraw& operator=(const DebugDraw&) = delete;

    // Two vertices per segment, three per triangle.
    const core::Array<DebugVertex>& LineVertices() const noexcept { return m_lineVertices; }
    const core::Array<DebugVertex>& OverlayLineVertices() const noexcept { return m_overlayLineVertices; }
    const core::Array<DebugVertex>& TriVertices() const noexcept { return m_triVertices; }
    const core::Array<DebugVertex>& OverlayTriVertices() const noexcept { return m_overlayTriVertices; }
    const core::Array<Debug2DCommand>& Commands2D() const noexcept { return m_commands2D; }
    const core::Array<Debug3DTextCommand>& TextCommands3D() const noexcept { return m_textCommands3D; }
    const core::Array<char8_t>& TextChars() const noexcept { return m_textChars; }

    // Any vertex or command; text bytes alone do not count.
    bool HasAnyDraws() const noexcept;
    // Counts to 0, capacities kept.
    void Clear() noexcept;
    // Bytes only, no command.
    void AppendChars(core::StringView text);

    // `overlay` false draws depth-tested, true over everything.
    void DrawLine(core::Float3 from, core::Float3 to, const core::Color& color, bool overlay = false);
    void DrawLineOverlay(core::Float3 from, core::Float3 to, const core::Color& color);
    void DrawRay(core::Float3 origin, core::Float3 direction, const core::Color& color, bool overlay = false);
    void DrawTriangle(core::Float3 a, core::Float3 b, core::Float3 c, const core::Color& color, bool overlay = false);
    // Triangles (a, b, c) and (a, c, d).
    void DrawQuad(core::Float3 a, core::Float3 b, core::Float3 c, core::Float3 d, const core::Color& color,
                  bool overlay = false);
    void DrawFilledBox(core::Float3 min, core::Float3 max, const core::Color& color, bool overlay = false);
    void DrawFilledBoxCenter(core::Float3 center, core::Float3 halfExtents, const core::Color& color,
                             bool overlay = false);
    void DrawWireBox(core::Float3 min, core::Float3 max, const core::Color& color, bool overlay = false);
    void DrawWireBoxCenter(core::Float3 center, core::Float3 halfExtents, const core::Color& color,
                           bool overlay = false);
    // Corners as row vectors (x, y, z, 1) times `transform`, divided by w unless w is 0.
    void DrawTransformedBox(core::Float3 min, core::Float3 max, const core::Float4x4& transform,
                            const core::Color& color, bool overlay = false);

    // The axes are normalised but not made orthogonal; segments <= 0 draws nothing.
    void DrawCircle(core::Float3 center, core::Float3 axisU, core::Float3 axisV, float radius,
                    const core::Color& color, int32_t segments, bool overlay = false);
    void DrawCircleOverlay(core::Float3 center, core::Float3 axisU, core::Float3 axisV, float radius,
                           const core::Color& color, int32_t segments);
    // `normal` is expected to be unit length.
    void DrawCircleNormal(core::Float3 center, float radius, core::Float3 normal, const core::Color& color,
                          int32_t segments, bool overlay = false);
    // Great circles in the XY, YZ and XZ planes.
    void DrawWireSphere(core::Float3 center, float radius, const core::Color& color, int32_t segments,
                        bool overlay = false);
    void DrawWireSphere(const core::BoundingSphere& sphere, const core::Color& color, int32_t segments,
                        bool overlay = false);
    void DrawWireSphereOverlay(core::Float3 center, float radius, const core::Color& color, int32_t segments);
    // Y-axis shapes. `height` of the capsule is its full length, caps included; a height below twice
    // the radius is not clamped.
    void DrawCapsule(core::Float3 center, float radius, float height, const core::Color& color, int32_t segments,
                     bool overlay = false);
    void DrawCylinder(core::Float3 center, float radius, float height, const core::Color& color, int32_t segments,
                      bool overlay = false);
    // `angle` is the half-angle in radians; segments < 1 draws nothing.
    void DrawCone(core::Float3 apex, core::Float3 direction, float length, float angle, const core::Color& color,
                  int32_t segments, bool overlay = false);
    // The transform's first three rows in red, green and blue from its translation, not normalised.
    void DrawAxis(const core::Float4x4& transform, float length, bool overlay = false);
    void DrawCross(core::Float3 center, float size, const core::Color& color, bool overlay = false);
    // `headSize` is absolute, not relative to the arrow's length.
    void DrawArrow(core::Float3 start, core::Float3 end, const core::Color& color, float headSize,
                   bool overlay = false);
    // XZ plane at the centre's height; divisions < 0 draws nothing and 0 counts as 1.
    void DrawGrid(core::Float3 center, float size, int32_t divisions, const core::Color& color, bool overlay = false);
    // The near and far planes of the camera whose depth-0..1 view-projection this is the inverse of.
    void DrawFrustum(const core::Float4x4& inverseViewProjection, const core::Color& color, bool overlay = false);

    // Empty texts add nothing.
    void DrawText3D(core::Float3 position, core::StringView text, const core::Color& color);
    void DrawScreenText(float x, float y, core::StringView text, const core::Color& color, float scale = 1.0f);
    // Ends `x` pixels from the right edge of the viewport.
    void DrawScreenTextRight(float x, float y, core::StringView text, const core::Color& color, float scale = 1.0f);
    void DrawScreenRect(float x, float y, float width, float height, const core::Color& color);

private:
    core::Array<DebugVertex>& Lines(bool overlay) noexcept { return overlay ? m_overlayLineVertices : m_lineVertices; }
    core::Array<DebugVertex>& Tris(bool overlay) noexcept { return overlay ? m_overlayTriVertices : m_triVertices; }
    void Segment(core::Array<DebugVertex>& list, core::Float3 a, core::Float3 b, uint32_t color);
    // Corners 0-3 and 4-7 are two loops; `verticals` names the four corners of the first loop in
    // the order their connecting edges are drawn.
    void LoopEdges(const core::Float3 (&corners)[8], const uint8_t (&verticals)[4], uint32_t color, bool overlay);
    // Stores the bytes and returns the range kept (count 0 when nothing was stored).
    uint32_t StoreText(core::StringView text, uint32_t& firstChar);

    core::Array<DebugVertex> m_lineVertices;
    core::Array<DebugVertex> m_overlayLineVertices;
    core::Array<DebugVertex> m_triVertices;
    core::Array<DebugVertex> m_overlayTriVertices;
    core::Array<Debug2DCommand> m_commands2D;
    core::Array<Debug3DTextCommand> m_textCommands3D;
    core::Array<char8_t> m_textChars;
};

} // namespace foundation::render::debug
