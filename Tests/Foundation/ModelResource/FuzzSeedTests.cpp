// The seed corpora of the material_asset and model_manifest fuzz targets, made from the fixtures
// of these tests: with ASSET_FUZZ_CORPUS set to a directory (make_fuzz_seeds.sh passes
// Fuzz/corpus), they are written to its material_asset and model_manifest folders (and the bare
// unlit material, as a record of the wrong type, to texture_asset).
#include "Foundation/ModelResource/ModelFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace foundation;

void WriteAssetSeed(const std::filesystem::path& dir, const std::string& name, bool binary,
                    const std::vector<uint8_t>& envelope)
{
    ASSERT_FALSE(envelope.empty()) << name;
    const std::vector<uint8_t> input = texture_fixture::FuzzInput(binary, envelope, {});
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
}

std::vector<uint8_t> EnvelopeOf(bool binary, core::ISerializable& record)
{
    model_fixture::ModelWorld world(binary);
    content::Instance* instance = world.assets.Add("seed", record);
    return instance ? world.assets.Envelope(*instance) : std::vector<uint8_t>();
}

TEST(FuzzSeeds, WriteTheMaterialAndManifestCorpora)
{
    const char* dir = std::getenv("ASSET_FUZZ_CORPUS");
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "set ASSET_FUZZ_CORPUS to write the seed corpora";
    const std::filesystem::path corpus(dir);
    const std::filesystem::path materialsDir = corpus / "material_asset";
    const std::filesystem::path models = corpus / "model_manifest";

    materials::MaterialSource unlit = material_fixture::UnlitRecord();
    unlit.textureSlots.PushBack(core::String(u8"AlbedoMap"));
    unlit.textureIds.PushBack(core::Guid(0xf022, 1)); // the asset itself: not a texture
    unlit.textureSlots.PushBack(core::String(u8"BaseColor"));
    unlit.textureIds.PushBack(core::Guid());
    WriteAssetSeed(materialsDir, "binary-unlit", true, EnvelopeOf(true, unlit));
    WriteAssetSeed(materialsDir, "xml-unlit", false, EnvelopeOf(false, unlit));
    // The unlit record without its texture and sampler, which once crashed the player on Vulkan; the
    // texture target reads it as a record of the wrong type.
    materials::MaterialSource bare = material_fixture::BareUnlitRecord();
    WriteAssetSeed(materialsDir, "binary-unlit-bare", true, EnvelopeOf(true, bare));
    WriteAssetSeed(materialsDir, "xml-unlit-bare", false, EnvelopeOf(false, bare));
    WriteAssetSeed(corpus / "texture_asset", "binary-unlit-bare-material", true, EnvelopeOf(true, bare));
    materials::MaterialSource stale;
    stale.shaderName = core::String(u8"forward");
    stale.propertyNames.PushBack(core::String(u8"EmissiveColor"));
    stale.propertyTypes.PushBack(12);
    WriteAssetSeed(materialsDir, "xml-stale-forward", false, EnvelopeOf(false, stale));
    materials::MaterialSource fewTypes = material_fixture::UnlitRecord();
    fewTypes.propertyTypes.PopBack();
    WriteAssetSeed(materialsDir, "binary-few-types", true, EnvelopeOf(true, fewTypes));
    materials::MaterialSource far = material_fixture::UnlitRecord();
    far.propertyOffsets[0] = 65536;
    WriteAssetSeed(materialsDir, "binary-offset-past-block", true, EnvelopeOf(true, far));

    model::ModelManifestSource manifest =
        model_fixture::Manifest(core::Guid(0xf022, 1), core::Guid(3, 3), core::Guid(0xf022, 1), core::Guid(4, 4));
    manifest.animationGuids.PushBack(core::Guid(5, 5));
    manifest.skeletonGuid = core::Guid(6, 6);
    WriteAssetSeed(models, "binary-v3", true, EnvelopeOf(true, manifest));
    const std::vector<uint8_t> xml = EnvelopeOf(false, manifest);
    WriteAssetSeed(models, "xml-v3", false, xml);
    WriteAssetSeed(models, "xml-v2", false, model_fixture::ManifestAtVersion(xml, 2));
    WriteAssetSeed(models, "xml-v1", false, model_fixture::ManifestAtVersion(xml, 1));
}

} // namespace
