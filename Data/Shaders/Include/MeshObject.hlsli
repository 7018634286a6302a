// What a mesh draw reads besides the view: the object record (single draws, group 1 uniform 0,
// 176 bytes), or the instance records (instanced draws, group 1 read-only 0, 144 bytes each) picked
// by the per-instance offset stream; the bone matrices (group 0 read-only 4); and the vertex
// streams of the engine's fixed layouts (locations 0 to 4 mesh, 5 instance offsets, 6 and 7 skin).
#ifndef MESH_OBJECT_HLSLI
#define MESH_OBJECT_HLSLI

#ifndef INSTANCED
cbuffer MeshObject : register(b0, space1)
{
    row_major float4x4 objectWorld;     // 0x00
    row_major float4x4 objectPrevWorld; // 0x40
    float4 objectTint;                  // 0x80 linear
    uint objectBoneBase;                // 0x90
    uint objectPrevBoneBase;            // 0x94
    uint objectPickId;                  // 0x98
    uint objectGeneration;              // 0x9C
    float objectFade;                   // 0xA0
    float objectReserved;               // 0xA4 (scalars: a float3 here breaks WebGPU's alignment)
    float objectReserved_1;             // 0xA8
    float objectReserved_2;             // 0xAC
};
#else
struct MeshInstance
{
    row_major float4x4 world;
    row_major float4x4 prevWorld;
    float4 tint;
};
StructuredBuffer<MeshInstance> meshInstances : register(t0, space1);
#endif

struct BoneMatrix
{
    row_major float4x4 m;
};
StructuredBuffer<BoneMatrix> meshBones : register(t4, space0);

struct MeshVertexInput
{
    [[vk::location(0)]] float3 position : POSITION;
    [[vk::location(1)]] float3 normal : NORMAL;
    [[vk::location(2)]] float2 uv : TEXCOORD0;
    [[vk::location(3)]] float4 color : COLOR0;
    [[vk::location(4)]] float4 tangent : TANGENT;
#ifdef INSTANCED
    // instance slot, bone base, previous bone base, fade bits (or pick data in pick passes)
    [[vk::location(5)]] uint4 instanceOffsets : TEXCOORD5;
#endif
#ifdef SKINNED
    [[vk::location(6)]] uint2 joints : BLENDINDICES0; // four u16, two per word, low half first
    [[vk::location(7)]] float4 weights : BLENDWEIGHT0;
#endif
};

// The per-draw values every mesh vertex stage starts from, whichever way the draw was issued.
struct MeshDrawInputs
{
    float4x4 world;
    float4x4 prevWorld;
    float4 tint;
    uint boneBase;
    uint prevBoneBase;
    float fade;
};

MeshDrawInputs LoadMeshDraw(MeshVertexInput input)
{
    MeshDrawInputs draw;
#ifdef INSTANCED
    MeshInstance instance = meshInstances[input.instanceOffsets.x];
    draw.world = instance.world;
    draw.prevWorld = instance.prevWorld;
    draw.tint = instance.tint;
    draw.boneBase = input.instanceOffsets.y;
    draw.prevBoneBase = input.instanceOffsets.z;
    draw.fade = asfloat(input.instanceOffsets.w);
#else
    draw.world = objectWorld;
    draw.prevWorld = objectPrevWorld;
    draw.tint = objectTint;
    draw.boneBase = objectBoneBase;
    draw.prevBoneBase = objectPrevBoneBase;
    draw.fade = objectFade;
#endif
    return draw;
}

#ifdef SKINNED
// The weighted sum of the vertex's four bone matrices starting at `base`.
float4x4 SkinMatrix(MeshVertexInput input, uint base)
{
    uint4 joints = uint4(input.joints.x & 0xFFFFu, input.joints.x >> 16, input.joints.y & 0xFFFFu, input.joints.y >> 16);
    return meshBones[base + joints.x].m * input.weights.x + meshBones[base + joints.y].m * input.weights.y +
           meshBones[base + joints.z].m * input.weights.z + meshBones[base + joints.w].m * input.weights.w;
}
#endif

// Whether a multi-mesh set's instance has dropped out with distance: between the fade distances
// (fadeEnd > 0) the set's instances go one by one, each at the share its tint's alpha holds, as
// far as its own origin is from the camera. Decided per instance, so that the depth-like passes
// and the forward pass drop the same instances and no depth is left where no colour is drawn.
bool MultiMeshInstanceFadedOut(MeshDrawInputs draw, float fadeStart, float fadeEnd, float3 camera)
{
    if (!(fadeEnd > 0.0))
        return false;
    float distanceToCamera = length(draw.world[3].xyz - camera);
    float cut = saturate((distanceToCamera - fadeStart) / max(fadeEnd - fadeStart, 1e-3));
    return 1.0 - cut - draw.tint.a < 0.0;
}

// A clip position outside the view volume on every axis: all of a dropped instance's vertices go
// there, so none of its triangles is drawn.
static const float4 kDroppedClipPosition = float4(2.0, 2.0, 2.0, 1.0);

#endif
