/*
 * Stores a surface template as an ordered property list; the position in that list is the key for
 * the default texture and sampler maps, the held handles and the instances' override bits.
 * Properties are only appended, so an index stays valid. Public setters look a name up first,
 * while the builder writes through friend access at a running cursor. The default block must be
 * allocated before uniform defaults can be copied into it. Textures arrive as raw views or as
 * resource handles, which ResolvePendingTextures polls until they are ready.
 */
#include "Foundation/Materials/Material.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <atomic>
#include <cstring>

namespace foundation::materials {

namespace {

constexpr uint32_t kRow = 16;

constexpr uint32_t RoundUpToRow(uint64_t value) noexcept
{
    // Adding 15 before the integer division rounds up: 20 becomes 35 / 16 * 16 = 32, while 16
    // stays 16 and 0 stays 0. The sum is 64-bit, so it cannot wrap for a 32-bit input.
    return static_cast<uint32_t>((value + (kRow - 1)) / kRow * kRow);
}

} // namespace

// Sizes are tight, without row padding: a Float3 is 12 here although the builder moves its cursor
// 16 bytes past one.
uint32_t MaterialPropertyDef::SizeOf(MaterialPropertyType type) noexcept
{
    switch (type)
    {
    case MaterialPropertyType::Float:
    case MaterialPropertyType::Int: return 4;
    case MaterialPropertyType::Float2:
    case MaterialPropertyType::Int2: return 8;
    case MaterialPropertyType::Float3:
    case MaterialPropertyType::Int3: return 12;
    case MaterialPropertyType::Float4:
    case MaterialPropertyType::Int4:
    case MaterialPropertyType::Color:
    case MaterialPropertyType::ColorHdr: return 16;
    case MaterialPropertyType::Float4x4: return 64;
    default: return 0;
    }
}

// ---- Material -------------------------------------------------------------------------------------

Material::Material() noexcept : m_uid(NextUid()) {}

Material::~Material() = default;

core::TypeInfo const& Material::StaticType() noexcept
{
    // A function-local static is built on the first call, once even with several threads, and the
    // returned reference stays valid because the data lives as long as the process.
    static const core::TypeData s_type =
        core::TypeBuilder<Material>("Material", "rtti::materials", core::Object::StaticType()).Build();
    return s_type.info;
}

uint64_t Material::NextUid() noexcept
{
    static std::atomic<uint64_t> s_next{1};
    // fetch_add returns the value before the increment, so the first caller gets 1. Relaxed order
    // is enough, because the numbers need to be distinct but do not publish other data.
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

int64_t Material::GetPropertyIndex(StringView name) const noexcept
{
    for (uint64_t i = 0; i < m_properties.Size(); ++i)
    {
        if (m_properties[i].name == name)
            return static_cast<int64_t>(i);
    }
    return -1;
}

const MaterialPropertyDef* Material::FindProperty(StringView name) const noexcept
{
    const int64_t index = GetPropertyIndex(name);
    return index < 0 ? nullptr : &m_properties[static_cast<uint64_t>(index)];
}

void Material::AddProperty(const MaterialPropertyDef& def)
{
    // The caller's name may view a temporary, so the text is copied before the definition is
    // stored, and the stored definition is then pointed at the copy.
    UniquePtr<String>& stored = m_nameStorage.PushBack(UniquePtr<String>(
        core::DefaultAllocator().New<String>(def.name), &core::DefaultAllocator()));
    MaterialPropertyDef& added = m_properties.PushBack(def);
    // If the copy could not be allocated, the property is still added, under an empty name, and
    // keeps its index.
    added.name = stored ? stored->GetView() : StringView();
    if (added.IsUniform())
    {
        // The end is computed in 64 bits so that offset plus size cannot wrap. A uniform at 16
        // with size 4 ends at 20 and makes the block 32 bytes; a second one at 20 ends at 24 and
        // leaves it at 32.
        const uint64_t end = static_cast<uint64_t>(added.offset) + added.size;
        if (end > m_uniformDataSize)
            m_uniformDataSize = RoundUpToRow(end);
    }
}

void Material::AllocateDefaultUniformData()
{
    // Calling this again is harmless: once the block covers the uniform size nothing happens,
    // which lets the builder call it after each uniform with a default.
    if (m_uniformDataSize != 0 && m_defaultUniformData.Size() < m_uniformDataSize)
        m_defaultUniformData.Resize(m_uniformDataSize, uint8_t(0));
}

void Material::WriteUniform(StringView name, const void* bytes, uint64_t length)
{
    const MaterialPropertyDef* def = FindProperty(name);
    // The length is checked first so that the subtraction cannot wrap. Until the block is
    // allocated its size is 0 and every write of one byte or more is refused. An instance with its
    // own block copied the defaults when it was made, so a later write here reaches it through
    // ResetProperty.
    if (def == nullptr || !def->IsUniform() || length > m_defaultUniformData.Size() ||
        def->offset > m_defaultUniformData.Size() - length)
        return;
    if (length != 0)
        std::memcpy(m_defaultUniformData.Data() + def->offset, bytes, length);
}

void Material::SetDefaultTexture(StringView name, rhi::TextureView* view)
{
    const int64_t index = GetPropertyIndex(name);
    if (index < 0 || !m_properties[static_cast<uint64_t>(index)].IsTexture())
        return;
    // A handle left in the slot could become ready later and replace the view set here, so it has
    // to go first.
    DropHeldTexture(static_cast<uint64_t>(index));
    m_defaultTextures.InsertOrAssign(static_cast<uint64_t>(index), view);
    ++m_defaultsRevision;
}

void Material::SetDefaultSampler(StringView name, rhi::Sampler* sampler)
{
    const int64_t index = GetPropertyIndex(name);
    if (index < 0 || !m_properties[static_cast<uint64_t>(index)].IsSampler())
        return;
    m_defaultSamplers.InsertOrAssign(static_cast<uint64_t>(index), sampler);
    ++m_defaultsRevision;
}

void Material::DropHeldTexture(uint64_t index)
{
    // Stopping at the first match is enough, because SetDefaultTextureHandle drops the old entry
    // before it adds one, so an index has at most one.
    for (uint64_t i = 0; i < m_heldTextures.Size(); ++i)
        if (m_heldTextures[i].index == index)
        {
            // m_pendingTextures must equal the number of entries with pending set; a pending entry
            // removed without this would keep HasPendingTextures true for good.
            if (m_heldTextures[i].pending)
                --m_pendingTextures;
            m_heldTextures.RemoveAt(i);
            return;
        }
}

// True means that the waiting is over, not that a texture was taken: a failed handle, a product of
// another type or a texture without a view also returns true, with the map and revision untouched.
// An unloaded handle counts as still waiting. The caller updates the pending flag and count.
bool Material::TakeReadyTexture(HeldSlotTexture& slot)
{
    const resource::ResourceHandle& handle = *slot.handle;
    if (handle.State() == resource::ResourceState::Pending || handle.State() == resource::ResourceState::Unloaded)
        return false;
    core::Object* product = handle.Get();
    auto* texture = product ? core::Cast<texture::Texture>(product) : nullptr;
    if (texture != nullptr && texture->View() != nullptr)
    {
        // The slot takes its own reference to the product before the raw view is published in the
        // map, which holds no reference.
        slot.texture = RefPtr<core::Object>(product);
        m_defaultTextures.InsertOrAssign(slot.index, texture->View());
        ++m_defaultsRevision;
    }
    return true;
}

void Material::SetDefaultTextureHandle(StringView name, RefPtr<resource::ResourceHandle> handle)
{
    const int64_t found = GetPropertyIndex(name);
    if (!handle || found < 0 || !m_properties[static_cast<uint64_t>(found)].IsTexture())
        return;
    const uint64_t index = static_cast<uint64_t>(found);
    DropHeldTexture(index);
    // The entry is built in place in the array and the reference to it is used below; that works
    // because TakeReadyTexture does not add or remove entries.
    HeldSlotTexture& slot = m_heldTextures.PushBack(HeldSlotTexture{index, static_cast<RefPtr<resource::ResourceHandle>&&>(handle), nullptr, true});
    slot.pending = !TakeReadyTexture(slot);
    // Counted only if the first try did not settle it, so a handle that is ready at once never
    // shows up as pending.
    if (slot.pending)
        ++m_pendingTextures;
}

void Material::ResolvePendingTextures()
{
    // Settled entries stay in the array, since they keep the texture alive; only the flag and the
    // count change, so the loop runs over a stable array.
    for (HeldSlotTexture& slot : m_heldTextures)
        if (slot.pending && TakeReadyTexture(slot))
        {
            slot.pending = false;
            --m_pendingTextures;
        }
}

core::Object* Material::HeldTexture(uint64_t index) const noexcept
{
    for (const HeldSlotTexture& slot : m_heldTextures)
        if (slot.index == index)
            return slot.texture.Get();
    return nullptr;
}

void Material::SetShaderName(StringView name)
{
    m_shaderName = String(name);
    // Assigning the string can replace its storage, so the pipeline's view must be taken again
    // each time.
    m_pipeline.shaderName = m_shaderName.GetView();
}

void Material::SetPipeline(const PipelineConfig& config) noexcept
{
    m_pipeline = config;
    // The incoming config's shader name views storage of the caller's, so it is replaced by the
    // material's own. SetPipeline therefore cannot change the shader, and it may be called before
    // or after SetShaderName.
    m_pipeline.shaderName = m_shaderName.GetView();
}

void Material::SetRawDefaultUniformData(Span<const uint8_t> bytes)
{
    AllocateDefaultUniformData();
    // Surplus input is cut off and a short input leaves the tail as it was: 40 bytes into a
    // 64-byte block leave the last 24 unchanged.
    const uint64_t count = bytes.Size() < m_defaultUniformData.Size() ? bytes.Size() : m_defaultUniformData.Size();
    if (count != 0)
        std::memcpy(m_defaultUniformData.Data(), bytes.Data(), count);
}

rhi::TextureView* Material::GetDefaultTexture(uint64_t index) const noexcept
{
    rhi::TextureView* const* found = m_defaultTextures.Find(index);
    return found ? *found : nullptr;
}

rhi::Sampler* Material::GetDefaultSampler(uint64_t index) const noexcept
{
    rhi::Sampler* const* found = m_defaultSamplers.Find(index);
    return found ? *found : nullptr;
}

// ---- MaterialBuilder ------------------------------------------------------------------------------

MaterialBuilder::MaterialBuilder(StringView name) : m_material(core::MakeRef<Material>(core::DefaultAllocator()))
{
    if (!m_material)
        return;
    m_material->m_name = String(name);
    m_material->m_pipeline = PipelineConfig();
}

MaterialBuilder& MaterialBuilder::Shader(StringView name)
{
    m_material->m_shaderName = String(name);
    m_material->m_pipeline.shaderName = m_material->m_shaderName.GetView();
    return *this;
}

MaterialBuilder& MaterialBuilder::Flags(ShaderFlags flags)
{
    m_material->m_shaderFlags = flags;
    // The flags are kept twice, in the material and in its pipeline configuration, and both are
    // set here so that they agree.
    m_material->m_pipeline.flags = flags;
    return *this;
}

MaterialBuilder& MaterialBuilder::VertexLayout(VertexLayoutType type)
{
    m_material->m_pipeline.vertexLayout = type;
    return *this;
}

MaterialBuilder& MaterialBuilder::Blend(BlendMode mode)
{
    m_material->m_pipeline.blendMode = mode;
    return *this;
}

MaterialBuilder& MaterialBuilder::Depth(DepthMode mode)
{
    m_material->m_pipeline.depthMode = mode;
    return *this;
}

MaterialBuilder& MaterialBuilder::Cull(CullModeConfig mode)
{
    m_material->m_pipeline.cullMode = mode;
    return *this;
}

MaterialBuilder& MaterialBuilder::DoubleSided() { return Cull(CullModeConfig::None); }

MaterialBuilder& MaterialBuilder::Transparent() { return Blend(BlendMode::Transparent).Depth(DepthMode::ReadOnly); }

MaterialBuilder& MaterialBuilder::Additive() { return Blend(BlendMode::Additive).Depth(DepthMode::ReadOnly); }

// Gives the uniform its offset from m_cursor, appends it and moves the cursor by `advance`, which
// is larger than `size` when the rest of a row is to stay unused. Writes no default.
uint64_t MaterialBuilder::PlaceUniform(StringView name, MaterialPropertyType type, uint32_t size, bool startsRow,
                                       uint32_t advance)
{
    // No shader block can hold a member that crosses a 16-byte row, so one that would starts the
    // next row instead.
    const uint32_t inRow = m_cursor % kRow;
    // With the cursor at 12, an 8-byte value would end at 20 in the row, so it moves to 16; with
    // the cursor at 8 it ends exactly at 16 and stays. At the start of a row nothing moves, even
    // for a size above 16.
    if (startsRow || (inRow != 0 && static_cast<uint64_t>(inRow) + size > kRow))
        m_cursor = RoundUpToRow(m_cursor);
    MaterialPropertyDef def;
    def.name = name;
    def.type = type;
    def.binding = m_binding++;
    def.offset = m_cursor;
    def.size = size;
    m_material->AddProperty(def);
    m_cursor += advance;
    // AddProperty appends, so the new property is the last one, whatever its name.
    return m_material->PropertyCount() - 1;
}

MaterialBuilder& MaterialBuilder::UniformWithDefault(StringView name, MaterialPropertyType type, const void* value,
                                                     uint32_t size, bool startsRow, uint32_t advance)
{
    const uint64_t index = PlaceUniform(name, type, size, startsRow, advance);
    // Has to follow the placement, which may have raised the uniform size; only then does the
    // block reach past the new property and the copy below stays inside it.
    m_material->AllocateDefaultUniformData();
    // Written at the new property itself: a duplicate name would send a write by name to the first.
    const uint32_t offset = m_material->GetProperty(index).offset;
    std::memcpy(m_material->m_defaultUniformData.Data() + offset, value, size);
    return *this;
}

MaterialBuilder& MaterialBuilder::Float(StringView name, float value)
{
    return UniformWithDefault(name, MaterialPropertyType::Float, &value, 4, false, 4);
}

MaterialBuilder& MaterialBuilder::Float2(StringView name, core::Float2 value)
{
    return UniformWithDefault(name, MaterialPropertyType::Float2, &value, 8, false, 8);
}

MaterialBuilder& MaterialBuilder::Float3(StringView name, core::Float3 value)
{
    // Size 12 with advance 16: from cursor 20 the value lands at 32 and the cursor goes to 48, so
    // a following Float does not slip into bytes 44 to 47.
    return UniformWithDefault(name, MaterialPropertyType::Float3, &value, 12, true, 16);
}

MaterialBuilder& MaterialBuilder::Float4(StringView name, core::Float4 value)
{
    return UniformWithDefault(name, MaterialPropertyType::Float4, &value, 16, true, 16);
}

MaterialBuilder& MaterialBuilder::Color(StringView name, core::Float4 value)
{
    return UniformWithDefault(name, MaterialPropertyType::Color, &value, 16, true, 16);
}

MaterialBuilder& MaterialBuilder::ColorHdr(StringView name, core::Float4 value)
{
    return UniformWithDefault(name, MaterialPropertyType::ColorHdr, &value, 16, true, 16);
}

// The default bytes of such a uniform are the zeros from the allocation, made by a later uniform
// with a default or by Build. A size of 20 with align16 moves the cursor by 32, without it by 20.
MaterialBuilder& MaterialBuilder::AddUniform(StringView name, MaterialPropertyType type, uint32_t size, bool align16)
{
    // An aligned uniform keeps its whole rows, so a 64-byte matrix is not overlapped by what follows.
    PlaceUniform(name, type, size, align16, align16 ? RoundUpToRow(size) : size);
    return *this;
}

// Takes a binding number but leaves the cursor, offset and size alone, so a texture or sampler
// declared between two uniforms does not change their packing.
MaterialBuilder& MaterialBuilder::Binding(StringView name, MaterialPropertyType type)
{
    MaterialPropertyDef def;
    def.name = name;
    def.type = type;
    def.binding = m_binding++;
    m_material->AddProperty(def);
    return *this;
}

MaterialBuilder& MaterialBuilder::Texture(StringView name, rhi::TextureView* defaultView)
{
    Binding(name, MaterialPropertyType::Texture);
    // The default goes straight to the index just added, so a duplicate name cannot divert it to
    // an earlier property. A null view needs no entry, because a missing one already reads as
    // null.
    if (defaultView != nullptr)
        m_material->m_defaultTextures.InsertOrAssign(m_material->PropertyCount() - 1, defaultView);
    return *this;
}

MaterialBuilder& MaterialBuilder::TextureCube(StringView name, rhi::TextureView* defaultView)
{
    Binding(name, MaterialPropertyType::TextureCube);
    if (defaultView != nullptr)
        m_material->m_defaultTextures.InsertOrAssign(m_material->PropertyCount() - 1, defaultView);
    return *this;
}

MaterialBuilder& MaterialBuilder::Sampler(StringView name, rhi::Sampler* defaultSampler)
{
    Binding(name, MaterialPropertyType::Sampler);
    if (defaultSampler != nullptr)
        m_material->m_defaultSamplers.InsertOrAssign(m_material->PropertyCount() - 1, defaultSampler);
    return *this;
}

RefPtr<Material> MaterialBuilder::Build()
{
    // AddUniform does not allocate, so a material with only such uniforms would otherwise leave
    // here without a default block.
    m_material->AllocateDefaultUniformData();
    // The move hands over the builder's reference without an extra count, which is why the builder
    // is empty afterwards.
    return std::move(m_material);
}

// ---- built-in materials -----------------------------------------------------------------------------

RefPtr<Material> CreatePBR(StringView name, Float4 baseColor, float metallic, float roughness, StringView shaderName)
{
    // The order fixes the offsets: BaseColor 0, the next four floats 16, 20, 24 and 28,
    // EmissiveColor 32, and the last four floats 48, 52, 56 and 60, which fills 64 bytes without
    // gaps. Bindings run on in the same order: uniforms 0 to 9, textures 10 to 14, the sampler 15.
    // Moving or inserting a line shifts what follows and must be matched in the shader.
    return MaterialBuilder(name)
        .Shader(shaderName)
        .VertexLayout(VertexLayoutType::Mesh)
        .Color(u8"BaseColor", baseColor)
        .Float(u8"Metallic", metallic)
        .Float(u8"Roughness", roughness)
        .Float(u8"WindStrength", 0.0f)
        .Float(u8"WindSpeed", 0.0f)
        .ColorHdr(u8"EmissiveColor", Float4(0.0f, 0.0f, 0.0f, 1.0f))
        .Float(u8"OcclusionStrength", 1.0f)
        .Float(u8"NormalScale", 1.0f)
        .Float(u8"AlphaCutoff", 0.5f)
        .Float(u8"WindHeight", 1.0f)
        .Texture(u8"AlbedoMap", nullptr)
        .Texture(u8"NormalMap", nullptr)
        .Texture(u8"MetallicRoughnessMap", nullptr)
        .Texture(u8"OcclusionMap", nullptr)
        .Texture(u8"EmissiveMap", nullptr)
        .Sampler(u8"MainSampler", nullptr)
        .Build();
}

// Each call builds a new material with its own uid; nothing is cached, so a caller that wants to
// share one has to keep it.
RefPtr<Material> BuiltinMaterialTemplate(StringView shaderName)
{
    if (shaderName == StringView(u8"forward"))
        return CreatePBR(u8"__template", Float4(1.0f, 1.0f, 1.0f, 1.0f), 0.0f, 0.5f, u8"forward");
    // Here the block is a single 16-byte row for BaseColor, and the bindings are 0 for the colour,
    // 1 for the texture and 2 for the sampler.
    if (shaderName == StringView(u8"unlit"))
        return MaterialBuilder(u8"__template")
            .Shader(u8"unlit")
            .VertexLayout(VertexLayoutType::Mesh)
            .Color(u8"BaseColor", Float4(1.0f, 1.0f, 1.0f, 1.0f))
            .Texture(u8"AlbedoMap", nullptr)
            .Sampler(u8"MainSampler", nullptr)
            .Build();
    return nullptr;
}

} // namespace foundation::materials
