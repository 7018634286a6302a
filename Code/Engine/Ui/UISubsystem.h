#pragma once

// UISubsystem: the game UI's engine subsystem. It keeps the shared screen stack and one stack per
// game run, the screen overlays, the virtual screen resolution, the resource manager UI images load
// through, the default theme, the default and extra fonts and the window that takes text input.
//
// Not built yet: the markup loader and the drawing of views. A UI document therefore cannot be
// instantiated: InstantiateScreenOverlay and PushScreenOverlay log a Warning and return null, and
// RenderCanvasTextures has no canvases to draw.
//
// The fonts and the theme are kept for the text and style code to come; nothing draws with them yet.
//
// Ownership: documents, themes, fonts, the window and the resource manager belong to others and outlive
// their use here. Main thread only.

#include "Engine/Ui/ScreenStack.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Runtime/Subsystem.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class CommandEncoder;
} // namespace foundation::rhi
namespace foundation::vfs {
class IFileSystem;
}
namespace foundation::resource {
class ResourceManager;
}
namespace foundation::shell {
class IWindow;
}
namespace foundation::fonts {
class Font;
}
namespace foundation::ui {
class UIDocument;
class UITheme;
} // namespace foundation::ui

namespace engine::ui {

using foundation::ui::UIDocument;
using foundation::ui::UITheme;

class UISubsystem final : public foundation::runtime::Subsystem
{
public:
    UISubsystem(foundation::core::IAllocator& allocator, foundation::vfs::IFileSystem& files);
    ~UISubsystem() override;

    int32_t UpdateOrder() const override { return foundation::runtime::update_order::kUi; }
    // Drops every run's screens.
    void OnShutdown() override;

    // The shared stack.
    ScreenStack& Screens() noexcept { return m_shared; }
    // The stack of a run, created on first use; the shared one for a null key.
    ScreenStack& ScreensFor(const void* runKey);
    // Forgets a run's stack; nothing for an unknown key.
    void EndRunScreens(const void* runKey);
    uint64_t RunScreenCount() const noexcept { return m_runs.Size(); }

    // The document's view tree, not yet shown; null while the markup loader is not built.
    foundation::ui::View* InstantiateScreenOverlay(UIDocument& document);
    // Instantiates the document and shows it over everything; null when it cannot be built.
    foundation::ui::View* PushScreenOverlay(UIDocument& document);
    void RemoveScreenOverlay(foundation::ui::View* view);
    uint64_t ScreenOverlayCount() const noexcept { return m_overlays.Size(); }

    void EnsureRenderReady(foundation::rhi::Device& device, int32_t framesInFlight);
    bool RenderReady() const noexcept { return m_device != nullptr; }
    void RenderCanvasTextures(foundation::rhi::CommandEncoder& encoder, int32_t frameIndex);

    void SetResourceManager(foundation::resource::ResourceManager* manager) noexcept { m_resources = manager; }
    foundation::resource::ResourceManager* ResourceManager() const noexcept { return m_resources; }
    // A size of 0 turns the virtual resolution off; the mode is kept either way.
    void SetScreenResolution(uint32_t width, uint32_t height, foundation::core::FitMode mode) noexcept;
    bool HasScreenResolution() const noexcept { return m_screenWidth != 0 && m_screenHeight != 0; }
    uint32_t ScreenWidth() const noexcept { return m_screenWidth; }
    uint32_t ScreenHeight() const noexcept { return m_screenHeight; }
    foundation::core::FitMode ScreenFitMode() const noexcept { return m_fitMode; }

    void SetTextInputTarget(foundation::shell::IWindow* window) noexcept { m_textTarget = window; }
    foundation::shell::IWindow* TextInputTarget() const noexcept { return m_textTarget; }
    void SetDefaultTheme(const UITheme* theme) noexcept { m_theme = theme; }
    const UITheme* DefaultTheme() const noexcept { return m_theme; }
    void SetDefaultFont(const foundation::fonts::Font* font) noexcept { m_defaultFont = font; }
    const foundation::fonts::Font* DefaultFont() const noexcept { return m_defaultFont; }
    // Replaces the extra fonts with a copy of `fonts`, in order.
    void SetExtraFonts(foundation::core::Span<const foundation::fonts::Font* const> fonts);
    foundation::core::Span<const foundation::fonts::Font* const> ExtraFonts() const noexcept
    {
        return foundation::core::Span<const foundation::fonts::Font* const>(m_extraFonts.Data(), m_extraFonts.Size());
    }

private:
    struct RunScreens
    {
        const void* key = nullptr;
        foundation::core::UniquePtr<ScreenStack> stack;
    };

    foundation::core::IAllocator* m_allocator;
    foundation::vfs::IFileSystem* m_files;
    ScreenStack m_shared;
    foundation::core::Array<RunScreens> m_runs;
    foundation::core::Array<foundation::ui::View*> m_overlays;
    foundation::rhi::Device* m_device = nullptr;
    int32_t m_framesInFlight = 0;
    foundation::resource::ResourceManager* m_resources = nullptr;
    uint32_t m_screenWidth = 0;
    uint32_t m_screenHeight = 0;
    foundation::core::FitMode m_fitMode = foundation::core::FitMode(1);
    foundation::shell::IWindow* m_textTarget = nullptr;
    const UITheme* m_theme = nullptr;
    const foundation::fonts::Font* m_defaultFont = nullptr;
    foundation::core::Array<const foundation::fonts::Font*> m_extraFonts;
};

} // namespace engine::ui
