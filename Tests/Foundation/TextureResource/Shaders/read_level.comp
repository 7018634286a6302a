#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies one level of one layer of a sampled 2D array (register t0) into a buffer of packed RGBA8
// (register u0): cooked textures cannot be copied from, only sampled.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 100) uniform texture2DArray source;
layout(set = 0, binding = 200) buffer Output { uint texels[]; };
layout(push_constant) uniform Level { int mip; int layer; int width; int height; } level;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= level.width || p.y >= level.height)
        return;
    texels[p.y * level.width + p.x] = packUnorm4x8(texelFetch(source, ivec3(p, level.layer), level.mip));
}
