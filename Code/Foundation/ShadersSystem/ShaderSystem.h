// ShaderSystem: what the engine asks for shaders. GetVariant(name, stage, flags) returns a ready
// RHI shader module, or null. The system runs in one of two modes, fixed by its owner (the
// ShaderSystemHost):
// - compile mode: no cooked pack; texts come from an IShaderSourceProvider or from sources
//   registered at run time and are compiled by the Compiler with options for the device's API;
// - pack mode: a CookedShaderPack supplies precompiled variants in the device's preferred format;
//   only registered sources still compile, and only when a compiler exists.
// Every request is first reduced to its canonical flags (the requested bits the source declares
// in its variants directive), so materials asking for features a shader ignores share one module.
// Each module is made once and cached under its ShaderVariantKey.
//
// Hot reload: PumpReloads polls the provider, drops the changed shaders' texts and modules and
// bumps each name's Version, which pipeline owners compare to rebuild. A variant that failed to
// compile is remembered (and logged) once per variant key until its name is invalidated, removed
// or registered again, so a broken shader costs one compile, not one per draw.
//
// A repeated request costs the name hash and one probe: GetVariant remembers what each (name,
// stage, requested flags) resolved to until the name changes (texts, invalidation, reload) or the
// mode does.
//
// Ownership: the system owns its cached modules (destroyed through the device) and nothing else;
// the compiler, device, provider, pack and include resolver must outlive it. Main thread only; no
// locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Shaders/Compiler.h"
#include "Foundation/Shaders/Flags.h"
#include "Foundation/Shaders/Pack.h"
#include "Foundation/ShadersSystem/ShaderInterface.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class ShaderModule;
enum class GraphicsApi : uint32_t;
} // namespace foundation::rhi

namespace foundation::shaders {

// Where compile mode takes shader texts from (the data root's "Shaders" folder in the engine).
class IShaderSourceProvider
{
public:
    virtual ~IShaderSourceProvider() = default;
    // Fills `text` and returns true, or false when it has no such source.
    virtual bool FetchSource(StringView name, ShaderStage stage, String& text) = 0;
    // Appends the names of every shader it can supply.
    virtual void CollectShaderNames(Array<String>& out) = 0;
    // Appends the names of shaders whose files changed; true when it appended anything.
    virtual bool PollChanges(Array<String>& changed) = 0;
};

// The variant caches' hash: the key's two words folded by one full 64 x 64 -> 128-bit multiply,
// whose halves mix every input bit into both ends of the result, so the map takes its slots from
// it as it is (the name word is already a hash, and one multiply is the cheapest strong mix).
struct ShaderVariantKeyHash
{
    static constexpr bool kFinalised = true;
    uint64_t operator()(const ShaderVariantKey& key) const noexcept
    {
        const uint64_t rest = (static_cast<uint64_t>(key.stage) << 32) | ToBits(key.flags);
        const unsigned __int128 product = static_cast<unsigned __int128>(key.nameHash ^ 0xA0761D6478BD642Full) *
                                          (rest ^ 0xE7037ED1A0B428DBull);
        return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
    }
};

class ShaderSystem
{
public:
    ShaderSystem(Compiler& compiler, rhi::Device& device);
    // No compiler: only a cooked pack can supply variants.
    explicit ShaderSystem(rhi::Device& device);
    // Destroys every cached module through the device; nothing else is destroyed.
    ~ShaderSystem();
    ShaderSystem(const ShaderSystem&) = delete;
    ShaderSystem& operator=(const ShaderSystem&) = delete;

    // The lookup callers use: the pack's variant in pack mode (a registered source compiles when
    // there is a compiler), else the compiled one. Inline: a repeated request is the name hash and
    // one probe; the first one of its kind goes out of line.
    rhi::ShaderModule* GetVariant(StringView name, ShaderStage stage, ShaderFlags flags)
    {
        const uint64_t nameHash = ShaderNameHash(name);
        if (rhi::ShaderModule* const* resolved = m_requests.Find(ShaderVariantKey{nameHash, stage, flags}))
            return *resolved;
        return Resolve(name, nameHash, stage, flags);
    }
    // The two halves of GetVariant. GetCookedVariant needs a pack (null without one).
    rhi::ShaderModule* GetCookedVariant(StringView name, ShaderStage stage, ShaderFlags flags);
    rhi::ShaderModule* GetCompiledVariant(StringView name, ShaderStage stage, ShaderFlags flags);
    // A new module from `text` with entry point "main", not cached; null without a compiler, on a
    // compile error (logged) or when the device refuses the code.
    rhi::ShaderModule* Compile(StringView text, ShaderStage stage, ShaderFlags flags);
    // The descriptor sets and push-constant bytes a cached variant's code declares; all zero for
    // a module this system did not cache (or on a backend whose code is not SPIR-V).
    ShaderInterface InterfaceOf(const rhi::ShaderModule* module) const noexcept;

    // The options a variant compiles with for a device of `api`: shader model 6_0, SPIR-V for
    // "vulkan1.3" ("vulkan1.1" on WebGPU), -O3, column-major, the defines, the resolver, preserved
    // interface when the text holds "preserve-interface", and, except on D3D12, the register
    // shifts b 0, t 100, s 300, u 200 over spaces 0 to 3. The cook uses them too, so a cooked
    // variant is the one compile mode would make. On WebGPU `defines` gains kWebGpuDefine (the
    // options point into it, so it must outlive them): the shared shaders' push-constant blocks
    // become the uniform buffers the backend binds in their place.
    static CompileOptions OptionsFor(rhi::GraphicsApi api, StringView text, Array<ShaderDefine>& defines,
                                     IShaderIncludeResolver* resolver);
    static constexpr const char8_t* kWebGpuDefine = u8"WEBGPU";
    static ShaderTarget TargetFor(rhi::GraphicsApi api) noexcept;

    // The device's preferred code format: Dxil and Wgsl as the device says, SpirV otherwise.
    CookedShaderFormat FormatForDevice() const noexcept;
    // (nameHash x FNV prime) XOR stage.
    static uint64_t SourceKey(StringView name, ShaderStage stage) noexcept;

    // Stores or replaces the text and drops any declared mask of that key, so the source's
    // variants keep the requested flags unreduced. Cached modules stay (the caller invalidates);
    // remembered compile failures of the name are forgotten.
    void RegisterSource(StringView name, ShaderStage stage, StringView text);
    // Drops the name's texts and masks for Vertex, Pixel and Compute, and its compile failures.
    void RemoveSource(StringView name);
    // Destroys every cached variant of the name (any stage, any flags), forgets its compile
    // failures and bumps its version. Returns the number of variants destroyed.
    uint64_t InvalidateShader(StringView name);
    // Polls the provider; each changed name is removed and invalidated. The number of changed
    // names; 0 without a provider. A non-zero count means modules were destroyed: the caller waits
    // for the device before pipelines built from them are used again.
    uint32_t PumpReloads();

    // The name's reload counter; 0 for a name never invalidated. Only grows.
    uint64_t Version(StringView name) const noexcept;
    void BumpVersion(uint64_t nameHash);
    // Destroys every cached module; texts, masks, reports, failures and versions stay.
    void DestroyAll();

    void SetSourceProvider(IShaderSourceProvider* provider) noexcept
    {
        m_sourceProvider = provider;
        m_requests.Clear();
    }
    IShaderSourceProvider* SourceProvider() const noexcept { return m_sourceProvider; }
    void SetCookedPack(const CookedShaderPack* pack) noexcept
    {
        m_cookedPack = pack;
        m_requests.Clear();
    }
    const CookedShaderPack* CookedPack() const noexcept { return m_cookedPack; }
    void SetIncludeResolver(IShaderIncludeResolver* resolver) noexcept { m_includeResolver = resolver; }
    IShaderIncludeResolver* IncludeResolver() const noexcept { return m_includeResolver; }

    Compiler* GetCompiler() const noexcept { return m_compiler; }
    rhi::Device& GetDevice() const noexcept { return *m_device; }
    // Cached modules.
    uint64_t VariantCount() const noexcept { return m_variants.Size(); }

private:
    using VariantMap = HashMap<ShaderVariantKey, rhi::ShaderModule*, ShaderVariantKeyHash>;

    static uint64_t SourceKeyOf(uint64_t nameHash, ShaderStage stage) noexcept
    {
        return (nameHash * core::kFnv1a64Prime) ^ static_cast<uint64_t>(stage);
    }
    // The first time a request is seen; kept out of line so the repeated request stays lean.
    [[gnu::noinline]] rhi::ShaderModule* Resolve(StringView name, uint64_t nameHash, ShaderStage stage,
                                                 ShaderFlags flags);
    rhi::ShaderModule* ResolveOnce(StringView name, uint64_t nameHash, ShaderStage stage, ShaderFlags flags);
    rhi::ShaderModule* Cooked(StringView name, uint64_t nameHash, ShaderStage stage, ShaderFlags flags);
    rhi::ShaderModule* Compiled(StringView name, uint64_t nameHash, ShaderStage stage, ShaderFlags flags);
    // `spirv` code that is not SPIR-V is refused with a line naming the variant; `cached`
    // modules have their interface remembered.
    rhi::ShaderModule* CreateModule(StringView name, ShaderStage stage, const void* code, uint64_t size, bool spirv,
                                    bool cached);
    rhi::ShaderModule* CompileNamed(StringView name, StringView text, ShaderStage stage, ShaderFlags flags,
                                    bool cached);
    // Remembers `key` in m_reported; true the first time.
    bool FirstReport(uint64_t key);
    // Drops the name's remembered compile failures and resolved requests.
    void ForgetName(uint64_t nameHash);

    Compiler* m_compiler = nullptr;
    rhi::Device* m_device;
    IShaderSourceProvider* m_sourceProvider = nullptr;
    const CookedShaderPack* m_cookedPack = nullptr;
    HashMap<uint64_t, String> m_sources;
    HashMap<uint64_t, uint32_t> m_declaredMasks;
    HashMap<uint64_t, bool> m_reported;
    VariantMap m_variants;
    HashMap<uint64_t, uint64_t> m_versions;
    IShaderIncludeResolver* m_includeResolver = nullptr;
    // Canonical keys whose compile failed: not compiled again until the name changes.
    HashMap<ShaderVariantKey, bool, ShaderVariantKeyHash> m_failed;
    // Names whose sources changed on disk since start: with a pack and sources behind it, these
    // compile from the edited text instead of taking the pack's older variant.
    HashMap<uint64_t, bool> m_edited;
    // What GetVariant resolved, by requested (not canonical) key; modules are m_variants' own.
    VariantMap m_requests;
    HashMap<const rhi::ShaderModule*, ShaderInterface> m_interfaces; // of m_variants' modules
};

} // namespace foundation::shaders
