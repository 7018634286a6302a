// ModelManifestSource: the record an imported model is cooked into besides its meshes, materials,
// textures, skeleton and clips. It lists those assets by Guid with the model's node hierarchy and
// bounds. Data version 3; version 2 records (without "skeletonParentNode") still read, older ones
// are refused by the serializer's version check.
//
// Plain data: any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::model {

namespace core = foundation::core;

// One node of the hierarchy; the initialisers are the defaults a read node starts from.
struct ModelNode
{
    core::String name;
    int32_t parent = -1; // -1 for a root
    core::Float3 t;                           // local translation
    core::Quaternion r;                       // local rotation
    core::Float3 s{1.0f, 1.0f, 1.0f};         // local scale
    int32_t mesh = -1;                        // index into meshGuids, -1 for none
};

// One mesh's material indices by sub-mesh slot.
struct ModelMeshMaterialSlots
{
    core::Array<int32_t> slots;
};

// One object with the node's keys.
void Serialize(core::ISerializer& s, ModelNode& node);
// One object with the key "slots".
void Serialize(core::ISerializer& s, ModelMeshMaterialSlots& slots);

class ModelManifestSource : public core::ISerializable
{
public:
    core::Array<core::Guid> meshGuids;
    core::Array<uint8_t> meshSkinned;  // per mesh: non-zero for a skinned mesh
    core::Array<int32_t> meshMaterial; // per mesh: a material index
    core::Array<ModelMeshMaterialSlots> meshMaterialSlots; // since version 2
    core::Array<core::Guid> collisionGuids;
    core::Array<core::Guid> materialGuids;
    core::Array<core::Guid> materialAlbedo; // per material: its albedo texture, nil for none
    core::Array<ModelNode> nodes;
    core::Guid skeletonGuid;          // nil for none
    int32_t skeletonParentNode = -2; // since version 3
    core::Array<core::Guid> animationGuids;
    core::Float3 boundsMin;
    core::Float3 boundsMax;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // Every key when writing; when reading, the versioned keys only from their version on.
    void Serialize(core::ISerializer& s) override;
    // "ModelManifestSource" in "rtti::modelimporter", base ISerializable, data version 3, oldest
    // accepted version 2.
    static core::TypeInfo const& StaticType() noexcept;
};

} // namespace foundation::model
