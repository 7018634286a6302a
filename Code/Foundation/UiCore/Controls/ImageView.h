// ImageView: shows an image handed in directly (`SetImage`) or named by its `Source` text, which
// the UI context's resource provider turns into an image, scaled by one of four modes, tinted and
// with rounded corners. The view never owns its image: whoever gave it (the caller or the provider)
// keeps it alive while the view shows it. UI thread only.
#pragma once

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/Vg/Shapes.h"

#include <cstdint>

namespace foundation::ui {

enum class ImageScaleMode : uint32_t
{
    None = 0,    // natural size at the top left
    Fit = 1,     // uniformly scaled to fit inside, centred
    Stretch = 2, // scaled to the view's size
    Fill = 3,    // uniformly scaled to cover the view, centred and cropped
};

class ImageView : public View
{
public:
    ImageView();
    explicit ImageView(const image::ImageData* image);
    ~ImageView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ImageView" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // The image's natural size; (0, 0) without an image or for one without area.
    void OnMeasure(const BoxConstraints& constraints) override;

    // Asks for a layout pass when the image changes.
    void SetImage(const image::ImageData* image);
    // An image loaded from `Source` is the provider's: valid until its image generation changes.
    const image::ImageData* GetImage() const noexcept { return m_image; }

    // Brings the image in line with `Source`. Clearing `Source` drops a loaded image but keeps one
    // given with SetImage. A source that cannot load leaves the view empty; one refused as a path
    // that leaves its root (logged once) is not tried again until `Source` changes, one the
    // provider has no image for not until `Source` or the provider's image generation changes,
    // while a view without a context or provider asks again once it has one. A loaded image is
    // asked for again whenever the provider's image generation changes (it may have been resized
    // or let go), and a new size lays the view out again.
    void ResolveSource();

    // The `src` rectangle of the image into `dest`, with `Radii` and `Tint`.
    void Blit(UIDrawContext& context, const core::Rectangle& dest, const core::Rectangle& src);

    Property<ImageScaleMode> ScaleMode{ImageScaleMode::Fit};
    Property<core::Color> Tint{core::Color::White};
    // A path or id the resource provider understands; empty for none.
    Property<core::String> Source;
    Property<vg::CornerRadii> Radii;

private:
    void BindProperties();
    // Drops the image for a source that cannot load now; `remember` keeps the text from being
    // tried again (a refusal or a provider's answer, which the same text would get again).
    void FailSource(bool remember, bool refused = false);

    const image::ImageData* m_image = nullptr;
    // The source text the current image was loaded for.
    core::String m_resolvedSource;
    // The last source text that failed; only a different text is tried again (or, for a failure
    // that was the provider's answer, the same text under a new image generation).
    core::String m_failedSource;
    // The provider's image generation of the current image or failure.
    uint64_t m_sourceGeneration = 0;
    bool m_failedRefused = false;
};

} // namespace foundation::ui
