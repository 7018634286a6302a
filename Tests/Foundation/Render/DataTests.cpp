/*
 * Checks the render data layer without a device: the category registry, the defaults of the mesh
 * record, and the two steps that turn a position into a sort key. DepthScale and DepthCode make a
 * 24-bit depth code from a view matrix, and SortKey packs it under the category and state key. The
 * shared registry from Categories is only asked about names it already holds, while the test that
 * fills a registry to its limit uses a local one.
 */
#include "Foundation/Render/Data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

namespace core = foundation::core;
namespace render = foundation::render;
using render::PassAffinity;
using render::SortMode;

TEST(RenderCategories, BuiltInsHaveFixedIdsAndModes)
{
    struct Case
    {
        const char8_t* name;
        SortMode sort;
        PassAffinity affinity;
    };
    // The position in this table is the category id, so the order of the rows is part of what is
    // tested.
    const Case builtIns[] = {
        {u8"Opaque", SortMode::FrontToBack, PassAffinity::Opaque},
        {u8"Masked", SortMode::FrontToBack, PassAffinity::Opaque},
        {u8"Transparent", SortMode::BackToFront, PassAffinity::Transparent},
        {u8"Sky", SortMode::FrontToBack, PassAffinity::None},
        {u8"Decal", SortMode::FrontToBack, PassAffinity::None},
        {u8"Light", SortMode::FrontToBack, PassAffinity::None},
        {u8"ReflectionProbe", SortMode::FrontToBack, PassAffinity::None},
        {u8"GUI", SortMode::BackToFront, PassAffinity::Transparent},
        {u8"Particle", SortMode::BackToFront, PassAffinity::Transparent},
        {u8"WorldUI", SortMode::BackToFront, PassAffinity::PostTonemap},
    };
    render::CategoryRegistry& registry = render::Categories();
    EXPECT_EQ(&registry, &render::Categories());
    // At least ten, not exactly ten, because the registry is shared and may hold later
    // registrations. It is an ASSERT because the loop below reads ids 0 to 9.
    ASSERT_GE(registry.Count(), 10);
    for (uint16_t id = 0; id < 10; ++id)
    {
        EXPECT_TRUE(registry.Name(id) == builtIns[id].name) << id;
        EXPECT_EQ(registry.Sort(id), builtIns[id].sort) << id;
        EXPECT_EQ(registry.Affinity(id), builtIns[id].affinity) << id;
    }
    // Registering again finds the entry and keeps its modes.
    EXPECT_EQ(registry.Register(u8"Opaque", SortMode::BackToFront, PassAffinity::None), 0);
    EXPECT_EQ(registry.Sort(0), SortMode::FrontToBack);
    EXPECT_EQ(registry.Affinity(0), PassAffinity::Opaque);
    EXPECT_EQ(render::category::kWorldUi, 9);
}

TEST(RenderCategories, AFullRegistryRefusesNewNames)
{
    render::CategoryRegistry registry;
    // Static storage keeps the characters behind each StringView valid for longer than the local
    // registry.
    static std::u8string names[54];
    for (int i = 0; i < 54; ++i)
    {
        // Gives 54 distinct names: i = 0 is ExtraAa, i = 26 is ExtraBa and i = 53 is ExtraCb. With
        // the ten built-ins they fill ids 10 to 63.
        names[i] = u8"Extra" + std::u8string(1, char8_t(u8'A' + i / 26)) + std::u8string(1, char8_t(u8'a' + i % 26));
        EXPECT_EQ(registry.Register(core::StringView(names[i].data(), names[i].size()), SortMode::BackToFront,
                                    PassAffinity::Transparent),
                  10 + i);
    }
    EXPECT_EQ(registry.Count(), 64);
    // A full registry answers 64, one past the last id, while a known name such as GUI is still
    // found. Reading id 64 gives fallback modes and an empty name.
    EXPECT_EQ(registry.Register(u8"OneTooMany", SortMode::BackToFront, PassAffinity::Opaque), 64);
    EXPECT_EQ(registry.Register(u8"GUI", SortMode::FrontToBack, PassAffinity::Opaque), 7);
    EXPECT_EQ(registry.Sort(64), SortMode::FrontToBack);
    EXPECT_EQ(registry.Affinity(64), PassAffinity::None);
    EXPECT_TRUE(registry.Name(64).IsEmpty());
    // The last real id keeps its own mode, which differs from the fallback of id 64.
    EXPECT_EQ(registry.Sort(63), SortMode::BackToFront);
}

TEST(RenderData, MeshRecordDefaults)
{
    const render::MeshRenderData mesh;
    EXPECT_EQ(mesh.category, 0);
    EXPECT_EQ(mesh.rendererId, 0);
    EXPECT_EQ(mesh.isMesh, 1);
    EXPECT_EQ(mesh.boundsRadius, 0.0f);
    EXPECT_EQ(mesh.stateKey, 0u);
    EXPECT_EQ(mesh.castShadows, 1);
    EXPECT_EQ(mesh.entity, 0u);
    EXPECT_TRUE(mesh.world == core::Float4x4::Identity());
    EXPECT_EQ(mesh.color.x, 1.0f);
    EXPECT_EQ(mesh.color.w, 1.0f);
    EXPECT_EQ(mesh.fade, 0.0f);
    EXPECT_EQ(mesh.mesh, nullptr);
    EXPECT_EQ(mesh.material, nullptr);
    EXPECT_EQ(mesh.materials, nullptr);
    EXPECT_EQ(mesh.bones, nullptr);
    EXPECT_EQ(mesh.boneCount, 0u);
    EXPECT_EQ(mesh.forceLod, -1);
    EXPECT_EQ(mesh.lodBias, 0.0f);
    EXPECT_EQ(mesh.isMultiMesh, 0);
    EXPECT_EQ(render::RenderData{}.isMesh, 0);
}

TEST(RenderData, DepthCodes)
{
    // Identity view: the camera at the origin looking down -Z, so view depth is -z.
    const core::Float4x4 view = core::Float4x4::Identity();
    struct Case
    {
        const char* what;
        core::Float3 center;
        float far;
        uint32_t frontToBack;
        uint32_t backToFront;
    };
    // Half way is 0.5 * 16777215 = 8388607.5, cut to 8388607. Both directions expect that value,
    // so back to front is not the integer complement, which would be 8388608. A NaN depth gives 0
    // in both directions; in the last row the NaN in x reaches the depth because NaN times zero is
    // NaN.
    const Case cases[] = {
        {"behind the camera", {0, 0, 1}, 10.0f, 0u, 0xFFFFFFu},
        {"beyond far", {0, 0, -20}, 10.0f, 0xFFFFFFu, 0u},
        {"at far", {0, 0, -10}, 10.0f, 0xFFFFFFu, 0u},
        {"half way", {0, 0, -5}, 10.0f, 8388607u, 8388607u},
        {"far 0 uses 1", {0, 0, -0.5f}, 0.0f, 8388607u, 8388607u},
        {"negative far uses 1", {0, 0, -0.5f}, -4.0f, 8388607u, 8388607u},
        {"NaN far uses 1", {0, 0, -0.5f}, NAN, 8388607u, 8388607u},
        {"NaN depth", {0, 0, NAN}, 10.0f, 0u, 0u},
        {"NaN depth, far 0", {NAN, 0, 0}, 0.0f, 0u, 0u},
    };
    for (const Case& c : cases)
    {
        const float s = render::DepthScale(c.far);
        EXPECT_EQ(render::DepthCode(view, c.center, s, SortMode::FrontToBack), c.frontToBack) << c.what;
        EXPECT_EQ(render::DepthCode(view, c.center, s, SortMode::BackToFront), c.backToFront) << c.what;
    }

    // A translated view: the camera at z = 5 sees the origin 5 units ahead.
    core::Float4x4 moved = core::Float4x4::Identity();
    // Row 3 holds the translation, so the origin lands at view z = -5. Depth 5 times scale 0.1 is
    // again one half.
    moved.m[3][2] = -5.0f;
    EXPECT_EQ(render::DepthCode(moved, {0, 0, 0}, 0.1f, SortMode::FrontToBack), 8388607u);
}

TEST(RenderData, SortKeyFields)
{
    render::RenderData data;
    data.category = 2;
    data.stateKey = 0xAB123456u; // only the low 24 bits count
    // The category starts at bit 48, the state key at bit 24 and the depth at bit 0. Back to front
    // leaves the state bits zero, so depth alone orders the records of a category.
    EXPECT_EQ(render::SortKey(data, SortMode::FrontToBack, 0x00FFFFFFu), 0x0002123456FFFFFFull);
    EXPECT_EQ(render::SortKey(data, SortMode::BackToFront, 0x7u), 0x0002000000000007ull);
    // A depth code wider than 24 bits never reaches the state key.
    EXPECT_EQ(render::SortKey(data, SortMode::BackToFront, 0xFF000001u), 0x0002000000000001ull);
}

} // namespace
