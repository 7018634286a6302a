// Feeds arbitrary bytes to the style-sheet loader as a whole sheet, with the game palette and an
// in-memory provider whose files are the input itself (so the input may import itself and a
// sibling, directly or in a cycle), then applies the same bytes as an inline style to a fresh
// sheet. Whatever the bytes, loading ends, returns a sheet that starts with the palette rule, and
// every rule's selector and values are readable.
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"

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
    image::ImageData const* LoadImage(core::StringView) override { return nullptr; }

private:
    core::StringView m_text;
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each import of the input reads it again, up to the nesting bound.
    if (size > 16384)
        return 0;
    const core::StringView text(reinterpret_cast<const char8_t*>(data), size);
    SelfProvider provider(text);
    {
        StyleSheetLoader loader(core::DefaultAllocator());
        loader.SetPalette(GameTheme::Palette());
        loader.provider = &provider;
        core::RefPtr<StyleSheet> sheet = loader.Load(text, u8"");
        Check(sheet && sheet->RuleCount() >= 1);
        Check(sheet->GetRule(0)->CustomCount() >= 11);
        for (uint64_t i = 0; i < sheet->RuleCount(); ++i)
        {
            const StyleRule& rule = *sheet->GetRule(i);
            Check(rule.selector.ancestors.Size() < uint64_t(SSSParser::kMaxSelectorCompounds));
            for (uint64_t k = 0; k < rule.PropertyCount(); ++k)
                Check(uint32_t(rule.GetProperty(k).property) < kStylePropertyCount);
        }
    }
    {
        core::RefPtr<StyleSheet> inlineSheet = core::MakeRef<StyleSheet>(core::DefaultAllocator());
        SSSParser::ApplyInlineStyle(*inlineSheet, text);
        Check(inlineSheet->RuleCount() == 1);
    }
    return 0;
}
