// The smoothing model of --tune against the station's own filter: at every position of both
// smoothing sliders, a pixel it leaves unmarked has the bit it had at the values in force, and a
// bit it predicts is the bit the filter gives.
#include "tools/tune/tune_smoothing.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Edges between dark and bright, colour on one side, sensor noise, and a patch that sits on
// the value bound, where the sigma decides.
cv::Mat scene()
{
    cv::Mat bgr(40, 48, CV_8UC3, cv::Scalar(60, 70, 90));
    cv::rectangle(bgr, cv::Rect(20, 0, 28, 40), cv::Scalar(150, 160, 170), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(30, 6, 10, 10), cv::Scalar(40, 200, 60), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(4, 24, 12, 12), cv::Scalar(125, 129, 131), cv::FILLED);
    cv::circle(bgr, cv::Point(12, 8), 5, cv::Scalar(220, 210, 200), cv::FILLED);
    cv::Mat noise(bgr.size(), CV_8SC3);
    cv::RNG rng(12345);
    rng.fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::add(bgr, noise, bgr, cv::noArray(), CV_8UC3);
    return bgr;
}

cv::Mat station_mask(const cv::Mat &bgr, const MaskLimits &l)
{
    cv::Mat filtered, hsv, mask;
    smooth_frame(bgr, l, filtered);
    cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
    colour_threshold(hsv, l, mask);
    return mask;
}

struct Case {
    int loc1, loc2, v_low, v_high;
};

class SmoothingModelTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(SmoothingModelTest, UnmarkedPositionsKeepTheBitAndPredictedBitsAreTheFilters)
{
    const Case c = GetParam();
    const cv::Mat bgr = scene();
    // Hue and saturation admit everything: the mask is the value bound alone.
    const MaskLimits limits{c.loc1, c.loc2, 0, 0, c.v_low, 255, 255, c.v_high};
    const cv::Mat base = station_mask(bgr, limits);

    long long changed = 0;
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "filter_loc1" : "filter_loc2");
        const SmoothingModel model(limits, colour, c.v_low, c.v_high);
        std::vector<SmoothingPositions> differs(bgr.total());
        for (int y = 0; y < bgr.rows; ++y)
            for (int x = 0; x < bgr.cols; ++x)
                ASSERT_TRUE(model.mark_pixel(bgr, {x, y}, base.at<uchar>(y, x) != 0,
                                             differs[static_cast<size_t>(y * bgr.cols + x)]))
                    << x << "," << y;

        long long unmarked = 0, predicted = 0;
        for (int position = 0; position < smoothing_positions; ++position) {
            MaskLimits l = limits;
            (colour ? l.loc1 : l.loc2) = position;
            const cv::Mat mask = station_mask(bgr, l);
            for (int y = 0; y < bgr.rows; ++y)
                for (int x = 0; x < bgr.cols; ++x) {
                    const bool bit = mask.at<uchar>(y, x) != 0, was = base.at<uchar>(y, x) != 0;
                    const bool marked = differs[static_cast<size_t>(y * bgr.cols + x)][static_cast<size_t>(position)];
                    changed += bit != was;
                    unmarked += !marked;
                    if (!marked) {
                        ASSERT_EQ(bit, was) << "position " << position << " at " << x << "," << y;
                    }
                    const int said = model.bit_at(bgr, {x, y}, position);
                    if (said >= 0) {
                        ++predicted;
                        ASSERT_EQ(said, int(bit)) << "position " << position << " at " << x << "," << y;
                    }
                }
        }
        const long long all = static_cast<long long>(bgr.total()) * smoothing_positions;
        // The model spares nearly every filter run.
        EXPECT_GT(unmarked, all * 9 / 10);
        EXPECT_GT(predicted, all * 99 / 100);
    }
    // The scene makes a sigma matter: the bits that do change were all marked.
    EXPECT_GT(changed, 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, SmoothingModelTest,
                         ::testing::Values(Case{90, 90, 130, 255}, Case{3, 200, 0, 140}, Case{0, 500, 120, 150},
                                           Case{500, 1, 129, 129}));

} // namespace
