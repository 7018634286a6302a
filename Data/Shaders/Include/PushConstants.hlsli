// PUSH_CONSTANTS(group) opens a shader's push-constant block. On Vulkan it is the real block. A
// WebGPU device has no push constants: the backend binds the block as a uniform buffer at binding
// 0 of `group`, the group the C++ range of the pass's pipeline layout names, so the two must agree
// (the renderer's layout tests hold them together). The shader system defines WEBGPU for WebGPU.
#ifndef PUSH_CONSTANTS_HLSLI
#define PUSH_CONSTANTS_HLSLI

#ifdef WEBGPU
#define PUSH_CONSTANTS(group) [[vk::binding(0, group)]]
#else
#define PUSH_CONSTANTS(group) [[vk::push_constant]]
#endif

#endif
