/*
 * Checks how a material instance overrides its material. Uniform values are written by name into
 * the instance's own copy of the default block, textures and samplers are overridden beside it,
 * and a mask of 128 bits remembers which properties were touched. An accepted write raises a dirty
 * flag and tells the sink only if that flag was clear and the instance is not already listed.
 * RecordingSink notes the state at each notification, and Prepare brings an instance into the
 * clean state in which notifications can be seen. A sink must outlive its instance or be detached,
 * because destruction reports to it.
 */
#include "Foundation/Materials/Instance.h"
#include "Foundation/Rhi/Resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

namespace foundation::materials {
namespace {

// Records every call with what the instance looked like at that moment.
struct RecordingSink final : IMaterialInstanceSink
{
    // Holds the counts by value, so they can still be read after the instance has gone; `instance`
    // is then good only for comparing addresses.
    struct Call
    {
        std::string what;
        MaterialInstance* instance;
        int32_t materialRefs;
        uint64_t blockSize;
    };
    std::vector<Call> calls;

    void MarkInstanceDirty(MaterialInstance* instance) override { Record("dirty", instance); }
    void ReleaseInstance(MaterialInstance* instance) override { Record("release", instance); }
    void Record(const char* what, MaterialInstance* instance)
    {
        // Both numbers are read through the instance, so a release has to be reported while the
        // instance still holds its material and its block.
        calls.push_back({what, instance, instance->GetMaterial()->RefCount(), instance->UniformData().Size()});
    }
};

// Copies the bytes out because the block is raw storage with no float objects in it. There is no
// range check: `offset` + 4 must not pass the end of the block.
float FloatAt(const MaterialInstance& instance, uint32_t offset)
{
    float value = 0;
    std::memcpy(&value, instance.UniformData().Data() + offset, 4);
    return value;
}

// A clean instance listening to `sink`, as the material system leaves one after preparing it.
void Prepare(MaterialInstance& instance, RecordingSink& sink)
{
    instance.SetSink(&sink);
    // A new instance starts with both flags set, and a write notifies only when its flag goes from
    // clear to set. Without these two calls the writes under test would stay silent.
    instance.ClearUniformDirty();
    instance.ClearBindGroupDirty();
}

TEST(PropertyOverrideMaskTest, BitsForTheFirst128Indices)
{
    PropertyOverrideMask mask;
    EXPECT_FALSE(mask.HasAny());
    // The ends of both words: 0 and 63 lie in words[0], 64 and 127 in words[1].
    for (const uint64_t index : {0u, 63u, 64u, 127u})
    {
        mask.Set(index);
        EXPECT_TRUE(mask.IsSet(index)) << index;
        EXPECT_TRUE(mask.HasAny());
        mask.Clear(index);
        EXPECT_FALSE(mask.IsSet(index)) << index;
        EXPECT_FALSE(mask.HasAny());
    }
    // 128 is the first index without a bit, and the other is the largest index there is. Both must
    // be dropped; wrapped round to a bit inside the mask, they would show in HasAny().
    mask.Set(128);
    mask.Set(~uint64_t(0));
    EXPECT_FALSE(mask.HasAny());
    EXPECT_FALSE(mask.IsSet(128));
    mask.Set(1);
    mask.Set(100);
    // Index 1 is bit 1 of the first word, which is the value 2. Index 100 is 64 + 36, so bit 36 of
    // the second word.
    EXPECT_EQ(mask.words[0], 2u);
    EXPECT_EQ(mask.words[1], uint64_t(1) << 36);
    mask.Reset();
    EXPECT_FALSE(mask.HasAny());
}

TEST(MaterialInstanceTest, StartsFromTheMaterialsCurrentDefaultsAndDirty)
{
    RefPtr<Material> material = CreatePBR(u8"m", Float4(1, 1, 1, 1), 0, 0.5f, u8"forward");
    material->SetDefaultFloat(u8"Metallic", 0.25f);
    MaterialInstance instance(material.Get());
    // One reference is held by `material` and one by the instance.
    EXPECT_EQ(material->RefCount(), 2);
    EXPECT_EQ(instance.GetMaterial(), material.Get());
    ASSERT_EQ(instance.UniformData().Size(), 64u);
    // A different address with equal bytes: the instance has copied the block, not borrowed it.
    EXPECT_NE(instance.UniformData().Data(), material->DefaultUniformData().Data());
    EXPECT_EQ(std::memcmp(instance.UniformData().Data(), material->DefaultUniformData().Data(), 64), 0);
    EXPECT_TRUE(instance.IsUniformDirty());
    EXPECT_TRUE(instance.IsBindGroupDirty());
    EXPECT_FALSE(instance.IsInDirtyList());
    EXPECT_FALSE(instance.Overrides().HasAny());
    EXPECT_EQ(instance.BindGroupLayout(), nullptr);

    // Later default changes are the material's own; the instance keeps its copy.
    material->SetDefaultFloat(u8"Metallic", 0.5f);
    // BaseColor fills bytes 0 to 15, so Metallic is at 16. The instance still has the 0.25 that
    // was the default when it was constructed.
    EXPECT_EQ(FloatAt(instance, 16), 0.25f);

    // Without uniforms there is no block of its own, and no write is taken.
    RefPtr<Material> bare = MaterialBuilder(u8"bare").Shader(u8"s").Texture(u8"t", nullptr).Build();
    MaterialInstance empty(bare.Get());
    EXPECT_TRUE(empty.UniformData().IsEmpty());
    EXPECT_EQ(empty.UniformData().Data(), bare->DefaultUniformData().Data());
}

TEST(MaterialInstanceTest, UniformWritesNotifyOncePerDirtyPeriod)
{
    RefPtr<Material> material = CreatePBR(u8"m", Float4(1, 1, 1, 1), 0, 0.5f, u8"forward");
    RecordingSink sink; // outlives the instance, which reports its end to it
    MaterialInstance instance(material.Get());
    instance.SetSink(&sink);
    instance.SetFloat(u8"Metallic", 0.75f);
    EXPECT_TRUE(sink.calls.empty()) << "an instance that starts dirty has nothing new to report";

    Prepare(instance, sink);
    instance.SetFloat(u8"Metallic", 1.0f);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].what, "dirty");
    EXPECT_EQ(sink.calls[0].instance, &instance);
    EXPECT_EQ(FloatAt(instance, 16), 1.0f);
    EXPECT_EQ(FloatAt(instance, 20), 0.5f) << "only four bytes are written";
    // Metallic is the second property of CreatePBR, after BaseColor, hence index 1.
    EXPECT_TRUE(instance.Overrides().IsSet(1));
    EXPECT_TRUE(instance.IsUniformDirty());
    EXPECT_FALSE(instance.IsBindGroupDirty());

    instance.SetFloat(u8"Roughness", 0.1f);
    instance.SetColor(u8"BaseColor", Float4(0, 0, 0, 1));
    instance.MarkUniformDirty();
    EXPECT_EQ(sink.calls.size(), 1u) << "already dirty";

    // Cleared, but listed: the sink already knows.
    instance.ClearUniformDirty();
    // Being listed suppresses the notification independently of the dirty flags. The accepted
    // write to Metallic raises the uniform flag again, yet the count stays at one.
    instance.SetInDirtyList(true);
    instance.SetFloat2(u8"Metallic", Float2(2, 3)); // eight bytes are more than the property's four
    instance.SetFloat(u8"Metallic", 2.0f);
    EXPECT_EQ(sink.calls.size(), 1u);
    EXPECT_TRUE(instance.IsUniformDirty());

    instance.SetInDirtyList(false);
    instance.ClearUniformDirty();
    // Both flags are clear here and the instance is no longer listed, so each call is a change of
    // its own: 1 + 2 = 3 notifications, even though the instance is already dirty in one way when
    // the second arrives.
    instance.SetBindGroupDirty();
    instance.SetUniformDirty();
    ASSERT_EQ(sink.calls.size(), 3u) << "each flag reports its own change";
}

TEST(MaterialInstanceTest, RefusedWritesChangeNothingAndTellNobody)
{
    RefPtr<Material> material = CreatePBR(u8"m", Float4(1, 1, 1, 1), 0, 0.5f, u8"forward");
    RefPtr<Material> bare = MaterialBuilder(u8"bare").Shader(u8"s").Build();
    // Metallic sits at 16 in a block of 64 bytes, so sixteen bytes would still fit the block; it
    // is the property's own size of 4 that refuses them. WindHeight is at 60, where eight bytes
    // break both limits. Names must match in case too, so "metallic" finds nothing.
    const struct
    {
        const char* label;
        Material* material;
        const char8_t* name;
        uint64_t length;
    } cases[] = {
        {"longer than the property", material.Get(), u8"Metallic", 16},
        {"eight bytes into a Float", material.Get(), u8"WindHeight", 8},
        {"a texture", material.Get(), u8"AlbedoMap", 4},
        {"a sampler", material.Get(), u8"MainSampler", 4},
        {"no such name", material.Get(), u8"metallic", 4},
        {"no block", bare.Get(), u8"Anything", 4},
    };
    // 9 is not a default of any property here, so a stray write would show in the byte comparison.
    const float values[4] = {9, 9, 9, 9};
    for (const auto& c : cases)
    {
        RecordingSink sink;
        MaterialInstance instance(c.material);
        Prepare(instance, sink);
        // For the material without uniforms both iterators are equal and the snapshot is simply
        // empty.
        const std::vector<uint8_t> before(instance.UniformData().begin(), instance.UniformData().end());
        instance.WriteUniform(c.name, values, c.length);
        EXPECT_EQ(std::vector<uint8_t>(instance.UniformData().begin(), instance.UniformData().end()), before) << c.label;
        EXPECT_FALSE(instance.Overrides().HasAny()) << c.label;
        EXPECT_FALSE(instance.IsUniformDirty()) << c.label;
        EXPECT_TRUE(sink.calls.empty()) << c.label;
        // Detached, the instance has nobody to report its end to.
        instance.SetSink(nullptr);
    }

    // A property whose place lies past the block (a cooked layout can say anything).
    RefPtr<Material> odd = MaterialBuilder(u8"odd").Shader(u8"s").Float(u8"a", 1).Build();
    // The type stays at its default, which counts as a uniform; otherwise the offset would not
    // enlarge the block.
    MaterialPropertyDef def;
    def.name = u8"far";
    def.offset = 1000;
    def.size = 4;
    odd->AddProperty(def);
    MaterialInstance instance(odd.Get());
    // The property ends at 1004, which is rounded up to the next multiple of 16.
    ASSERT_EQ(instance.UniformData().Size(), 1008u);
    // The end, 4000000004, still fits in 32 bits, so the range check meets a huge number and not
    // one that has wrapped round to a small one.
    def.offset = 4000000000u;
    def.name = u8"farther";
    odd->AddProperty(def); // the instance was sized before this
    // Cleared so that an accepted write or reset would be visible in the flag.
    instance.ClearUniformDirty();
    instance.SetFloat(u8"farther", 1.0f);
    EXPECT_FALSE(instance.IsUniformDirty());
    instance.ResetProperty(u8"farther");
    EXPECT_FALSE(instance.IsUniformDirty()) << "a uniform outside the block is not reset";
    // Its neighbour lies inside the block, 1000 + 4 being within 1008, and still takes writes.
    instance.SetFloat(u8"far", 3.0f);
    EXPECT_EQ(FloatAt(instance, 1000), 3.0f);
}

TEST(MaterialInstanceTest, TextureAndSamplerOverridesAndTheirReset)
{
    // These objects serve only as distinct addresses to compare; no device is involved.
    rhi::TextureView albedo, override, cube;
    rhi::Sampler linear, nearest;
    // The order of the calls fixes the indices used below: Tint 0, AlbedoMap 1, Sky 2, MainSampler
    // 3.
    RefPtr<Material> material = MaterialBuilder(u8"m")
                                    .Shader(u8"s")
                                    .Float(u8"Tint", 0.5f)
                                    .Texture(u8"AlbedoMap", &albedo)
                                    .TextureCube(u8"Sky", nullptr)
                                    .Sampler(u8"MainSampler", &linear)
                                    .Build();
    RecordingSink sink;
    MaterialInstance instance(material.Get());
    Prepare(instance, sink);

    // With no override set, the lookup falls through to the material's default.
    EXPECT_EQ(instance.GetTexture(1), &albedo);
    instance.SetTexture(u8"AlbedoMap", &override);
    EXPECT_EQ(instance.GetTexture(1), &override);
    EXPECT_TRUE(instance.Overrides().IsSet(1));
    EXPECT_TRUE(instance.IsBindGroupDirty());
    EXPECT_FALSE(instance.IsUniformDirty());
    ASSERT_EQ(sink.calls.size(), 1u);
    instance.SetTexture(u8"Sky", &cube);
    instance.SetTexture(u8"Tint", &cube);        // not a texture
    instance.SetTexture(u8"MainSampler", &cube); // nor this
    EXPECT_EQ(instance.GetTexture(2), &cube);
    // Asking for a texture at the index of a uniform or a sampler gives null, which also shows
    // that the two refused calls stored nothing.
    EXPECT_EQ(instance.GetTexture(0), nullptr);
    EXPECT_EQ(instance.GetTexture(3), nullptr);

    instance.SetSampler(u8"MainSampler", &nearest);
    instance.SetSampler(u8"AlbedoMap", &nearest);
    EXPECT_EQ(instance.GetSampler(3), &nearest);
    EXPECT_EQ(instance.GetSampler(1), nullptr);

    // A null override hides the default like any other.
    instance.SetSampler(u8"MainSampler", nullptr);
    // The mask bit decides, not the pointer. Falling back whenever the pointer is null would
    // return &linear here.
    EXPECT_EQ(instance.GetSampler(3), nullptr);
    // All the binding changes so far fell into one dirty period, so only the first was reported.
    EXPECT_EQ(sink.calls.size(), 1u);

    // Opens a new dirty period, so that the notification made by the reset itself can be counted.
    instance.ClearBindGroupDirty();
    instance.ResetProperty(u8"AlbedoMap");
    EXPECT_EQ(instance.GetTexture(1), &albedo);
    EXPECT_FALSE(instance.Overrides().IsSet(1));
    EXPECT_TRUE(instance.IsBindGroupDirty());
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[1].what, "dirty");
    instance.ResetProperty(u8"MainSampler");
    EXPECT_EQ(instance.GetSampler(3), &linear);

    instance.SetFloat(u8"Tint", 2.0f);
    instance.ClearUniformDirty();
    // Resetting a uniform copies the material's default back into the block, so the data changes
    // and the flag must rise again.
    instance.ResetProperty(u8"Tint");
    EXPECT_EQ(FloatAt(instance, 0), 0.5f);
    EXPECT_TRUE(instance.IsUniformDirty());
    // Sky keeps its override, so HasAny() is true and the check comes down to bit 0 being clear.
    EXPECT_FALSE(instance.Overrides().HasAny() && instance.Overrides().IsSet(0));
    instance.ResetProperty(u8"Missing");
    EXPECT_TRUE(instance.Overrides().IsSet(2)) << "the cube texture is still overridden";
}

TEST(MaterialInstanceTest, PropertiesPastTheMaskTakeUniformsButRefuseOverrides)
{
    rhi::TextureView byDefault, other;
    rhi::Sampler sampler;
    MaterialBuilder builder(u8"wide");
    builder.Shader(u8"s");
    std::vector<std::string> names;
    // These take the indices 0 to 126, which leaves 127, the last one with a mask bit, for the
    // next property.
    for (int i = 0; i < 127; ++i)
        names.push_back("p" + std::to_string(i));
    for (const std::string& name : names)
        builder.Float(StringView(reinterpret_cast<const char8_t*>(name.data()), name.size()), 0.0f);
    builder.Texture(u8"Inside", nullptr);           // index 127
    builder.Float(u8"Beyond", 1.0f);                // index 128
    builder.Texture(u8"Albedo", &byDefault);        // index 129
    builder.Sampler(u8"MainSampler", &sampler);     // index 130
    RefPtr<Material> material = builder.Build();
    ASSERT_EQ(material->GetPropertyIndex(u8"Albedo"), 129);

    RecordingSink sink;
    MaterialInstance instance(material.Get());
    Prepare(instance, sink);

    // Without a mask bit an override could not be told from the default, so the call is refused as
    // a whole and the lookups keep returning the defaults.
    instance.SetTexture(u8"Albedo", &other);
    instance.SetSampler(u8"MainSampler", nullptr);
    EXPECT_EQ(instance.GetTexture(129), &byDefault);
    EXPECT_EQ(instance.GetSampler(130), &sampler);
    EXPECT_FALSE(instance.IsBindGroupDirty());
    EXPECT_TRUE(sink.calls.empty()) << "a refused override notifies nobody";

    instance.SetTexture(u8"Inside", &other);
    EXPECT_EQ(instance.GetTexture(127), &other);
    EXPECT_EQ(sink.calls.size(), 1u);

    // Asked of the material instead of written out. The 127 floats before it take 508 bytes and
    // the texture between takes none.
    const uint32_t offset = material->GetProperty(128).offset;
    // A uniform write goes straight into the block and needs no mask bit to take effect, so it
    // works past index 127 and still notifies.
    instance.SetFloat(u8"Beyond", 7.0f);
    EXPECT_EQ(FloatAt(instance, offset), 7.0f);
    EXPECT_TRUE(instance.IsUniformDirty());
    EXPECT_EQ(sink.calls.size(), 2u);
    EXPECT_FALSE(instance.Overrides().IsSet(128));
    // The reset does not depend on the bit either: the default of 1 comes back although no
    // override was ever recorded.
    instance.ResetProperty(u8"Beyond");
    EXPECT_EQ(FloatAt(instance, offset), 1.0f);
}

TEST(MaterialInstanceTest, DestructionTellsTheSinkBeforeFreeingAnything)
{
    RefPtr<Material> material = CreatePBR(u8"m", Float4(1, 1, 1, 1), 0, 0.5f, u8"forward");
    RecordingSink sink;
    // Once the scope below has closed this is only an address to compare and must not be
    // dereferenced.
    MaterialInstance* seen = nullptr;
    {
        MaterialInstance instance(material.Get());
        seen = &instance;
        Prepare(instance, sink);
        instance.SetFloat(u8"Metallic", 1.0f);
    }
    // Stops the test here if the release is missing, because the lines below index the second
    // call.
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[1].what, "release");
    EXPECT_EQ(sink.calls[1].instance, seen);
    EXPECT_EQ(sink.calls[1].materialRefs, 2) << "the material is still held";
    EXPECT_EQ(sink.calls[1].blockSize, 64u) << "the block is still there";
    // After the destructor has run, only `material` holds a reference.
    EXPECT_EQ(material->RefCount(), 1);

    { MaterialInstance quiet(material.Get()); } // no sink, nothing to tell
    EXPECT_EQ(sink.calls.size(), 2u);
}

TEST(MaterialInstanceMemoryTest, AMaterialWithInstancesGivesBackEverything)
{
    // Everything lives inside the lambda, so by the time it returns each allocation should have
    // been given back.
    const auto run = [] {
        rhi::TextureView view;
        rhi::Sampler sampler;
        RefPtr<Material> material = CreatePBR(u8"a material name long enough for the heap", Float4(1, 1, 1, 1), 0,
                                              0.5f, u8"forward");
        // One instance is deleted by hand and the other ends with the scope. With `material` set
        // to null and `first` deleted, `second` holds the last reference, so its destructor also
        // frees the material.
        MaterialInstance* first = new MaterialInstance(material.Get());
        MaterialInstance second(material.Get());
        first->SetTexture(u8"AlbedoMap", &view);
        first->SetSampler(u8"MainSampler", &sampler);
        second.SetFloat(u8"Metallic", 1.0f);
        material = nullptr; // the instances keep it alive
        second.ResetProperty(u8"Metallic");
        delete first;
    };
    run(); // process-wide first uses stay out of the count
    // The number of bytes in use on the glibc heap. It covers the main arena, so an allocation
    // made there by other code between the two readings would upset the comparison.
    const size_t before = mallinfo2().uordblks;
    run();
    EXPECT_EQ(mallinfo2().uordblks, before);
}

} // namespace
} // namespace foundation::materials
