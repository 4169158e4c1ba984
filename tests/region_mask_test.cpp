// The mask made on pieces of the frame: every pixel the station reads must equal the whole-frame
// mask, whatever the frame, the sliders and the rectangles.
#include "core/region_mask.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

// Busy pictures: noise, flat patches and hard edges, so the filter's colour weights vary and its
// rounding is exercised everywhere.
cv::Mat random_frame(cv::RNG &rng, cv::Size size)
{
    cv::Mat frame(size, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    for (int i = rng.uniform(0, 12); i > 0; --i) {
        const cv::Point a(rng.uniform(-20, size.width + 20), rng.uniform(-20, size.height + 20));
        const cv::Point b(rng.uniform(-20, size.width + 20), rng.uniform(-20, size.height + 20));
        cv::rectangle(frame, a, b, cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)),
                      cv::FILLED);
    }
    cv::Mat noise(size, CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, rng.uniform(0, 30));
    cv::add(frame, noise, frame);
    return frame;
}

MaskLimits random_limits(cv::RNG &rng)
{
    // Mostly limits that split the picture; now and then the slider's whole range.
    const auto bound = [&] { return rng.uniform(0, 4) == 0 ? rng.uniform(0, 501) : rng.uniform(0, 256); };
    MaskLimits l{rng.uniform(0, 501), rng.uniform(0, 501), bound(), bound(), bound(), bound(), bound(), bound()};
    if (rng.uniform(0, 3) != 0) {  // keep low below high, so both levels show up
        if (l.hue1 > l.hue2) std::swap(l.hue1, l.hue2);
        if (l.sat1 > l.sat2) std::swap(l.sat1, l.sat2);
        if (l.val1 > l.val2) std::swap(l.val1, l.val2);
    }
    return l;
}

// Any place and size, inside, across or outside the frame's edges, empty now and then.
cv::Rect random_rect(cv::RNG &rng, cv::Size size)
{
    const int x = rng.uniform(-40, size.width + 10), y = rng.uniform(-40, size.height + 10);
    const int w = rng.uniform(0, 4) == 0 ? rng.uniform(-3, 8) : rng.uniform(1, size.width + 40);
    const int h = rng.uniform(0, 4) == 0 ? rng.uniform(-3, 8) : rng.uniform(1, size.height + 40);
    return cv::Rect(x, y, w, h);
}

// The first pixel inside `r` where the two matrices differ, as text; empty when none does.
std::string first_difference(const cv::Mat &a, const cv::Mat &b, const cv::Rect &r)
{
    const cv::Rect in = r & cv::Rect(0, 0, a.cols, a.rows);
    if (in.empty())
        return {};
    cv::Mat diff;
    cv::absdiff(a(in), b(in), diff);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const uchar *p = diff.ptr<uchar>(y) + x * diff.elemSize();
            for (size_t c = 0; c < diff.elemSize(); ++c)
                if (p[c])
                    return "at (" + std::to_string(in.x + x) + ", " + std::to_string(in.y + y) + ") by "
                         + std::to_string(p[c]);
        }
    return {};
}

cv::Mat picture_mat(QImage &picture)
{
    return picture_header(picture);
}

} // namespace

TEST(AnalysisPiece, WidenedClippedAndAlignedToTheColumnLanes)
{
    const cv::Size frame(641, 480);
    struct Case {
        cv::Rect wanted, piece;
    } cases[] = {
        {{300, 141, 170, 159}, {288, 139, 192, 163}},  // the default check region
        {{30, 30, 70, 70}, {0, 28, 128, 74}},           // the default start region
        {{0, 0, 500, 470}, {0, 0, 512, 472}},           // what the image label shows
        {{600, 470, 100, 100}, {576, 468, 65, 12}},     // across the corner: to the frame's edge
        {{-50, -50, 60, 60}, {0, 0, 32, 12}},
        {{700, 10, 5, 5}, {}},                          // beside the frame
        {{10, 10, 0, 5}, {}},                           // no width
        {{10, 10, 5, -1}, {}},
        {{2147483000, 0, 2000, 10}, {}},                // edges near the int range's end
        {{-2147483000, 0, 2147483000, 10}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.wanted);
        EXPECT_EQ(analysis_piece(c.wanted, frame), c.piece);
    }
}

TEST(ReadRectangles, WhatThePassAndTheHandlersRead)
{
    const cv::Size frame(1280, 720), label(500, 470);
    const cv::Rect shown(0, 0, 500, 470), whole(0, 0, 1280, 720);
    struct Case {
        const char *name;
        ReadAreas areas;
        std::vector<cv::Rect> wanted;
    } cases[] = {
        {"live station", {true, label, true, 300, 141, 470, 300, 0, 30, 30, 100, 100},
         {shown, {300, 141, 170, 159}, {30, 30, 70, 70}}},
        {"replay: the regions only", {false, label, true, 900, 500, 1100, 700, 0, 1000, 50, 1100, 150},
         {{900, 500, 200, 200}, {1000, 50, 100, 100}}},
        {"not searched", {false, label, false, 900, 500, 1100, 700, 0, 1000, 50, 1100, 150}, {{1000, 50, 100, 100}}},
        // A region 5 pixels or less both ways: the search reads all of the picture.
        {"small check region", {false, label, true, 10, 10, 15, 15, 0, 0, 0, 0, 0}, {whole}},
        {"six wide, two high", {false, label, true, 10, 10, 16, 12, 0, 0, 0, 0, 0}, {{10, 10, 6, 2}}},
        // During a drag the scan and the cut lie in the label, whatever the start region.
        {"drag", {false, label, false, 0, 0, 0, 0, 1, 1000, 50, 1100, 150}, {shown}},
        {"drag state out of range", {false, label, false, 0, 0, 0, 0, 2, 1000, 50, 1100, 150}, {}},
        {"regions across and beyond the edges", {false, label, true, 1200, 700, 1400, 800, 0, -50, -50, 20, 20},
         {{1200, 700, 80, 20}, {0, 0, 20, 20}}},
        // Inverted, the region is "5 pixels or less" both ways: the whole picture is searched.
        {"inverted check region", {false, label, true, 470, 300, 300, 141, 0, 0, 0, 0, 0}, {whole}},
        {"far-off regions", {false, label, true, 2000000000, 0, 2100000000, 10, 0, -2100000000, 0, -2000000000, 10}, {}},
    };
    std::vector<cv::Rect> wanted;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        read_rectangles(c.areas, frame, wanted);
        EXPECT_EQ(wanted, c.wanted);
    }
}

TEST(AnalysisPieces, OverlappingPiecesMergeFarOnesStayApart)
{
    const cv::Size frame(3840, 2160);
    std::vector<cv::Rect> pieces;
    // The start region inside the shown area merges into it; a check region far away stays apart.
    analysis_pieces({{0, 0, 500, 470}, {30, 30, 70, 70}, {3000, 1800, 170, 159}}, frame, pieces);
    EXPECT_EQ(pieces, (std::vector<cv::Rect>{{0, 0, 512, 472}, {2976, 1798, 224, 163}}));
    analysis_pieces({{10, 10, 40, 40}, {10, 10, 40, 40}}, frame, pieces);
    EXPECT_EQ(pieces, (std::vector<cv::Rect>{{0, 8, 64, 44}}));
    analysis_pieces({{5000, 10, 40, 40}, {}}, frame, pieces);
    EXPECT_TRUE(pieces.empty());
}

// Frame after frame through the same buffers, as the capture loop runs them: every pixel of every
// piece (and so of every wanted rectangle) equals the whole-frame result, in all four outputs.
TEST(RegionMask, EveryAnalysedPixelEqualsTheWholeFrameMask)
{
    cv::RNG rng(20261231);
    cv::Mat filtered, hsv, mask, whole_filtered, whole_hsv, whole_mask;
    QImage picture, whole_picture;
    std::vector<cv::Rect> wanted, pieces;
    cv::Size size;
    long long checked = 0;
    for (int trial = 0; trial < 300; ++trial) {
        if (trial % 10 == 0)  // the size changes now and then, as a camera's may
            size = cv::Size(rng.uniform(1, 400), rng.uniform(1, 200));
        const cv::Mat frame = random_frame(rng, size);
        const MaskLimits limits = random_limits(rng);
        wanted.clear();
        for (int n = rng.uniform(1, 5); n > 0; --n)
            wanted.push_back(random_rect(rng, size));
        analysis_pieces(wanted, size, pieces);

        make_mask_in(frame, limits, pieces, filtered, hsv, mask, picture);
        make_mask(frame, limits, whole_filtered, whole_hsv, whole_mask, whole_picture);
        ASSERT_EQ(picture.size(), whole_picture.size());
        ASSERT_EQ(picture.format(), QImage::Format_RGB888);
        const cv::Mat rgb = picture_mat(picture), whole_rgb = picture_mat(whole_picture);
        for (const cv::Rect &p : pieces) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << ", frame " << size << ", piece " << p
                                            << ", sigmas " << limits.loc1 << "/" << limits.loc2);
            ASSERT_EQ(first_difference(filtered, whole_filtered, p), "");
            ASSERT_EQ(first_difference(hsv, whole_hsv, p), "");
            ASSERT_EQ(first_difference(mask, whole_mask, p), "");
            ASSERT_EQ(first_difference(rgb, whole_rgb, p), "");
            checked += p.area();
        }
        for (const cv::Rect &w : wanted) {
            const cv::Rect in = w & cv::Rect(cv::Point(), size);
            if (in.empty())
                continue;
            ASSERT_TRUE(std::any_of(pieces.begin(), pieces.end(), [&](const cv::Rect &p) { return (p & in) == in; }))
                << "trial " << trial << ": " << w << " lies in no piece; frame " << size << ", pieces "
                << testing::PrintToString(pieces);
        }
    }
    EXPECT_GT(checked, 1000000);
}

// Pieces that cover the frame: the whole-frame pass itself.
TEST(RegionMask, PiecesCoveringTheFrameGiveTheWholeMask)
{
    cv::RNG rng(7);
    const cv::Mat frame = random_frame(rng, cv::Size(96, 64));
    const MaskLimits limits{90, 90, 0, 0, 130, 300, 300, 300};
    cv::Mat filtered, hsv, mask, f2, h2, m2;
    QImage picture, whole;
    std::vector<cv::Rect> pieces;
    analysis_pieces({{1, 1, 94, 62}}, frame.size(), pieces);
    ASSERT_EQ(pieces, (std::vector<cv::Rect>{{0, 0, 96, 64}}));
    make_mask_in(frame, limits, pieces, filtered, hsv, mask, picture);
    make_mask(frame, limits, f2, h2, m2, whole);
    EXPECT_TRUE(picture == whole);
    EXPECT_EQ(cv::norm(mask, m2, cv::NORM_INF), 0.0);
}
