/*
 * Moves the model manifest and its nested records through a keyed serializer, with one code path
 * for both directions. The helpers announce a key and then pass the field by reference, so the
 * same call fills it when reading and emits it when writing. ModelManifestSource::Serialize walks
 * the fields in a fixed order, and two of its keys depend on the data version that StaticType
 * declares.
 */
#include "Foundation/ModelResource/ModelManifest.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/KeyedVector.h"
#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::model {

using namespace core;

namespace {

template <typename T>
void ManifestArray(ISerializer& s, const char* key, Array<T>& array)
{
    s.Key(key);
    core::Serialize(s, array);
}

void ManifestFloat(ISerializer& s, const char* key, float& value)
{
    s.Key(key);
    s.Scalar(&value, ScalarKind::F32);
}

void ManifestInt(ISerializer& s, const char* key, int32_t& value)
{
    s.Key(key);
    s.Scalar(&value, ScalarKind::I32);
}

} // namespace

void Serialize(ISerializer& s, ModelNode& node)
{
    s.BeginObject();
    s.Key("name");
    s.Text(node.name);
    ManifestInt(s, "parent", node.parent);
    KeyedFloat3(s, "t", node.t);
    s.Key("r");
    s.BeginObject();
    ManifestFloat(s, "x", node.r.x);
    ManifestFloat(s, "y", node.r.y);
    ManifestFloat(s, "z", node.r.z);
    ManifestFloat(s, "w", node.r.w);
    s.EndObject();
    KeyedFloat3(s, "s", node.s);
    ManifestInt(s, "mesh", node.mesh);
    s.EndObject();
}

void Serialize(ISerializer& s, ModelMeshMaterialSlots& slots)
{
    s.BeginObject();
    ManifestArray(s, "slots", slots.slots);
    s.EndObject();
}

TypeInfo const& ModelManifestSource::StaticType() noexcept
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays usable. Serialize takes its version from here when writing.
    static const TypeData s_type =
        TypeBuilder<ModelManifestSource>("ModelManifestSource", "rtti::modelimporter", ISerializable::StaticType(), 3, 2)
            .Build();
    return s_type.info;
}

void ModelManifestSource::Serialize(ISerializer& s)
{
    // Any mode other than Read counts as writing, so such a pass visits both versioned keys.
    const bool writing = s.Mode() != SerializeMode::Read;
    const uint32_t version = writing ? StaticType().dataVersion : s.Version();
    ManifestArray(s, "meshGuids", meshGuids);
    ManifestArray(s, "meshSkinned", meshSkinned);
    ManifestArray(s, "meshMaterial", meshMaterial);
    if (writing || version >= 2)
        ManifestArray(s, "meshMaterialSlots", meshMaterialSlots);
    ManifestArray(s, "collisionGuids", collisionGuids);
    ManifestArray(s, "materialGuids", materialGuids);
    ManifestArray(s, "materialAlbedo", materialAlbedo);
    ManifestArray(s, "nodes", nodes);
    s.Key("skeletonGuid");
    s.GuidValue(skeletonGuid);
    // Reading a version 2 record passes the test for 2 above and fails this one, so
    // skeletonParentNode keeps the value it had, -2 in a fresh object.
    if (writing || version >= 3)
        ManifestInt(s, "skeletonParentNode", skeletonParentNode);
    ManifestArray(s, "animationGuids", animationGuids);
    KeyedFloat3(s, "boundsMin", boundsMin);
    KeyedFloat3(s, "boundsMax", boundsMax);
}

} // namespace foundation::model
