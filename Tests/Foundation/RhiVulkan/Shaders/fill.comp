#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 202) buffer Output { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u; }
