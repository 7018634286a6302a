// A cooked shader pack in memory holding the game UI's vector shaders (or some of them) as stub
// SPIR-V, for UI subsystems drawn on the null device over an in-memory data root. Test thread only.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Shaders/Pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace uitest {

struct ShaderVariant
{
    const char8_t* name;
    foundation::shaders::ShaderStage stage;
};

inline const std::vector<ShaderVariant> kAllUiShaders = {
    {u8"vg", foundation::shaders::ShaderStage::Vertex},           {u8"vg", foundation::shaders::ShaderStage::Pixel},
    {u8"vg_grad_radial", foundation::shaders::ShaderStage::Pixel}, {u8"vg_grad_conic", foundation::shaders::ShaderStage::Pixel},
    {u8"vg_df", foundation::shaders::ShaderStage::Pixel},          {u8"vg_shadow", foundation::shaders::ShaderStage::Pixel},
};

// The bytes of "Shaders/shaders.dpak" holding `variants`.
inline std::vector<uint8_t> UiShaderPackOf(const std::vector<ShaderVariant>& variants)
{
    namespace shaders = foundation::shaders;
    shaders::CookedShaderPack pack;
    const uint8_t code[] = {3, 2, 35, 7, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}; // a SPIR-V header
    for (const ShaderVariant& v : variants)
    {
        pack.AddDeclaredMask(v.name, v.stage, shaders::ShaderFlags::None);
        pack.Add(v.name, v.stage, shaders::ShaderFlags::None, shaders::CookedShaderFormat::SpirV, {code, sizeof code});
    }
    foundation::core::MemoryStream stream(foundation::core::DefaultAllocator());
    EXPECT_EQ(pack.Write(stream), foundation::core::ErrorCode::Ok);
    return std::vector<uint8_t>(stream.Bytes().Data(), stream.Bytes().Data() + stream.Bytes().Size());
}

} // namespace uitest
