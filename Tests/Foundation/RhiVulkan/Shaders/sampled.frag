#version 450
layout(set = 0, binding = 102) uniform texture2D colorTexture;
layout(set = 0, binding = 302) uniform sampler colorSampler;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(colorTexture, colorSampler), vec2(0.75, 0.25)); }
