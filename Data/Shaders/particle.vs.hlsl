// The particle renderer's billboard vertex stage. There is no vertex stream: the quad corner comes
// from the vertex index (six indices, two triangles) and every other input is the per-instance
// record (80 bytes, five float4 at locations 0 to 4). Positions are row vectors: v x M.
//
// Orientation 0 faces the camera, turned by the rotation; 1 turns about world Y only; 2 lies flat,
// facing +Y. A stretched particle (stretch above 0) lengthens along its screen-space velocity by
// |velocity| x stretch.
cbuffer ParticleView : register(b0, space0)
{
    row_major float4x4 viewProj;   // 0x00
    row_major float4x4 cameraView; // 0x40
    float proj22;                  // 0x80: projection element row 2, column 2
    float proj32;                  // 0x84: row 3, column 2
    float proj23;                  // 0x88: row 2, column 3 (0: orthographic)
    float viewZero;                // 0x8C
};

struct VSInput
{
    [[vk::location(0)]] float4 positionSizeX : TEXCOORD0;       // world centre, width
    [[vk::location(1)]] float4 sizeYRotationModeSoft : TEXCOORD1; // height, rotation, orientation, soft distance
    [[vk::location(2)]] float4 color : TEXCOORD2;
    [[vk::location(3)]] float4 uvRect : TEXCOORD3;              // u, v offset, u, v scale
    [[vk::location(4)]] float4 velocityStretch : TEXCOORD4;
    uint vertexId : SV_VertexID;
};

struct VSOutput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR0;
    [[vk::location(2)]] float2 soft : TEXCOORD1; // view depth of the particle, soft distance
};

static const float2 kCorners[6] = {
    float2(-0.5, -0.5), float2(0.5, -0.5), float2(0.5, 0.5),
    float2(-0.5, -0.5), float2(0.5, 0.5), float2(-0.5, 0.5),
};

VSOutput main(VSInput input)
{
    const float2 corner = kCorners[input.vertexId % 6];
    const float3 centre = input.positionSizeX.xyz;
    const float2 size = float2(input.positionSizeX.w, input.sizeYRotationModeSoft.x);
    const float rotation = input.sizeYRotationModeSoft.y;
    const float orientation = input.sizeYRotationModeSoft.z;

    // The camera's world axes are the columns of its view matrix.
    const float3 cameraRight = float3(cameraView[0].x, cameraView[1].x, cameraView[2].x);
    const float3 cameraUp = float3(cameraView[0].y, cameraView[1].y, cameraView[2].y);
    float3 right = cameraRight;
    float3 up = cameraUp;
    if (orientation > 1.5)
    {
        right = float3(1.0, 0.0, 0.0);
        up = float3(0.0, 0.0, -1.0);
    }
    else if (orientation > 0.5)
    {
        const float2 flat = float2(cameraRight.x, cameraRight.z);
        const float length2 = dot(flat, flat);
        right = length2 > 1e-8 ? float3(flat.x, 0.0, flat.y) * rsqrt(length2) : float3(1.0, 0.0, 0.0);
        up = float3(0.0, 1.0, 0.0);
    }

    float2 local = corner * size;
    const float3 velocity = input.velocityStretch.xyz;
    const float stretch = input.velocityStretch.w;
    const float speed = length(velocity);
    if (stretch > 0.0 && speed > 1e-6)
    {
        // The velocity's direction on the quad's plane gives the long axis; the quad grows along it
        // by |velocity| x stretch.
        const float2 along = float2(dot(velocity, right), dot(velocity, up));
        const float alongLength = length(along);
        if (alongLength > 1e-6)
        {
            const float2 axis = along / alongLength;
            const float2 side = float2(-axis.y, axis.x);
            const float2 scaled = float2(corner.x * (size.x + speed * stretch), corner.y * size.y);
            local = axis * scaled.x + side * scaled.y;
        }
    }
    else
    {
        const float s = sin(rotation);
        const float c = cos(rotation);
        local = float2(local.x * c - local.y * s, local.x * s + local.y * c);
    }

    const float3 world = centre + right * local.x + up * local.y;
    VSOutput output;
    output.position = mul(float4(world, 1.0), viewProj);
    // Texture rows run downwards: the quad's top edge samples v offset.
    output.uv = input.uvRect.xy + float2(corner.x + 0.5, 0.5 - corner.y) * input.uvRect.zw;
    output.color = input.color;
    const float viewZ = mul(float4(world, 1.0), cameraView).z;
    output.soft = float2(-viewZ, input.sizeYRotationModeSoft.w);
    return output;
}
