/*
 * Draws one image, given through SetImage or loaded from the Source text, scaled to the view.
 * OnMeasure and OnDraw both start with ResolveSource, which compares Source and the provider's
 * image generation with what was last loaded or last failed, and calls the provider only when
 * something differs. m_image is a borrowed pointer; the two remembered texts and the generation
 * record what it, or its absence, stands for. Drawing then comes down to choosing a destination
 * and a source rectangle for Blit.
 */
#include "Foundation/UiCore/Controls/ImageView.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/UiCore/Style/ResourcePath.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

core::TypeInfo const& ImageView::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ImageView>("ImageView", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ImageView::ImageView() { BindProperties(); }

ImageView::ImageView(const image::ImageData* image) : m_image(image) { BindProperties(); }

ImageView::~ImageView() = default;

void ImageView::BindProperties()
{
    ScaleMode.Bind(this, InvalidationKind::Visual);
    Tint.Bind(this, InvalidationKind::Visual);
    // The source decides the natural size that OnMeasure reports, so it needs a layout; the other
    // three change only what is drawn.
    Source.Bind(this, InvalidationKind::Layout);
    Radii.Bind(this, InvalidationKind::Visual);
}

void ImageView::SetImage(const image::ImageData* image)
{
    if (image == m_image)
        return;
    m_image = image;
    Invalidate();
}

void ImageView::FailSource(bool remember, bool refused)
{
    if (remember)
    {
        m_failedSource = Source.Value();
        m_failedRefused = refused;
    }
    // No image stands for this text any more, so coming back to it loads again.
    m_resolvedSource.Clear();
    if (m_image)
    {
        m_image = nullptr;
        InvalidateVisual();
    }
}

void ImageView::ResolveSource()
{
    const core::StringView source = Source.Value().GetView();
    if (source.IsEmpty())
    {
        m_failedSource.Clear();
        // A resolved text marks the image as loaded from Source. Without one it came from SetImage
        // and stays.
        if (!m_resolvedSource.IsEmpty())
        {
            m_resolvedSource.Clear();
            m_image = nullptr;
            Invalidate();
        }
        return;
    }
    IResourceProvider* provider = Context() ? Context()->ResourceProvider() : nullptr;
    // A provider's answer holds for its generation only: the image may have been resized or let go.
    const uint64_t generation = provider ? provider->ImageGeneration() : 0;
    // A refusal depends on the text alone and holds under any generation; a provider's failure
    // holds only for the generation it was given in.
    if (source == m_failedSource.GetView() && (m_failedRefused || generation == m_sourceGeneration))
        return;
    if (source == m_resolvedSource.GetView() && generation == m_sourceGeneration)
        return;
    // Markup and scripts write the source: it never names anything outside the provider's root.
    if (const char8_t* refusal = ResourcePathRefusal(source))
    {
        core::Logf(core::LogLevel::Warning, u8"UI", u8"image source \"{}\" refused: {}", core::EscapeForLog(source),
                   refusal);
        FailSource(true, true);
        return;
    }
    if (!provider)
    {
        // Not remembered, so the same text loads once a provider is there.
        FailSource(false);
        return;
    }
    // Also reached for the text already shown when the generation has moved. The generation is
    // stored after this call: an older number would not match next time, and each measure and draw
    // would load again.
    const image::ImageData* loaded = provider->LoadImage(source);
    // Answering may have raised it.
    m_sourceGeneration = provider->ImageGeneration();
    if (!loaded)
    {
        FailSource(true);
        return;
    }
    m_image = loaded;
    m_resolvedSource = Source.Value();
    m_failedSource.Clear();
    // Also for the same image: its size may be new.
    Invalidate();
}

void ImageView::OnMeasure(const BoxConstraints& c)
{
    ResolveSource();
    core::Float2 natural{0.0f, 0.0f};
    if (m_image && m_image->Width() > 0 && m_image->Height() > 0)
        natural = {float(m_image->Width()), float(m_image->Height())};
    SetMeasuredSize({c.ConstrainWidth(natural.x), c.ConstrainHeight(natural.y)});
}

void ImageView::OnDraw(UIDrawContext& context)
{
    // Repeated here because a draw can come without a new measure, and the image may have been
    // replaced since.
    ResolveSource();
    // The scaled modes divide by both image sides and by the view's.
    if (!m_image || m_image->Width() == 0 || m_image->Height() == 0)
        return;
    const float iw = float(m_image->Width());
    const float ih = float(m_image->Height());
    const float w = Width();
    const float h = Height();
    const core::Rectangle whole{0.0f, 0.0f, iw, ih};
    const ImageScaleMode mode = ScaleMode.Value();
    // Handled before the check of the view's size because it divides by nothing.
    if (mode == ImageScaleMode::None)
    {
        Blit(context, whole, whole);
        return;
    }
    if (!(w > 0.0f && h > 0.0f))
        return;
    switch (mode)
    {
    case ImageScaleMode::Fit:
    {
        // The smaller ratio fits both sides: a 200x100 image in a 100x100 view gets s = 0.5 and is
        // drawn 100x50 at y 25.
        const float s = std::min(w / iw, h / ih);
        Blit(context, {(w - s * iw) / 2.0f, (h - s * ih) / 2.0f, s * iw, s * ih}, whole);
        return;
    }
    case ImageScaleMode::Stretch:
        Blit(context, {0.0f, 0.0f, w, h}, whole);
        return;
    case ImageScaleMode::Fill:
    {
        // The larger ratio covers both sides, and the crop is made in image pixels: a 200x100
        // image in a 100x100 view gets s = 1 and shows its middle 100 columns, from x 50.
        const float s = std::max(w / iw, h / ih);
        Blit(context, {0.0f, 0.0f, w, h}, {(iw - w / s) / 2.0f, (ih - h / s) / 2.0f, w / s, h / s});
        return;
    }
    default:
        return;
    }
}

void ImageView::Blit(UIDrawContext& context, const core::Rectangle& dest, const core::Rectangle& src)
{
    context.VG().DrawImageRounded(m_image, dest, src, Radii.Value(), Tint.Value());
}

} // namespace foundation::ui
