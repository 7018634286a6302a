/*
 * Turns a shader name, stage and flags into a device module, from the cooked pack or by compiling
 * source text. Resolve lets ResolveOnce pick the route; Cooked and Compiled then cut the flags
 * down to those the shader declares, look in m_variants under that reduced key, and build through
 * CreateModule on a miss. Changing a source and destroying the modules made from it are separate
 * steps: RegisterSource and RemoveSource do the first, InvalidateShader the second, and
 * PumpReloads does both for files that changed. Modules in m_variants are destroyed here, while
 * those returned by Compile are not tracked.
 */
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/ShadersSystem/ShaderInterface.h"

#include <cstring>

namespace foundation::shaders {

namespace {

// Sources are stored under one key per stage, so RemoveSource has to go through the stages one by
// one.
constexpr ShaderStage kReloadStages[] = {ShaderStage::Vertex, ShaderStage::Pixel, ShaderStage::Compute};

// The precision of "%.*s" must be an int, hence the cast.
int Length(const String& text) noexcept { return static_cast<int>(text.Size()); }
const char* Chars(const String& text) noexcept { return reinterpret_cast<const char*>(text.Data()); }

// Compares raw bytes within the view's size, so the text needs no terminator.
bool Contains(StringView text, const char* needle) noexcept
{
    const uint64_t n = std::strlen(needle);
    if (text.Size() < n)
        return false;
    for (uint64_t at = 0; at + n <= text.Size(); ++at)
        if (std::memcmp(text.Data() + at, needle, n) == 0)
            return true;
    return false;
}

} // namespace

ShaderSystem::ShaderSystem(Compiler& compiler, rhi::Device& device) : m_compiler(&compiler), m_device(&device) {}

ShaderSystem::ShaderSystem(rhi::Device& device) : m_device(&device) {}

ShaderSystem::~ShaderSystem() { DestroyAll(); }

uint64_t ShaderSystem::SourceKey(StringView name, ShaderStage stage) noexcept
{
    return SourceKeyOf(ShaderNameHash(name), stage);
}

// Chooses the format for pack lookups only; compiled code goes by the device's API instead, in
// TargetFor.
CookedShaderFormat ShaderSystem::FormatForDevice() const noexcept
{
    switch (m_device->PreferredShaderFormat())
    {
    case rhi::ShaderFormat::Dxil: return CookedShaderFormat::Dxil;
    case rhi::ShaderFormat::Wgsl: return CookedShaderFormat::Wgsl;
    default: return CookedShaderFormat::SpirV;
    }
}

// Returns true the first time a key is seen and records it, so a shader requested again and again
// does not flood the log.
bool ShaderSystem::FirstReport(uint64_t key)
{
    if (m_reported.Contains(key))
        return false;
    m_reported.InsertOrAssign(key, true);
    return true;
}

// m_requests is keyed by the flags as asked for, m_variants by the reduced ones: with a declared
// mask of 1, a request for flags 5 is stored here under 5 and there under 1. A null result is not
// recorded, so the next request goes through the full choice again.
rhi::ShaderModule* ShaderSystem::Resolve(StringView name, uint64_t nameHash, ShaderStage stage, ShaderFlags flags)
{
    rhi::ShaderModule* module = ResolveOnce(name, nameHash, stage, flags);
    if (module != nullptr)
        m_requests.InsertOrAssign(ShaderVariantKey{nameHash, stage, flags}, module);
    return module;
}

// With a pack set, source text already held comes first, then files edited while running, then the
// pack, and last the provider's source for what the pack lacks.
rhi::ShaderModule* ShaderSystem::ResolveOnce(StringView name, uint64_t nameHash, ShaderStage stage, ShaderFlags flags)
{
    if (m_cookedPack == nullptr)
        return Compiled(name, nameHash, stage, flags);
    const uint64_t key = SourceKeyOf(nameHash, stage);
    // Compiled also stores the text it fetches in m_sources, so once one variant of a shader stage
    // has been compiled from a file, later variants of that stage take this branch too.
    if (m_sources.Contains(key))
    {
        if (m_compiler != nullptr)
            return Compiled(name, nameHash, stage, flags);
        if (FirstReport(key))
        {
            const String escaped = core::EscapeForLog(name);
            rhi::LogErrorf("Registered shader source '%.*s' (stage %u) cannot be compiled in compiler-free pack mode - "
                           "cook it or ship a compiler",
                           Length(escaped), Chars(escaped), static_cast<unsigned>(stage));
        }
        // Returns nothing instead of the pack's variant, which may have been cooked from different
        // text than the registered one.
        return nullptr;
    }
    // Only what the pack lacks compiles from the sources behind it (a shader newer than the pack).
    if (m_compiler != nullptr && m_sourceProvider != nullptr)
    {
        // The pack's code predates the edit, so it is passed over for this name.
        if (m_edited.Contains(nameHash))
            return Compiled(name, nameHash, stage, flags);
        // Reduced exactly as Cooked does it; looking up the raw flags would make a variant seem
        // absent whenever the request carries a flag the shader does not declare.
        const ShaderFlags canonical = flags & m_cookedPack->DeclaredMask(nameHash, stage);
        if (m_cookedPack->Find(nameHash, stage, canonical, FormatForDevice()) == nullptr)
            return Compiled(name, nameHash, stage, flags);
    }
    // Without a compiler or provider a gap in the pack also ends up here, and Cooked reports it.
    return Cooked(name, nameHash, stage, flags);
}

// Skips the choice made in ResolveOnce and records nothing in m_requests. The module cache is
// shared by both routes, so a module already held under the same reduced key is returned whichever
// route made it.
rhi::ShaderModule* ShaderSystem::GetCookedVariant(StringView name, ShaderStage stage, ShaderFlags flags)
{
    return Cooked(name, ShaderNameHash(name), stage, flags);
}

rhi::ShaderModule* ShaderSystem::GetCompiledVariant(StringView name, ShaderStage stage, ShaderFlags flags)
{
    return Compiled(name, ShaderNameHash(name), stage, flags);
}

namespace {

const char8_t* StageName(ShaderStage stage) noexcept
{
    switch (stage)
    {
    case ShaderStage::Vertex: return u8"vertex";
    case ShaderStage::Pixel: return u8"pixel";
    case ShaderStage::Compute: return u8"compute";
    case ShaderStage::Mesh: return u8"mesh";
    case ShaderStage::Amplification: return u8"amplification";
    case ShaderStage::RayGeneration: return u8"ray generation";
    case ShaderStage::Intersection: return u8"intersection";
    case ShaderStage::AnyHit: return u8"any-hit";
    case ShaderStage::ClosestHit: return u8"closest-hit";
    case ShaderStage::Miss: return u8"miss";
    case ShaderStage::Callable: return u8"callable";
    }
    // The switch has no default, so compilers can warn when a new stage is not handled; this line
    // covers values outside the enum.
    return u8"unknown";
}

} // namespace

rhi::ShaderModule* ShaderSystem::Cooked(StringView name, uint64_t nameHash, ShaderStage stage, ShaderFlags flags)
{
    if (m_cookedPack == nullptr)
        return nullptr;
    const ShaderFlags declared = m_cookedPack->DeclaredMask(nameHash, stage);
    const ShaderFlags canonical = flags & declared;
    const ShaderVariantKey variantKey{nameHash, stage, canonical};
    if (rhi::ShaderModule* const* cached = m_variants.Find(variantKey))
        return *cached;
    const CookedShaderFormat format = FormatForDevice();
    if (const Array<uint8_t>* code = m_cookedPack->Find(nameHash, stage, canonical, format))
    {
        rhi::ShaderModule* module = CreateModule(name, stage, code->Data(), code->Size(), format == CookedShaderFormat::SpirV, true);
        // A failed creation is not remembered, so the next request tries the pack's code again.
        if (module == nullptr)
            return nullptr;
        m_variants.InsertOrAssign(variantKey, module);
        return module;
    }
    // Covers name, stage and reduced flags, so each absent variant is reported once; the flags are
    // shifted up to keep them clear of the small stage number.
    const uint64_t reportKey = (((nameHash * core::kFnv1a64Prime) ^ static_cast<uint64_t>(stage)) * core::kFnv1a64Prime) ^
                               (static_cast<uint64_t>(ToBits(canonical)) << 32);
    bool cooked = false;
    for (const CookedShaderPack::Entry& entry : m_cookedPack->Entries())
        cooked = cooked || (entry.nameHash == nameHash && entry.stage == stage);
    if (!cooked)
    {
        // Not a gap in what was cooked: the game never cooked this stage (a shader of a feature
        // its content does not use, or one its pack predates). Said once per shader and stage.
        const uint64_t stageKey = (nameHash * core::kFnv1a64Prime) ^ static_cast<uint64_t>(stage) ^ (uint64_t(1) << 63);
        if (FirstReport(stageKey))
            core::Logf(core::LogLevel::Warning, u8"Shaders",
                       u8"the cooked shader pack holds no {} stage of '{}': the game did not cook it", StageName(stage),
                       core::EscapeForLog(name));
        return nullptr;
    }
    if (FirstReport(reportKey))
    {
        const String escaped = core::EscapeForLog(name);
        rhi::LogErrorf("Cooked shader variant missing from the pack (a cook-coverage bug): '%.*s' stage %u canon-flags %u "
                       "(requested %u, declaredMask %u, lookup format %u)",
                       Length(escaped), Chars(escaped), static_cast<unsigned>(stage), ToBits(canonical), ToBits(flags),
                       ToBits(declared), static_cast<unsigned>(format));
        // Lists the stage's entries in every format, which shows whether the flags or the device's
        // format are what the pack lacks.
        for (const CookedShaderPack::Entry& entry : m_cookedPack->Entries())
            if (entry.nameHash == nameHash && entry.stage == stage)
                rhi::LogErrorf("    pack has: flags %u format %u", ToBits(entry.flags),
                               static_cast<unsigned>(entry.format));
    }
    return nullptr;
}

// Fetches the text on first use and keeps it, reduces the flags by the mask stored for it, and
// compiles only if neither a module nor an earlier failure is on record for that key.
rhi::ShaderModule* ShaderSystem::Compiled(StringView name, uint64_t nameHash, ShaderStage stage, ShaderFlags flags)
{
    const uint64_t key = SourceKeyOf(nameHash, stage);
    const String* text = m_sources.Find(key);
    if (text == nullptr)
    {
        if (m_sourceProvider == nullptr)
            return nullptr;
        String fetched;
        if (!m_sourceProvider->FetchSource(name, stage, fetched))
            return nullptr;
        const Optional<ShaderFlags> directive = ParseVariantDirective(fetched);
        // Text without a directive gets mask 0, so all its flag combinations share one variant.
        // The directive must be parsed before the next line moves the text away.
        m_declaredMasks.InsertOrAssign(key, directive.HasValue() ? ToBits(*directive) : 0u);
        text = &m_sources.InsertOrAssign(key, static_cast<String&&>(fetched));
    }
    // Registered text has no mask entry, so its flags stay as requested: 5 remains 5, while a
    // fetched file without a directive turns 5 into 0.
    if (const uint32_t* mask = m_declaredMasks.Find(key))
        flags = flags & static_cast<ShaderFlags>(*mask);
    const ShaderVariantKey variantKey{nameHash, stage, flags};
    if (rhi::ShaderModule* const* cached = m_variants.Find(variantKey))
        return *cached;
    // Spares recompiling broken text on every request; ForgetName clears the record once the
    // source changes.
    if (m_failed.Contains(variantKey))
        return nullptr;
    rhi::ShaderModule* module = CompileNamed(name, *text, stage, flags, true);
    if (module != nullptr)
        m_variants.InsertOrAssign(variantKey, module);
    else if (m_compiler != nullptr)
        m_failed.InsertOrAssign(variantKey, true);
    return module;
}

ShaderTarget ShaderSystem::TargetFor(rhi::GraphicsApi api) noexcept
{
    return api == rhi::GraphicsApi::D3D12 ? ShaderTarget::Dxil : ShaderTarget::SpirV;
}

// The returned options hold a view of defines, so the caller must keep that array alive and
// unchanged until the compile is done.
CompileOptions ShaderSystem::OptionsFor(rhi::GraphicsApi api, StringView text, Array<ShaderDefine>& defines,
                                        IShaderIncludeResolver* resolver)
{
    // Added before the span below is taken, because growing the array can move its storage.
    if (api == rhi::GraphicsApi::WebGpu)
        defines.PushBack(ShaderDefine{StringView(kWebGpuDefine), u8"1"});
    CompileOptions options;
    options.shaderModel = u8"6_0";
    options.spirvTargetEnv = u8"vulkan1.3";
    options.optimizationLevel = 3;
    options.debugInfo = false;
    options.rowMajor = false;
    options.defines = Span<const ShaderDefine>(defines.Data(), defines.Size());
    options.includeResolver = resolver;
    // A plain substring test over the whole text, so the words count wherever they stand, comments
    // included.
    options.preserveInterface = Contains(text, "preserve-interface");
    options.shiftSpaceCount = 1;
    if (api != rhi::GraphicsApi::D3D12)
    {
        // SPIR-V numbers all bindings of a set in one range, where HLSL counts b, t, u and s
        // registers separately. The shifts keep them apart: b3 stays 3, t3 becomes 103, u3 203 and
        // s3 303. Each class has room for 100 registers before it meets the next; t100 would land
        // on u0.
        options.shiftB = 0;
        options.shiftT = 100;
        options.shiftS = 300;
        options.shiftU = 200;
        options.shiftSpaceCount = 4;
        if (api == rhi::GraphicsApi::WebGpu)
            options.spirvTargetEnv = u8"vulkan1.1";
    }
    return options;
}

rhi::ShaderModule* ShaderSystem::CreateModule(StringView name, ShaderStage stage, const void* code, uint64_t size,
                                              bool spirv, bool cached)
{
    // Code of another format (WGSL, DXIL) goes to the device as it is: only SPIR-V is read here.
    if (spirv && !IsSpirV(code, size))
    {
        const String escaped = core::EscapeForLog(name);
        rhi::LogErrorf("Shader variant '%.*s' stage %u refused: its %llu bytes of code are not SPIR-V",
                       Length(escaped), Chars(escaped), static_cast<unsigned>(stage),
                       static_cast<unsigned long long>(size));
        return nullptr;
    }
    rhi::ShaderModuleDesc desc;
    desc.code = code;
    desc.size = size;
    rhi::ShaderModule* module = nullptr;
    if (m_device->CreateShaderModule(desc, module) != 0 || module == nullptr)
        return nullptr;
    // The table is keyed by module address, so it takes only modules whose end is seen here. An
    // entry for a module destroyed elsewhere would stay behind and could be found again for a new
    // module at the same address.
    if (spirv && cached)
        m_interfaces.InsertOrAssign(module, ReflectShaderInterface(code, size));
    return module;
}

// All zeros can mean a module that declares nothing, but also null, code that is not SPIR-V, or a
// module from Compile.
ShaderInterface ShaderSystem::InterfaceOf(const rhi::ShaderModule* module) const noexcept
{
    const ShaderInterface* found = module != nullptr ? m_interfaces.Find(module) : nullptr;
    return found != nullptr ? *found : ShaderInterface{};
}

// Compiles with the flags as given, without reducing them, and caches neither the module nor a
// failure. The placeholder name appears in log lines only.
rhi::ShaderModule* ShaderSystem::Compile(StringView text, ShaderStage stage, ShaderFlags flags)
{
    return CompileNamed(u8"(text)", text, stage, flags, false);
}

rhi::ShaderModule* ShaderSystem::CompileNamed(StringView name, StringView text, ShaderStage stage, ShaderFlags flags,
                                              bool cached)
{
    if (m_compiler == nullptr)
        return nullptr;
    Array<ShaderDefine> defines;
    AppendDefines(flags, defines);
    const CompileOptions options = OptionsFor(m_device->api, text, defines, m_includeResolver);
    const ShaderTarget target = TargetFor(m_device->api);
    CompileResult result;
    const int32_t status = m_compiler->compile(reinterpret_cast<const char*>(text.Data()), text.Size(), stage, u8"main",
                                               target, options, result);
    if (status == 0 && result.succeeded)
    {
        rhi::ShaderModule* module = CreateModule(name, stage, result.code, result.codeSize, target == ShaderTarget::SpirV, cached);
        // Freed only after the module is made, since CreateModule reads the code straight from the
        // result.
        Compiler::freeResult(result);
        return module;
    }
    if (result.messages != nullptr && result.messagesLength != 0)
    {
        // Diagnostics quote the source, which may be game content: one line, control bytes escaped.
        const String escaped = core::EscapeForLog(
            StringView(reinterpret_cast<const char8_t*>(result.messages), result.messagesLength));
        rhi::LogErrorf("Shader variant compile failed: %s", Chars(escaped));
    }
    // Failures carry a result to free as well, and its messages have been copied into the escaped
    // string by now.
    Compiler::freeResult(result);
    return nullptr;
}

// Replaces the text and drops the mask of any earlier one. Modules already built stay in
// m_variants and are still returned for their keys until InvalidateShader is called for the name.
void ShaderSystem::RegisterSource(StringView name, ShaderStage stage, StringView text)
{
    const uint64_t key = SourceKey(name, stage);
    m_sources.InsertOrAssign(key, String(text));
    m_declaredMasks.Remove(key);
    ForgetName(ShaderNameHash(name));
}

// Once the text is gone, the next compile asks the provider for it again.
void ShaderSystem::RemoveSource(StringView name)
{
    for (ShaderStage stage : kReloadStages)
    {
        const uint64_t key = SourceKey(name, stage);
        m_sources.Remove(key);
        m_declaredMasks.Remove(key);
    }
    ForgetName(ShaderNameHash(name));
}

namespace {

template <typename Map>
void RemoveName(Map& map, uint64_t nameHash)
{
    if (map.IsEmpty())
        return;
    // Keys are gathered first and removed afterwards, so the map is not changed while it is being
    // walked.
    Array<ShaderVariantKey> keys;
    for (const auto& entry : map)
        if (entry.key.nameHash == nameHash)
            keys.PushBack(entry.key);
    for (const ShaderVariantKey& key : keys)
        map.Remove(key);
}

} // namespace

// Failures are dropped so that new text gets a fresh try, and requests because they may point at
// modules that are about to go or are already destroyed.
void ShaderSystem::ForgetName(uint64_t nameHash)
{
    RemoveName(m_failed, nameHash);
    RemoveName(m_requests, nameHash);
}

// Destroys the name's modules at once, in every stage, so pointers handed out earlier must not be
// used after this. The version goes up even when no module existed; the result is the number
// destroyed.
uint64_t ShaderSystem::InvalidateShader(StringView name)
{
    const uint64_t nameHash = ShaderNameHash(name);
    Array<ShaderVariantKey> keys;
    for (auto& entry : m_variants)
        if (entry.key.nameHash == nameHash)
        {
            // Removed along with the module, because a later module may get the same address.
            m_interfaces.Remove(entry.value);
            m_device->DestroyShaderModule(entry.value);
            keys.PushBack(entry.key);
        }
    for (const ShaderVariantKey& key : keys)
        m_variants.Remove(key);
    ForgetName(nameHash);
    BumpVersion(nameHash);
    return keys.Size();
}

uint32_t ShaderSystem::PumpReloads()
{
    if (m_sourceProvider == nullptr)
        return 0;
    Array<String> changed;
    if (!m_sourceProvider->PollChanges(changed))
        return 0;
    for (const String& name : changed)
    {
        // The old text has to go as well as the modules, or the next request would compile it
        // again from m_sources.
        RemoveSource(name);
        InvalidateShader(name);
        // From now on ResolveOnce compiles this name instead of taking the pack's older code.
        if (m_cookedPack != nullptr)
            m_edited.InsertOrAssign(ShaderNameHash(name), true);
    }
    return static_cast<uint32_t>(changed.Size());
}

// Starts at 0 and rises by one with each invalidation, so a caller can keep the number and fetch
// its modules again when it differs.
uint64_t ShaderSystem::Version(StringView name) const noexcept
{
    const uint64_t* version = m_versions.Find(ShaderNameHash(name));
    return version != nullptr ? *version : 0;
}

void ShaderSystem::BumpVersion(uint64_t nameHash)
{
    if (uint64_t* version = m_versions.Find(nameHash))
        ++*version;
    else
        m_versions.InsertOrAssign(nameHash, 1);
}

// Walks m_variants alone: m_requests points at the same modules, sometimes several keys to one,
// and destroying through it would free them twice. Source texts and masks are kept.
void ShaderSystem::DestroyAll()
{
    for (auto& entry : m_variants)
        m_device->DestroyShaderModule(entry.value);
    m_variants.Clear();
    m_interfaces.Clear();
    m_requests.Clear();
}

} // namespace foundation::shaders
