// Arbitrary bytes loaded as a cooked font asset: a FontResource envelope in the binary or the XML
// encoding and its "data" side file (the layout of the input is texture_fixture::FuzzInput's).
// Cooked fonts ship with games and mods, so a load must end in a font or a null product, never a
// crash, a hang or an allocation sized by a claimed count; the font is then asked for sizes and
// measured as the UI would, and every image it hands out must hold its whole extent.
#include "../Tests/Foundation/TextureResource/TextureAssetFixture.h"
#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/FontsResource/ResourceFontService.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;

namespace {

using fuzz::Check;

void CheckImage(const image::ImageData* image)
{
    Check(image != nullptr);
    Check(image->PixelData().Size() ==
          uint64_t(image->Width()) * image->Height() * image::BytesPerPixel(image->Format()));
}

void Use(const fonts::Font& font)
{
    Check(font.EntryCount() != 0);
    fonts::ResourceFontService service(core::DefaultAllocator());
    service.AddFont(&font);
    for (float size : {16.0f, 20.5f, 0.0f, -3.0f, 1.0e30f})
    {
        fonts::CachedFont* cached = service.GetFont(font.Family(), size);
        Check(cached && cached->font && cached->atlas);
        cached->font->MeasureString(u8"AV");
        core::Array<fonts::GlyphPosition> positions;
        cached->font->MeasureString(u8"AV", positions);
        Check(positions.Size() == 2);
        fonts::GlyphQuad quad;
        float x = 0.0f;
        cached->atlas->GetGlyphQuad('A', x, 0.0f, quad);
        // A code point without glyphs (the missing-glyph box, cooked or solid) and a control
        // character, measured and drawn.
        for (int32_t codepoint : {0x4E00, 0x1})
        {
            float pen = 0.0f;
            cached->atlas->GetGlyphQuad(codepoint, pen, 0.0f, quad);
            cached->atlas->GetGlyphQuadAt(codepoint, 0.0f, 0.0f, quad);
            cached->font->GetGlyphInfo(codepoint);
        }
        cached->font->MeasureString(u8"\u4E00\u0001");
        CheckImage(service.GetAtlasTexture(cached));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    texture_fixture::AssetWorld world((data[0] & 1) != 0);
    fonts::RegisterFontResource();
    content::Instance* instance =
        texture_fixture::StoreFuzzInput(world, data, size, fonts::FontResource::StaticType(), u8"data");
    if (!instance)
        return 0;
    fonts::FontFactory factory(core::DefaultAllocator());
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    core::RefPtr<core::Object> staged = factory.FinalizeStage(manager, factory.DecodeStage(*instance));
    core::RefPtr<core::Object> direct = factory.Create(manager, *instance);
    Check(bool(staged) == bool(direct));
    if (staged)
    {
        const auto* font = core::Cast<fonts::Font>(staged.Get());
        Check(font != nullptr);
        Use(*font);
    }
    return 0;
}
