// The temporal blend of the screen-space resolves: this frame's value and the slot's history,
// found through the motion vectors, dropped outside the screen and fading out as the motion
// reaches `dropPixels`.
float4 BlendHistory(float4 value, Texture2D history, Texture2D velocity, SamplerState pointSampler,
                    SamplerState linearSampler, float2 uv, float2 invSize, float weight, float dropPixels)
{
    const float2 motion = velocity.SampleLevel(pointSampler, uv, 0.0).xy;
    const float2 previousUv = uv - motion;
    const float pixels = length(motion / invSize);
    if (any(previousUv < 0.0) || any(previousUv > 1.0))
        return value;
    const float keep = weight * saturate(1.0 - pixels / max(dropPixels, 1e-4));
    return lerp(value, history.SampleLevel(linearSampler, previousUv, 0.0), keep);
}
