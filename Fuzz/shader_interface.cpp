// Reads arbitrary bytes as shader code the way the shader system does before it hands code to the
// device: the SPIR-V check, then the interface scan. Code that is not SPIR-V has no interface; the
// scan reads nothing past the code and gives the same answer twice.
#include "Foundation/ShadersSystem/ShaderInterface.h"

#include <cstddef>
#include <cstdint>

using namespace foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shaders::ShaderInterface first = shaders::ReflectShaderInterface(data, size);
    const shaders::ShaderInterface second = shaders::ReflectShaderInterface(data, size);
    if (first.descriptorSets != second.descriptorSets || first.pushConstantBytes != second.pushConstantBytes)
        __builtin_trap();
    if (!shaders::IsSpirV(data, size) && (first.descriptorSets != 0 || first.pushConstantBytes != 0))
        __builtin_trap();
    return 0;
}
