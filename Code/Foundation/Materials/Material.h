// Material: the shared template of a surface. A named list of properties (uniform values,
// textures, samplers), the packed block of default uniform values, a default texture or sampler
// per texture or sampler property, the shader it draws with and its pipeline configuration.
// Materials are reference counted and shared; per-draw values live in MaterialInstance.
//
// Made in code with MaterialBuilder, which packs uniforms into 16-byte rows (below), or property
// by property with AddProperty by the material resource, which keeps the layout of the cooked
// record. The uniform block layout is a contract with the shaders: their HLSL cbuffers declare the
// same members in the same order and land on the same offsets.
//
// Lookups and writes by a name that matches no property, names a property of the wrong kind, or
// does not fit the default block do nothing and report nothing. Textures and samplers set as raw
// views belong to others and must outlive the material's use; a texture given as a resource handle
// (SetDefaultTextureHandle) is held by the material itself, together with its handle, so its view
// stays valid while the material lives even when the asset is unloaded, and a texture still loading
// takes its slot as soon as it is ready. Every change of a default texture or sampler raises the
// defaults revision, by which the material system rebuilds bind groups made before the change.
//
// Threads: built and used on the main thread; only NextUid may be called from anywhere.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Materials/Pipeline.h"
#include "Foundation/Resource/ResourceHandle.h"

#include <cstdint>

namespace foundation::materials {

using core::Array;
using core::Float2;
using core::Float3;
using core::Float4;
using core::HashMap;
using core::RefPtr;
using core::String;
using core::UniquePtr;

enum class MaterialPropertyType : uint8_t
{
    Float = 0,
    Float2 = 1,
    Float3 = 2,
    Float4 = 3,
    Int = 4,
    Int2 = 5,
    Int3 = 6,
    Int4 = 7,
    Float4x4 = 8,
    Texture = 9,     // 2D texture binding
    TextureCube = 10, // cube texture binding
    Sampler = 11,
    Color = 12,    // authored in sRGB, made linear on upload
    ColorHdr = 13, // sRGB colour whose alpha multiplies its intensity
};

struct MaterialPropertyDef
{
    StringView name; // inside a material, points at storage the material owns
    MaterialPropertyType type = MaterialPropertyType::Float;
    // Running number in declaration order, one counter for every kind. Not a GPU binding slot,
    // but part of the bind group layout's identity.
    uint32_t binding = 0;
    uint32_t offset = 0; // bytes into the uniform block; 0 for textures and samplers
    uint32_t size = 0;   // bytes in the uniform block; 0 for textures and samplers; need not be SizeOf

    // Bytes a value of the type takes in the uniform block; 0 for bindings and unknown types.
    static uint32_t SizeOf(MaterialPropertyType type) noexcept;

    bool IsTexture() const noexcept { return type == MaterialPropertyType::Texture || type == MaterialPropertyType::TextureCube; }
    bool IsSampler() const noexcept { return type == MaterialPropertyType::Sampler; }
    // Unknown types count as uniforms.
    bool IsUniform() const noexcept { return !IsTexture() && !IsSampler(); }
    bool IsColor() const noexcept { return type == MaterialPropertyType::Color || type == MaterialPropertyType::ColorHdr; }
};

class Material : public core::Object
{
public:
    Material() noexcept;
    ~Material() override;
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Material" in "rtti::materials", based on Object.
    static core::TypeInfo const& StaticType() noexcept;
    // The next value of a process-wide counter, starting at 1; thread-safe.
    static uint64_t NextUid() noexcept;

    uint64_t Uid() const noexcept { return m_uid; }
    StringView Name() const noexcept { return m_name; }
    StringView ShaderName() const noexcept { return m_shaderName; }
    ShaderFlags GetShaderFlags() const noexcept { return m_shaderFlags; }
    const PipelineConfig& Pipeline() const noexcept { return m_pipeline; }
    rhi::AddressMode AddressU() const noexcept { return m_addressU; }
    rhi::AddressMode AddressV() const noexcept { return m_addressV; }

    // True once a shader is named.
    bool IsValid() const noexcept { return !m_shaderName.IsEmpty(); }

    uint64_t PropertyCount() const noexcept { return m_properties.Size(); }
    Span<const MaterialPropertyDef> Properties() const noexcept { return m_properties; }
    // An index at or past the count is a contract violation.
    const MaterialPropertyDef& GetProperty(uint64_t index) const { return m_properties[index]; }
    // Exact names (equal length and bytes); the first match in declaration order wins; -1 or null
    // when absent.
    int64_t GetPropertyIndex(StringView name) const noexcept;
    const MaterialPropertyDef* FindProperty(StringView name) const noexcept;

    // Appends the definition with its own copy of the name; a uniform reaching past the block
    // grows the block size to its end rounded up to 16. Overlaps and duplicate names are accepted.
    void AddProperty(const MaterialPropertyDef& def);

    uint32_t UniformDataSize() const noexcept { return m_uniformDataSize; }
    // Grows the default block, zero-filled and keeping its bytes, to the uniform size; never
    // shrinks it.
    void AllocateDefaultUniformData();
    // Copies `length` bytes to a uniform's offset when they fit the default block. The length is
    // not compared with the property's size: a longer value spills into the next properties.
    void WriteUniform(StringView name, const void* bytes, uint64_t length);
    void SetDefaultFloat(StringView name, float value) { WriteUniform(name, &value, 4); }
    void SetDefaultFloat2(StringView name, Float2 value) { WriteUniform(name, &value, 8); }
    void SetDefaultFloat3(StringView name, Float3 value) { WriteUniform(name, &value, 12); }
    void SetDefaultFloat4(StringView name, Float4 value) { WriteUniform(name, &value, 16); }
    void SetDefaultColor(StringView name, Float4 value) { WriteUniform(name, &value, 16); }
    // Only for a texture (2D or cube), respectively a sampler, property of that name. Not owned;
    // a texture handle the slot kept is dropped. Raises the defaults revision.
    void SetDefaultTexture(StringView name, rhi::TextureView* view);
    void SetDefaultSampler(StringView name, rhi::Sampler* sampler);
    // Only for a texture property of that name: the slot keeps the handle (and, once it is ready,
    // its texture::Texture product) and takes the product's view as its default, at once when the
    // handle is ready, else when ResolvePendingTextures finds it ready. A null handle does nothing.
    void SetDefaultTextureHandle(StringView name, RefPtr<resource::ResourceHandle> handle);
    // Whether a kept handle has not given its slot a view yet; the per-draw test is this one load.
    bool HasPendingTextures() const noexcept { return m_pendingTextures != 0; }
    // Gives each slot whose kept handle has become ready its texture's view (raising the defaults
    // revision); a handle that failed or holds no texture with a view stops being waited for.
    void ResolvePendingTextures();
    // Starts at 0; raised by every change of a default texture or sampler.
    uint64_t DefaultsRevision() const noexcept { return m_defaultsRevision; }
    // The texture a slot holds through its handle (null without one, or before it is ready).
    core::Object* HeldTexture(uint64_t index) const noexcept;

    // What the material resource sets on a material it builds property by property. The pipeline's
    // shader name is pointed at the material's own shader name.
    void SetName(StringView name) { m_name = String(name); }
    void SetShaderName(StringView name);
    void SetShaderFlags(ShaderFlags flags) noexcept { m_shaderFlags = flags; }
    void SetPipeline(const PipelineConfig& config) noexcept;
    void SetAddressModes(rhi::AddressMode u, rhi::AddressMode v) noexcept
    {
        m_addressU = u;
        m_addressV = v;
    }

    Span<const uint8_t> DefaultUniformData() const noexcept { return m_defaultUniformData; }
    // Allocates the block, then copies as many leading bytes as both hold.
    void SetRawDefaultUniformData(Span<const uint8_t> bytes);
    // Null when the property index has none.
    rhi::TextureView* GetDefaultTexture(uint64_t index) const noexcept;
    rhi::Sampler* GetDefaultSampler(uint64_t index) const noexcept;

private:
    friend class MaterialBuilder;

    // A texture slot fed by a resource handle: the handle, and the product whose view the slot shows.
    struct HeldSlotTexture
    {
        uint64_t index = 0;
        RefPtr<resource::ResourceHandle> handle;
        RefPtr<core::Object> texture;
        bool pending = true;
    };
    // Takes the handle's texture into the slot when it is ready; false while it is still pending.
    bool TakeReadyTexture(HeldSlotTexture& slot);
    void DropHeldTexture(uint64_t index);

    uint64_t m_uid;
    // The fallback sampler's address modes for sampler properties without a sampler.
    rhi::AddressMode m_addressU = rhi::AddressMode::Repeat;
    rhi::AddressMode m_addressV = rhi::AddressMode::Repeat;
    String m_name;
    String m_shaderName;
    ShaderFlags m_shaderFlags = ShaderFlags::None;
    PipelineConfig m_pipeline; // its shaderName views m_shaderName once a shader is set
    Array<MaterialPropertyDef> m_properties;
    Array<UniquePtr<String>> m_nameStorage; // boxed, so the views survive the array growing
    Array<uint8_t> m_defaultUniformData;
    uint32_t m_uniformDataSize = 0;
    HashMap<uint64_t, rhi::TextureView*> m_defaultTextures;
    HashMap<uint64_t, rhi::Sampler*> m_defaultSamplers;
    Array<HeldSlotTexture> m_heldTextures;
    uint32_t m_pendingTextures = 0;
    uint64_t m_defaultsRevision = 0;
};

// Builds a material in code, packing uniforms into 16-byte rows as HLSL cbuffers do: a Float or
// Float2 shares a row with what came before unless it would cross into the next row; a Float3,
// Float4 or colour starts a row, and a Float3 keeps the rest of its row to itself. Every property
// takes the next binding number. Setters chain; after Build the builder holds nothing and must not
// be used again. A builder destroyed without Build releases its material.
class MaterialBuilder
{
public:
    explicit MaterialBuilder(StringView name);
    MaterialBuilder(const MaterialBuilder&) = delete;
    MaterialBuilder& operator=(const MaterialBuilder&) = delete;

    MaterialBuilder& Shader(StringView name);
    MaterialBuilder& Flags(ShaderFlags flags);
    MaterialBuilder& VertexLayout(VertexLayoutType type);
    MaterialBuilder& Blend(BlendMode mode);
    MaterialBuilder& Depth(DepthMode mode);
    MaterialBuilder& Cull(CullModeConfig mode);
    MaterialBuilder& DoubleSided();
    MaterialBuilder& Transparent(); // blended, depth read-only
    MaterialBuilder& Additive();    // added, depth read-only

    // Uniforms with their defaults.
    MaterialBuilder& Float(StringView name, float value);
    MaterialBuilder& Float2(StringView name, core::Float2 value);
    MaterialBuilder& Float3(StringView name, core::Float3 value);
    MaterialBuilder& Float4(StringView name, core::Float4 value);
    MaterialBuilder& Color(StringView name, core::Float4 value);
    MaterialBuilder& ColorHdr(StringView name, core::Float4 value);
    // A uniform of any type and size without a default. With align16 it starts a row and the next
    // property starts after its size rounded up to 16.
    MaterialBuilder& AddUniform(StringView name, MaterialPropertyType type, uint32_t size, bool align16);

    // Bindings; a non-null default is recorded.
    MaterialBuilder& Texture(StringView name, rhi::TextureView* defaultView);
    MaterialBuilder& TextureCube(StringView name, rhi::TextureView* defaultView);
    MaterialBuilder& Sampler(StringView name, rhi::Sampler* defaultSampler);

    RefPtr<Material> Build();

private:
    // Places a uniform, returning its index.
    uint64_t PlaceUniform(StringView name, MaterialPropertyType type, uint32_t size, bool startsRow, uint32_t advance);
    MaterialBuilder& UniformWithDefault(StringView name, MaterialPropertyType type, const void* value, uint32_t size,
                                        bool startsRow, uint32_t advance);
    MaterialBuilder& Binding(StringView name, MaterialPropertyType type);

    RefPtr<Material> m_material;
    uint32_t m_cursor = 0;
    uint32_t m_binding = 0;
};

// The standard physically based material (64-byte block, five textures and a sampler).
RefPtr<Material> CreatePBR(StringView name, Float4 baseColor, float metallic, float roughness, StringView shaderName);

// The template of a built-in shader, named "__template": "forward" (the standard PBR material) and
// "unlit" (BaseColor, AlbedoMap, MainSampler); null for every other name, compared exactly.
RefPtr<Material> BuiltinMaterialTemplate(StringView shaderName);

} // namespace foundation::materials
