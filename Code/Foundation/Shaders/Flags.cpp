// Flag names, defines and the variants directive.
#include "Foundation/Shaders/Flags.h"

namespace foundation::shaders {

namespace {

constexpr StringView kDirective = u8"variants:";

constexpr bool IsTokenBreak(char8_t c) noexcept { return c == u8' ' || c == u8'\t' || c == u8'\r' || c == u8'\n'; }

} // namespace

ShaderFlags FlagFromName(StringView name) noexcept
{
    for (const ShaderFlagName& entry : kShaderFlagNames)
    {
        if (entry.define == name)
            return entry.flag;
    }
    return ShaderFlags::None;
}

void AppendDefines(ShaderFlags flags, Array<ShaderDefine>& out)
{
    // Walking the table rather than the bits fixes the order: NormalMap | GBuffer yields GBUFFER,
    // then NORMAL_MAP.
    for (const ShaderFlagName& entry : kShaderFlagNames)
    {
        if ((flags & entry.flag) != ShaderFlags::None)
            out.PushBack(ShaderDefine{entry.define, u8"1"});
    }
}

Optional<ShaderFlags> ParseVariantDirective(StringView source) noexcept
{
    const uint64_t size = source.Size();
    const char8_t* text = source.Data();
    if (size < kDirective.Size())
        return {};
    uint64_t at = 0;
    for (;; ++at)
    {
        // Ends the search once fewer than the directive's nine characters remain, so the
        // comparison below stays inside the source.
        if (at + kDirective.Size() > size)
            return {};
        if (StringView(text + at, kDirective.Size()) == kDirective)
            break;
    }
    ShaderFlags mask = ShaderFlags::None;
    uint64_t i = at + kDirective.Size();
    // Only a newline or the end of the source ends the list. "variants: SKINNED WIND" gives 1 |
    // 256 = 257.
    while (i < size && text[i] != u8'\n')
    {
        if (text[i] == u8' ' || text[i] == u8'\t' || text[i] == u8'\r')
        {
            ++i;
            continue;
        }
        const uint64_t start = i;
        while (i < size && !IsTokenBreak(text[i]))
            ++i;
        // An unknown name adds None and leaves the mask unchanged, so a directive with no
        // recognised names returns a present None, unlike a source without one.
        mask |= FlagFromName(StringView(text + start, i - start));
    }
    return mask;
}

} // namespace foundation::shaders
