// View-space reconstruction shared by the screen-space traces and the temporal resolves. The
// including shader declares SceneDepth, PointSampler and, in its push block, inverseProjection,
// viewportRect (origin and size over the render size) and yFlip (+1 when the device flips
// clip-space Y).

// Render-target uv to the viewport's normalised device coordinates and back.
float2 UvToNdc(float2 uv)
{
    const float2 local = (uv - viewportRect.xy) / viewportRect.zw;
    return float2(local.x * 2.0 - 1.0, yFlip * (local.y * 2.0 - 1.0));
}

float2 NdcToUv(float2 ndc)
{
    const float2 local = float2(ndc.x * 0.5 + 0.5, yFlip * ndc.y * 0.5 + 0.5);
    return viewportRect.xy + local * viewportRect.zw;
}

float3 ViewPositionAt(float2 uv)
{
    const float depth = SceneDepth.SampleLevel(PointSampler, uv, 0.0);
    const float4 view = mul(float4(UvToNdc(uv), depth, 1.0), inverseProjection);
    return view.xyz / view.w;
}

// The view-space normal from the neighbouring depths (the surface target holds world-space
// normals, and the view matrix is not at hand), facing the camera; false on a degenerate surface.
bool ViewNormalAt(float2 uv, float2 texel, float3 position, out float3 normal)
{
    const float3 right = ViewPositionAt(uv + float2(texel.x, 0.0));
    const float3 left = ViewPositionAt(uv - float2(texel.x, 0.0));
    const float3 below = ViewPositionAt(uv + float2(0.0, texel.y));
    const float3 above = ViewPositionAt(uv - float2(0.0, texel.y));
    const float3 dx = abs(right.z - position.z) < abs(position.z - left.z) ? right - position : position - left;
    const float3 dy = abs(below.z - position.z) < abs(position.z - above.z) ? below - position : position - above;
    normal = cross(dx, dy);
    if (dot(normal, normal) <= 0.0)
        return false;
    normal = normalize(normal);
    if (dot(normal, position) > 0.0)
        normal = -normal;
    return true;
}

// Perspective projection of a right-handed view point (w = -z) to uv; false off screen or behind
// the camera.
bool ProjectToUv(float3 p, float projection00, float projection11, float2 projectionRow2, out float2 uv,
                 out float2 ndc)
{
    uv = float2(0.0, 0.0);
    ndc = float2(0.0, 0.0);
    if (p.z >= -1e-4)
        return false;
    ndc = float2(p.x * projection00 + p.z * projectionRow2.x, p.y * projection11 + p.z * projectionRow2.y) / -p.z;
    if (any(abs(ndc) > 1.0))
        return false;
    uv = NdcToUv(ndc);
    return true;
}
