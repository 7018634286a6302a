// The GPU records of the mesh renderer that its shaders read as laid out here: the per-view
// record of the forward passes (bind group 0, uniform 0, one view-ring slot per resolve).
//
// Little-endian, f32 floats, row-vector matrices stored row by row. The layout is pinned by the
// static assertions below and, against the compiled "forward" shader, by the render tests. Plain
// data: any thread.
#pragma once

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"

#include <cstddef>
#include <cstdint>

namespace foundation::render {

// 688 bytes. Everything is zero by default; MeshViewRecord::MirrorDefaults gives the values the
// renderer's CPU copy starts with.
struct MeshViewRecord
{
    float viewProj[16] = {};
    float cameraView[16] = {};
    float cascadeViewProj[4][16] = {}; // zeros when the view has no cascades
    float cameraPosition[3] = {};
    float lightCount = 0.0f;  // lights uploaded for this resolve
    uint32_t lightFirst = 0;  // first light-ring slot, 0 without lights
    uint32_t clusterOriginX = 0;
    uint32_t clusterOriginY = 0;
    float iblMaxLod = 0.0f;   // -1 when the view has no image-based lighting
    uint32_t clusterGrid[4] = {}; // tiles x, tiles y, slices, tile size in pixels
    float clusterDepth[4] = {};   // near, far, slice scale, slice bias
    float ambient[3] = {};
    float cascadeCount = 0.0f;    // 4 with cascades, else 0
    float cascadeSplitFar[4] = {};
    float cascadeTexelWorldSize[4] = {};
    float cascadeNormalBias = 0.0f;
    float cascadeDepthBias = 0.0f;
    float cascadeBaseLayer = 0.0f;
    uint32_t localShadowFirst = 0; // the view's first entry in the local-shadow ring
    float prevViewProj[16] = {};
    float jitter[2] = {};
    float prevJitter[2] = {};
    float probeFirst = 0.0f;
    uint32_t reserved0[2] = {};
    float probeCount = 0.0f;      // 0 unless probes are bound
    uint32_t reserved1[8] = {};
    float fadeDistance = 0.0f;    // 40 without cascades
    float clipYFlip = 0.0f;       // 1 when the device flips clip-space Y, else -1
    float multiMeshFadeStart = 0.0f; // zero in the view ring; a faded multi-mesh set's own copy
    float multiMeshFadeEnd = 0.0f;
    float debugViewFlag = 0.0f;
    uint32_t reserved2[3] = {};
    float iblDiffuseIntensity = 0.0f;
    float iblSpecularIntensity = 0.0f;
    float time = 0.0f;
    float prevTime = 0.0f;

    // The record the renderer's mirror starts as: IBL LOD -1, identity previous view-projection,
    // fade distance 40 and unit IBL intensities; everything else 0.
    static MeshViewRecord MirrorDefaults() noexcept
    {
        MeshViewRecord record;
        record.iblMaxLod = -1.0f;
        const core::Float4x4 identity;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                record.prevViewProj[row * 4 + column] = identity.m[row][column];
        record.fadeDistance = 40.0f;
        record.iblDiffuseIntensity = 1.0f;
        record.iblSpecularIntensity = 1.0f;
        return record;
    }
};

static_assert(sizeof(MeshViewRecord) == 688, "the view record is one 688-byte slot of the view ring");
static_assert(offsetof(MeshViewRecord, cameraView) == 0x040 && offsetof(MeshViewRecord, cascadeViewProj) == 0x080 &&
                  offsetof(MeshViewRecord, cameraPosition) == 0x180 && offsetof(MeshViewRecord, lightCount) == 0x18C &&
                  offsetof(MeshViewRecord, lightFirst) == 0x190 && offsetof(MeshViewRecord, clusterOriginX) == 0x194 &&
                  offsetof(MeshViewRecord, clusterOriginY) == 0x198 && offsetof(MeshViewRecord, iblMaxLod) == 0x19C &&
                  offsetof(MeshViewRecord, clusterGrid) == 0x1A0 && offsetof(MeshViewRecord, clusterDepth) == 0x1B0 &&
                  offsetof(MeshViewRecord, ambient) == 0x1C0 && offsetof(MeshViewRecord, cascadeCount) == 0x1CC &&
                  offsetof(MeshViewRecord, cascadeSplitFar) == 0x1D0 &&
                  offsetof(MeshViewRecord, cascadeTexelWorldSize) == 0x1E0 &&
                  offsetof(MeshViewRecord, cascadeNormalBias) == 0x1F0 &&
                  offsetof(MeshViewRecord, cascadeBaseLayer) == 0x1F8 &&
                  offsetof(MeshViewRecord, localShadowFirst) == 0x1FC &&
                  offsetof(MeshViewRecord, prevViewProj) == 0x200 && offsetof(MeshViewRecord, jitter) == 0x240 &&
                  offsetof(MeshViewRecord, probeFirst) == 0x250 && offsetof(MeshViewRecord, probeCount) == 0x25C &&
                  offsetof(MeshViewRecord, fadeDistance) == 0x280 && offsetof(MeshViewRecord, clipYFlip) == 0x284 &&
                  offsetof(MeshViewRecord, multiMeshFadeStart) == 0x288 &&
                  offsetof(MeshViewRecord, debugViewFlag) == 0x290 &&
                  offsetof(MeshViewRecord, iblDiffuseIntensity) == 0x2A0,
              "the view record's layout is shared with the forward shader");

// One shadow-view ring slot per depth, shadow or pick resolve (bind group 0, uniform 0, dynamic
// offset): 96 bytes of a 256-byte slot. `params` holds time in x for depth and shadow passes and
// in z for pick passes; the other words are 0 for plain draws.
struct MeshShadowViewRecord
{
    float viewProj[16] = {};
    float params[4] = {};
    float cameraPosition[3] = {};
    float fadeEnd = 0.0f;
};

static_assert(sizeof(MeshShadowViewRecord) == 0x60 && offsetof(MeshShadowViewRecord, params) == 0x40 &&
                  offsetof(MeshShadowViewRecord, cameraPosition) == 0x50 &&
                  offsetof(MeshShadowViewRecord, fadeEnd) == 0x5C,
              "the shadow-view record's layout is shared with the depth-like shaders");

// One object-ring slot per single draw (bind group 1, dynamic offset): 176 bytes of a 256-byte slot.
struct MeshObjectRecord
{
    float world[16] = {};
    float prevWorld[16] = {};
    float color[4] = {};
    uint32_t boneFirst = 0;
    uint32_t prevBoneFirst = 0;
    uint32_t pickId = 0;     // entity slot + 1 in depth, shadow and pick passes; 0 in forward passes
    uint32_t generation = 0; // entity generation in depth, shadow and pick passes
    float fade = 0.0f;       // forward passes only
    uint32_t reserved[3] = {};
};

// One instance-ring slot per instance, read through the instances layout.
struct MeshInstanceRecord
{
    float world[16] = {};
    float prevWorld[16] = {};
    float color[4] = {};
};

// One offset-ring slot per instance, bound as a per-instance vertex stream. The last two words
// carry the generation and pick id instead in pick passes, and the fade is 0 in depth passes.
struct MeshInstanceOffset
{
    uint32_t instanceSlot = 0;
    uint32_t boneFirst = 0;
    uint32_t prevBoneFirst = 0;
    float fade = 0.0f;
};

static_assert(sizeof(MeshObjectRecord) == 0xB0 && offsetof(MeshObjectRecord, prevWorld) == 0x40 &&
                  offsetof(MeshObjectRecord, color) == 0x80 && offsetof(MeshObjectRecord, boneFirst) == 0x90 &&
                  offsetof(MeshObjectRecord, prevBoneFirst) == 0x94 && offsetof(MeshObjectRecord, pickId) == 0x98 &&
                  offsetof(MeshObjectRecord, generation) == 0x9C && offsetof(MeshObjectRecord, fade) == 0xA0,
              "the object record's layout is shared with the mesh shaders");
static_assert(sizeof(MeshInstanceRecord) == 144 && offsetof(MeshInstanceRecord, prevWorld) == 0x40 &&
                  offsetof(MeshInstanceRecord, color) == 0x80,
              "the instance record's layout is shared with the mesh shaders");
static_assert(sizeof(MeshInstanceOffset) == 16 && offsetof(MeshInstanceOffset, boneFirst) == 4 &&
                  offsetof(MeshInstanceOffset, prevBoneFirst) == 8 && offsetof(MeshInstanceOffset, fade) == 12,
              "the instance-offset record is a 16-byte vertex stream");

// One material parameter a script set on a mesh; `overrides` of a MeshRenderData points at an
// array of these. `valueSize` 4 is a single float in value.x, 16 a whole Float4.
struct MaterialPropertyOverride
{
    uint32_t slot = 0;
    uint32_t valueSize = 0;
    core::Float4 value{0.0f, 0.0f, 0.0f, 0.0f};
    core::String name;
};

} // namespace foundation::render
