// One face of the analytic sky: the Perez sky-luminance model with Preetham's turbidity fits for
// luminance and chromaticity, normalised to the zenith so a clear sky sits near 1; below the
// horizon the ground colour lit by the sky's horizon luminance.
#include "Include/IblCommon.hlsli"

float Perez(float theta, float gamma, float A, float B, float C, float D, float E)
{
    return (1.0 + A * exp(B / max(cos(theta), 0.01))) * (1.0 + C * exp(D * gamma) + E * cos(gamma) * cos(gamma));
}

float3 XyYToRgb(float x, float y, float Y)
{
    float X = x / max(y, 1e-4) * Y;
    float Z = (1.0 - x - y) / max(y, 1e-4) * Y;
    return float3(3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                  0.0557 * X - 0.2040 * Y + 1.0570 * Z);
}

float4 main(FullscreenVaryings input) : SV_Target0
{
    float3 d = CubeFaceDirection(face, input.uv);
    float3 toSun = -normalize(sunDirection);
    float T = clamp(turbidity, 1.5, 12.0);
    float thetaS = acos(clamp(toSun.y, 0.0, 1.0));
    float3 view = float3(d.x, max(d.y, 0.001), d.z);
    view = normalize(view);
    float theta = acos(clamp(view.y, 0.0, 1.0));
    float gamma = acos(clamp(dot(view, toSun), -1.0, 1.0));

    float AY = 0.1787 * T - 1.4630, BY = -0.3554 * T + 0.4275, CY = -0.0227 * T + 5.3251;
    float DY = 0.1206 * T - 2.5771, EY = -0.0670 * T + 0.3703;
    float Ax = -0.0193 * T - 0.2592, Bx = -0.0665 * T + 0.0008, Cx = -0.0004 * T + 0.2125;
    float Dx = -0.0641 * T - 0.8989, Ex = -0.0033 * T + 0.0452;
    float Ay = -0.0167 * T - 0.2608, By = -0.0950 * T + 0.0092, Cy = -0.0079 * T + 0.2102;
    float Dy = -0.0441 * T - 1.6537, Ey = -0.0109 * T + 0.0529;

    float t2 = T * T;
    float s = thetaS;
    float s2 = s * s;
    float s3 = s2 * s;
    float xz = (0.00166 * s3 - 0.00375 * s2 + 0.00209 * s) * t2 + (-0.02903 * s3 + 0.06377 * s2 - 0.03202 * s + 0.00394) * T +
               (0.11693 * s3 - 0.21196 * s2 + 0.06052 * s + 0.25886);
    float yz = (0.00275 * s3 - 0.00610 * s2 + 0.00317 * s) * t2 + (-0.04214 * s3 + 0.08970 * s2 - 0.04153 * s + 0.00516) * T +
               (0.15346 * s3 - 0.26756 * s2 + 0.06670 * s + 0.26688);

    float Yrel = Perez(theta, gamma, AY, BY, CY, DY, EY) / Perez(0.0, thetaS, AY, BY, CY, DY, EY);
    float x = xz * Perez(theta, gamma, Ax, Bx, Cx, Dx, Ex) / Perez(0.0, thetaS, Ax, Bx, Cx, Dx, Ex);
    float y = yz * Perez(theta, gamma, Ay, By, Cy, Dy, Ey) / Perez(0.0, thetaS, Ay, By, Cy, Dy, Ey);
    float3 color = max(XyYToRgb(x, y, Yrel * 0.5), 0.0);
    // The sun's light fades as it sets.
    color *= saturate(toSun.y * 4.0 + 0.2) * sunIntensity + (1.0 - sunIntensity) * 0.2;
    if (d.y < 0.0)
    {
        float horizonY = max(XyYToRgb(x, y, Yrel * 0.5).g, 0.0);
        color = groundColor * horizonY * saturate(1.0 + d.y * 0.5);
    }
    return float4(color * intensity, 1.0);
}
