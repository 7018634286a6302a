/*
 * Measures three simple views and paints two of them. Each constructor binds the properties to the
 * view with the kind of invalidation a change calls for: layout for what measuring reads, visual
 * for what only drawing reads. Measuring passes the wished size through the parent's constraints,
 * and drawing fills whatever bounds layout has granted, which may differ from the wish.
 */
#include "Foundation/UiCore/Controls/SimpleViews.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// What a separator asks for along its line when nothing bounds it.
constexpr float kUnboundedSeparatorLength = 100.0f;
constexpr core::Color kDefaultSeparatorColor{80.0f / 255.0f, 80.0f / 255.0f, 90.0f / 255.0f, 1.0f};

} // namespace

// ---------------------------------------------------------------- Spacer

core::TypeInfo const& Spacer::StaticType() noexcept
{
    // Built on the first call and kept for the rest of the run, so the reference handed out stays
    // valid for later callers.
    static const core::TypeData s_type = core::TypeBuilder<Spacer>("Spacer", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

Spacer::Spacer() { BindProperties(); }

// The members take their values first and are bound to the view only afterwards.
Spacer::Spacer(float width, float height) : SpacerWidth(width), SpacerHeight(height) { BindProperties(); }

Spacer::~Spacer() = default;

void Spacer::BindProperties()
{
    SpacerWidth.Bind(this, InvalidationKind::Layout);
    SpacerHeight.Bind(this, InvalidationKind::Layout);
}

void Spacer::OnMeasure(const BoxConstraints& c)
{
    SetMeasuredSize({c.ConstrainWidth(SpacerWidth.Value()), c.ConstrainHeight(SpacerHeight.Value())});
}

// ---------------------------------------------------------------- Separator

core::TypeInfo const& Separator::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<Separator>("Separator", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

Separator::Separator() { BindProperties(); }

Separator::Separator(ui::Orientation orientation) : Orientation(orientation) { BindProperties(); }

Separator::~Separator() = default;

void Separator::BindProperties()
{
    Orientation.Bind(this, InvalidationKind::Layout);
    Thickness.Bind(this, InvalidationKind::Layout);
}

void Separator::OnMeasure(const BoxConstraints& c)
{
    // With thickness 1, a horizontal line offered at most 300 across asks for 300 by 1, and for
    // 100 by 1 when there is no bound; the constraints may still adjust either number.
    const float across = Thickness.Value();
    if (Orientation.Value() == ui::Orientation::Vertical)
        SetMeasuredSize({c.ConstrainWidth(across), c.ConstrainHeight(c.BoundedMaxHeight(kUnboundedSeparatorLength))});
    else
        SetMeasuredSize({c.ConstrainWidth(c.BoundedMaxWidth(kUnboundedSeparatorLength)), c.ConstrainHeight(across)});
}

void Separator::OnDraw(UIDrawContext& context)
{
    // Covers the laid-out bounds, so a separator that layout stretches across its line draws
    // thicker than `Thickness`.
    context.VG().FillRect({0.0f, 0.0f, Width(), Height()},
                          ResolveStyleColor(StyleProperty::BorderColor, kDefaultSeparatorColor));
}

// ---------------------------------------------------------------- ColorView

core::TypeInfo const& ColorView::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ColorView>("ColorView", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ColorView::ColorView() { BindProperties(); }

ColorView::ColorView(core::Color color) : Color(color) { BindProperties(); }

ColorView::ColorView(core::Color color, float width, float height)
    : Color(color), PreferredWidth(width), PreferredHeight(height)
{
    BindProperties();
}

ColorView::~ColorView() = default;

void ColorView::BindProperties()
{
    // OnMeasure does not read the colour, so a change needs a repaint but no new layout.
    Color.Bind(this, InvalidationKind::Visual);
    PreferredWidth.Bind(this, InvalidationKind::Layout);
    PreferredHeight.Bind(this, InvalidationKind::Layout);
}

void ColorView::OnMeasure(const BoxConstraints& c)
{
    SetMeasuredSize({c.ConstrainWidth(std::max(PreferredWidth.Value(), 0.0f)),
                     c.ConstrainHeight(std::max(PreferredHeight.Value(), 0.0f))});
}

void ColorView::OnDraw(UIDrawContext& context)
{
    context.VG().FillRect({0.0f, 0.0f, Width(), Height()}, Color.Value());
}

} // namespace foundation::ui
