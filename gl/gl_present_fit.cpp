// Where a picture goes in the window and which filter draws it: pure rules in integer arithmetic
// with truncating division, so that a picture lands on the same pixels on every machine.
#include <algorithm>
#include <cmath>

#include "gl/gl_present.h"

namespace {

constexpr int kFrameLines = 240;
constexpr int kShortPictureMax = 191;
constexpr float kAreaRatio = 1.25f;
constexpr float kGammaMin = 0.5f;
constexpr float kGammaMax = 3.0f;
constexpr float kGammaSnap = 0.005f;

} // namespace

extern "C" {

// Fits the width first and falls back to the height when that is too tall. At 4:3, 1920 x 1080
// would need 1440 lines, so the width becomes 1440 at x = 240; 800 x 1000 gives 800 x 600 at y =
// 200.
GlViewport present_fit_aspect(int win_w, int win_h, int num, int den)
{
    if (num <= 0 || den <= 0) num = 4, den = 3;
    const int h = win_w * den / num;
    if (win_h < h) {
        const int w = num * win_h / den;
        return GlViewport{(win_w - w) / 2, 0, w, win_h};
    }
    return GlViewport{0, (win_h - h) / 2, win_w, h};
}

GlViewport present_fit_43(int win_w, int win_h)
{
    int w = win_w;
    int h = win_w * 3 / 4;
    if (win_h < h) {
        h = win_h;
        w = 4 * win_h / 3;
    }
    return GlViewport{(win_w - w) / 2, (win_h - h) / 2, w, h};
}

GlViewport present_fit_short_picture(GlViewport fitted, int height)
{
    if (height < 1 || height > kShortPictureMax) return fitted;
    // 160 lines in a viewport 960 high give 640, with 160 pixels above and below.
    const int h = std::max(1, height * fitted.h / kFrameLines);
    return GlViewport{fitted.x, fitted.y + (fitted.h - h) / 2, fitted.w, h};
}

GlViewport present_fit_crop(GlViewport fitted, int width, int crop_w, float *right_edge)
{
    *right_edge = 1.0f;
    if (crop_w <= 0 || crop_w >= width) return fitted;
    *right_edge = static_cast<float>(crop_w) / static_cast<float>(width);
    // Showing 320 of 368 columns narrows a 1472-pixel viewport to 1280, so pixels per column stay
    // the same.
    fitted.w = std::max(1, fitted.w * crop_w / width);
    return fitted;
}

GlViewport present_fit_frame(int win_w, int win_h, int frame_w, int frame_h)
{
    // A frame without a size fills the window, which also avoids dividing by zero.
    if (frame_w <= 0 || frame_h <= 0) return GlViewport{0, 0, win_w, win_h};
    const int h = frame_h * win_w / frame_w;
    if (h > win_h) {
        const int w = frame_w * win_h / frame_h;
        return GlViewport{(win_w - w) / 2, 0, w, win_h};
    }
    return GlViewport{0, (win_h - h) / 2, win_w, h};
}

int present_area_mode(int scale, int src_w, int src_h, int vp_w, int vp_h)
{
    if (scale <= 1 || src_w <= 0 || src_h <= 0 || vp_w <= 0 || vp_h <= 0) return 0;
    const float wide = static_cast<float>(src_w * scale) / static_cast<float>(vp_w);
    const float tall = static_cast<float>(src_h * scale) / static_cast<float>(vp_h);
    // One axis is enough, and the limit itself does not count: 1280 texels over 1024 pixels are
    // exactly 1.25 and give 0, over 960 pixels they give 1.
    return wide > kAreaRatio || tall > kAreaRatio;
}

float present_gamma_normalise(float gamma)
{
    // Tested before the clamp because NaN compares false with both limits and would come through
    // it.
    if (!std::isfinite(gamma)) return 1.0f;
    gamma = std::clamp(gamma, kGammaMin, kGammaMax);
    return std::fabs(gamma - 1.0f) <= kGammaSnap ? 1.0f : gamma;
}

} // extern "C"
