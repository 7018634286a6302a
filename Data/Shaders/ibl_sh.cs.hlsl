// The nine spherical-harmonic coefficients (bands 0 to 2) of the environment, in one work group:
// every thread projects its share of a Fibonacci point set on the sphere (read from a small mip),
// the group adds the partial sums in shared memory, and the first thread stores them already
// convolved with the clamped cosine and divided by pi, so the forward shaders' plain evaluation
// gives irradiance over pi. A flat sky of colour c thus has c * 2 sqrt(pi) as its first term.
TextureCube environment : register(t0);
SamplerState environmentSampler : register(s0);
RWStructuredBuffer<float4> coefficients : register(u0);

static const uint kThreads = 64;
static const uint kPerThread = 16;
static const uint kDirections = kThreads * kPerThread;
static const float kShPi = 3.14159265358979;

groupshared float3 partialSums[kThreads][9];

[numthreads(64, 1, 1)]
void main(uint3 thread : SV_GroupThreadID)
{
    uint t = thread.x;
    float3 sums[9];
    for (uint c = 0; c < 9; ++c)
        sums[c] = 0.0;
    const float golden = 2.39996322972865; // pi (3 - sqrt 5)
    for (uint s = 0; s < kPerThread; ++s)
    {
        uint i = t * kPerThread + s;
        float y = 1.0 - (float(i) + 0.5) * 2.0 / float(kDirections);
        float r = sqrt(saturate(1.0 - y * y));
        float phi = golden * float(i);
        float3 d = float3(cos(phi) * r, y, sin(phi) * r);
        float3 radiance = environment.SampleLevel(environmentSampler, d, 2.0).rgb;
        sums[0] += radiance * 0.282095;
        sums[1] += radiance * (0.488603 * d.y);
        sums[2] += radiance * (0.488603 * d.z);
        sums[3] += radiance * (0.488603 * d.x);
        sums[4] += radiance * (1.092548 * d.x * d.y);
        sums[5] += radiance * (1.092548 * d.y * d.z);
        sums[6] += radiance * (0.315392 * (3.0 * d.z * d.z - 1.0));
        sums[7] += radiance * (1.092548 * d.x * d.z);
        sums[8] += radiance * (0.546274 * (d.x * d.x - d.y * d.y));
    }
    for (uint c1 = 0; c1 < 9; ++c1)
        partialSums[t][c1] = sums[c1];
    GroupMemoryBarrierWithGroupSync();
    for (uint stride = kThreads / 2; stride > 0; stride >>= 1)
    {
        if (t < stride)
            for (uint c2 = 0; c2 < 9; ++c2)
                partialSums[t][c2] += partialSums[t + stride][c2];
        GroupMemoryBarrierWithGroupSync();
    }
    if (t == 0)
    {
        const float weight = 4.0 * kShPi / float(kDirections);
        const float band[3] = {1.0, 2.0 / 3.0, 0.25};
        for (uint c3 = 0; c3 < 9; ++c3)
        {
            uint l = c3 == 0 ? 0u : (c3 < 4 ? 1u : 2u);
            coefficients[c3] = float4(partialSums[0][c3] * weight * band[l], 0.0);
        }
    }
}
