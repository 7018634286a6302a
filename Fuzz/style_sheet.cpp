// Feeds arbitrary bytes to the style-sheet loader as a whole sheet, with the game palette and an
// in-memory provider whose files are the input itself (so the input may import itself and a
// sibling, directly or in a cycle) and whose one image is "pic.png", then applies the same bytes
// as an inline style to a fresh sheet. Whatever the bytes, loading ends and returns a sheet that
// starts with the palette rule (or none, when rules and imports pass the rule cap), every rule's selector and values are readable, and every drawable
// a rule declares (built by the sheet's drawable functions) draws in every control state.
#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Style/ThemeIcons.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::ui;

namespace {

class SelfProvider final : public IResourceProvider
{
public:
    explicit SelfProvider(core::StringView text) noexcept : m_text(text) {}
    bool LoadText(core::StringView path, core::String& out) override
    {
        if (!(path == u8"self.sss") && !(path == u8"dir/sibling.sss") && !(path == u8"dir/self.sss"))
            return false;
        out = core::String(m_text);
        return true;
    }
    image::ImageData const* LoadImage(core::StringView path) override { return path == u8"pic.png" ? &m_image : nullptr; }

private:
    core::StringView m_text;
    uint8_t m_pixels[4 * 4 * 4] = {};
    image::ImageDataRef m_image{4, 4, image::PixelFormat::RGBA8, m_pixels, sizeof(m_pixels)};
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void DrawEvery(const StyleValue& value)
{
    Drawable* drawable = value.AsDrawable();
    if (!drawable)
        return;
    vg::VGContext vgc;
    UIDrawContext context(vgc, 1.0f, nullptr);
    for (uint32_t state : {0u, 1u, 2u, 4u, 8u, 16u, 27u})
        drawable->Draw(context, {2.0f, 3.0f, 40.0f, 24.0f}, ControlState(state));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each import of the input reads it again, up to the nesting bound.
    if (size > 16384)
        return 0;
    const core::StringView text(reinterpret_cast<const char8_t*>(data), size);
    SelfProvider provider(text);
    // Half the inputs see shared theme glyphs, half fresh ones.
    if (size % 2)
        ThemeIconSet::Get().Initialize();
    {
        StyleSheetLoader loader(core::DefaultAllocator());
        loader.SetPalette(GameTheme::Palette());
        loader.provider = &provider;
        core::RefPtr<StyleSheet> sheet = loader.Load(text, u8"");
        // The one way a load without allocation failures gives no sheet: its imports and rules
        // together pass the rule cap.
        Check(!!sheet == (loader.LastFailure() == StyleSheetLoader::Failure::None));
        Check(sheet || loader.LastFailure() == StyleSheetLoader::Failure::TooManyRules);
        if (!sheet)
        {
            ThemeIconSet::Get().Shutdown();
            return 0;
        }
        Check(sheet->RuleCount() >= 1 && sheet->RuleCount() <= SSSParser::kMaxRules + 1);
        Check(sheet->GetRule(0)->CustomCount() >= 11);
        for (uint64_t i = 0; i < sheet->RuleCount(); ++i)
        {
            const StyleRule& rule = *sheet->GetRule(i);
            Check(rule.selector.ancestors.Size() < uint64_t(SSSParser::kMaxSelectorCompounds));
            for (uint64_t k = 0; k < rule.PropertyCount(); ++k)
            {
                Check(uint32_t(rule.GetProperty(k).property) < kStylePropertyCount);
                DrawEvery(rule.GetProperty(k).value);
            }
            for (uint64_t k = 0; k < rule.CustomCount(); ++k)
                DrawEvery(rule.GetCustom(k).value);
        }
    }
    {
        core::RefPtr<StyleSheet> inlineSheet = core::MakeRef<StyleSheet>(core::DefaultAllocator());
        SSSParser::ApplyInlineStyle(*inlineSheet, text);
        Check(inlineSheet->RuleCount() == 1);
    }
    ThemeIconSet::Get().Shutdown();
    return 0;
}
