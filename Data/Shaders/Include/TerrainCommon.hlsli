// What every terrain stage shares: the view block (bind group 0, one 768-byte ring slot per
// terrain), the chunk block (group 1, 56 bytes of a 256-byte slot), the height texture (group 2)
// and the placement of a unit grid vertex on the heightfield. Offsets are the C++ records'
// (TerrainViewBlock, TerrainChunkBlock); matrices are row vectors: v x M.
#ifndef TERRAIN_COMMON_HLSLI
#define TERRAIN_COMMON_HLSLI

cbuffer TerrainView : register(b0, space0)
{
    row_major float4x4 world;             // 0
    row_major float4x4 viewProj;          // 64
    row_major float4x4 cameraView;        // 128
    row_major float4x4 prevViewProj;      // 192
    row_major float4x4 cascadeViewProj[4]; // 256
    float4 lightDirection;                // 512: towards the main light, w 0
    float4 cameraPosition;                // 528
    float4 jitter;                        // 544: current xy, previous zw
    float4 cascadeSplitFar;               // 560
    float4 cascadeTexelWorldSize;         // 576
    float cascadeCount;                   // 592: 4 with shadows, else 0
    float cascadeBaseLayer;               // 596
    float2 cascadeBias;                   // 600: normal bias, depth bias
    float fadeDistance;                   // 608
    float clipYSign;                      // 612
    float heightBlendContrast;            // 616
    float hasHeightMaps;                  // 620
    float paletteLayerCount;              // 624
    float paletteEnabled;                 // 628
    float baseTileScale;                  // 632
    float hasBaseAlbedo;                  // 636
    float hasPaletteMask;                 // 640
    // Padding as scalars: a three-component vector must start on 16 bytes in WebGPU's layout.
    float viewZero0;                      // 644
    float viewZero1;                      // 648
    float viewZero2;                      // 652
    float shadowStrength;                 // 656
    float viewZero3;                      // 660
    float viewZero4;                      // 664
    float viewZero5;                      // 668
};

cbuffer TerrainChunk : register(b0, space1)
{
    float2 chunkMin;        // 0: bounds min x, min z
    float2 chunkExtent;     // 8: bounds max - min in x and z
    float2 sampleOrigin;    // 16: x0, z0
    float2 chunkCells;      // 24: 64, 64
    float heightMinY;       // 32
    float heightMaxY;       // 36
    float2 heightfieldSize; // 40: N, N
    float skirtDepth;       // 48
    float chunkZero;        // 52
};

Texture2D<uint> heightMap : register(t0, space2);

struct TerrainVertexInput
{
    // Column / 64, row / 64, and 1 on the skirt copy of a vertex.
    [[vk::location(0)]] float3 grid : POSITION;
};

struct TerrainPoint
{
    float3 local;     // terrain-local position, skirt lowered
    float3 normal;    // terrain-local surface normal
    float2 sampleUv;  // 0 to 1 over the whole heightfield
};

float TerrainHeightAt(int2 sample)
{
    int last = int(heightfieldSize.x) - 1;
    uint raw = heightMap.Load(int3(clamp(sample, int2(0, 0), int2(last, last)), 0));
    return heightMinY + float(raw) / 65535.0 * (heightMaxY - heightMinY);
}

TerrainPoint PlaceTerrainVertex(float3 grid)
{
    int2 sample = int2(round(sampleOrigin + grid.xy * chunkCells));
    float2 cell = chunkExtent / chunkCells;
    TerrainPoint p;
    p.local = float3(chunkMin.x + grid.x * chunkExtent.x, TerrainHeightAt(sample) - grid.z * skirtDepth,
                     chunkMin.y + grid.y * chunkExtent.y);
    float dx = TerrainHeightAt(sample + int2(1, 0)) - TerrainHeightAt(sample - int2(1, 0));
    float dz = TerrainHeightAt(sample + int2(0, 1)) - TerrainHeightAt(sample - int2(0, 1));
    p.normal = normalize(float3(-dx / max(2.0 * cell.x, 1e-6), 1.0, -dz / max(2.0 * cell.y, 1e-6)));
    p.sampleUv = float2(sample) / max(heightfieldSize - 1.0, 1.0);
    return p;
}

#endif
