// The seed corpus of the ui_resource fuzz target: the round-trip assets of these tests (a document,
// a theme with two icons, a vector image) in both encodings. With UI_FUZZ_CORPUS set to a directory
// (make_fuzz_seeds.sh passes Fuzz/corpus) they are written to the target's folder. The target
// reads every input in both encodings and as each kind, so the seeds are bare envelopes.
#include "Foundation/UiResource/UiAssets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace foundation;

TEST(FuzzSeeds, WriteTheUiResourceCorpus)
{
    const char* dir = std::getenv("UI_FUZZ_CORPUS");
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "set UI_FUZZ_CORPUS to write the seed corpus";
    const std::filesystem::path corpus = std::filesystem::path(dir) / "ui_resource";
    std::filesystem::create_directories(corpus);
    for (bool binary : {true, false})
    {
        test::UiAssets assets(binary);
        ui::UIDocumentSource document;
        document.markup = core::String(u8"<screen><Label text=\"Score\"/></screen>");
        ui::UIThemeSource theme;
        theme.stylesheet = core::String(u8"CheckBox::checkmark { background: svg(check); }\n");
        theme.icons.PushBack(ui::UIThemeIcon{core::String(u8"check"), core::String(u8"<svg viewBox=\"0 0 8 8\"/>")});
        theme.icons.PushBack(ui::UIThemeIcon{core::String(u8"close"), core::String(u8"<svg/>")});
        ui::UIVectorImageSource image;
        image.svg = core::String(u8"<svg viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\"/></svg>");
        const struct
        {
            const char* name;
            core::ISerializable* source;
        } seeds[] = {{"document", &document}, {"theme", &theme}, {"image", &image}};
        for (const auto& seed : seeds)
        {
            content::Instance* instance = assets.Add(seed.name, *seed.source);
            ASSERT_NE(instance, nullptr) << seed.name;
            const std::vector<uint8_t>& envelope = assets.EnvelopeOf(*instance);
            ASSERT_FALSE(envelope.empty());
            std::ofstream out(corpus / (std::string(seed.name) + (binary ? "-binary" : "-xml")), std::ios::binary);
            out.write(reinterpret_cast<const char*>(envelope.data()), std::streamsize(envelope.size()));
        }
    }
}

} // namespace
