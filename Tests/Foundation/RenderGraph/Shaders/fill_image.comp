#version 450
// Writes a pattern of its own coordinates into a storage image (register u0).
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 200, rgba8) uniform writeonly image2D target;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(target, p, vec4(float(p.x) / 255.0, float(p.y) / 255.0, 0.5, 1.0));
}
