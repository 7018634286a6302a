// Arbitrary bytes read as an SVG text: loaded, then drawn into a 64 x 64 vector context with
// stencil fills off and on and with a tint, with the system's UI font when it is installed so text
// is laid out too; the colour, transform and path-data parsers read the same bytes. SVG comes from
// themes, style sheets and vector-image assets of games and mods, so no text may crash, hang,
// recurse per nesting level or leave the context's state unbalanced. The UI's drawables take the
// same texts from theme icons and style sheets, so they parse each input as well.
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/UiCore/SvgDrawable.h"
#include "Foundation/VgSvg/SVGLoader.h"
#include "Foundation/VgSvg/SVGParsers.h"
#include "Foundation/VgSvg/SVGRenderer.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace core = foundation::core;
namespace fonts = foundation::fonts;
namespace vg = foundation::vg;
namespace svg = foundation::vg::svg;
namespace ui = foundation::ui;

namespace {

using fuzz::Check;

// Loaded once: baking the face for every input would drown the loader in font work.
fonts::TrueTypeFontService* UiFonts()
{
    static fonts::TrueTypeFontService* service = [] () -> fonts::TrueTypeFontService* {
        std::FILE* file = std::fopen("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf", "rb");
        if (!file)
            return nullptr;
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(file);
        static fonts::TrueTypeFontService fontService(core::DefaultAllocator(), nullptr);
        fonts::FontLoadOptions options = fonts::FontLoadOptions::Default();
        options.pixelHeight = 16.0f;
        if (!fontService.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()}, options).IsOk())
            return nullptr;
        return &fontService;
    }();
    return service;
}

bool IsIdentity(const core::Float4x4& m)
{
    return std::memcmp(m.m, core::Float4x4::Identity().m, sizeof(m.m)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const core::StringView text(reinterpret_cast<const char8_t*>(data), size);

    (void)svg::SVGColorParser::Parse(text);
    (void)svg::SVGTransformParser::Parse(text);
    vg::PathBuilder builder;
    const core::ErrorCode pathCode = svg::SVGPathParser::Parse(text, builder);
    Check(pathCode == core::ErrorCode::Ok || pathCode == core::ErrorCode::InvalidArgument);

    core::Result<svg::SVGDocument> loaded = svg::SVGLoader::Load(text);
    const core::RefPtr<ui::SVGDrawable> drawable = ui::SVGDrawable::FromString(core::DefaultAllocator(), text);
    const core::RefPtr<ui::BakedSVGDrawable> baked = ui::BakedSVGDrawable::FromString(core::DefaultAllocator(), text);
    Check(bool(drawable) == loaded.HasValue() && bool(baked) == loaded.HasValue());
    if (drawable)
        (void)drawable->IntrinsicSize();
    if (!loaded.HasValue())
    {
        Check(loaded.Error() == core::ErrorCode::InvalidArgument);
        return 0;
    }
    const svg::SVGDocument& document = loaded.Value();
    const core::Optional<core::Color> tints[] = {{}, core::Color{0.2f, 0.5f, 0.9f, 1.0f}};
    for (const bool stencil : {false, true})
        for (const core::Optional<core::Color>& tint : tints)
        {
            vg::VGContext context(UiFonts());
            context.SetStencilFills(stencil);
            svg::SVGRenderer::Render(context, document, {0, 0, 64, 64}, tint);
            Check(IsIdentity(context.GetTransform()) && context.Opacity() == 1.0f);
            (void)context.GetBatch();
        }
    return 0;
}
