// Model manifests in memory, shared by the model resource tests, the model_manifest fuzz target
// and its seeds: a world with every factory a manifest's assets need (meshes, materials, textures,
// images, models) on a null device, and a manifest record naming a quad, an arm and a material.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../GeometryResource/MeshFixture.h"
#include "../MaterialsResource/MaterialAssetFixture.h"
#include "Foundation/ModelResource/ModelResource.h"

#include <string>
#include <vector>

namespace model_fixture {

using namespace foundation;

inline void RegisterTypes()
{
    material_fixture::RegisterTypes();
    model::RegisterModelResourceTypes();
}

struct ModelWorld : material_fixture::MaterialWorld
{
    explicit ModelWorld(bool binary = true) : MaterialWorld(binary)
    {
        RegisterTypes();
        manager->AddFactory(&staticMeshes);
        manager->AddFactory(&skinnedMeshes);
        manager->AddFactory(&models);
    }

    content::Instance* AddMesh(const std::string& name, bool skinned)
    {
        if (skinned)
        {
            geometry::SkinnedMesh mesh;
            meshfixture::FillSkinnedTriangle(mesh);
            geometry::SkinnedMeshSource record;
            geometry::SkinnedMeshSource::FromMesh(mesh, record);
            return assets.Add(name, record);
        }
        geometry::StaticMesh mesh;
        meshfixture::FillQuad(mesh);
        geometry::StaticMeshSource record;
        geometry::StaticMeshSource::FromMesh(mesh, record);
        return assets.Add(name, record);
    }
    model::ModelResource* BindModel(const content::Instance& instance)
    {
        handles.push_back(manager->Bind(model::ModelResource::StaticType(), instance.Id()));
        return handles.back() ? core::Cast<model::ModelResource>(handles.back()->Get()) : nullptr;
    }

    geometry::StaticMeshFactory staticMeshes{core::DefaultAllocator()};
    geometry::SkinnedMeshFactory skinnedMeshes{core::DefaultAllocator()};
    model::ModelFactory models;
};

// Two nodes, a mesh per node, one material with its albedo texture, bounds and a skeleton node.
inline model::ModelManifestSource Manifest(const core::Guid& quad, const core::Guid& arm, const core::Guid& material,
                                           const core::Guid& albedo)
{
    model::ModelManifestSource manifest;
    manifest.meshGuids.PushBack(quad);
    manifest.meshGuids.PushBack(arm);
    manifest.meshSkinned.PushBack(0);
    manifest.meshSkinned.PushBack(1);
    manifest.meshMaterial.PushBack(0);
    manifest.meshMaterial.PushBack(0);
    model::ModelMeshMaterialSlots slots;
    slots.slots.PushBack(0);
    slots.slots.PushBack(0);
    manifest.meshMaterialSlots.PushBack(slots);
    manifest.materialGuids.PushBack(material);
    manifest.materialAlbedo.PushBack(albedo);
    model::ModelNode root;
    root.name = core::String(u8"root");
    root.mesh = 0;
    model::ModelNode child;
    child.name = core::String(u8"arm");
    child.parent = 0;
    child.t = core::Float3(1.0f, 2.0f, 3.0f);
    child.r = core::Quaternion{0.0f, 0.7071068f, 0.0f, 0.7071068f};
    child.s = core::Float3(2.0f, 2.0f, 2.0f);
    child.mesh = 1;
    manifest.nodes.PushBack(root);
    manifest.nodes.PushBack(child);
    manifest.skeletonParentNode = 1;
    manifest.boundsMin = core::Float3(-1.0f, 0.0f, -1.0f);
    manifest.boundsMax = core::Float3(2.0f, 3.0f, 1.0f);
    return manifest;
}

// The XML envelope of a manifest rewritten as a record of `version`, without the key it lacks;
// empty when the envelope is not the XML of a current manifest.
inline std::vector<uint8_t> ManifestAtVersion(const std::vector<uint8_t>& envelope, int version)
{
    std::string text(envelope.begin(), envelope.end());
    const std::string current = "<u32 name=\"version\">3</u32>";
    const size_t at = text.find(current);
    if (at == std::string::npos)
        return {};
    text.replace(at, current.size(), "<u32 name=\"version\">" + std::to_string(version) + "</u32>");
    const size_t key = text.find("<i32 name=\"skeletonParentNode\">");
    if (key != std::string::npos)
        text.erase(key, text.find('\n', key) + 1 - key);
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace model_fixture
