#version 460
#extension GL_EXT_ray_tracing : require
layout(push_constant) uniform Colours { vec4 hit; vec4 miss; } colours;
layout(location = 0) rayPayloadInEXT vec4 payload;
void main() { payload = colours.miss; }
