// What the image-based lighting passes share: the 80-byte push record of the cube-face passes
// (the C++ IblPushBlock and its layout test keep the same offsets).
#ifndef IBL_COMMON_HLSLI
#define IBL_COMMON_HLSLI

#include "Include/PushConstants.hlsli"
#include "Include/fullscreen.hlsli"
#include "Include/CubeFace.hlsli"

PUSH_CONSTANTS(1) cbuffer IblPush
{
    int face;              // 0
    uint skyMode;          // 4
    float roughness;       // 8
    float intensity;       // 12
    float3 sunDirection;   // 16 the way the sunlight travels
    float sunAngularSize;  // 28 degrees
    float3 horizonColor;   // 32
    float sunIntensity;    // 44
    float3 zenithColor;    // 48
    float skyRotation;     // 60 radians
    float3 groundColor;    // 64
    float turbidity;       // 76
};

static const float kIblPi = 3.14159265358979;

// Yaw about +Y by `angle` radians.
float3 RotateSkyYaw(float3 d, float angle)
{
    float s = sin(angle);
    float c = cos(angle);
    return float3(c * d.x + s * d.z, d.y, -s * d.x + c * d.z);
}

#endif
