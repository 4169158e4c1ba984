/*
 * Turns a camera frame into a black-and-white mask picture. to_bgr_frame yields the 8-bit B, G, R
 * form that make_mask needs; make_mask smooths it, converts it to HSV, tests it against the limits
 * and writes the result through picture_header. The functions touch only their arguments, not the
 * shared variables defined here.
 */
#include "core/threshold.h"

#include "core/station_state.h"

#include <opencv2/imgproc.hpp>

cv::Mat filtered_frame;
cv::Mat hsv_frame;
cv::Mat colour_mask;
QImage view_image;

bool to_bgr_frame(const cv::Mat &frame, cv::Mat &bgr)
{
    if (frame.empty() || frame.dims != 2)
        return false;
    cv::Mat eight_bit;
    switch (frame.depth()) {
    case CV_8U:
        eight_bit = frame;
        break;
    case CV_8S:
        frame.convertTo(eight_bit, CV_8U, 1.0, 128.0);
        break;
    case CV_16U:
        // 65535 / 256 rounds to 256, which convertTo saturates to 255.
        frame.convertTo(eight_bit, CV_8U, 1.0 / 256.0);
        break;
    case CV_16S:
        frame.convertTo(eight_bit, CV_8U, 1.0 / 256.0, 128.0);
        break;
    case CV_32F:
    case CV_64F:
        frame.convertTo(eight_bit, CV_8U, 255.0);  // floating frames run 0 to 1
        break;
    default:
        return false;
    }
    switch (eight_bit.channels()) {
    case 3:
        // Shares the pixels of an 8-bit frame instead of copying: drawing into bgr changes the
        // frame too.
        bgr = eight_bit;
        return true;
    case 1:
        cv::cvtColor(eight_bit, bgr, cv::COLOR_GRAY2BGR);
        return true;
    case 4:
        cv::cvtColor(eight_bit, bgr, cv::COLOR_BGRA2BGR);
        return true;
    default:
        return false;
    }
}

void smooth_frame(const cv::Mat &frame_bgr, const MaskLimits &limits, cv::Mat &filtered)
{
    cv::bilateralFilter(frame_bgr, filtered, 5, double(limits.loc1), double(limits.loc2), cv::BORDER_DEFAULT);
}

void colour_threshold(const cv::Mat &hsv, const MaskLimits &limits, cv::Mat &mask)
{
    // A lower bound above its upper one matches no pixel, so the mask is all 0.
    cv::inRange(hsv, cv::Scalar(limits.hue1, limits.sat1, limits.val1, 0),
                cv::Scalar(limits.hue2, limits.sat2, limits.val2, 0), mask);
}

void make_mask(const cv::Mat &frame_bgr, const MaskLimits &limits,
               cv::Mat &filtered, cv::Mat &hsv, cv::Mat &mask, QImage &picture)
{
    smooth_frame(frame_bgr, limits, filtered);
    cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
    colour_threshold(hsv, limits, mask);

    // Grey to 24-bit straight into the picture's buffer: the same pixels as converting a
    // Grayscale8 view of the mask, without the intermediate image.
    if (picture.isNull() || picture.width() != mask.cols || picture.height() != mask.rows
        || picture.format() != QImage::Format_RGB888 || !picture.isDetached())
        picture = QImage(mask.cols, mask.rows, QImage::Format_RGB888);
    // Made after any replacement above; its size and type already fit, so cvtColor fills the
    // picture's buffer instead of allocating.
    cv::Mat header = picture_header(picture);
    cv::cvtColor(mask, header, cv::COLOR_GRAY2RGB);
}

cv::Mat picture_header(QImage &picture)
{
    if (picture.isNull())
        return cv::Mat();
    // QImage pads rows to 4 bytes: 501 pixels take 1504, not 1503. The header is valid only while
    // the picture keeps this buffer.
    return cv::Mat(picture.height(), picture.width(), CV_8UC3, picture.bits(),
                   static_cast<size_t>(picture.bytesPerLine()));
}
