// The SVG document model: a tree of drawable elements whose shapes are already paths, and the
// gradients of the text by id. A document owns every element tree and gradient in it; it is a
// plain value owned by the thread holding it. Trees from the loader are at most kMaxDepth deep;
// destroying any tree, however deep, uses no stack per level.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Vg/Fills.h"
#include "Foundation/Vg/Path.h"

#include <cstdint>

namespace foundation::vg::svg {

namespace core = foundation::core;

// Element levels below the root that are kept; deeper elements are skipped like unknown ones.
inline constexpr uint32_t kMaxDepth = 64;

enum class SVGElementType : uint32_t
{
    Path = 0,
    Group = 1,
    Rect = 2,
    Circle = 3,
    Ellipse = 4,
    Line = 5,
    Polygon = 6,
    Polyline = 7,
    Text = 8,
};

class SVGElement
{
public:
    explicit SVGElement(SVGElementType type_) noexcept : type(type_) {}
    SVGElement(const SVGElement&) = default;
    SVGElement(SVGElement&&) noexcept = default;
    SVGElement& operator=(const SVGElement&) = default;
    SVGElement& operator=(SVGElement&&) noexcept = default;
    ~SVGElement();

    // A group without children is a leaf that draws nothing.
    bool IsGroup() const noexcept { return type == SVGElementType::Group && !children.IsEmpty(); }

    SVGElementType type;
    core::Optional<Path> path;
    core::Float4x4 transform;          // local, applied before everything above it
    core::Optional<core::Color> fill;  // empty: no fill
    core::String fillGradientId;       // the gradient a "url(#id)" fill names
    FillRule fillRule = FillRule::NonZero;
    core::Optional<core::Color> stroke; // empty: no stroke; strokes take no gradients
    float strokeWidth = 1.0f;
    float opacity = 1.0f;               // of the element and everything under it
    core::Array<SVGElement> children;
    core::String text;
    core::Float2 textPosition;          // start of the baseline, user units
    float fontSize = 16.0f;
    uint32_t textAnchor = 0;            // 0 start, 1 middle, 2 end
    bool bold = false;                  // recorded; nothing draws it
};

struct SVGGradient
{
    bool radial = false;
    float x1 = 0.0f, y1 = 0.0f, x2 = 1.0f, y2 = 0.0f;
    float cx = 0.5f, cy = 0.5f, r = 0.5f;
    // False: coordinates are fractions of the filled shape's bounding box.
    bool userSpaceOnUse = false;
    uint8_t spread = 0; // a VGGradientSpread value
    core::Array<GradientStop> stops;
};

class SVGDocument
{
public:
    SVGDocument(float width_ = 0.0f, float height_ = 0.0f) noexcept : width(width_), height(height_) {}

    float width;  // user units; 0 when not given
    float height;
    core::Array<SVGElement> elements;
    core::HashMap<core::String, SVGGradient> gradients;
};

} // namespace foundation::vg::svg
