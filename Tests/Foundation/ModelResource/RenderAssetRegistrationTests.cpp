// The six render asset modules: their type registrations (repeatable, one record per type), the
// defaults of their serializable records, and which factories a host gets with and without a
// rendering device.
#include "Foundation/ModelResource/ModelFixture.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/GeometryResource/MeshFactory.h"
#include "Foundation/ImageResource/ImageResource.h"
#include "Foundation/ShadersResource/ShaderResource.h"
#include "Foundation/TextureResource/TextureFactory.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace foundation;

// The order matters: RegisteringTwiceLeavesOneRecordPerType compares the module names with a
// literal list in this order. The factory tests pass the length 6 to their spans by hand, so a
// module added here is left out of them until both places change.
const resource::ResourceModule* const kRenderAssetModules[] = {
    &geometry::kGeometryResourceModule, &model::kModelResourceModule,  &materials::kMaterialsResourceModule,
    &texture::kTextureResourceModule,   &image::kImageResourceModule, &shaders::kShadersResourceModule,
};

// Copies by pointer and size, so the text needs no terminator, and the result stays valid without
// the view.
std::string Name(core::StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

TEST(RenderAssetModules, RegisteringTwiceLeavesOneRecordPerType)
{
    // Each round goes through all six modules before the next begins, so the second round
    // registers every type again while the records of the other modules are already present.
    for (int round = 0; round < 2; ++round)
        for (const resource::ResourceModule* module : kRenderAssetModules)
            module->RegisterTypes();
    const core::TypeInfo* types[] = {
        &geometry::StaticMeshSource::StaticType(), &geometry::StaticMesh::StaticType(),
        &geometry::SkinnedMeshSource::StaticType(), &geometry::SkinnedMesh::StaticType(),
        &model::ModelManifestSource::StaticType(), &model::ModelResource::StaticType(),
        &materials::MaterialSource::StaticType(), &materials::Material::StaticType(),
        &texture::TextureResource::StaticType(),  &texture::RenderTextureResource::StaticType(),
        &image::ImageResource::StaticType(),      &shaders::ShaderSource::StaticType(),
        &shaders::ShaderResource::StaticType(),
    };
    for (const core::TypeInfo* type : types)
    {
        // Counting by id rather than by address catches a second record that describes the same
        // type from elsewhere. A type that was not registered gives 0 and fails as well.
        uint64_t count = 0;
        for (const core::TypeInfo* registered : core::GlobalTypeRegistry().All())
            count += registered->id == type->id;
        EXPECT_EQ(count, 1u) << type->name;
    }
    // These numbers pin the data versions of the four source records, so raising a record's
    // version has to be matched here.
    const std::pair<const core::TypeInfo*, uint32_t> versions[] = {
        {&geometry::StaticMeshSource::StaticType(), 5}, {&geometry::SkinnedMeshSource::StaticType(), 4},
        {&model::ModelManifestSource::StaticType(), 3}, {&materials::MaterialSource::StaticType(), 3},
    };
    for (const auto& [type, version] : versions)
        EXPECT_EQ(type->dataVersion, version) << type->name;
    std::vector<std::string> names;
    for (const resource::ResourceModule* module : kRenderAssetModules)
        names.push_back(Name(module->name));
    EXPECT_EQ(names, (std::vector<std::string>{"geometry", "model", "materials", "texture", "image", "shaders"}));
}

TEST(RenderAssetModules, SerializableRecordsStartFromTheirDefaults)
{
    for (const resource::ResourceModule* module : kRenderAssetModules)
        module->RegisterTypes();
    // The record is made from its type id alone, which is why the modules register first. The
    // RefPtr owns it and has to stay in scope while the raw pointer below is read.
    const core::RefPtr<core::ISerializable> made =
        core::GlobalSerializableRegistry().Create(texture::TextureResource::StaticType().id);
    const auto* record = core::Cast<texture::TextureResource>(made.Get());
    ASSERT_NE(record, nullptr);
    // Nothing assigned these fields after Create, so the values are what a new record holds before
    // any data is read into it.
    EXPECT_EQ(record->format, 18u);
    EXPECT_EQ(record->mipLevels, 1u);
    EXPECT_EQ(record->depthOrArrayLayers, 1u);
    EXPECT_EQ(record->minFilter, 1u);
    EXPECT_EQ(record->magFilter, 1u);
    EXPECT_TRUE(record->generateMipmaps);
    EXPECT_FLOAT_EQ(record->anisotropy, 1.0f);

    const core::RefPtr<core::ISerializable> material =
        core::GlobalSerializableRegistry().Create(materials::MaterialSource::StaticType().id);
    const auto* source = core::Cast<materials::MaterialSource>(material.Get());
    ASSERT_NE(source, nullptr);
    // The casts compare the stored number rather than an enumerator's name, so reordering the
    // enumerators fails here even if the default keeps its name.
    EXPECT_EQ(uint8_t(source->depthMode), 1u);
    EXPECT_EQ(uint8_t(source->cullMode), 1u);
    EXPECT_EQ(uint8_t(source->vertexLayout), 4u);
    const core::RefPtr<core::ISerializable> manifest =
        core::GlobalSerializableRegistry().Create(model::ModelManifestSource::StaticType().id);
    ASSERT_NE(core::Cast<model::ModelManifestSource>(manifest.Get()), nullptr);
    // Zero-filled memory could not give -2, so this also shows that the record's own
    // initialisation ran.
    EXPECT_EQ(core::Cast<model::ModelManifestSource>(manifest.Get())->skeletonParentNode, -2);
}

// Registers the set's factories with the manager, then asks the manager about each of seven
// product types. The result therefore reflects what a host could bind, not merely what the set
// created. The returned names are sorted and unique, so factory order does not matter.
std::set<std::string> CreatedProducts(const resource::ResourceFactorySet& set, resource::ResourceManager& manager)
{
    set.Register(manager);
    std::set<std::string> products;
    const core::TypeInfo* all[] = {
        &geometry::StaticMesh::StaticType(), &geometry::SkinnedMesh::StaticType(), &model::ModelResource::StaticType(),
        &materials::Material::StaticType(),  &texture::Texture::StaticType(),      &image::ImageResource::StaticType(),
        &shaders::ShaderResource::StaticType(),
    };
    for (const core::TypeInfo* type : all)
        if (manager.HasFactory(type->id))
            products.insert(type->name);
    return products;
}

TEST(RenderAssetModules, WithoutADeviceThereIsNoTextureOrShaderFactory)
{
    texture_fixture::AssetWorld world;
    resource::ResourceFactorySet set;
    resource::NoResourceServices none;
    set.Create(core::Span<const resource::ResourceModule* const>(kRenderAssetModules, 6), core::DefaultAllocator(), none);
    // Five factories created and two skipped account for the seven product types that
    // CreatedProducts asks about; the two names missing from the expected set below are Texture
    // and ShaderResource.
    EXPECT_EQ(set.Count(), 5u);
    EXPECT_EQ(set.Skipped().Size(), 2u);
    {
        // The inner scope ends the manager's life before the set is cleared, so no manager is left
        // holding registrations from factories that are gone.
        resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
        EXPECT_EQ(CreatedProducts(set, manager),
                  (std::set<std::string>{"StaticMesh", "SkinnedMesh", "ModelResource", "Material", "ImageResource"}));
    }
    set.Clear();
}

TEST(RenderAssetModules, WithADeviceARenderTextureAssetBecomesATexture)
{
    for (const resource::ResourceModule* module : kRenderAssetModules)
        module->RegisterTypes();
    // Index 0 gives the one extra cooked type and index 1 gives null, which ends the list. The
    // check below ties this function to the first entry of the texture factory table.
    EXPECT_EQ(texture::TextureAlsoCooked(0), &texture::RenderTextureResource::StaticType());
    EXPECT_EQ(texture::TextureAlsoCooked(1), nullptr);
    EXPECT_EQ(texture::kTextureResourceFactories[0].alsoCooked, &texture::TextureAlsoCooked);

    // Declared before the set and the service table, so it is destroyed after both; the table only
    // receives its address.
    rhi::null::NullDevice device(core::DefaultAllocator());
    texture_fixture::AssetWorld world;
    // Only the size is set. The format is left at its default, which the last check on the texture
    // relies on.
    texture::RenderTextureResource target;
    target.width = 64;
    target.height = 32;
    content::Instance* asset = world.Add("target", target);
    ASSERT_NE(asset, nullptr);
    resource::ResourceFactorySet set;
    resource::ResourceServiceTable services;
    // The template argument names the device interface, so the service is added as rhi::Device and
    // not as the concrete NullDevice.
    services.Add<rhi::Device>(&device);
    set.Create(core::Span<const resource::ResourceModule* const>(kRenderAssetModules, 6), core::DefaultAllocator(),
               services);
    // One more than the five made without services: the texture factory joins them.
    EXPECT_EQ(set.Count(), 6u);
    {
        resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
        EXPECT_EQ(CreatedProducts(set, manager).count("Texture"), 1u);
        // The bind asks for a Texture although the asset holds a RenderTextureResource, so it
        // succeeds only if the factory accepts that second cooked type.
        const core::RefPtr<resource::ResourceHandle> handle = manager.Bind(texture::Texture::StaticType(), asset->Id());
        // An empty handle becomes a null texture, so a failed bind is reported by the assertion
        // below instead of being dereferenced.
        const auto* texture = handle ? core::Cast<texture::Texture>(handle->Get()) : nullptr;
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->Width(), 64u);
        EXPECT_EQ(texture->Format(), rhi::TextureFormat::RGBA8UnormSrgb);
    }
    set.Clear();
}

} // namespace
