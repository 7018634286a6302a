#version 450
// Lit colour plus the four surface targets of the forward pass.
layout(location = 0) out vec4 colour;
layout(location = 1) out vec4 normal;
layout(location = 2) out vec4 velocity;
layout(location = 3) out vec4 material;
layout(location = 4) out vec4 albedo;
void main()
{
    colour = vec4(1.0, 0.5, 0.0, 1.0);
    normal = vec4(0.0);
    velocity = vec4(0.0);
    material = vec4(0.0);
    albedo = vec4(1.0);
}
