// The Walker, the sample game's figure, for the tools and tests that build it: one box per bone
// over a 15-bone skeleton (hips, spine, head, and arms and legs of three bones each), its vertices
// nearer a bone's joint than the box's middle shared half and half with the parent bone, so that
// limbs bend at their joints; clips "Idle" (2 s) and "Walk" (1 s), neither moving the root.
// Also the closed-box mesh builder it is made with.
#pragma once

#include "Foundation/Animation/Clip.h"
#include "Foundation/Animation/Skeleton.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Geometry/Mesh.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace walker_rig {

namespace core = foundation::core;
namespace geometry = foundation::geometry;
namespace animation = foundation::animation;

// An axis-aligned box by its centre and half sizes.
struct Box
{
    core::Float3 center;
    core::Float3 half;
};

// One mesh of closed boxes, four corners and two counter-clockwise triangles per face, each face
// with its own normal and a 0..1 texture square.
inline void FillBoxes(geometry::StaticMesh& mesh, const char8_t* name, const std::vector<Box>& boxes)
{
    mesh.name = core::String(name);
    // Per face: the normal and two in-plane axes whose cross product is the normal.
    struct Face
    {
        core::Float3 n, u, v;
    };
    const Face faces[6] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    std::vector<uint32_t> indices;
    for (const Box& box : boxes)
        for (const Face& face : faces)
        {
            const auto scaled = [&](core::Float3 axis) { return axis * box.half; };
            const core::Float3 c = box.center + scaled(face.n);
            const core::Float3 u = scaled(face.u);
            const core::Float3 v = scaled(face.v);
            const core::Float3 corners[4] = {c - u - v, c + u - v, c + u + v, c - u + v};
            const core::Float2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            const uint32_t first = mesh.VertexCount();
            for (int k = 0; k < 4; ++k)
            {
                geometry::StaticMeshVertex vertex;
                vertex.position = corners[k];
                vertex.normal = face.n;
                vertex.uv = uvs[k];
                vertex.color = 0xffffffffu;
                const core::Float3 t = core::Normalized(face.u);
                vertex.tangent = {t.x, t.y, t.z, 1.0f};
                mesh.vertices.PushBack(vertex);
            }
            for (const uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
                indices.push_back(first + k);
        }
    mesh.indices.Resize(uint32_t(indices.size()));
    for (size_t i = 0; i < indices.size(); i += 3)
        mesh.indices.AddTriangle(indices[i], indices[i + 1], indices[i + 2]);
    mesh.subMeshes.PushBack(geometry::SubMesh{0, int32_t(indices.size()), 0, 0});
    mesh.CalculateBounds();
}

struct WalkerBone
{
    const char8_t* name;
    int parent;
    core::Float3 offset; // from the parent's joint, in the bind pose (no bone turns in it)
    Box box;             // in model space
};

inline const WalkerBone kWalkerBones[15] = {
    {u8"Hips", -1, {0.0f, 0.95f, 0.0f}, {{0.0f, 0.95f, 0.0f}, {0.17f, 0.08f, 0.1f}}},
    {u8"Spine", 0, {0.0f, 0.1f, 0.0f}, {{0.0f, 1.26f, 0.0f}, {0.18f, 0.22f, 0.1f}}},
    {u8"Head", 1, {0.0f, 0.43f, 0.0f}, {{0.0f, 1.6f, 0.0f}, {0.1f, 0.12f, 0.1f}}},
    {u8"LeftUpperArm", 1, {0.24f, 0.38f, 0.0f}, {{0.26f, 1.3f, 0.0f}, {0.05f, 0.14f, 0.05f}}},
    {u8"LeftLowerArm", 3, {0.0f, -0.28f, 0.0f}, {{0.26f, 1.03f, 0.0f}, {0.045f, 0.13f, 0.045f}}},
    {u8"LeftHand", 4, {0.0f, -0.26f, 0.0f}, {{0.26f, 0.83f, 0.0f}, {0.04f, 0.07f, 0.03f}}},
    {u8"RightUpperArm", 1, {-0.24f, 0.38f, 0.0f}, {{-0.26f, 1.3f, 0.0f}, {0.05f, 0.14f, 0.05f}}},
    {u8"RightLowerArm", 6, {0.0f, -0.28f, 0.0f}, {{-0.26f, 1.03f, 0.0f}, {0.045f, 0.13f, 0.045f}}},
    {u8"RightHand", 7, {0.0f, -0.26f, 0.0f}, {{-0.26f, 0.83f, 0.0f}, {0.04f, 0.07f, 0.03f}}},
    {u8"LeftUpperLeg", 0, {0.1f, -0.05f, 0.0f}, {{0.1f, 0.69f, 0.0f}, {0.07f, 0.21f, 0.07f}}},
    {u8"LeftLowerLeg", 9, {0.0f, -0.42f, 0.0f}, {{0.1f, 0.27f, 0.0f}, {0.06f, 0.21f, 0.06f}}},
    {u8"LeftFoot", 10, {0.0f, -0.42f, 0.0f}, {{0.1f, 0.03f, 0.05f}, {0.05f, 0.03f, 0.11f}}},
    {u8"RightUpperLeg", 0, {-0.1f, -0.05f, 0.0f}, {{-0.1f, 0.69f, 0.0f}, {0.07f, 0.21f, 0.07f}}},
    {u8"RightLowerLeg", 12, {0.0f, -0.42f, 0.0f}, {{-0.1f, 0.27f, 0.0f}, {0.06f, 0.21f, 0.06f}}},
    {u8"RightFoot", 13, {0.0f, -0.42f, 0.0f}, {{-0.1f, 0.03f, 0.05f}, {0.05f, 0.03f, 0.11f}}},
};

// A bone's joint in model space.
inline core::Float3 WalkerJoint(int bone)
{
    core::Float3 at(0.0f, 0.0f, 0.0f);
    for (int b = bone; b >= 0; b = kWalkerBones[b].parent)
        at = at + kWalkerBones[b].offset;
    return at;
}

inline animation::Skeleton WalkerSkeleton()
{
    animation::Skeleton skeleton(15);
    for (int i = 0; i < 15; ++i)
    {
        animation::Bone& bone = skeleton.Bones()[uint64_t(i)];
        bone.name = core::String(kWalkerBones[i].name);
        bone.parent = kWalkerBones[i].parent;
        bone.bindPose.position = kWalkerBones[i].offset;
    }
    skeleton.FindRootBones();
    skeleton.BuildChildIndices();
    skeleton.ComputeInverseBindPoses();
    return skeleton;
}

// The Walker mesh, skinned to WalkerSkeleton().
inline void FillWalkerMesh(geometry::SkinnedMesh& mesh)
{
    std::vector<Box> boxes;
    for (const WalkerBone& bone : kWalkerBones)
        boxes.push_back(bone.box);
    FillBoxes(mesh, u8"Walker", boxes);
    // FillBoxes writes each box's 24 corners in turn.
    const uint32_t perBox = mesh.VertexCount() / 15;
    mesh.skinning.Resize(mesh.VertexCount());
    for (uint32_t v = 0; v < mesh.VertexCount(); ++v)
    {
        const int bone = int(v / perBox);
        geometry::VertexSkinning& skin = mesh.skinning[v];
        skin.joints[0] = uint16_t(bone);
        const int parent = kWalkerBones[bone].parent;
        const float joint = WalkerJoint(bone).y;
        const float y = mesh.vertices[v].position.y;
        if (parent >= 0 && std::fabs(y - joint) < std::fabs(kWalkerBones[bone].box.center.y - joint))
        {
            skin.joints[1] = uint16_t(parent);
            skin.weights[0] = 0.5f;
            skin.weights[1] = 0.5f;
        }
    }
    mesh.RecordHighestJoint();
}

// Rotation keys about `axis`, one per entry of `angles`, evenly over `duration`.
inline void TurnKeys(animation::AnimationClip& clip, int bone, core::Float3 axis, float duration,
              std::initializer_list<float> angles)
{
    auto* track = clip.GetOrCreateRotationTrack(bone);
    const float step = duration / float(angles.size() - 1);
    float t = 0.0f;
    for (const float angle : angles)
    {
        track->keys.PushBack({t, core::Quaternion::FromAxisAngle(axis, angle), {}, {}});
        t += step;
    }
}

// Swings turn about the x axis (forward swings are negative: the figure faces +z), rolls about z.
inline void SwingKeys(animation::AnimationClip& clip, int bone, float duration, std::initializer_list<float> angles)
{
    TurnKeys(clip, bone, {1, 0, 0}, duration, angles);
}
inline void RollKeys(animation::AnimationClip& clip, int bone, float duration, std::initializer_list<float> angles)
{
    TurnKeys(clip, bone, {0, 0, 1}, duration, angles);
}

// Breathing and a slow sway of the arms and head over two seconds.
inline animation::AnimationClip WalkerIdle()
{
    animation::AnimationClip clip(u8"Idle", 2.0f, true);
    SwingKeys(clip, 1, 2.0f, {0.0f, 0.06f, 0.0f});
    SwingKeys(clip, 2, 2.0f, {0.0f, 0.25f, 0.0f});
    RollKeys(clip, 3, 2.0f, {0.1f, 0.45f, 0.1f});
    RollKeys(clip, 6, 2.0f, {-0.1f, -0.45f, -0.1f});
    SwingKeys(clip, 4, 2.0f, {-0.1f, -0.5f, -0.1f});
    SwingKeys(clip, 7, 2.0f, {-0.1f, -0.5f, -0.1f});
    return clip;
}

// One stride of each leg in a second, the arms swinging against the legs.
inline animation::AnimationClip WalkerWalk()
{
    animation::AnimationClip clip(u8"Walk", 1.0f, true);
    SwingKeys(clip, 9, 1.0f, {-0.5f, 0.0f, 0.5f, 0.0f, -0.5f});
    SwingKeys(clip, 12, 1.0f, {0.5f, 0.0f, -0.5f, 0.0f, 0.5f});
    SwingKeys(clip, 10, 1.0f, {0.2f, 0.6f, 0.1f, 0.1f, 0.2f});
    SwingKeys(clip, 13, 1.0f, {0.1f, 0.1f, 0.2f, 0.6f, 0.1f});
    SwingKeys(clip, 3, 1.0f, {0.4f, 0.0f, -0.4f, 0.0f, 0.4f});
    SwingKeys(clip, 6, 1.0f, {-0.4f, 0.0f, 0.4f, 0.0f, -0.4f});
    SwingKeys(clip, 1, 1.0f, {-0.05f, -0.1f, -0.05f, -0.1f, -0.05f});
    return clip;
}

} // namespace walker_rig
