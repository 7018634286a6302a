/*
 * Turns a content fit into a render size with a normalised crop, and detects crops other than the
 * full rectangle.
 */
#include "Foundation/RenderApi/ViewRecords.h"

namespace foundation::render {

bool SceneSize::IsCropped() const noexcept
{
    // Written as negations so that a NaN compares as cropped.
    return !(crop.x == 0.0f) || !(crop.y == 0.0f) || !(crop.z == 1.0f) || !(crop.w == 1.0f);
}

SceneSize SceneSize::FromFit(const core::ContentFit& fit) noexcept
{
    SceneSize size(static_cast<uint32_t>(fit.contentSize.x), static_cast<uint32_t>(fit.contentSize.y));
    // Guards the divisions below; a zero content size keeps the default full crop.
    if (fit.contentSize.x > 0.0f && fit.contentSize.y > 0.0f)
    {
        const core::Rectangle src = fit.SrcRect();
        // Divides by the untruncated size: a source 960 wide in content 1920 wide gives 0.5.
        size.crop = core::Float4{src.x / fit.contentSize.x, src.y / fit.contentSize.y, src.width / fit.contentSize.x,
                                 src.height / fit.contentSize.y};
    }
    return size;
}

} // namespace foundation::render
