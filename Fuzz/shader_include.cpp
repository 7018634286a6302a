// Reads arbitrary bytes as an include name from shader text (which may be game content) and as a
// shader file name: a confined include path never leaves the shader folder (no absolute start, no
// "..", no empty or "." component, no backslash or NUL), and a file name that is accepted ends in
// a stage suffix after a non-empty base name.
#include "Foundation/ShadersSystem/FileProvider.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const core::StringView text(reinterpret_cast<const char8_t*>(data), size);
    const core::String confined = shaders::detail::ConfinedIncludePath(text);
    uint64_t start = 0;
    for (uint64_t at = 0; at <= confined.Size(); ++at)
    {
        if (at < confined.Size() && confined[at] != u8'/')
        {
            if (confined[at] == u8'\\' || confined[at] == 0)
                std::abort();
            continue;
        }
        const core::StringView part(confined.Data() + start, at - start);
        if (!confined.IsEmpty() && (part.IsEmpty() || part == core::StringView(u8"..") || part == core::StringView(u8".")))
            std::abort();
        start = at + 1;
    }

    shaders::ShaderStage stage = shaders::ShaderStage::Vertex;
    core::StringView base;
    if (shaders::FileShaderSourceProvider::ParseFileName(text, stage, base))
    {
        if (base.IsEmpty() || base.Size() + 8 != text.Size() || base.Data() != text.Data())
            std::abort();
        if (stage != shaders::ShaderStage::Vertex && stage != shaders::ShaderStage::Pixel &&
            stage != shaders::ShaderStage::Compute)
            std::abort();
    }
    return 0;
}
