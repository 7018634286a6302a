#pragma once

// The game UI's texture-backed images and the provider a theme's style sheet is parsed with.
//
// UISubsystem::TextureImages is the UI context's resource provider: an image source written as the
// text of a texture asset's Guid becomes a placeholder image, one per texture for as long as the
// provider knows the texture, carrying the texture's size and no pixels. The vector renderers draw
// a placeholder through the texture's GPU view, which SyncOn registers with each of them under the
// placeholder's identity (VGRenderer::RegisterExternalTexture). A texture that reloads with another
// size keeps its placeholder, resized in place. Every change a renderer must learn about raises the
// generation, which image views compare to ask again (IResourceProvider::ImageGeneration).
//
// Placeholders the provider lets go (a new resource manager, a texture that failed for good) are
// retired: unregistered from every renderer at its next sync and freed once every renderer synced
// so far has caught up with the generation that retired them. Placeholders handed to a theme parse
// stay until the provider goes, since a parsed sheet keeps them.
//
// Image sources come from markup and scripts: at most kMaxEntries textures are known at a time.
//
// ThemeSheetResources is the short-lived provider one theme parse reads through: its texts are the
// theme's icons, its images the texture images.
//
// Ownership: entries, placeholders and the renderer table live on the subsystem's tagged
// allocator; the resource manager, the theme and the renderers belong to others. Main thread only.

#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Image/ImageData.h"

namespace foundation::resource {
class ResourceHandle;
}
namespace foundation::rhi {
class TextureView;
}
namespace foundation::texture {
class Texture;
}
namespace foundation::vg::renderer {
class VGRenderer;
}

namespace engine::ui {

// What the texture images need of a vector renderer: its table of external textures.
class IExternalTextures
{
public:
    virtual ~IExternalTextures() = default;
    // The key under which the texture images remember how far this renderer was brought up.
    virtual const void* Identity() const noexcept = 0;
    virtual void RegisterExternalTexture(const foundation::image::ImageData* image,
                                         foundation::rhi::TextureView* view) = 0;
    virtual void UnregisterExternalTexture(const foundation::image::ImageData* image) = 0;
    virtual bool IsExternalTextureRegistered(const foundation::image::ImageData* image) const = 0;
};

// A VGRenderer's table; the renderer is the identity.
class VGRendererTextures final : public IExternalTextures
{
public:
    explicit VGRendererTextures(foundation::vg::renderer::VGRenderer& renderer) noexcept : m_renderer(renderer) {}
    const void* Identity() const noexcept override { return &m_renderer; }
    void RegisterExternalTexture(const foundation::image::ImageData* image,
                                 foundation::rhi::TextureView* view) override;
    void UnregisterExternalTexture(const foundation::image::ImageData* image) override;
    bool IsExternalTextureRegistered(const foundation::image::ImageData* image) const override;

private:
    foundation::vg::renderer::VGRenderer& m_renderer;
};

// A texture's stand-in for the vector renderers: its size, RGBA8, sRGB, no pixels.
class TexturePlaceholder final : public foundation::image::ImageData
{
public:
    TexturePlaceholder(uint32_t width, uint32_t height) noexcept : m_width(width), m_height(height) {}
    uint32_t Width() const noexcept override { return m_width; }
    uint32_t Height() const noexcept override { return m_height; }
    foundation::image::PixelFormat Format() const noexcept override { return foundation::image::PixelFormat::RGBA8; }
    foundation::core::Span<const uint8_t> PixelData() const noexcept override { return {}; }
    foundation::image::ImageColorSpace ColorSpace() const noexcept override
    {
        return foundation::image::ImageColorSpace::Srgb;
    }
    // The identity stays: renderers and views keep what they know of it.
    void SetSize(uint32_t width, uint32_t height) noexcept
    {
        m_width = width;
        m_height = height;
    }

private:
    uint32_t m_width;
    uint32_t m_height;
};

class UISubsystem::TextureImages final : public foundation::ui::IResourceProvider
{
public:
    // Distinct textures known at a time; a source past it shows nothing.
    static constexpr uint64_t kMaxEntries = 4096;

    struct Entry
    {
        foundation::core::Guid id;
        // Keeps the texture bound.
        foundation::core::RefPtr<foundation::resource::ResourceHandle> handle;
        // Made when the texture first has a GPU view; kept for the entry's life.
        foundation::core::UniquePtr<TexturePlaceholder> image;
        // Texture::Uid of the texture the image stands for now; 0 while none.
        uint64_t boundTexture = 0;
        // Handed to a theme parse: its sheet keeps the image, so it is never freed before the provider.
        bool pinned = false;
    };

    struct Retired
    {
        foundation::core::UniquePtr<TexturePlaceholder> image;
        // The generation that retired it; renderers synced to it no longer map it.
        uint64_t generation = 0;
        bool pinned = false;
    };

    explicit TextureImages(foundation::core::IAllocator& allocator) noexcept;
    ~TextureImages() override;
    TextureImages(const TextureImages&) = delete;
    TextureImages& operator=(const TextureImages&) = delete;

    // The UI context's provider offers no texts.
    bool LoadText(foundation::core::StringView path, foundation::core::String& out) override;
    // The placeholder of the texture whose Guid `text` is (36 characters, or 38 between braces);
    // null for other texts, the nil Guid, no resource manager, a resource that is not a texture, a
    // texture without a GPU view yet, or a new texture past kMaxEntries (one Warning per manager).
    const foundation::image::ImageData* LoadImage(foundation::core::StringView text) override;
    uint64_t ImageGeneration() const noexcept override { return m_generation; }
    // As LoadImage, and the image is kept until the provider goes: a parsed sheet holds it.
    const foundation::image::ImageData* LoadPinnedImage(foundation::core::StringView text);

    Entry* Find(const foundation::core::Guid& id) noexcept;
    // Brings the entry in line with its handle's texture.
    void Refresh(Entry& entry);
    // Refreshes every entry and drops those whose texture failed to build.
    void Poll();
    // Once per frame number Poll; then, when the renderer has not seen this generation,
    // RegisterOn and record it, and free what every renderer has let go.
    void SyncOn(IExternalTextures& renderer, uint64_t frame);
    void SyncOn(foundation::vg::renderer::VGRenderer& renderer, uint64_t frame);
    // Unregisters the retired images, then registers each entry's image with its texture's view
    // (or unregisters it while it has none).
    void RegisterOn(IExternalTextures& renderer) const;
    void RegisterOn(foundation::vg::renderer::VGRenderer& renderer) const;
    // Called when a renderer is destroyed: a new one at its address starts unsynced, and retired
    // images no longer wait for it.
    void ForgetRenderer(const void* identity);
    // A new manager: every image is retired and every entry dropped. The same manager does nothing.
    void Reset(foundation::resource::ResourceManager* manager);

    // How many of `renderers` have the image registered.
    static uint64_t CountShowing(foundation::core::Span<IExternalTextures* const> renderers,
                                 const foundation::image::ImageData* image);

    foundation::resource::ResourceManager* Manager() const noexcept { return m_manager; }
    // Raised by every change a renderer must learn about.
    uint64_t Generation() const noexcept { return m_generation; }
    uint64_t LastFrame() const noexcept { return m_lastFrame; }
    uint64_t EntryCount() const noexcept { return m_entries.Size(); }
    const Entry& EntryAt(uint64_t index) const noexcept { return *m_entries[index]; }
    uint64_t RetiredCount() const noexcept { return m_retired.Size(); }
    // The generation the renderer was last brought up to; 0 for one never synced.
    uint64_t RendererGeneration(const void* identity) const noexcept;

private:
    const foundation::image::ImageData* Load(foundation::core::StringView text, bool pin);
    void Retire(foundation::core::UniquePtr<TexturePlaceholder> image, bool pinned);
    // Frees the unpinned retired images every synced renderer has caught up with.
    void FreeCaughtUp();

    foundation::core::IAllocator& m_allocator;
    foundation::resource::ResourceManager* m_manager = nullptr;
    foundation::core::Array<foundation::core::UniquePtr<Entry>> m_entries;
    foundation::core::Array<Retired> m_retired;
    uint64_t m_generation = 1;
    uint64_t m_lastFrame = 0;
    // Declared last, so freed first.
    foundation::core::HashMap<const void*, uint64_t> m_rendererGenerations;
    bool m_limitLogged = false;
};

// The provider one theme parse reads through.
class ThemeSheetResources final : public foundation::ui::IResourceProvider
{
public:
    ThemeSheetResources(const UITheme* theme, UISubsystem::TextureImages* images) noexcept
        : m_theme(theme), m_images(images)
    {
    }
    // The icon of that name; false, `text` untouched, when the theme has none.
    bool LoadText(foundation::core::StringView name, foundation::core::String& text) override;
    const foundation::image::ImageData* LoadImage(foundation::core::StringView text) override;

private:
    const UITheme* m_theme;
    UISubsystem::TextureImages* m_images;
};

} // namespace engine::ui
