// The UISubsystem's project fonts and theme: the font service swap between the built-in TrueType
// service and the cooked fonts, and the theme parses over the game palette.
#include "Engine/Ui/UIRender.h"
#include "Engine/Ui/UISubsystem.h"
#include "Engine/Ui/UITextureImages.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/FontsResource/ResourceFontService.h"
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Sss/Tokenizer.h"
#include "Foundation/UiCore/Themes/BuiltInThemes.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/VgRenderer/VGRenderer.h"

namespace engine::ui {

namespace core = foundation::core;
namespace fonts = foundation::fonts;
namespace fui = foundation::ui;

namespace {

// A font without baked sizes draws nothing: it counts as no font.
bool Counts(const fonts::Font* font) noexcept
{
    return font && font->EntryCount() > 0;
}

// Whether every block and parenthesis the text opens is closed, and none is closed unopened. The
// loader reads past such faults and keeps what it could; a theme with them is not the one its
// author meant.
bool Balanced(core::StringView text)
{
    fui::Tokenizer tokenizer(text);
    int64_t braces = 0;
    int64_t parens = 0;
    for (fui::Token token = tokenizer.NextToken(); token.kind != fui::TokenKind::End; token = tokenizer.NextToken())
    {
        braces += token.kind == fui::TokenKind::LBrace ? 1 : token.kind == fui::TokenKind::RBrace ? -1 : 0;
        parens += token.kind == fui::TokenKind::LParen ? 1 : token.kind == fui::TokenKind::RParen ? -1 : 0;
        if (braces < 0 || parens < 0)
            return false;
    }
    return braces == 0 && parens == 0;
}

} // namespace

void UISubsystem::SetDefaultFont(const fonts::Font* font)
{
    m_defaultFont = Counts(font) ? core::RefPtr<const fonts::Font>(font) : nullptr;
    RebuildFontService();
}

void UISubsystem::SetExtraFonts(core::Span<const fonts::Font* const> list)
{
    m_extraFonts.Clear();
    for (const fonts::Font* font : list)
        if (Counts(font))
            m_extraFonts.PushBack(core::RefPtr<const fonts::Font>(font));
    RebuildFontService();
}

void UISubsystem::RebuildFontService()
{
    if (!m_defaultFont)
    {
        if (!m_extraFonts.IsEmpty())
            core::Logf(core::LogLevel::Warning, u8"UI", u8"{} extra UI font(s) wait for a default font to be bound",
                       m_extraFonts.Size());
        m_context.SetFontService(m_trueTypeFonts.Get());
        m_resourceFonts = core::UniquePtr<fonts::ResourceFontService>();
        return;
    }
    core::UniquePtr<fonts::ResourceFontService> service(m_allocator.New<fonts::ResourceFontService>(m_allocator),
                                                        &m_allocator);
    service->AddFont(m_defaultFont.Get());
    service->SetDefaultFamily(m_defaultFont->Family());
    for (const core::RefPtr<const fonts::Font>& font : m_extraFonts)
        service->AddFont(font.Get());
    // The context lets go of the old service before it is destroyed.
    m_context.SetFontService(service.Get());
    m_resourceFonts = std::move(service);
    const uint64_t more = m_extraFonts.Size();
    core::Logf(core::LogLevel::Info, u8"UI", u8"default font bound: '{}' ({} baked size(s)), and {} more famil{}",
               core::EscapeForLog(m_defaultFont->Family()), m_defaultFont->EntryCount(), more,
               more == 1 ? u8"y" : u8"ies");
}

core::RefPtr<fui::StyleSheet> UISubsystem::ParseTheme(const UITheme& theme)
{
    ThemeSheetResources resources(&theme, m_textureImages.Get());
    fui::StyleSheetLoader loader(m_context.Allocator());
    loader.SetPalette(fui::GameTheme::Palette());
    loader.provider = &resources;
    const core::StringView text = theme.stylesheet.GetView();
    if (!Balanced(text))
        return core::RefPtr<fui::StyleSheet>();
    core::RefPtr<fui::StyleSheet> sheet = loader.Load(text, core::StringView(), u8"default UI theme");
    // The loader always answers with a sheet, headed by the palette's rule: a text that yields no
    // rule of its own did not parse as a style sheet.
    if (!sheet || sheet->RuleCount() <= 1)
        return core::RefPtr<fui::StyleSheet>();
    return sheet;
}

void UISubsystem::SetDefaultTheme(const UITheme* theme)
{
    m_theme = core::RefPtr<const UITheme>(theme);
    core::RefPtr<fui::StyleSheet> sheet;
    if (theme && !theme->stylesheet.IsEmpty())
    {
        sheet = ParseTheme(*theme);
        if (!sheet)
            core::Logf(core::LogLevel::Warning, u8"UI",
                       u8"default UI theme failed to parse - keeping the built-in GameTheme");
    }
    if (!sheet)
        sheet = fui::GameTheme::Create(m_allocator);
    m_defaultStyleSheet = sheet;
    m_context.SetStyleSheet(std::move(sheet));
}

uint64_t UISubsystem::RenderersShowing(const foundation::image::ImageData* image) const
{
    if (!m_renderState || !image)
        return 0;
    uint64_t count = 0;
    for (const RenderState::FormatRenderer& entry : m_renderState->renderers)
        if (entry.renderer && entry.renderer->IsExternalTextureRegistered(image))
            ++count;
    return count;
}

} // namespace engine::ui
