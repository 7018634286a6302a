// The rest of the button family and the picture view: `ContentButton`, a button whose face is any
// one view; `IconButton`, a button showing one SVG icon tinted with the text colour; and
// `DrawableView`, a plain view painting one drawable, optionally uniformly scaled to fit and
// centred. The buttons take their behaviour from ButtonBase and only measure, place and draw
// their face.
//
// Each holds a reference on what it shows (content view, icon, drawable) and releases it when it
// is replaced or the view is destroyed, so a picture whose creator let go stays valid while it is
// shown. An icon shared with other views keeps its own tint: the button sets the tint only for the
// length of its own drawing. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/SvgDrawable.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class ContentButton : public ButtonBase
{
public:
    explicit ContentButton(core::RefPtr<View> content = {});
    ~ContentButton() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ContentButton" in "rtti::ui", base ButtonBase.
    static core::TypeInfo const& StaticType() noexcept;

    View* ContentChild() const override { return m_content.Get(); }
    void SetContentChild(core::RefPtr<View> content) override { SetContent(static_cast<core::RefPtr<View>&&>(content)); }
    // Left 12, top 8, right 12, bottom 8.
    Thickness DefaultStylePadding() const override { return Thickness(12.0f, 8.0f, 12.0f, 8.0f); }
    // The content's desired size, (0, 0) without content; the padding comes on top.
    core::Float2 OnMeasureContent(const BoxConstraints& constraints) override;
    // The content keeps its desired size, centred in the box inside padding and border (so a
    // content larger than the button overhangs both sides equally).
    void OnLayout(float x, float y, float width, float height) override;
    // The button chrome, then the content.
    void OnDraw(UIDrawContext& context) override;

    View* Content() const noexcept { return m_content.Get(); }
    // Releases the old content and asks for a layout pass.
    void SetContent(core::RefPtr<View> content);

private:
    core::RefPtr<View> m_content;
};

class IconButton : public ButtonBase
{
public:
    // `size` is the icon's edge length; markup makes icon buttons of 20.
    explicit IconButton(core::RefPtr<SVGDrawable> icon = {}, float size = 20.0f);
    ~IconButton() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "IconButton" in "rtti::ui", base ButtonBase.
    static core::TypeInfo const& StaticType() noexcept;

    // 3 on every side.
    Thickness DefaultStylePadding() const override { return Thickness(3.0f); }
    // The size clamped to the constraints on each axis.
    core::Float2 OnMeasureContent(const BoxConstraints& constraints) override;
    // The button chrome, then the icon in the content box tinted with "text-color" (its disabled
    // variant when disabled); the icon's own tint setting is restored afterwards.
    void OnDraw(UIDrawContext& context) override;

    SVGDrawable* Icon() const noexcept { return m_icon.Get(); }
    // Each asks for a layout pass.
    void SetIcon(core::RefPtr<SVGDrawable> icon);
    void SetSize(float size);
    float Size() const noexcept { return m_size; }

private:
    core::RefPtr<SVGDrawable> m_icon;
    float m_size;
};

class DrawableView : public View
{
public:
    DrawableView();
    explicit DrawableView(core::RefPtr<Drawable> drawable);
    // Sets both explicit sizes.
    DrawableView(core::RefPtr<Drawable> drawable, float width, float height);
    ~DrawableView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "DrawableView" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // Per axis the explicit size, else the drawable's intrinsic size, else 0; clamped.
    void OnMeasure(const BoxConstraints& constraints) override;
    // The whole view, or with keep aspect the content size scaled to fit and centred (the whole
    // view again when a size is unknown on an axis); in the view's control state.
    void OnDraw(UIDrawContext& context) override;

    Drawable* GetDrawable() const noexcept { return m_drawable.Get(); }
    // Each asks for a layout pass when the value changes.
    void SetDrawable(core::RefPtr<Drawable> drawable);
    void SetExplicitWidth(core::Optional<float> width);
    void SetExplicitHeight(core::Optional<float> height);
    // Asks for a redraw when the value changes.
    void SetKeepAspect(bool keep);
    const core::Optional<float>& ExplicitWidth() const noexcept { return m_width; }
    const core::Optional<float>& ExplicitHeight() const noexcept { return m_height; }
    bool KeepAspect() const noexcept { return m_keepAspect; }

    // The size the drawable is given before fitting: explicit, else intrinsic, else 0, per axis.
    core::Float2 ContentSize() const;
    // Where OnDraw paints the drawable for the current bounds.
    core::Rectangle DrawRect() const;

private:
    core::RefPtr<Drawable> m_drawable;
    core::Optional<float> m_width;
    core::Optional<float> m_height;
    bool m_keepAspect = false;
};

} // namespace foundation::ui
