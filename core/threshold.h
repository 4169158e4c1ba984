#pragma once

#include <QImage>
#include <opencv2/core.hpp>

// The eight slider positions that shape the mask.
struct MaskLimits {
    int loc1, loc2;        // bilateral filter: sigma for colour, sigma for space
    int hue1, sat1, val1;  // lower bounds
    int hue2, sat2, val2;  // upper bounds
};

// The HSV box's bounds by channel: 0 hue, 1 saturation, 2 value.
inline constexpr int MaskLimits::*mask_lower_bounds[3] = {&MaskLimits::hue1, &MaskLimits::sat1, &MaskLimits::val1};
inline constexpr int MaskLimits::*mask_upper_bounds[3] = {&MaskLimits::hue2, &MaskLimits::sat2, &MaskLimits::val2};

// Brings any frame the capture delivers to 8-bit B, G, R: grey and 4-channel frames are
// converted, deeper samples scaled down. Returns false for a frame it cannot use.
bool to_bgr_frame(const cv::Mat &frame, cv::Mat &bgr);

// The two steps of the mask that the sliders shape, one call each: the edge-preserving
// smoothing of a B, G, R image and the HSV box test (255 inside, bounds included, 0 outside).
void smooth_frame(const cv::Mat &frame_bgr, const MaskLimits &limits, cv::Mat &filtered);
void colour_threshold(const cv::Mat &hsv, const MaskLimits &limits, cv::Mat &mask);

// Smooths the B, G, R frame, thresholds it in HSV and makes the black-and-white picture:
// `picture` becomes an RGB888 image of the frame's size whose pixels are (0,0,0) or
// (255,255,255). The buffer of `picture` is reused when nobody else shares it.
void make_mask(const cv::Mat &frame_bgr, const MaskLimits &limits,
               cv::Mat &filtered, cv::Mat &hsv, cv::Mat &mask, QImage &picture);

// A 3-channel header over the picture's own pixels (its real row length, no copy): drawing
// through it draws into the picture. Empty for a null picture.
cv::Mat picture_header(QImage &picture);
