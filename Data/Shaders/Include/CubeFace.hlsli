// The direction a texel of a cube face looks along (faces +X, -X, +Y, -Y, +Z, -Z; v grows
// downwards on every face), shared by every pass that renders into cube faces.
#ifndef CUBE_FACE_HLSLI
#define CUBE_FACE_HLSLI

float3 CubeFaceDirection(int faceIndex, float2 uv)
{
    float2 st = uv * 2.0 - 1.0;
    float3 d;
    if (faceIndex == 0)
        d = float3(1.0, -st.y, -st.x);
    else if (faceIndex == 1)
        d = float3(-1.0, -st.y, st.x);
    else if (faceIndex == 2)
        d = float3(st.x, 1.0, st.y);
    else if (faceIndex == 3)
        d = float3(st.x, -1.0, -st.y);
    else if (faceIndex == 4)
        d = float3(st.x, -st.y, 1.0);
    else
        d = float3(-st.x, -st.y, -1.0);
    return normalize(d);
}

#endif
