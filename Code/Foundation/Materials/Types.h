// The render-state vocabulary of materials: how a material blends, tests depth, culls faces and
// which of the engine's fixed vertex layouts it draws with. Each is one byte so that a pipeline
// configuration stays small and cheap to hash; values outside the lists are kept as they are and
// read as the fallback each enumeration names (the pipeline cache maps them to RHI states).
#pragma once

#include <cstdint>

namespace foundation::materials {

// Colour blending of the first colour target. Any other value blends like Opaque. The renderer
// sorts Opaque and Masked as opaque and every higher value as transparent.
enum class BlendMode : uint8_t
{
    Opaque = 0,        // blending off
    Masked = 1,        // blending off; the shader discards by alpha
    Transparent = 2,   // colour SrcAlpha, OneMinusSrcAlpha; alpha One, OneMinusSrcAlpha
    Additive = 3,      // One, One for both
    Multiply = 4,      // Dst, Zero for both
    Premultiplied = 5, // One, OneMinusSrcAlpha for both
};

// Depth testing and writing. Disabled has no depth state at all; values above WriteOnly give a
// depth state that neither tests nor writes.
enum class DepthMode : uint8_t
{
    Disabled = 0,
    ReadWrite = 1,
    ReadOnly = 2,
    WriteOnly = 3,
};

// Face culling; any other value culls nothing.
enum class CullModeConfig : uint8_t
{
    None = 0, // double-sided
    Back = 1,
    Front = 2,
};

// The engine's fixed vertex layouts (VertexLayoutHelper holds their strides and attributes).
enum class VertexLayoutType : uint8_t
{
    None = 0,            // no vertex buffer: the shader makes its own vertices
    PositionOnly = 1,    // 12 bytes
    PositionUVColor = 2, // 36 bytes
    MeshNoTangent = 3,   // 32 bytes
    Mesh = 4,            // 52 bytes
    SkinnedMesh = 5,     // Mesh plus the skinning stream in a second buffer
};

} // namespace foundation::materials
