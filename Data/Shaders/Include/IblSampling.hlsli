// GGX importance sampling shared by the prefilter and BRDF passes: a Hammersley point set and
// the half vector it maps to around a normal.
#ifndef IBL_SAMPLING_HLSLI
#define IBL_SAMPLING_HLSLI

float2 Hammersley(uint i, uint count)
{
    uint bits = reversebits(i);
    return float2(float(i) / float(count), float(bits) * 2.3283064365386963e-10);
}

float3 ImportanceSampleGgx(float2 xi, float3 n, float alpha)
{
    float phi = 2.0 * 3.14159265358979 * xi.x;
    float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (alpha * alpha - 1.0) * xi.y));
    float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
    float3 h = float3(cos(phi) * sinTheta, sin(phi) * sinTheta, cosTheta);
    float3 up = abs(n.y) < 0.999 ? float3(0.0, 1.0, 0.0) : float3(1.0, 0.0, 0.0);
    float3 tangentX = normalize(cross(up, n));
    float3 tangentY = cross(n, tangentX);
    return normalize(tangentX * h.x + tangentY * h.y + n * h.z);
}

#endif
