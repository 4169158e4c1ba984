// The smoothing model of --tune against the station's own filter: at every position of both
// smoothing sliders, under value limits alone and under hue and saturation limits, a pixel's bit
// is the bit in force wherever the model has no run, the run's bit where it has one, and a bit
// it predicts is the bit the filter gives.
#include "tools/tune/tune_smoothing.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>

namespace {

// Edges between dark and bright, between hues of one brightness, a blend of low saturation,
// sensor noise, and patches that sit on a value or a hue bound, where the sigma decides.
cv::Mat scene()
{
    cv::Mat bgr(40, 48, CV_8UC3, cv::Scalar(60, 70, 90));
    cv::rectangle(bgr, cv::Rect(20, 0, 28, 40), cv::Scalar(150, 160, 170), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(30, 6, 10, 10), cv::Scalar(40, 200, 60), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(4, 24, 12, 12), cv::Scalar(125, 129, 131), cv::FILLED);
    cv::circle(bgr, cv::Point(12, 8), 5, cv::Scalar(220, 210, 200), cv::FILLED);
    // Teal against orange, as bright as it, with a grey seam between them.
    cv::rectangle(bgr, cv::Rect(22, 20, 24, 18), cv::Scalar(190, 170, 60), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(30, 24, 10, 10), cv::Scalar(60, 140, 220), cv::FILLED);
    cv::line(bgr, cv::Point(30, 24), cv::Point(30, 33), cv::Scalar(125, 155, 140));
    // A patch on the hue bound of 85..110 (hue about 85 there).
    cv::rectangle(bgr, cv::Rect(2, 2, 6, 5), cv::Scalar(130, 131, 60), cv::FILLED);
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

TEST(ColourBitTableTest, BoxesHoldTheStationsBitOrSayTheyDiffer)
{
    const MaskLimits limits{90, 90, 85, 100, 40, 110, 255, 230};
    const ColourBitTable table(limits);
    cv::RNG rng(7);
    const cv::Vec3i near[2] = {{190, 170, 60}, {130, 131, 60}};
    int constant = 0, mixed = 0;
    for (int i = 0; i < 3000; ++i) {
        // Boxes around the teal and orange of the scene as well as anywhere.
        int lo[3], hi[3];
        for (int ch = 0; ch < 3; ++ch) {
            const int centre = i % 3 == 0 ? rng.uniform(0, 256) : near[i % 3 - 1][ch] + rng.uniform(-12, 13);
            const int half = rng.uniform(0, i % 5 == 0 ? 30 : 4);
            lo[ch] = std::clamp(centre - half, 0, 255);
            hi[ch] = std::clamp(centre + half, 0, 255);
        }
        cv::Mat box(1, (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1), CV_8UC3);
        int n = 0;
        for (int b = lo[0]; b <= hi[0]; ++b)
            for (int g = lo[1]; g <= hi[1]; ++g)
                for (int r = lo[2]; r <= hi[2]; ++r)
                    box.at<cv::Vec3b>(0, n++) = cv::Vec3b(uchar(b), uchar(g), uchar(r));
        cv::Mat hsv, mask;
        cv::cvtColor(box, hsv, cv::COLOR_BGR2HSV);
        colour_threshold(hsv, limits, mask);
        const int ones = cv::countNonZero(mask);
        const int said = table.bit_over(lo, hi);
        if (said >= 0) {
            ASSERT_EQ(ones, said == 1 ? n : 0) << lo[0] << "," << lo[1] << "," << lo[2] << " .. " << hi[0] << ","
                                                << hi[1] << "," << hi[2];
            ++constant;
        } else {
            // Too large a box may say nothing; a small one says "differ" only when they do.
            if (n < 65536) {
                ASSERT_TRUE(ones != 0 && ones != n);
            }
            ++mixed;
        }
    }
    EXPECT_GT(constant, 100);
    EXPECT_GT(mixed, 100);
}

class SmoothingModelTest : public ::testing::TestWithParam<MaskLimits>
{
};

TEST_P(SmoothingModelTest, PixelsOutsideTheirRunsKeepTheBitAndPredictedBitsAreTheFilters)
{
    const MaskLimits limits = GetParam();
    const cv::Mat bgr = scene();
    const cv::Mat base = station_mask(bgr, limits);
    const ColourBitTable table(limits);

    long long changed = 0;
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "filter_loc1" : "filter_loc2");
        const SmoothingModel model(limits, colour, table);
        // Per pixel and position: -2 the bit in force, else the run's bit.
        std::vector<std::array<signed char, smoothing_positions>> said(bgr.total());
        std::vector<SmoothingRun> runs;
        for (int y = 0; y < bgr.rows; ++y)
            for (int x = 0; x < bgr.cols; ++x) {
                runs.clear();
                ASSERT_TRUE(model.mark_pixel(bgr, {x, y}, base.at<uchar>(y, x) != 0, runs)) << x << "," << y;
                auto &at = said[static_cast<size_t>(y * bgr.cols + x)];
                at.fill(-2);
                int after = -1;
                for (const SmoothingRun &r : runs) {
                    ASSERT_GT(r.from, after) << "runs ascending and apart at " << x << "," << y;
                    ASSERT_LE(r.from, r.to);
                    for (int v = r.from; v <= r.to; ++v)
                        at[static_cast<size_t>(v)] = r.bit;
                    after = r.to;
                }
            }

        long long unmarked = 0, known = 0, predicted = 0;
        for (int position = 0; position < smoothing_positions; ++position) {
            MaskLimits l = limits;
            (colour ? l.loc1 : l.loc2) = position;
            const cv::Mat mask = station_mask(bgr, l);
            for (int y = 0; y < bgr.rows; ++y)
                for (int x = 0; x < bgr.cols; ++x) {
                    const int bit = mask.at<uchar>(y, x) != 0, was = base.at<uchar>(y, x) != 0;
                    const int run = said[static_cast<size_t>(y * bgr.cols + x)][static_cast<size_t>(position)];
                    changed += bit != was;
                    if (run == -2) {
                        ++unmarked;
                        ASSERT_EQ(bit, was) << "position " << position << " at " << x << "," << y;
                    } else if (run >= 0) {
                        ++known;
                        ASSERT_EQ(bit, run) << "position " << position << " at " << x << "," << y;
                    }
                    const int bit_said = model.bit_at(bgr, {x, y}, position);
                    if (bit_said >= 0) {
                        ++predicted;
                        ASSERT_EQ(bit_said, bit) << "position " << position << " at " << x << "," << y;
                    }
                }
        }
        const long long all = static_cast<long long>(bgr.total()) * smoothing_positions;
        // The model leaves the filter almost nothing to do: a run is nearly always certain.
        EXPECT_GT(unmarked + known, all * 99 / 100);
        EXPECT_GT(predicted, all * 99 / 100);
    }
    // The scene makes a sigma matter: the bits that do change were all foreseen.
    EXPECT_GT(changed, 0);
}

// Value limits alone (hue and saturation admit all), then hue and saturation limits that the
// scene's teal, orange and seam straddle.
INSTANTIATE_TEST_SUITE_P(Limits, SmoothingModelTest,
                         ::testing::Values(MaskLimits{90, 90, 0, 0, 130, 255, 255, 255},
                                           MaskLimits{3, 200, 0, 0, 0, 255, 255, 140},
                                           MaskLimits{0, 500, 0, 0, 120, 255, 255, 150},
                                           MaskLimits{500, 1, 0, 0, 129, 255, 255, 129},
                                           MaskLimits{90, 90, 85, 100, 0, 110, 255, 255},
                                           MaskLimits{12, 300, 10, 60, 40, 25, 255, 230},
                                           MaskLimits{250, 4, 80, 0, 100, 179, 120, 255}),
                         [](const ::testing::TestParamInfo<MaskLimits> &info) {
                             const MaskLimits &l = info.param;
                             const bool value_only = l.hue1 == 0 && l.sat1 == 0 && l.hue2 == 255 && l.sat2 == 255;
                             return (value_only ? "value_" : "hue_saturation_") + std::to_string(info.index);
                         });

} // namespace
