// Scene canvases drawn on the machine's Vulkan device (lavapipe in CI), validation on: a scene file
// with two screen canvases (orders -1 and 0) and a billboard, its documents bound as assets, drawn
// as the scene overlay of one view against Golden/ui-canvases.png. Tests/Integration/update-goldens.sh
// rewrites the golden.
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/SceneResource/SceneDocument.h"

#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Engine/Ui/UIVulkanFrame.h"
#include "Foundation/UiResource/UiAssets.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;

const std::string kCanvasesGolden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Ui/Golden/ui-canvases.png";

class UICanvasesVulkan : public uitest::UIVulkanFrame
{
protected:
    UICanvasesVulkan() : UIVulkanFrame(320, 200) {}
};

// The lower canvas: a title and a bar across the top left.
constexpr const char8_t* kBackCanvas = u8"<Flex direction=\"vertical\" spacing=\"10\" padding=\"12\">"
                                       u8"<Label font-size=\"22\" text=\"Back canvas\"/>"
                                       u8"<ProgressBar value=\"0.7\" width=\"220\" height=\"14\"/>"
                                       u8"</Flex>";
// The upper canvas: a button over the lower canvas's bar.
constexpr const char8_t* kFrontCanvas = u8"<Flex direction=\"vertical\" padding=\"40\">"
                                        u8"<Button text=\"Front\" width=\"120\" height=\"36\"/>"
                                        u8"</Flex>";
constexpr const char8_t* kBillboard = u8"<Label font-size=\"18\" text=\"Lantern\"/>";

// Looks down -Z with a 90 degree field of view: clip w is the depth.
core::Float4x4 CanvasViewCamera()
{
    core::Float4x4 m;
    m.m[2][3] = -1.0f;
    m.m[3][3] = 0.0f;
    return m;
}

// The scene as its file holds it, written from components that name the three documents.
std::string SceneFile(const core::Guid& back, const core::Guid& front, const core::Guid& label)
{
    fs::Scene scene(core::DefaultAllocator(), u8"canvases");
    engine::ui::AddUISceneManagers(scene);
    auto* canvases = scene.GetSystem<engine::ui::UICanvasComponentManager>();
    const fs::EntityHandle hud = scene.CreateEntity(u8"hud");
    canvases->Add(hud)->document.SetAssetGuid(back);
    canvases->Get(hud)->order = -1;
    const fs::EntityHandle menu = scene.CreateEntity(u8"menu");
    canvases->Add(menu)->document.SetAssetGuid(front);
    const fs::EntityHandle lantern = scene.CreateEntity(u8"lantern");
    scene.SetLocalPosition(lantern, core::Float3{1.0f, -0.5f, -4.0f});
    engine::ui::UIBillboardComponent& billboard =
        *scene.GetSystem<engine::ui::UIBillboardComponentManager>()->Add(lantern);
    billboard.document.SetAssetGuid(label);
    billboard.offset = core::Float3{0.0f, 0.25f, 0.0f};
    return test::SceneBytes(scene, fs::detail::SceneStreamEncoding::Xml);
}

// Two canvases in order with a billboard below them, placed for the view's camera, match the golden.
TEST_F(UICanvasesVulkan, SceneCanvasesAndABillboardMatchTheirGolden)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    engine::ui::RegisterUIComponentReflection();
    test::UiAssets assets(false);
    foundation::ui::UIDocumentSource back, front, label;
    back.markup = core::String(kBackCanvas);
    front.markup = core::String(kFrontCanvas);
    label.markup = core::String(kBillboard);
    const foundation::content::Instance* backAsset = assets.Add("Back", back);
    const foundation::content::Instance* frontAsset = assets.Add("Front", front);
    const foundation::content::Instance* labelAsset = assets.Add("Label", label);
    ASSERT_TRUE(backAsset && frontAsset && labelAsset);

    fs::Scene scene(core::DefaultAllocator(), u8"loaded");
    engine::ui::AddUISceneManagers(scene);
    ASSERT_EQ(test::ReadScene(SceneFile(backAsset->Id(), frontAsset->Id(), labelAsset->Id()), scene),
              core::ErrorCode::Ok);
    fs::ResolveSceneResources(scene, *assets.manager);
    ui->OnSystemsReady(scene);

    // The first frame lays the billboard out; the second places it by its size.
    std::vector<uint8_t> pixels;
    for (int frame = 0; frame < 2; ++frame)
    {
        ui->BeginFrame(1.0f / 60.0f);
        Submit([&](rhi::CommandEncoder& encoder) {
            DrawSceneOverlay(encoder, &scene, CanvasViewCamera(), core::Float3{0.0f, 0.0f, 0.0f});
        }, &pixels);
        ASSERT_FALSE(HasFatalFailure());
    }
    const fui::RootView* root = ui->SceneRoot(scene);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->ChildCount(), 3u);
    EXPECT_EQ(core::Cast<engine::ui::CanvasHostView>(root->GetChildAt(1))->order, -1);
    EXPECT_EQ(core::Cast<engine::ui::CanvasHostView>(root->GetChildAt(2))->order, 0);
    EXPECT_EQ(test::CompareWithGolden(kCanvasesGolden, pixels.data(), pixels.size(), width, height,
                                      "ENGINE_WRITE_INTEGRATION_GOLDENS", "Tests/Integration/update-goldens.sh"),
              "");
    ui->OnDestroying(scene);
}

} // namespace
