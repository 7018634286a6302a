#include "Engine/Ui/UISubsystem.h"

#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Core/Log.h"

namespace engine::ui {

namespace core = foundation::core;

UISubsystem::UISubsystem(core::IAllocator& allocator, foundation::vfs::IFileSystem& files)
    : m_allocator(&allocator), m_files(&files)
{
}

UISubsystem::~UISubsystem() = default;

void UISubsystem::OnShutdown()
{
    m_runs.Clear();
    m_overlays.Clear();
    m_shared.Clear();
    m_device = nullptr;
    // Their owners may go before this subsystem does.
    m_theme = nullptr;
    m_defaultFont = nullptr;
    m_extraFonts.Clear();
}

void UISubsystem::SetExtraFonts(foundation::core::Span<const foundation::fonts::Font* const> fonts)
{
    m_extraFonts.Clear();
    for (const foundation::fonts::Font* font : fonts)
        m_extraFonts.PushBack(font);
}

ScreenStack& UISubsystem::ScreensFor(const void* runKey)
{
    if (!runKey)
        return m_shared;
    for (RunScreens& run : m_runs)
        if (run.key == runKey)
            return *run.stack;
    RunScreens run;
    run.key = runKey;
    run.stack = core::UniquePtr<ScreenStack>(m_allocator->New<ScreenStack>(), m_allocator);
    m_runs.PushBack(static_cast<RunScreens&&>(run));
    return *m_runs[m_runs.Size() - 1].stack;
}

void UISubsystem::EndRunScreens(const void* runKey)
{
    for (uint64_t i = 0; i < m_runs.Size(); ++i)
        if (m_runs[i].key == runKey)
        {
            m_runs.RemoveAt(i);
            return;
        }
}

foundation::ui::View* UISubsystem::InstantiateScreenOverlay(UIDocument& document)
{
    core::Logf(core::LogLevel::Warning, u8"UI",
               u8"cannot build the view tree of a UI document ({} bytes of markup): the markup loader is not built yet",
               document.markup.Size());
    return nullptr;
}

foundation::ui::View* UISubsystem::PushScreenOverlay(UIDocument& document)
{
    foundation::ui::View* view = InstantiateScreenOverlay(document);
    if (view)
        m_overlays.PushBack(view);
    return view;
}

void UISubsystem::RemoveScreenOverlay(foundation::ui::View* view)
{
    for (uint64_t i = 0; i < m_overlays.Size(); ++i)
        if (m_overlays[i] == view)
        {
            m_overlays.RemoveAt(i);
            return;
        }
}

void UISubsystem::EnsureRenderReady(foundation::rhi::Device& device, int32_t framesInFlight)
{
    if (m_device)
        return;
    m_device = &device;
    m_framesInFlight = framesInFlight < 1 ? 1 : framesInFlight;
}

void UISubsystem::RenderCanvasTextures(foundation::rhi::CommandEncoder& encoder, int32_t frameIndex)
{
    // No canvas components exist yet, so there is nothing to draw into textures.
    (void)encoder;
    (void)frameIndex;
}

void UISubsystem::SetScreenResolution(uint32_t width, uint32_t height, core::FitMode mode) noexcept
{
    const bool on = width != 0 && height != 0;
    m_screenWidth = on ? width : 0;
    m_screenHeight = on ? height : 0;
    m_fitMode = mode;
}

} // namespace engine::ui
