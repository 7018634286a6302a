// MaterialSource: the cooked form of a material. Its shader (an asset id, or a built-in name), its
// render state, the whole property table with the byte offsets and sizes the authoring side laid
// out, the default uniform block and the texture asset of each texture slot. The factory replays
// the stored layout instead of computing one, so a record means exactly what its author saw.
//
// Two repairs keep older records usable: plain four-float colours take their colour type from the
// built-in template of their shader when read (AdoptTemplateColorTypes), and "forward" records
// lacking what the current forward shader needs are refused (ForwardMaterialSourceIsComplete).
//
// Plain data: any thread; the reflection record is built once on first use.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Materials/Material.h"

#include <cstdint>

namespace foundation::materials {

class MaterialSource : public core::ISerializable
{
public:
    String name;        // used in messages
    core::Guid shaderId; // nil when the material names a built-in shader
    String shaderName;  // used when shaderId is nil or does not resolve
    uint32_t shaderFlags = 0;
    BlendMode blendMode = BlendMode::Opaque;
    DepthMode depthMode = DepthMode::ReadWrite;
    CullModeConfig cullMode = CullModeConfig::Back;
    VertexLayoutType vertexLayout = VertexLayoutType::Mesh;
    uint8_t samplerU = 0; // rhi::AddressMode of the fallback sampler
    uint8_t samplerV = 0;
    // Parallel, index i describing property i in declaration order.
    Array<String> propertyNames;
    Array<uint8_t> propertyTypes; // MaterialPropertyType
    Array<uint32_t> propertyBindings;
    Array<uint32_t> propertyOffsets;
    Array<uint32_t> propertySizes;
    Array<uint8_t> uniformDefaults;
    // Parallel, index j describing texture slot j; a nil id is no texture.
    Array<String> textureSlots;
    Array<core::Guid> textureIds;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // Both directions; after reading, AdoptTemplateColorTypes.
    void Serialize(core::ISerializer& s) override;
    // "MaterialSource" in "rtti::materials", base ISerializable, data version 3, with the reflected
    // scalar fields (each with a "displayName"); the arrays are serialized, not reflected.
    static core::TypeInfo const& StaticType() noexcept;

    // A Float4 property whose namesake in the shader's built-in template is a colour takes that
    // colour type. Types only: offsets, sizes and defaults stay (all three kinds take 16 bytes).
    void AdoptTemplateColorTypes();

    // Fills `out` from a live material, the inverse of the factory, for tools that save materials.
    // The texture slots are left as they are.
    static void FromMaterial(const Material& material, const core::Guid& shaderId, MaterialSource& out);
};

// True unless the record is for "forward" and lacks one of "EmissiveColor", "OcclusionStrength",
// "NormalScale" and "AlphaCutoff"; then `missing` (when set) receives the first absent name.
bool ForwardMaterialSourceIsComplete(const MaterialSource& source, StringView* missing);

} // namespace foundation::materials
