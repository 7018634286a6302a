#version 450
// The least a skinned draw asks: up to four matrices of the instance's character, blended by
// weight, then the character's place and the camera. Matrices arrive in the engine's row-major
// order, which GLSL's column-major reading turns into the matrix for column vectors.
layout(location = 0) in vec3 position;
layout(location = 1) in uvec4 joints;
layout(location = 2) in vec4 weights;
layout(set = 0, binding = 0) uniform View { mat4 viewProjection; vec4 places[100]; } view;
// Read-only storage sits 100 above its group binding (1), as the backend shifts it.
layout(set = 0, binding = 101) readonly buffer Bones { mat4 bones[]; };
layout(location = 0) out vec3 shade;
const uint kBones = 60u;
void main()
{
    uint base = uint(gl_InstanceIndex) * kBones;
    vec4 local = vec4(position, 1.0);
    vec4 skinned = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        skinned += weights[i] * (bones[base + joints[i]] * local);
    gl_Position = view.viewProjection * vec4(skinned.xyz + view.places[gl_InstanceIndex].xyz, 1.0);
    shade = vec3(0.4) + 0.6 * fract(skinned.xyz);
}
