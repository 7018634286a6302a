// Texture assets in the game UI on the machine's Vulkan device (lavapipe in CI) with the validation
// layer and its synchronization checks on, any message failing the test: a screen overlay with an
// image view naming a cooked 64 x 64 texture by its Guid text and a label in the project's cooked
// Roboto matches Golden/ui-image.png; the texture reloaded at 128 x 128 shows its new texels in
// the next frame through the same image, registered with every renderer that draws it.
// Tests/Integration/update-goldens.sh rewrites the golden.
#include "Engine/Ui/UITextureImages.h"
#include "Engine/Ui/UIVulkanFrame.h"
#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/Resource/ResourceTestSupport.h"
#include "Foundation/TextureResource/TextureFactory.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiResource/UIResource.h"

#include "Support/FontCook.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;
namespace resource = foundation::resource;
namespace texture = foundation::texture;

const std::string kImageGolden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Ui/Golden/ui-image.png";
constexpr const char* kImageGoldenVariable = "ENGINE_WRITE_INTEGRATION_GOLDENS";
constexpr const char* kImageGoldenScript = "Tests/Integration/update-goldens.sh";
constexpr uint32_t kImageWidth = 200;
constexpr uint32_t kImageHeight = 120;
constexpr const char* kRobotoTtf = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

// The colours of a texture's quadrants (top left, top right, bottom left, bottom right), split by
// a white cross: each corner shows where it landed.
constexpr uint8_t kCool[4][3] = {{40, 90, 200}, {40, 170, 90}, {200, 200, 60}, {150, 60, 170}};
constexpr uint8_t kWarm[4][3] = {{220, 80, 40}, {240, 150, 30}, {180, 40, 60}, {250, 210, 120}};

core::Array<uint8_t> Quadrants(uint32_t side, const uint8_t (&colours)[4][3])
{
    core::Array<uint8_t> texels;
    texels.Resize(uint64_t(side) * side * 4);
    const uint32_t half = side / 2;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            uint8_t* texel = texels.Data() + (uint64_t(y) * side + x) * 4;
            const bool cross = x == half || x + 1 == half || y == half || y + 1 == half;
            const uint8_t* colour = colours[(x >= half ? 1 : 0) + (y >= half ? 2 : 0)];
            for (int c = 0; c < 3; ++c)
                texel[c] = cross ? 255 : colour[c];
            texel[3] = 255;
        }
    return texels;
}

// Cooked RGBA8 textures through the texture factory on the device: 64 x 64 cool quadrants, or
// 128 x 128 warm ones once `large` is set.
class QuadrantTextureFactory final : public resource::IResourceFactory
{
public:
    explicit QuadrantTextureFactory(rhi::Device& device) : m_factory(core::DefaultAllocator(), device) {}
    core::TypeInfo const* ProductType() const override { return &texture::Texture::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &resource_test::TestRecord::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager&, foundation::content::Instance&) override
    {
        texture::TextureResource record;
        record.width = large ? 128 : 64;
        record.height = record.width;
        record.minFilter = 0; // nearest: the quadrants keep their exact colours
        record.magFilter = 0;
        return core::RefPtr<core::Object>(
            m_factory.BuildTexture(record, Quadrants(record.width, large ? kWarm : kCool)));
    }
    bool large = false;

private:
    texture::TextureFactory m_factory;
};

class UIImageVulkan : public uitest::UIVulkanFrame
{
protected:
    UIImageVulkan() : UIVulkanFrame(kImageWidth, kImageHeight) {}

    void SetUp() override
    {
        UIVulkanFrame::SetUp();
        if (!device || HasFatalFailure())
            return;
        textures = std::make_unique<QuadrantTextureFactory>(*device);
        resources = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *world.db, nullptr);
        resources->AddFactory(textures.get());
        ui->SetResourceManager(resources.get());
        crate = world.Add("Crate");

        std::ifstream in(kRobotoTtf, std::ios::binary);
        const std::vector<uint8_t> ttf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const font_cook::Cooked cooked = font_cook::CookCoverage(ttf, u8"Roboto", {20.0f}, 256);
        font = foundation::fonts::FontFactory(core::DefaultAllocator())
                   .BuildFont(cooked.record, core::Span<const uint8_t>(cooked.data.data(), cooked.data.size()));
        ASSERT_NE(font, nullptr);
        ui->SetDefaultFont(font.Get());
    }
    void TearDown() override
    {
        // The textures go before the device: the UI's entries, then the manager's cache.
        if (ui)
            ui->OnShutdown();
        ui.reset();
        resources.reset();
        textures.reset();
        UIVulkanFrame::TearDown();
    }

    std::string CrateText() const
    {
        char8_t chars[core::Guid::kTextLength + 1];
        crate.ToChars(chars);
        return "{" + std::string(reinterpret_cast<const char*>(chars), core::Guid::kTextLength) + "}";
    }
    fui::UIDocument Overlay() const
    {
        const std::string markup = "<Flex direction=\"vertical\" spacing=\"8\" padding=\"16\">"
                                   "<ImageView source=\"" + CrateText() + "\" width=\"64\" height=\"64\"/>"
                                   "<Label font-size=\"20\" text=\"Crate\"/>"
                                   "</Flex>";
        fui::UIDocument document;
        document.markup = core::String(core::StringView(reinterpret_cast<const char8_t*>(markup.data()), markup.size()));
        return document;
    }
    void Frame(std::vector<uint8_t>& pixels)
    {
        ui->BeginFrame(1.0f / 60.0f);
        Submit([&](rhi::CommandEncoder& encoder) { DrawScreenOverlay(encoder); }, &pixels);
    }
    // The pixel at the middle of a quadrant of the 64 x 64 image view at (16, 16).
    const uint8_t* QuadrantPixel(const std::vector<uint8_t>& pixels, int quadrant) const
    {
        const uint32_t x = 16 + (quadrant % 2 ? 48 : 16);
        const uint32_t y = 16 + (quadrant / 2 ? 48 : 16);
        return pixels.data() + (uint64_t(y) * width + x) * 4;
    }
    void ExpectQuadrants(const std::vector<uint8_t>& pixels, const uint8_t (&colours)[4][3], const char* what)
    {
        for (int q = 0; q < 4; ++q)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(QuadrantPixel(pixels, q)[c], colours[q][c], 2) << what << ", quadrant " << q;
    }

    resource_test::World world;
    std::unique_ptr<QuadrantTextureFactory> textures;
    std::unique_ptr<resource::ResourceManager> resources;
    core::RefPtr<foundation::fonts::Font> font;
    core::Guid crate;
};

TEST_F(UIImageVulkan, AnImageViewShowsATextureAssetAndItsReloadOfAnotherSize)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    core::RefPtr<fui::View> overlay = ui->PushScreenOverlay(Overlay());
    ASSERT_NE(overlay, nullptr);
    std::vector<uint8_t> pixels;
    Frame(pixels);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::CompareWithGolden(kImageGolden, pixels.data(), pixels.size(), width, height,
                                      kImageGoldenVariable, kImageGoldenScript, test::GoldenTolerance{2, 2, 0}),
              "");
    ExpectQuadrants(pixels, kCool, "64 x 64");
    const foundation::image::ImageData* image =
        ui->Images().LoadImage(core::StringView(reinterpret_cast<const char8_t*>(CrateText().data()), 38));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ui->RenderersShowing(image), 1u);

    // The reload: the same image, its new size and texels in the very next frame.
    textures->large = true;
    ASSERT_TRUE(resources->Reload(crate));
    Frame(pixels);
    ASSERT_FALSE(HasFatalFailure());
    ExpectQuadrants(pixels, kWarm, "128 x 128");
    EXPECT_EQ(image->Width(), 128u);
    EXPECT_EQ(ui->Images().RetiredCount(), 0u);

    // Drawn into a texture as well (no stencil: another renderer), it is registered there too.
    core::RefPtr<fui::RootView> preview = ui->CreatePreview(Overlay());
    ASSERT_NE(preview, nullptr);
    ui->BeginFrame(1.0f / 60.0f);
    std::vector<uint8_t> drawn;
    Submit([&](rhi::CommandEncoder& encoder) {
        ui->RenderPreview(*preview, encoder, colourView, kFormat, width, height, 0);
    }, &drawn);
    ASSERT_FALSE(HasFatalFailure());
    ExpectQuadrants(drawn, kWarm, "preview");
    EXPECT_EQ(ui->RenderersShowing(image), ui->GetRenderState()->renderers.Size());
    EXPECT_EQ(ui->RenderersShowing(image), 2u);
    ui->DestroyPreview(preview.Get());
}

} // namespace
