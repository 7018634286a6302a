#version 450
layout(set = 0, binding = 102) uniform texture2D source;
layout(set = 0, binding = 302) uniform sampler sourceSampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 result;
// A grey floor keeps the background recognisable as the composite's own.
void main() { result = max(texture(sampler2D(source, sourceSampler), uv), vec4(0.125, 0.125, 0.125, 1.0)); }
