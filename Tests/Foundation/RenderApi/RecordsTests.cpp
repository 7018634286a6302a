/*
 * Pins the defaults, validity rules and byte layout of the binding and view records, so that a
 * changed initialiser or a moved field shows up as a failed check. The tests build records on the
 * stack, need no device and share no state, so they can run in any order. Most read a
 * default-built record field by field; the others set a few inputs and check what a predicate, the
 * fit conversion or the matrix product makes of them.
 */
#include "Foundation/RenderApi/Bindings.h"
#include "Foundation/RenderApi/ViewRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;

bool IsIdentity(const core::Float4x4& m) { return m == core::Float4x4::Identity(); }

// A crop is an offset in x and y and a size in z and w, as fractions of the scene, so {0.25, 0,
// 0.5, 1} is the middle half of the width at full height.
void ExpectCrop(const render::SceneSize& size, core::Float4 crop)
{
    EXPECT_FLOAT_EQ(size.crop.x, crop.x);
    EXPECT_FLOAT_EQ(size.crop.y, crop.y);
    EXPECT_FLOAT_EQ(size.crop.z, crop.z);
    EXPECT_FLOAT_EQ(size.crop.w, crop.w);
}

TEST(BindingRecords, DefaultsAreInvalid)
{
    const render::ClusterBinding cluster;
    EXPECT_FALSE(cluster.Valid());
    EXPECT_FALSE(cluster.offsetsHandle.IsValid());
    EXPECT_FALSE(cluster.indicesHandle.IsValid());
    EXPECT_EQ(cluster.slices, 24u);
    EXPECT_EQ(cluster.tileSize, 16u);
    EXPECT_FLOAT_EQ(cluster.near, 0.1f);

    const render::ShadowBinding shadow;
    EXPECT_FALSE(shadow.Valid());
    EXPECT_FALSE(shadow.MapBound());
    EXPECT_FALSE(shadow.mapHandle.IsValid());
    EXPECT_FALSE(shadow.atlasHandle.IsValid());
    EXPECT_EQ(shadow.cascades.valid, 0);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(IsIdentity(shadow.cascades.viewProj[i])) << i;
        EXPECT_EQ(shadow.cascades.splitFar[i], 0.0f);
        EXPECT_EQ(shadow.cascades.texelWorldSize[i], 0.0f);
    }
    EXPECT_FLOAT_EQ(shadow.cascades.fadeDistance, 40.0f);
    EXPECT_FLOAT_EQ(shadow.cascades.normalBias, 0.02f);
    EXPECT_FLOAT_EQ(shadow.cascades.depthBias, 0.0009f);
    EXPECT_FLOAT_EQ(shadow.cascades.strength, 1.0f);

    // A map alone binds the texture but is not valid without cascades.
    render::ShadowBinding mapped;
    // A made-up non-null address, aligned for any ordinary type. It points at no object, so this
    // works only while MapBound and Valid test the pointer without following it.
    mapped.map = reinterpret_cast<foundation::rhi::TextureView*>(alignof(std::max_align_t));
    EXPECT_TRUE(mapped.MapBound());
    EXPECT_FALSE(mapped.Valid());
    mapped.hasCascades = 1;
    EXPECT_TRUE(mapped.Valid());

    const render::IblBinding ibl;
    EXPECT_FALSE(ibl.Valid());
    EXPECT_FLOAT_EQ(ibl.maxLod, 4.0f);
}

TEST(BindingRecords, LocalShadowRecordLayoutAndUnassignedEntry)
{
    // The fields add up without gaps: 64 bytes of matrix, two 8-byte pairs up to 80, then four
    // 4-byte values up to 96. Inserting or reordering a field moves those behind it and fails
    // here.
    EXPECT_EQ(sizeof(render::GpuLocalShadow), 96u);
    EXPECT_EQ(offsetof(render::GpuLocalShadow, viewProj), 0u);
    EXPECT_EQ(offsetof(render::GpuLocalShadow, uvScale), 64u);
    EXPECT_EQ(offsetof(render::GpuLocalShadow, uvOffset), 72u);
    EXPECT_EQ(offsetof(render::GpuLocalShadow, depthBias), 80u);
    EXPECT_EQ(offsetof(render::GpuLocalShadow, layer), 84u);
    EXPECT_EQ(offsetof(render::GpuLocalShadow, normalBias), 88u);
    EXPECT_EQ(offsetof(render::GpuLocalShadow, padding), 92u);

    const render::GpuLocalShadow entry;
    EXPECT_TRUE(IsIdentity(entry.viewProj));
    EXPECT_EQ(entry.uvScale.x, 0.0f);
    EXPECT_EQ(entry.uvScale.y, 0.0f);
    EXPECT_EQ(entry.uvOffset.x, 0.0f);
    EXPECT_EQ(entry.uvOffset.y, 0.0f);
    EXPECT_FLOAT_EQ(entry.depthBias, 0.0015f);
    EXPECT_EQ(entry.layer, 0.0f);
    EXPECT_EQ(entry.normalBias, 0.0f);
    EXPECT_EQ(entry.padding, 0u);
}

TEST(ViewRecords, SceneSizeSetAndCropped)
{
    EXPECT_FALSE(render::SceneSize(0, 720).IsSet());
    EXPECT_FALSE(render::SceneSize(1280, 0).IsSet());
    EXPECT_TRUE(render::SceneSize(1280, 720).IsSet());

    struct Case
    {
        core::Float4 crop;
        bool cropped;
    };
    // Only the exact full rectangle counts as uncropped. The NAN rows need a test for inequality,
    // since an ordering test such as x > 0 is false for NAN and would report no crop.
    const Case cases[] = {
        {{0, 0, 1, 1}, false},      {{0.25f, 0, 0.5f, 1}, true}, {{0, 0.1f, 1, 1}, true},
        {{0, 0, 1, 0.5f}, true},    {{NAN, 0, 1, 1}, true},      {{0, 0, NAN, 1}, true},
    };
    for (const Case& c : cases)
    {
        render::SceneSize size(640, 360);
        size.crop = c.crop;
        EXPECT_EQ(size.IsCropped(), c.cropped) << c.crop.x << " " << c.crop.y << " " << c.crop.z << " " << c.crop.w;
    }
}

TEST(ViewRecords, SceneSizeFromFit)
{
    // Content of zero size has no aspect ratio to fit, so the result must be an unset size with
    // the full crop.
    core::ContentFit empty;
    empty.destination = core::Rectangle(0, 0, 800, 600);
    empty.contentSize = core::Float2(0, 0);
    empty.mode = core::FitMode::Letterbox;
    const render::SceneSize none = render::SceneSize::FromFit(empty);
    EXPECT_EQ(none.width, 0u);
    EXPECT_FALSE(none.IsSet());
    ExpectCrop(none, {0, 0, 1, 1});

    // Letterboxing shows the whole content, so the crop stays full even in a square destination,
    // and the size is the content's, not the destination's.
    core::ContentFit letterbox;
    letterbox.destination = core::Rectangle(0, 0, 1000, 1000);
    letterbox.contentSize = core::Float2(1280, 720);
    letterbox.mode = core::FitMode::Letterbox;
    const render::SceneSize whole = render::SceneSize::FromFit(letterbox);
    EXPECT_EQ(whole.width, 1280u);
    EXPECT_EQ(whole.height, 720u);
    ExpectCrop(whole, {0, 0, 1, 1});

    // Filling 100x100 from 200x100 keeps the scale at 1 and shows 100 of the 200 columns: a crop
    // width of 0.5, centred by an offset of (1 - 0.5) / 2 = 0.25.
    core::ContentFit crop;
    crop.destination = core::Rectangle(0, 0, 100, 100);
    crop.contentSize = core::Float2(200, 100);
    crop.mode = core::FitMode::Crop;
    const render::SceneSize centred = render::SceneSize::FromFit(crop);
    EXPECT_EQ(centred.width, 200u);
    EXPECT_EQ(centred.height, 100u);
    ExpectCrop(centred, {0.25f, 0, 0.5f, 1});
}

TEST(ViewRecords, CameraAndSettingsDefaults)
{
    render::ViewCamera camera;
    EXPECT_EQ(camera.far, 1000.0f);
    // One element is changed in each matrix; the expected 2 and -5 rely on the untouched elements
    // being those of an identity matrix.
    camera.view.m[3][2] = -5.0f;
    camera.projection.m[0][0] = 2.0f;
    const core::Float4x4 vp = camera.ViewProjection();
    EXPECT_EQ(vp.m[0][0], 2.0f);
    EXPECT_EQ(vp.m[3][2], -5.0f);

    const render::TargetState target;
    EXPECT_EQ(target.texture, nullptr);
    // The states are compared as numbers, so renumbering the enum fails here as well as changing
    // the default.
    EXPECT_EQ(static_cast<uint32_t>(target.initialState), 32u);
    EXPECT_EQ(static_cast<uint32_t>(target.finalState), 32u);

    const render::ViewSettings settings;
    EXPECT_FLOAT_EQ(settings.clearColor.r, 0.392f);
    EXPECT_FLOAT_EQ(settings.clearColor.g, 0.584f);
    EXPECT_FLOAT_EQ(settings.clearColor.b, 0.929f);
    EXPECT_EQ(settings.viewport.width, 0u);
    EXPECT_FALSE(settings.sceneSize.IsSet());
    EXPECT_EQ(settings.tonemapAgx, 1);
    EXPECT_EQ(settings.bloomEnabled, 1);
    EXPECT_FLOAT_EQ(settings.bloomIntensity, 0.05f);
    EXPECT_EQ(settings.aoMode, render::AoMode::Off);
    EXPECT_FLOAT_EQ(settings.taaBlendFactor, 0.97f);
    EXPECT_FLOAT_EQ(settings.autoExposureMin, 0.0625f);
    EXPECT_FLOAT_EQ(settings.autoExposureMax, 16.0f);
    EXPECT_EQ(settings.msaaSamples, 1);
    EXPECT_TRUE(settings.debugView.name.IsEmpty());
    EXPECT_EQ(settings.debugView.enabled, 0);
    EXPECT_EQ(settings.debugView.depthFlag, 1);
    EXPECT_FLOAT_EQ(settings.debugView.farZ, 1000.0f);
    EXPECT_EQ(settings.historyKey, 0u);
    EXPECT_EQ(settings.cullEnabled, 1);
    EXPECT_EQ(settings.sceneOverlays, 1);

    const render::ViewPostOverride post;
    const uint8_t* bytes = &post.allOff;
    // The loop below walks the record byte by byte from allOff, which covers it only while allOff
    // is the first member. A record that grows stops the build here until the loop bound is
    // brought along.
    static_assert(sizeof(render::ViewPostOverride) == 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

} // namespace
