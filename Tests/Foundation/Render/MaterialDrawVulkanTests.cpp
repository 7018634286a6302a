// Materials drawn by the mesh renderer through the HDR chain and the Clamp tonemap on the machine's
// Vulkan device (lavapipe in CI) with the validation layer and its synchronization checks on: a
// plane with the built-in "unlit" shader (one material group and a pushed transform, not the lit
// mesh layout) shows its base colour; a cooked texture's own Nearest sampler reaches the draw of a
// material that names no sampler (hard texel edges, golden); a cube texture given to a 2D slot is
// replaced by the fallback with one Warning naming the material and slot.
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/TextureResource/TextureResource.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"
#include "Support/FileTestSupport.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace foundation::render {
namespace {

constexpr uint32_t kMaterialWidth = 64;
constexpr uint32_t kMaterialHeight = 64;
constexpr uint32_t kMaterialChecker = 4;

// The sRGB byte the Clamp tonemap writes for an sRGB-authored colour channel drawn unlit.
int SrgbByte(float c)
{
    return int(std::lround(c * 255.0f));
}

class MaterialDrawVulkanTest : public lit_cube::TonemappedVulkanTest
{
protected:
    void SetUp() override
    {
        TonemappedVulkanTest::SetUp();
        if (!device || HasFatalFailure())
            return;
        // A square facing the camera that fills the middle of the view, its texture once across it.
        const float h = 1.0f;
        const core::Float3 corners[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
        const core::Float2 uvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int i = 0; i < 4; ++i)
        {
            geometry::StaticMeshVertex vertex;
            vertex.position = corners[i];
            vertex.normal = {0, 0, 1};
            vertex.uv = uvs[i];
            square.vertices.PushBack(vertex);
        }
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        square.indices.Assign(core::Span<const uint32_t>(indices, 6));
        square.name = u8"square";
        square.CalculateBounds();
    }
    void TearDown() override
    {
        if (device)
            device->WaitIdle();
        held = nullptr;
        DestroyTexture();
        TonemappedVulkanTest::TearDown();
    }

    static core::RefPtr<materials::Material> Unlit(const char8_t* name, core::Float4 baseColor)
    {
        return materials::MaterialBuilder(name)
            .Shader(u8"unlit")
            .VertexLayout(materials::VertexLayoutType::Mesh)
            .Color(u8"BaseColor", baseColor)
            .Texture(u8"AlbedoMap", nullptr)
            .Sampler(u8"MainSampler", nullptr)
            .Build();
    }

    // One frame of the square with `material`, straight on, through the Clamp curve.
    std::vector<uint8_t> Draw(const materials::Material& material)
    {
        ExtractedScene scene(core::DefaultAllocator());
        lit_cube::AddMeshRecord(scene, rig->renderer->RendererId(), square, &material, core::Float4x4::Identity(), 1);
        ViewSettings settings;
        settings.clearColor = core::Color(0.0f, 0.0f, 0.0f, 1.0f);
        settings.tonemapAgx = 0;
        settings.bloomEnabled = 0;
        RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
        return lit_cube::RenderSceneThrough(*rig, frame, scene, lit_cube::CameraAt({0, 0, 2.6f}, {0, 0, 0}, kMaterialWidth, kMaterialHeight),
                                            kMaterialWidth, kMaterialHeight, settings);
    }

    // A texture of `layers` layers of kMaterialChecker x kMaterialChecker texels, black and white squares, seen
    // through a view of `dimension`; kept in `texture` and `view`.
    void MakeChecker(uint32_t layers, rhi::TextureViewDimension dimension)
    {
        rhi::TextureDesc desc;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        desc.width = kMaterialChecker;
        desc.height = kMaterialChecker;
        desc.arrayLayers = layers;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
        ASSERT_EQ(device->CreateTexture(desc, texture), rhi::kStatusOk);
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = desc.format;
        viewDesc.dimension = dimension;
        viewDesc.arrayLayerCount = layers;
        ASSERT_EQ(device->CreateTextureView(texture, viewDesc, view), rhi::kStatusOk);
        std::vector<uint8_t> texels(kMaterialChecker * kMaterialChecker * 4);
        for (uint32_t y = 0; y < kMaterialChecker; ++y)
            for (uint32_t x = 0; x < kMaterialChecker; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                    texels[(y * kMaterialChecker + x) * 4 + c] = c == 3 || (x + y) % 2 == 0 ? 255 : 0;
        rhi::Queue* queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        rhi::TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->CreateTransferBatch(batch), rhi::kStatusOk);
        rhi::TextureDataLayout layout;
        layout.bytesPerRow = kMaterialChecker * 4;
        layout.rowsPerImage = kMaterialChecker;
        for (uint32_t layer = 0; layer < layers; ++layer)
            batch->WriteTexture(texture, core::Span<const uint8_t>(texels.data(), texels.size()), layout,
                                {kMaterialChecker, kMaterialChecker, 1}, 0, layer);
        EXPECT_EQ(batch->Submit(), rhi::kStatusOk);
        queue->DestroyTransferBatch(batch);
    }

    // The checker as a cooked texture's product with `sampler`, held by `held` as a ready handle.
    void HoldChecker(const rhi::SamplerDesc& samplerDesc)
    {
        MakeChecker(1, rhi::TextureViewDimension::D2);
        rhi::Sampler* sampler = nullptr;
        ASSERT_EQ(device->CreateSampler(samplerDesc, sampler), rhi::kStatusOk);
        core::RefPtr<texture::Texture> product = core::MakeRef<texture::Texture>(core::DefaultAllocator());
        product->Adopt(device, texture, view, sampler, kMaterialChecker, kMaterialChecker, rhi::TextureFormat::RGBA8Unorm, false);
        texture = nullptr; // the product owns them now
        view = nullptr;
        held = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
        held->Replace(core::RefPtr<core::Object>(product.Get()));
        held->SetState(resource::ResourceState::Ready);
    }

    void DestroyTexture()
    {
        if (!device)
            return;
        device->DestroyTextureView(view);
        device->DestroyTexture(texture);
        view = nullptr;
        texture = nullptr;
    }

    const uint8_t* Pixel(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) const
    {
        return pixels.data() + (size_t(y) * kMaterialWidth + x) * 4;
    }

    geometry::StaticMesh square;
    rhi::Texture* texture = nullptr;
    rhi::TextureView* view = nullptr;
    core::RefPtr<resource::ResourceHandle> held;
};

TEST_F(MaterialDrawVulkanTest, AnUnlitPlaneShowsItsBaseColourThroughTheTonemap)
{
    if (!device)
        return;
    const core::Float4 colour(0.5f, 0.2f, 0.05f, 1.0f);
    const core::RefPtr<materials::Material> material = Unlit(u8"unlit-plane", colour);
    const std::vector<uint8_t> pixels = Draw(*material);
    ASSERT_EQ(pixels.size(), size_t(kMaterialWidth) * kMaterialHeight * 4);
    for (const auto& [x, y] : {std::pair{kMaterialWidth / 2, kMaterialHeight / 2}, std::pair{kMaterialWidth / 3, kMaterialHeight / 3}})
    {
        const uint8_t* p = Pixel(pixels, x, y);
        EXPECT_NEAR(int(p[0]), SrgbByte(colour.x), 2) << x << "," << y;
        EXPECT_NEAR(int(p[1]), SrgbByte(colour.y), 2) << x << "," << y;
        EXPECT_NEAR(int(p[2]), SrgbByte(colour.z), 2) << x << "," << y;
    }
    // Outside the plane: the clear colour.
    EXPECT_LE(int(Pixel(pixels, 1, 1)[0]), 2);
}

TEST_F(MaterialDrawVulkanTest, ACookedTexturesNearestSamplerGivesHardTexelEdgesGolden)
{
    if (!device)
        return;
    rhi::SamplerDesc nearest;
    nearest.minFilter = rhi::FilterMode::Nearest;
    nearest.magFilter = rhi::FilterMode::Nearest;
    nearest.mipmapFilter = rhi::MipmapFilterMode::Nearest;
    nearest.addressModeU = rhi::AddressMode::ClampToEdge;
    nearest.addressModeV = rhi::AddressMode::ClampToEdge;
    nearest.addressModeW = rhi::AddressMode::ClampToEdge;
    nearest.maxAnisotropy = 1;
    HoldChecker(nearest);
    ASSERT_FALSE(HasFatalFailure());
    const core::RefPtr<materials::Material> material = Unlit(u8"checker", core::Float4(1, 1, 1, 1));
    material->SetDefaultTextureHandle(u8"AlbedoMap", held);
    const std::vector<uint8_t> pixels = Draw(*material);
    ASSERT_EQ(pixels.size(), size_t(kMaterialWidth) * kMaterialHeight * 4);
    EXPECT_EQ(golden::CompareWithGolden("checker-nearest", pixels, kMaterialWidth, kMaterialHeight), "");
    // Magnified about six times: a linear filter would leave grey ramps between the squares; the
    // texture's own Nearest sampler leaves only black and white across the middle row.
    int between = 0;
    int inside = 0;
    for (uint32_t x = 0; x < kMaterialWidth; ++x)
    {
        const int v = Pixel(pixels, x, kMaterialHeight / 2 + 3)[0];
        const bool onPlane = x > kMaterialWidth / 4 && x < kMaterialWidth * 3 / 4;
        inside += onPlane ? 1 : 0;
        between += onPlane && v > 8 && v < 247 ? 1 : 0;
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(between, 0);
}

TEST_F(MaterialDrawVulkanTest, ACubeInATwoDimensionalSlotDrawsTheFallbackWithOneWarning)
{
    if (!device)
        return;
    MakeChecker(6, rhi::TextureViewDimension::Cube);
    ASSERT_FALSE(HasFatalFailure());
    const core::Float4 colour(0.5f, 0.2f, 0.05f, 1.0f);
    const core::RefPtr<materials::Material> material = Unlit(u8"cube-as-albedo", colour);
    material->SetDefaultTexture(u8"AlbedoMap", view);
    ::test::LogRecorder log;
    std::vector<uint8_t> pixels;
    for (int frame = 0; frame < 2; ++frame)
        pixels = Draw(*material);
    ASSERT_EQ(pixels.size(), size_t(kMaterialWidth) * kMaterialHeight * 4);
    // The white fallback times the base colour.
    const uint8_t* centre = Pixel(pixels, kMaterialWidth / 2, kMaterialHeight / 2);
    EXPECT_NEAR(int(centre[0]), SrgbByte(colour.x), 2);
    EXPECT_NEAR(int(centre[1]), SrgbByte(colour.y), 2);
    int warnings = 0;
    for (const ::test::LogRecorder::Entry& entry : log.entries)
        if (entry.level == core::LogLevel::Warning)
        {
            ++warnings;
            EXPECT_NE(entry.message.find("cube-as-albedo"), std::string::npos) << entry.message;
            EXPECT_NE(entry.message.find("AlbedoMap"), std::string::npos) << entry.message;
        }
    EXPECT_EQ(warnings, 1);
}

} // namespace
} // namespace foundation::render
