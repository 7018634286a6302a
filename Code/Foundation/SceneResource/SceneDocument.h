// Scene and prefab assets: small envelope documents whose body is the asset's "scene" data stream,
// loading that stream into a scene, converting a stream to the binary encoding, and binding the
// resources that loaded components refer to. Main thread only.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/Scene/Entity.h"

namespace foundation::content {
class Instance;
} // namespace foundation::content

namespace foundation::resource {
class ResourceManager;
} // namespace foundation::resource

namespace foundation::scene {

class Scene;

class SceneDocument final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    static core::TypeInfo const& StaticType() noexcept;

    core::String name;
};

class PrefabDocument final : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    static core::TypeInfo const& StaticType() noexcept;

    core::String name;
};

// Registers both document types in the global type and serializable registries, once.
void RegisterSceneResourceTypes();
extern const resource::ResourceModule kSceneResourceModule;

// Reads the asset's "scene" stream into the scene: NotFound without the stream, Internal when it
// cannot be opened (an XML stream that does not parse), else the serializer's status.
core::ErrorCode LoadScene(const content::Instance& asset, Scene& scene);
// The binary encoding of the stream at the stream's position; a binary stream comes back as it is.
// Records that the binary form cannot carry fail the conversion rather than being left out.
core::Result<core::Array<uint8_t>> TranscodeSceneStreamToBinary(core::IStream& stream, Scene& scratch,
                                                                 bool withSystemSettings);
void ResolveSceneResources(Scene& scene, resource::ResourceManager& manager);
// The entity, then its descendants depth first; nothing for an invalid handle.
void ResolveEntityResources(Scene& scene, EntityHandle entity, resource::ResourceManager& manager);

} // namespace foundation::scene
