// What the style system and image views read through: style-sheet texts pulled in by imports, icon
// texts and images, by path. The game UI implements it; a host without one passes null, and every
// import, icon and image then finds nothing.
#pragma once

#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::image {
class ImageData;
}

namespace foundation::ui {

class IResourceProvider
{
public:
    virtual ~IResourceProvider() = default;
    // Replaces `out` with the text at `path`; false when there is none.
    virtual bool LoadText(core::StringView path, core::String& out) = 0;
    // The image at `path`, or null. The provider keeps it, and it must outlive every sheet,
    // drawable and view that uses it.
    virtual image::ImageData const* LoadImage(core::StringView path) = 0;
    // Changes whenever an image the provider answered with may have changed size, been let go or
    // become available, so whoever keeps an answer asks again; a provider whose answers never
    // change keeps 0.
    virtual uint64_t ImageGeneration() const noexcept { return 0; }
};

} // namespace foundation::ui
