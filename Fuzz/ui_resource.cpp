// Arbitrary bytes as the envelope of each of the three UI resource kinds (document, theme, vector
// image), in the binary and the XML encoding, read through the content database and built by the
// module's factories. UI assets ship with games and mods, so a build must end in a product or a
// null one, never a crash, a hang or an allocation sized by a claimed icon count; a theme that
// loads answers FindIcon for each of its ids with an icon of that id.
#include "../Tests/Foundation/UiResource/UiAssets.h"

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
        }
    }
    return 0;
}
