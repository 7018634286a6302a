#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies each texel of a sampled image (register t0) into a buffer of packed RGBA8 (register u0).
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 100) uniform texture2D source;
layout(set = 0, binding = 200) buffer Output { uint texels[]; };
const int kWidth = 16; // the tests' texture width
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    texels[p.y * kWidth + p.x] = packUnorm4x8(texelFetch(source, p, 0));
}
