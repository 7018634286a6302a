// The sprite renderer's vertex stage. There is no vertex stream: the quad corner comes from the
// vertex index (six indices, two triangles) and every other input is the per-instance record
// (96 bytes, six float4 at locations 0 to 5). Positions are row vectors: v x M.
cbuffer SpriteView : register(b0, space0)
{
    row_major float4x4 viewProj;   // 0x00
    row_major float4x4 cameraView; // 0x40
    float encodeSrgb;              // 0x80: 1 when the target stores display-encoded colour
    float3 reserved;               // 0x84
};

struct VSInput
{
    [[vk::location(0)]] float4 positionSizeX : TEXCOORD0;   // world position, size x
    [[vk::location(1)]] float4 sizeYOrientation : TEXCOORD1; // size y, orientation, 0, 0
    [[vk::location(2)]] float4 tint : TEXCOORD2;
    [[vk::location(3)]] float4 uvRect : TEXCOORD3;           // u, v, width, height
    [[vk::location(4)]] float4 rightAxis : TEXCOORD4;
    [[vk::location(5)]] float4 upAxis : TEXCOORD5;
    uint vertexId : SV_VertexID;
};

struct VSOutput
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 tint : COLOR0;
};

float3 LinearToSrgb(float3 c)
{
    c = saturate(c);
    float3 low = c * 12.92;
    float3 high = 1.055 * pow(c, 1.0 / 2.4) - 0.055;
    return lerp(high, low, step(c, 0.0031308));
}

static const float2 kCorners[6] = {
    float2(-0.5, -0.5), float2(0.5, -0.5), float2(0.5, 0.5),
    float2(-0.5, -0.5), float2(0.5, 0.5), float2(-0.5, 0.5),
};

VSOutput main(VSInput input)
{
    const float2 corner = kCorners[input.vertexId % 6];
    const float2 size = float2(input.positionSizeX.w, input.sizeYOrientation.x);
    const float orientation = input.sizeYOrientation.y;

    // The camera's world axes are the columns of its view matrix.
    const float3 cameraRight = float3(cameraView[0].x, cameraView[1].x, cameraView[2].x);
    const float3 cameraUp = float3(cameraView[0].y, cameraView[1].y, cameraView[2].y);
    float3 right = cameraRight;
    float3 up = cameraUp;
    if (orientation > 2.5)
    {
        right = input.rightAxis.xyz;
        up = input.upAxis.xyz;
    }
    else if (orientation > 1.5)
    {
        right = float3(1.0, 0.0, 0.0);
        up = float3(0.0, 1.0, 0.0);
    }
    else if (orientation > 0.5)
    {
        // Turned about world Y only: the camera's right flattened onto the ground plane.
        const float2 flat = float2(cameraRight.x, cameraRight.z);
        const float length2 = dot(flat, flat);
        right = length2 > 1e-8 ? float3(flat.x, 0.0, flat.y) * rsqrt(length2) : float3(1.0, 0.0, 0.0);
        up = float3(0.0, 1.0, 0.0);
    }

    const float3 world = input.positionSizeX.xyz + right * (corner.x * size.x) + up * (corner.y * size.y);
    VSOutput output;
    output.position = mul(float4(world, 1.0), viewProj);
    // Texture rows run downwards: the quad's top edge samples v.
    output.uv = input.uvRect.xy + float2(corner.x + 0.5, 0.5 - corner.y) * input.uvRect.zw;
    // A display-encoded target gets the tint encoded once per corner, not once per pixel.
    output.tint = encodeSrgb > 0.5 ? float4(LinearToSrgb(input.tint.rgb), input.tint.a) : input.tint;
    return output;
}
