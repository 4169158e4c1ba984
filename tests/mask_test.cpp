// The colour-threshold mask of the filtered path and the unfiltered path beside it, driven
// through the sliders, the "Filter" box and the camera button.
#include "support/station_fixture.h"

#include <QScrollBar>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>

namespace {

// An OK part at rest on the line, with a strip of every hue, saturated, along the
// bottom: a frame with dark, bright, grey and coloured pixels.
cv::Mat varied_frame()
{
    cv::Mat frame;
    SimulatedLine().render(60, frame);
    cv::Mat strip_hsv(80, 640, CV_8UC3);
    for (int x = 0; x < 640; ++x)
        strip_hsv.col(x).setTo(cv::Scalar(x * 180 / 640, 200, 180));
    cv::Mat strip;
    cv::cvtColor(strip_hsv, strip, cv::COLOR_HSV2BGR);
    strip.copyTo(frame.rowRange(400, 480));
    return frame;
}

struct Counts {
    long white = 0, black = 0, other = 0;
};

Counts count_pixels(const QImage &picture)
{
    Counts c;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y) & 0xffffff;
            (p == 0xffffff ? c.white : p == 0 ? c.black : c.other)++;
        }
    return c;
}

} // namespace

class MaskTest : public StationTest
{
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        drag_active = 0;
        use_camera(&cam);
        window->show();
        // Nothing drawn over the mask: the pictures below are the mask alone.
        ui->is_teaching->setChecked(false);
        ui->ischeck->setChecked(false);
        frame = varied_frame();
        cam.alter_frame = [this](long long, cv::Mat &image) { image = frame.clone(); };
    }

    void set_limits(int h1, int h2, int s1, int s2, int v1, int v2)
    {
        ui->HUE1->setValue(h1);
        ui->HUE2->setValue(h2);
        ui->SAT1->setValue(s1);
        ui->SAT2->setValue(s2);
        ui->VAL1->setValue(v1);
        ui->VAL2->setValue(v2);
    }

    // Opens the camera; `each` runs before every read, the camera closes before frame `frames`.
    void run_frames(long long frames, const std::function<void(long long)> &each = {})
    {
        StationTest::run_frames(cam, frames, each);
    }

    SimCamera cam{SimulatedLine(), SimCamera::Pacing::Driven};
    cv::Mat frame;
};

struct LimitCase {
    const char *name;
    int h1, h2, s1, s2, v1, v2;
    bool all_white;  // else all black
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class LimitsTable : public MaskTest, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(LimitsTable, WholeMaskOneLevel)
{
    const LimitCase &c = GetParam();
    set_limits(c.h1, c.h2, c.s1, c.s2, c.v1, c.v2);
    run_frames(2);
    ASSERT_EQ(view_image.size(), QSize(640, 480));
    // Of the pixels the station reads: the others are left as they were.
    const Counts counts = count_pixels(where_read(view_image));
    EXPECT_EQ(counts.other, 640 * 480 - cv::countNonZero(read_pixels(cv::Size(640, 480))));
    EXPECT_EQ(c.all_white ? counts.white : counts.black, cv::countNonZero(read_pixels(cv::Size(640, 480))));
}

INSTANTIATE_TEST_SUITE_P(Mask, LimitsTable,
                         ::testing::Values(LimitCase{"AllOpen", 0, 500, 0, 500, 0, 500, true},
                                           LimitCase{"HueUpTo179AdmitsEveryHue", 0, 179, 0, 255, 0, 255, true},
                                           LimitCase{"ValueLowAboveHigh", 0, 500, 0, 500, 200, 100, false},
                                           LimitCase{"ValueLowAbove255", 0, 500, 0, 500, 256, 500, false},
                                           LimitCase{"HueLowAboveHigh", 120, 60, 0, 500, 0, 500, false}),
                         [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

TEST_F(MaskTest, BuiltFromTheSlidersThroughTheFilterChain)
{
    // Sigmas far apart, so that exchanging colour and space shows; bounds inside every channel.
    ui->loc1->setValue(150);
    ui->loc2->setValue(3);
    set_limits(10, 120, 40, 220, 60, 200);
    run_frames(2);

    cv::Mat filtered, hsv, mask;
    cv::bilateralFilter(camera_frame, filtered, 5, 150.0, 3.0, cv::BORDER_DEFAULT);
    cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(10, 40, 60, 0), cv::Scalar(120, 220, 200, 0), mask);
    EXPECT_EQ(cv::norm(frame, camera_frame, cv::NORM_INF), 0.0);
    // Every step, on the pixels the station reads.
    const cv::Mat read = read_pixels(frame.size());
    ASSERT_EQ(filtered_frame.size(), filtered.size());
    EXPECT_EQ(cv::norm(filtered_frame, filtered, cv::NORM_INF, read), 0.0);
    cv::Mat swapped;
    cv::bilateralFilter(camera_frame, swapped, 5, 3.0, 150.0, cv::BORDER_DEFAULT);
    EXPECT_GT(cv::norm(filtered_frame, swapped, cv::NORM_INF, read), 0.0);
    EXPECT_EQ(cv::norm(hsv_frame, hsv, cv::NORM_INF, read), 0.0);
    ASSERT_EQ(colour_mask.type(), CV_8UC1);
    EXPECT_EQ(cv::norm(colour_mask, mask, cv::NORM_INF, read), 0.0);
    const int admitted = cv::countNonZero(mask & read);
    EXPECT_GT(admitted, 0);
    EXPECT_LT(admitted, cv::countNonZero(read));

    ASSERT_EQ(view_image.format(), QImage::Format_RGB888);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            if (read.at<uchar>(y, x)) {
                ASSERT_EQ(view_image.pixel(x, y) & 0xffffff, mask.at<uchar>(y, x) ? 0xffffffu : 0u) << x << ", " << y;
            }
        }
}

TEST_F(MaskTest, DefaultLimitsSplitAtValue130)
{
    run_frames(2);
    cv::Mat filtered, hsv;
    cv::bilateralFilter(camera_frame, filtered, 5, 90.0, 90.0, cv::BORDER_DEFAULT);
    cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
    cv::Mat value;
    cv::extractChannel(hsv, value, 2);
    EXPECT_EQ(cv::norm(colour_mask, value >= 130, cv::NORM_INF, read_pixels(value.size())), 0.0);
}

TEST_F(MaskTest, MovedSliderActsOnTheNextFrame)
{
    const QByteArray saved = read_file(QStringLiteral("Master.txt"));
    Counts before, after;
    run_frames(5, [&](long long f) {
        if (f == 3) {
            before = count_pixels(view_image);
            ui->VAL1->setValue(256);  // the pass of frame 3 must already use it
        } else if (f == 4) {
            after = count_pixels(view_image);
        }
    });
    EXPECT_GT(before.white, 0);
    EXPECT_EQ(after.black, 640 * 480);
    EXPECT_EQ(read_file(QStringLiteral("Master.txt")), saved) << "nothing is saved for the mask to follow";
}

TEST_F(MaskTest, UnfilteredPathShowsTheRawFrameAndFreezesTheMask)
{
    // Stored check region drawn on filtered frames: none of it may reach the raw picture.
    ui->is_teaching->setChecked(true);
    ui->radio_vung->setChecked(true);
    check_left = 300, check_top = 141, check_right = 470, check_bottom = 300;

    QImage mask_at_switch;
    QString black_at_switch, white_at_switch, black_after, white_after;
    cv::Mat raw;  // the frames of the unfiltered part: left half one colour, right half another
    raw.create(480, 640, CV_8UC3);
    raw.colRange(0, 320).setTo(cv::Scalar(10, 100, 200));
    raw.colRange(320, 640).setTo(cv::Scalar(200, 50, 0));
    run_frames(8, [&](long long f) {
        if (f == 3) {
            invoke("update");
            mask_at_switch = view_image.copy();
            black_at_switch = ui->total_den->text();
            white_at_switch = ui->total_trang->text();
            ui->radio_filter_2->setChecked(false);
            frame = raw;  // a filtered pass of it would turn the whole start region white
        } else if (f == 8) {
            invoke("update");
            black_after = ui->total_den->text();
            white_after = ui->total_trang->text();
        }
    });

    EXPECT_TRUE(view_image == mask_at_switch) << "the mask keeps the last filtered picture";
    EXPECT_EQ(black_after, black_at_switch);
    EXPECT_EQ(white_after, white_at_switch);
    EXPECT_NE(black_at_switch, QStringLiteral("Black=0"));

    // Natural colours, no rectangle, the label's 500 x 470 corner.
    const QImage shown = ui->label_2->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(shown.size(), QSize(500, 470));
    QImage expected(500, 470, QImage::Format_RGB888);
    for (int y = 0; y < 470; ++y)
        for (int x = 0; x < 500; ++x)
            expected.setPixel(x, y, x < 320 ? qRgb(200, 100, 10) : qRgb(0, 50, 200));
    EXPECT_TRUE(shown == expected);
}
