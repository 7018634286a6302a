#version 450
layout(push_constant) uniform Colour { vec4 value; } colour;
layout(location = 0) out vec4 color;
void main() { color = colour.value; }
