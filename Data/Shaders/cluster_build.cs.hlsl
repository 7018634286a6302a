// The light grid of one view: one thread per cluster (16 x 16-pixel tile by logarithmic depth
// slice) tests every light of the view against the cluster's view-space box and writes the
// survivors' indices (at most 64) into the cluster's fixed run of the index buffer, with the run's
// start and length in the offsets buffer. The tests are conservative: the forward shaders'
// range window decides the actual contribution, so a light listed needlessly costs time only.
struct GpuLight
{
    float3 position;
    float range;
    float3 color;
    float intensity;
    float3 direction;
    float type; // 0 directional, 1 point, 2 spot
    float cosInner;
    float cosOuter;
    float shadowIndex;
    float shadowStrength;
};

cbuffer ClusterParams : register(b0, space0)
{
    uint tilesX;          // 0
    uint tilesY;          // 4
    uint slices;          // 8
    uint tileSize;        // 12
    float nearZ;          // 16
    float farZ;           // 20
    float sliceScale;     // 24
    float sliceBias;      // 28
    uint lightCount;      // 32
    uint lightFirst;      // 36 first "cluster.lights" slot of the view
    uint orthographic;    // 40
    uint paramsReserved;  // 44
    row_major float4x4 cameraView;        // 48
    row_major float4x4 inverseProjection; // 112
};

StructuredBuffer<GpuLight> clusterLights : register(t0, space0);
RWStructuredBuffer<uint2> clusterOffsets : register(u0, space0);
RWStructuredBuffer<uint> clusterIndices : register(u1, space0);

static const uint kMaxLightsPerCluster = 64;

// View-space distance where a slice starts (slice count: the far distance).
float SliceStart(uint slice)
{
    return exp((float(slice) - sliceBias) / sliceScale);
}

// The view-space point on the ray through an NDC position at distance `depth` in front of the camera.
float3 PointAtDepth(float2 ndc, float depth)
{
    float4 p = mul(float4(ndc, 1.0, 1.0), inverseProjection);
    float3 v = p.xyz / p.w;
    if (orthographic != 0)
        return float3(v.xy, -depth);
    return v * (depth / max(-v.z, 1e-6));
}

float DistanceSqToBox(float3 p, float3 boxMin, float3 boxMax)
{
    float3 d = max(max(boxMin - p, 0.0), p - boxMax);
    return dot(d, d);
}

bool ConeTouchesSphere(float3 apex, float3 axis, float cosAngle, float range, float3 centre, float radius)
{
    float3 v = centre - apex;
    float lengthSq = dot(v, v);
    float along = dot(v, axis);
    float sinAngle = sqrt(saturate(1.0 - cosAngle * cosAngle));
    float closest = cosAngle * sqrt(max(lengthSq - along * along, 0.0)) - along * sinAngle;
    return !(closest > radius || along > radius + range || along < -radius);
}

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    uint total = tilesX * tilesY * slices;
    uint cluster = id.x;
    if (cluster >= total)
        return;
    // A scene without lights (a 2D game's) lists none anywhere: the boxes are not needed.
    uint first = cluster * kMaxLightsPerCluster;
    if (lightCount == 0)
    {
        clusterOffsets[cluster] = uint2(first, 0);
        return;
    }
    uint tileX = cluster % tilesX;
    uint tileY = (cluster / tilesX) % tilesY;
    uint slice = cluster / (tilesX * tilesY);

    // The viewport is between tiles x 16 - 15 and tiles x 16 pixels wide (and high): the box
    // covers the tile under either extreme.
    float2 gridMax = float2(tilesX, tilesY) * float(tileSize);
    float2 gridMin = max(gridMax - float(tileSize - 1), 1.0);
    float2 pixel0 = float2(tileX, tileY) * float(tileSize);
    float2 pixel1 = pixel0 + float(tileSize);
    float2 uv0 = pixel0 / gridMax;
    float2 uv1 = min(pixel1 / gridMin, 1.0);
    float2 ndcA = float2(uv0.x * 2.0 - 1.0, 1.0 - uv0.y * 2.0);
    float2 ndcB = float2(uv1.x * 2.0 - 1.0, 1.0 - uv1.y * 2.0);

    // Pixels nearer than the grid's near distance fall into slice 0 and beyond the far one into the
    // last, so those slices reach out to cover them.
    float depth0 = slice == 0 ? 0.0 : SliceStart(slice);
    float depth1 = slice + 1 >= slices ? farZ * 4.0 : SliceStart(slice + 1);

    float3 boxMin = float3(1e30, 1e30, 1e30);
    float3 boxMax = float3(-1e30, -1e30, -1e30);
    [unroll] for (uint c = 0; c < 8; ++c)
    {
        float2 ndc = float2((c & 1) != 0 ? ndcB.x : ndcA.x, (c & 2) != 0 ? ndcB.y : ndcA.y);
        float3 p = PointAtDepth(ndc, (c & 4) != 0 ? depth1 : depth0);
        boxMin = min(boxMin, p);
        boxMax = max(boxMax, p);
    }
    float3 centre = (boxMin + boxMax) * 0.5;
    float radius = length(boxMax - centre);

    uint count = 0;
    for (uint i = 0; i < lightCount && count < kMaxLightsPerCluster; ++i)
    {
        GpuLight light = clusterLights[lightFirst + i];
        bool touches = true;
        if (light.type >= 0.5)
        {
            float3 position = mul(float4(light.position, 1.0), cameraView).xyz;
            touches = DistanceSqToBox(position, boxMin, boxMax) <= light.range * light.range;
            if (touches && light.type > 1.5)
            {
                float3 axis = mul(float4(light.direction, 0.0), cameraView).xyz;
                float axisLength = length(axis);
                if (axisLength > 1e-6 && light.cosOuter > 0.0)
                    touches = ConeTouchesSphere(position, axis / axisLength, light.cosOuter, light.range, centre, radius);
            }
        }
        if (touches)
        {
            clusterIndices[first + count] = i;
            ++count;
        }
    }
    clusterOffsets[cluster] = uint2(first, count);
}
