#version 450
// WebGPU has no push constants: there the block is the uniform buffer the backend's emulation binds.
#ifdef WEBGPU
layout(set = 1, binding = 0) uniform Colour { vec4 value; } colour;
#else
layout(push_constant) uniform Colour { vec4 value; } colour;
#endif
layout(location = 0) out vec4 color;
void main() { color = colour.value; }
