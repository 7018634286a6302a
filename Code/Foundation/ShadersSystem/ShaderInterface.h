// ShaderInterface: what a SPIR-V module declares to the pipeline layout it is drawn with, read
// from the module itself: which descriptor sets it binds and how many push-constant bytes it reads.
// Pipeline layouts follow it, so a shader whose interface differs from the engine's mesh layout
// (one set and a push-constant transform, say) is never paired with a layout that lacks its range.
//
// Also the one check that code handed to the device is SPIR-V at all: cooked packs and compiler
// output are outside input, and the driver is never the first to see an empty or foreign blob.
// Pure functions; any thread.
#pragma once

#include <cstdint>

namespace foundation::shaders {

struct ShaderInterface
{
    uint32_t descriptorSets = 0;    // bit n: the module binds something in set n (sets 0 to 31)
    uint32_t pushConstantBytes = 0; // end of the last push-constant member read, 0 without a block
};

// A whole number of 32-bit words, at least the five of the header, starting with the magic number.
bool IsSpirV(const void* code, uint64_t size) noexcept;

// The interface of valid SPIR-V; fields the module does not declare stay 0. Malformed instructions
// end the scan (what was read so far is returned); nothing is allocated past the module's size.
ShaderInterface ReflectShaderInterface(const void* code, uint64_t size);

} // namespace foundation::shaders
