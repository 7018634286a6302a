// The CPU reference rasteriser of vector draw lists: draws a batch into RGBA8, command by command,
// the way the vector renderer's pipelines do (premultiplied blending by blend mode, scissor,
// stencil roles), so goldens are made without a GPU and GPU read-backs have a reference.
//
// Pixel centres at +0.5, the top-left fill rule, uv, colour and coverage interpolated
// barycentrically; fragment = bilinear texture sample (clamp, repeat or mirror by the command's
// spread) x colour, alpha x coverage, premultiplied; shadow commands take the colour times
// ShadowAlpha; distance-field commands take the renderer's "vg_df" coverage (the atlas's red
// channel, the batch's range either side of the edge, in pixels from the uv derivatives and the
// image's own size, ramping over one pixel),
// radial and conic gradient commands look their ramp up per pixel as "vg_grad_radial" and
// "vg_grad_conic" do. Images of four 8-bit channels are sampled as they are, R8 images as
// (r, 0, 0, 1), anything else as white.
//
// An sRGB target (SetSrgbTarget) works as the GPU does on one: vertex colours are linearised,
// sRGB images decoded before filtering, blending happens in linear light and the stored bytes
// are sRGB-encoded.
#pragma once

#include "Foundation/Vg/VGBatch.h"

#include <cstdint>
#include <vector>

namespace vgtest {

// The box shadow's alpha at a point given, in units of the blur sigma, relative to the centre of
// the shadowed box's corner circle (the box lies towards -x and -y of it), for a corner radius in
// the same units; a negative radius is an inset shadow (one minus the blurred box). The rounded
// corner blurred by a unit Gaussian: exact (erf) across y, four-point Gauss-Legendre along x
// over the rounded part. The renderer's shadow shader computes the same.
float ShadowAlpha(float x, float y, float radius);

class VgReferenceRaster
{
public:
    VgReferenceRaster(uint32_t width, uint32_t height);

    // Every pixel to one straight-alpha colour (stored premultiplied), the stencil to 0.
    void Clear(foundation::core::Color color);
    void SetSrgbTarget(bool srgb) noexcept { m_srgb = srgb; }
    void Draw(const foundation::vg::VGBatch& batch);

    uint32_t Width() const noexcept { return m_width; }
    uint32_t Height() const noexcept { return m_height; }
    // RGBA8, premultiplied, rows top to bottom.
    const std::vector<uint8_t>& Pixels() const noexcept { return m_pixels; }
    const uint8_t* At(uint32_t x, uint32_t y) const noexcept { return m_pixels.data() + (size_t(y) * m_width + x) * 4; }
    uint8_t StencilAt(uint32_t x, uint32_t y) const noexcept { return m_stencil[size_t(y) * m_width + x]; }
    uint32_t SkippedCommands() const noexcept { return m_skipped; }

private:
    void DrawCommand(const foundation::vg::VGBatch& batch, const foundation::vg::VGCommand& command);

    uint32_t m_width;
    uint32_t m_height;
    std::vector<uint8_t> m_pixels;
    std::vector<uint8_t> m_stencil;
    uint32_t m_skipped = 0;
    bool m_srgb = false;
};

// The sRGB transfer functions of the GPU's sRGB formats, on [0, 1].
float SrgbToLinear(float c);
float LinearToSrgb(float c);

} // namespace vgtest
