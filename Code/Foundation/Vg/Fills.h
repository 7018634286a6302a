// Fills: which colour every point of a filled shape gets. A solid colour or a linear, radial or
// conic gradient over stops, evaluated per vertex, sampled into a ramp texture, or handed to the
// per-pixel gradient shaders as a coordinate. Small values built for one fill call; pure queries.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::vg {

namespace core = foundation::core;

struct GradientStop
{
    float offset = 0.0f;
    core::Color color; // straight alpha
};

struct ColorUtils
{
    // Stops in ascending order; none gives opaque white, a hard edge takes the lower colour.
    static core::Color InterpolateStops(core::Span<const GradientStop> stops, float t) noexcept;
    // u clamped to [0, 1]; the components as stored (straight alpha, no colour-space change).
    static core::Color LerpColor(core::Color a, core::Color b, float u) noexcept;
};

// Gradient kinds: 0 solid, 1 linear, 2 radial, 3 conic. `bounds` is accepted by every point query
// and changes no result: gradient geometry is in the space of the points it is evaluated at.
class IVGFill
{
public:
    virtual ~IVGFill() = default;
    virtual core::Color GetColorAt(core::Float2 point, const core::Rectangle& bounds) const = 0;
    virtual core::Color BaseColor() const = 0;
    virtual bool RequiresInterpolation() const = 0;
    // The raw ramp parameter in x, before any spread.
    virtual core::Float2 GetParameterAt(core::Float2, const core::Rectangle&) const { return {}; }
    virtual core::Color SampleRamp(float) const { return BaseColor(); }
    virtual int GradientKind() const { return 0; }
    // A VGGradientSpread value.
    virtual uint8_t Spread() const { return 0; }
    virtual core::Float2 GradientCoord(core::Float2, const core::Rectangle&) const { return {}; }
};

class VGSolidFill final : public IVGFill
{
public:
    explicit VGSolidFill(core::Color color) noexcept : m_color(color) {}
    static VGSolidFill White() noexcept { return VGSolidFill({1, 1, 1, 1}); }
    static VGSolidFill Black() noexcept { return VGSolidFill({0, 0, 0, 1}); }
    static VGSolidFill Red() noexcept { return VGSolidFill({1, 0, 0, 1}); }
    static VGSolidFill Green() noexcept { return VGSolidFill({0, 1, 0, 1}); }
    static VGSolidFill Blue() noexcept { return VGSolidFill({0, 0, 1, 1}); }
    static VGSolidFill Transparent() noexcept { return VGSolidFill({0, 0, 0, 0}); }

    core::Color GetColorAt(core::Float2, const core::Rectangle&) const override { return m_color; }
    core::Color BaseColor() const override { return m_color; }
    bool RequiresInterpolation() const override { return false; }

private:
    core::Color m_color;
};

// What the three gradients share: their stops, in the order added, and the ramp over them.
class VGGradientFill : public IVGFill
{
public:
    void AddStop(float offset, core::Color color) { m_stops.PushBack(GradientStop{offset, color}); }
    core::Span<const GradientStop> Stops() const noexcept { return {m_stops.Data(), m_stops.Size()}; }

    // The first stop's colour, white without stops.
    core::Color BaseColor() const override { return m_stops.IsEmpty() ? core::Color::White : m_stops[0].color; }
    bool RequiresInterpolation() const override { return true; }
    core::Color SampleRamp(float t) const override { return ColorUtils::InterpolateStops(Stops(), t); }

protected:
    core::Array<GradientStop> m_stops;
};

class VGLinearGradientFill final : public VGGradientFill
{
public:
    VGLinearGradientFill(core::Float2 start, core::Float2 end) noexcept : m_start(start), m_end(end) {}

    core::Color GetColorAt(core::Float2 point, const core::Rectangle& bounds) const override;
    core::Float2 GetParameterAt(core::Float2 point, const core::Rectangle& bounds) const override;
    int GradientKind() const override { return 1; }
    uint8_t Spread() const override { return m_spread; }

    uint8_t m_spread = 0; // pad; callers assign it directly

private:
    core::Float2 m_start;
    core::Float2 m_end;
};

class VGRadialGradientFill final : public VGGradientFill
{
public:
    VGRadialGradientFill(core::Float2 center, float radius) noexcept : m_center(center), m_radius(radius) {}

    core::Color GetColorAt(core::Float2 point, const core::Rectangle& bounds) const override;
    core::Float2 GetParameterAt(core::Float2 point, const core::Rectangle& bounds) const override;
    int GradientKind() const override { return 2; }
    uint8_t Spread() const override { return m_spread; }
    core::Float2 GradientCoord(core::Float2 point, const core::Rectangle& bounds) const override;

    uint8_t m_spread = 0;

private:
    core::Float2 m_center;
    float m_radius;
};

// Always padded: there is no spread.
class VGConicGradientFill final : public VGGradientFill
{
public:
    VGConicGradientFill(core::Float2 center, float startAngle) noexcept : m_center(center), m_startAngle(startAngle) {}

    core::Color GetColorAt(core::Float2 point, const core::Rectangle& bounds) const override;
    core::Float2 GetParameterAt(core::Float2 point, const core::Rectangle& bounds) const override;
    int GradientKind() const override { return 3; }
    core::Float2 GradientCoord(core::Float2 point, const core::Rectangle& bounds) const override;

private:
    core::Float2 m_center;
    float m_startAngle;
};

} // namespace foundation::vg
