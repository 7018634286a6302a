// The shared vocabulary of the shader side: the stage a variant is compiled for, the feature bits
// (ShaderFlags) that select a variant, how those bits become preprocessor defines, the variants
// directive through which a source declares the bits it honours, and ShaderVariantKey, the
// identity of one compiled variant.
//
// shaders::ShaderStage is a plain index, unrelated to the RHI's visibility bits. Everything here is
// pure and may be called from any thread; ShaderDefine views own nothing.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::shaders {

using core::Array;
using core::Optional;
using core::Span;
using core::String;
using core::StringView;

// The stage a variant is compiled for. Only Vertex, Pixel and Compute are ever asked for by the
// engine; the others reach the system only through run-time sources or a cooked pack.
enum class ShaderStage : uint32_t
{
    Vertex = 0,
    Pixel = 1,
    Compute = 2,
    Mesh = 3,
    Amplification = 4,
    // The library stages, compiled with the "lib" profile.
    RayGeneration = 5,
    Intersection = 6,
    AnyHit = 7,
    ClosestHit = 8,
    Miss = 9,
    Callable = 10,
};

// Feature bits of a variant. Bits 11 to 31 mean nothing: no define is made for them and no
// directive declares them; the cooked pack's key relies on the flags fitting in 13 bits.
enum class ShaderFlags : uint32_t
{
    None = 0,
    Skinned = 1,
    Instanced = 2,
    AlphaTest = 4,
    NormalMap = 8,
    Emissive = 16,
    VertexColors = 32,
    ReceiveShadows = 64,
    GBuffer = 128,
    Wind = 256,
    Holes = 512,
    Dither = 1024,
};

constexpr ShaderFlags operator|(ShaderFlags a, ShaderFlags b) noexcept
{
    return static_cast<ShaderFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr ShaderFlags operator&(ShaderFlags a, ShaderFlags b) noexcept
{
    return static_cast<ShaderFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr ShaderFlags operator~(ShaderFlags a) noexcept { return static_cast<ShaderFlags>(~static_cast<uint32_t>(a)); }
constexpr ShaderFlags& operator|=(ShaderFlags& a, ShaderFlags b) noexcept { return a = a | b; }
constexpr ShaderFlags& operator&=(ShaderFlags& a, ShaderFlags b) noexcept { return a = a & b; }
constexpr uint32_t ToBits(ShaderFlags flags) noexcept { return static_cast<uint32_t>(flags); }

struct ShaderFlagName
{
    ShaderFlags flag; // one bit
    StringView define;
};

// Table order is the order in which defines reach the compiler: GBUFFER stands fourth, not in bit
// order, and every cooked variant was compiled with its defines in this order.
inline constexpr ShaderFlagName kShaderFlagNames[] = {
    {ShaderFlags::Skinned, u8"SKINNED"},
    {ShaderFlags::Instanced, u8"INSTANCED"},
    {ShaderFlags::AlphaTest, u8"ALPHA_TEST"},
    {ShaderFlags::GBuffer, u8"GBUFFER"},
    {ShaderFlags::NormalMap, u8"NORMAL_MAP"},
    {ShaderFlags::Emissive, u8"EMISSIVE"},
    {ShaderFlags::VertexColors, u8"VERTEX_COLORS"},
    {ShaderFlags::ReceiveShadows, u8"RECEIVE_SHADOWS"},
    {ShaderFlags::Wind, u8"WIND"},
    {ShaderFlags::Holes, u8"HOLES"},
    {ShaderFlags::Dither, u8"DITHER"},
};

// One preprocessor definition; an empty value defines the name without a value.
struct ShaderDefine
{
    StringView name;
    StringView value;
};

// The bit whose define name equals `name` byte for byte (case-sensitive, untrimmed); None for any
// other text.
ShaderFlags FlagFromName(StringView name) noexcept;

// Appends {define name, "1"} for every table entry whose bit is set, in table order. Bits outside
// the table are ignored; `out` is not cleared.
void AppendDefines(ShaderFlags flags, Array<ShaderDefine>& out);

// The mask of the first "variants:" directive in `source`: the recognised names on the rest of
// its line, separated by spaces, tabs or carriage returns. Present (possibly None) when the
// directive occurs anywhere, empty otherwise.
Optional<ShaderFlags> ParseVariantDirective(StringView source) noexcept;

// The FNV-1a 64 hash of a shader name's UTF-8 bytes; the empty name hashes to the offset basis.
inline uint64_t ShaderNameHash(StringView name) noexcept { return core::Fnv1a64(name.Data(), name.Size()); }

// The identity of one compiled variant: its 16 bytes, back to back, are what is compared and
// hashed. In the variant cache `flags` is always the canonical set (masked by the directive).
struct ShaderVariantKey
{
    uint64_t nameHash = 0;
    ShaderStage stage = ShaderStage::Vertex;
    ShaderFlags flags = ShaderFlags::None;

    bool operator==(const ShaderVariantKey& other) const noexcept
    {
        return nameHash == other.nameHash && stage == other.stage && flags == other.flags;
    }
};
static_assert(sizeof(ShaderVariantKey) == 16, "the key's bytes are its identity and its hash input");

inline ShaderVariantKey MakeVariantKey(StringView name, ShaderStage stage, ShaderFlags flags) noexcept
{
    return ShaderVariantKey{ShaderNameHash(name), stage, flags};
}

} // namespace foundation::shaders

namespace foundation::core {

// FNV-1a 64 over the key's 16 bytes in memory order.
template <>
struct Hash<shaders::ShaderVariantKey>
{
    uint64_t operator()(const shaders::ShaderVariantKey& key) const noexcept { return Fnv1a64(&key, sizeof(key)); }
};

} // namespace foundation::core
