// The records of the measure and layout protocol: the constraints a parent offers a child, the
// size modes and per-view layout style (declared by code and markup, completed from the style
// sheet), and the box model (margin, padding, border). All lengths are logical units. Pure values;
// any thread.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/UiCore/Style/StyleValue.h"
#include "Foundation/UiCore/Thickness.h"

#include <algorithm>
#include <cstdint>

namespace foundation::ui {

// The largest finite float: a maximum below it is bounded.
inline constexpr float kUnbounded = 3.4028235e38f;

constexpr Thickness operator+(const Thickness& a, const Thickness& b) noexcept
{
    return {a.left + b.left, a.top + b.top, a.right + b.right, a.bottom + b.bottom};
}
constexpr bool operator==(const Thickness& a, const Thickness& b) noexcept
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Kind and all five terms; floats compare ordered, so NaN terms never match.
constexpr bool operator==(const Unit& a, const Unit& b) noexcept
{
    return a.unit == b.unit && a.plain == b.plain && a.pt == b.pt && a.px == b.px && a.percent == b.percent &&
           a.em == b.em;
}

// An all-zero plain length is no value at all.
constexpr bool IsUnitSet(const Unit& u) noexcept
{
    return u.unit != 0 || u.plain != 0.0f || u.pt != 0.0f || u.px != 0.0f || u.percent != 0.0f || u.em != 0.0f;
}

// plain + pt x 4/3 + px / DPI + percent of the basis + em x font size; `dpi` already clamped.
constexpr float ResolveUnit(const Unit& u, float dpi, float basis, float fontSize) noexcept
{
    return u.plain + u.pt * 1.3333334f + u.px / dpi + u.percent * 0.01f * basis + u.em * fontSize;
}

struct BoxConstraints
{
    float minWidth = 0.0f;
    float maxWidth = kUnbounded;
    float minHeight = 0.0f;
    float maxHeight = kUnbounded;

    static constexpr BoxConstraints Exact(float width, float height) noexcept
    {
        return {width, width, height, height};
    }

    // Each limit less the edges, at least 0.
    constexpr BoxConstraints Deflate(const Thickness& t) const noexcept
    {
        const float h = t.left + t.right;
        const float v = t.top + t.bottom;
        return {std::max(minWidth - h, 0.0f), std::max(maxWidth - h, 0.0f), std::max(minHeight - v, 0.0f),
                std::max(maxHeight - v, 0.0f)};
    }
    // The minimum wins over a smaller maximum.
    constexpr float ConstrainWidth(float w) const noexcept { return std::max(std::min(w, maxWidth), minWidth); }
    constexpr float ConstrainHeight(float h) const noexcept { return std::max(std::min(h, maxHeight), minHeight); }
    constexpr bool HasBoundedWidth() const noexcept { return maxWidth < kUnbounded; }
    constexpr bool HasBoundedHeight() const noexcept { return maxHeight < kUnbounded; }
    constexpr float BoundedMaxWidth(float fallback) const noexcept { return HasBoundedWidth() ? maxWidth : fallback; }
    constexpr float BoundedMaxHeight(float fallback) const noexcept
    {
        return HasBoundedHeight() ? maxHeight : fallback;
    }
};

enum class SizeMode : int32_t
{
    Length = 0,
    Fill = 1,
    WrapContent = 2,
};

struct SizeSpec
{
    SizeMode mode = SizeMode::WrapContent;
    Unit length; // used in mode Length

    static SizeSpec Fixed(float logical) noexcept
    {
        SizeSpec s;
        s.mode = SizeMode::Length;
        s.length.plain = logical;
        return s;
    }
    static SizeSpec Percent(float percent) noexcept
    {
        SizeSpec s;
        s.mode = SizeMode::Length;
        s.length.unit = 3;
        s.length.percent = percent;
        return s;
    }
    static SizeSpec Fill() noexcept
    {
        SizeSpec s;
        s.mode = SizeMode::Fill;
        return s;
    }
};

constexpr bool operator==(const SizeSpec& a, const SizeSpec& b) noexcept
{
    return a.mode == b.mode && a.length == b.length;
}

// A value and whether code or markup declared it: only declared fields win over the style sheet.
template <typename T>
struct Declared
{
    T value{};
    bool declared = false;

    constexpr Declared() noexcept = default;
    constexpr Declared(T v, bool isDeclared) noexcept : value(v), declared(isDeclared) {}
    void Set(const T& v) noexcept
    {
        value = v;
        declared = true;
    }
    constexpr bool operator==(const Declared& other) const noexcept
    {
        return declared == other.declared && value == other.value;
    }
};

enum class AlignSelf : int32_t
{
    Start = 0,
    End = 1,
    Center = 2,
    Stretch = 3,
    Baseline = 4,
};

// The fields every pass reads lead.
struct LayoutStyle
{
    Declared<SizeSpec> width;
    Declared<SizeSpec> height;
    Declared<Thickness> margin;
    Declared<bool> absolute;
    Declared<float> flexGrow;
    Declared<Unit> flexBasis;
    core::Optional<AlignSelf> alignSelf;
    Declared<Unit> minWidth;
    Declared<Unit> minHeight;
    Declared<Unit> maxWidth;
    Declared<Unit> maxHeight;
    Declared<int32_t> zIndex;
    Declared<float> flexShrink;
    int32_t gravity = 0;
    int32_t dock = 0;
    Declared<float> left;
    Declared<float> top;
    Declared<float> right;
    Declared<float> bottom;
    int32_t gridRow = -1;
    int32_t gridColumn = -1;
    int32_t gridRowSpan = 1;
    int32_t gridColumnSpan = 1;

    // Every field, declared flags included.
    bool operator==(const LayoutStyle& o) const noexcept
    {
        const bool alignEqual = alignSelf.HasValue() == o.alignSelf.HasValue() &&
                                (!alignSelf.HasValue() || *alignSelf == *o.alignSelf);
        return width == o.width && height == o.height && margin == o.margin && minWidth == o.minWidth &&
               minHeight == o.minHeight && maxWidth == o.maxWidth && maxHeight == o.maxHeight &&
               absolute == o.absolute && zIndex == o.zIndex && flexGrow == o.flexGrow && flexShrink == o.flexShrink &&
               flexBasis == o.flexBasis && alignEqual && gravity == o.gravity && dock == o.dock && left == o.left &&
               top == o.top && right == o.right && bottom == o.bottom && gridRow == o.gridRow &&
               gridColumn == o.gridColumn && gridRowSpan == o.gridRowSpan && gridColumnSpan == o.gridColumnSpan;
    }
};

struct BoxMetrics
{
    Thickness margin;
    Thickness padding;
    Thickness border;

    // Padding and border together: what lies between the border box and the content box.
    constexpr Thickness Chrome() const noexcept { return padding + border; }
};

} // namespace foundation::ui
