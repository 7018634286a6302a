// The mesh renderer's per-view record (bind group 0, uniform 0): 688 bytes, one view-ring slot per
// forward resolve. Every member sits at the byte offset the renderer writes it to (the C++ record
// and the render tests check both sides); floats that belong together are packed as float4 so the
// HLSL packing rules cannot move anything.
#ifndef MESH_VIEW_HLSLI
#define MESH_VIEW_HLSLI

cbuffer MeshView : register(b0, space0)
{
    row_major float4x4 viewProj;            // 0x000
    row_major float4x4 cameraView;          // 0x040
    row_major float4x4 cascadeViewProj[4];  // 0x080
    float3 cameraPosition;                  // 0x180
    float lightCount;                       // 0x18C
    uint lightFirst;                        // 0x190 first light-ring slot
    uint clusterOriginX;                    // 0x194
    uint clusterOriginY;                    // 0x198
    float iblMaxLod;                        // 0x19C negative: no image-based lighting
    uint4 clusterGrid;                      // 0x1A0 tiles x, tiles y, slices, tile size
    float4 clusterDepth;                    // 0x1B0 near, far, slice scale, slice bias
    float3 ambient;                         // 0x1C0
    float cascadeCount;                     // 0x1CC
    float4 cascadeSplitFar;                 // 0x1D0
    float4 cascadeTexelWorldSize;           // 0x1E0
    float2 cascadeBias;                     // 0x1F0 normal bias, depth bias
    float cascadeBaseLayer;                 // 0x1F8
    uint localShadowFirst;                  // 0x1FC first local-shadow ring entry of the view
    row_major float4x4 prevViewProj;        // 0x200
    float4 jitter;                          // 0x240 jitter xy, previous jitter zw
    float probeFirst;                       // 0x250
    float viewReserved0;                    // 0x254 (scalars: a float2 here breaks WebGPU's alignment)
    float viewReserved0_1;                  // 0x258
    float probeCount;                       // 0x25C
    float4 viewReserved1[2];                // 0x260
    float fadeDistance;                     // 0x280 shadow fade-out distance
    float clipYFlip;                        // 0x284 1: the device flips clip-space Y
    float2 multiMeshFade;                   // 0x288 fade start, fade end of a multi-mesh set
    float debugViewFlag;                    // 0x290
    float viewReserved2;                    // 0x294 (scalars, as above)
    float viewReserved2_1;                  // 0x298
    float viewReserved2_2;                  // 0x29C
    float4 iblParams;                       // 0x2A0 diffuse, specular intensity, time, previous time
};

#endif
