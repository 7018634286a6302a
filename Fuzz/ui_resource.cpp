// Arbitrary bytes as the envelope of each of the three UI resource kinds (document, theme, vector
// image), in the binary and the XML encoding, read through the content database and built by the
// module's factories. UI assets ship with games and mods, so a build must end in a product or a
// null one, never a crash, a hang or an allocation sized by a claimed icon count; a theme that
// loads answers FindIcon for each of its ids with an icon of that id, and its style sheet and a
// document's markup go through their loaders, which refuse them past the rule and element caps.
#include "../Tests/Foundation/UiResource/UiAssets.h"

#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Use(const ui::UITheme& theme)
{
    Check(theme.icons.Size() <= ui::kMaxThemeIcons);
    for (const ui::UIThemeIcon& icon : theme.icons)
    {
        const core::String* svg = theme.FindIcon(icon.id.GetView());
        Check(svg != nullptr);
    }
    // What the game UI does with a theme: a sheet, or none past the rule cap.
    ui::StyleSheetLoader loader(core::DefaultAllocator());
    const core::RefPtr<ui::StyleSheet> sheet = loader.Load(theme.stylesheet.GetView(), u8"", u8"fuzzed theme");
    Check(sheet || loader.LastFailure() == ui::StyleSheetLoader::Failure::TooManyRules);
}

// What the game UI does with a document: a tree, or none (past the element cap among others).
void Use(const ui::UIDocument& document)
{
    ui::MarkupLoader::Initialize();
    core::Array<core::String> messages;
    const core::RefPtr<ui::View> view = ui::MarkupLoader::LoadFromString(
        core::DefaultAllocator(), document.markup.GetView(), nullptr, &messages, u8"fuzzed document");
    (void)view;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool binary : {true, false})
    {
        test::UiAssets assets(binary);
        const struct
        {
            core::TypeInfo const* source;
            core::TypeInfo const* product;
        } kinds[] = {{&ui::UIDocumentSource::StaticType(), &ui::UIDocument::StaticType()},
                     {&ui::UIThemeSource::StaticType(), &ui::UITheme::StaticType()},
                     {&ui::UIVectorImageSource::StaticType(), &ui::UIVectorImage::StaticType()}};
        for (const auto& kind : kinds)
        {
            content::Instance* instance = assets.AddRaw(*kind.source, data, size);
            Check(instance != nullptr);
            const core::RefPtr<core::Object> product = assets.Build(*kind.product, *instance);
            if (!product)
                continue;
            Check(core::IsSameOrDerived(product->GetType(), *kind.product));
            if (const auto* theme = core::Cast<ui::UITheme>(product.Get()))
                Use(*theme);
            if (const auto* document = core::Cast<ui::UIDocument>(product.Get()))
                Use(*document);
        }
    }
    return 0;
}
