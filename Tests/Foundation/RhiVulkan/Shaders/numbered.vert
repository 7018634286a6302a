#version 450
// Reads its vertex index: a draw's vertex offset changes what it computes.
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position * float(gl_VertexIndex % 3 + 1), 0.0, 1.0); }
