// The simulated production line, seen through the station's mask, and the cameras built on it.
#include "support/station_fixture.h"
#include "core/master_file.h"
#include "core/threshold.h"
#include "sim/sim_store.h"

#include <QFile>
#include <QSettings>
#include <QTimer>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The four numbers are x, y, width and height, and the upper end of each range is exclusive. The
// region holds 70 x 70 = 4900 pixels, the total against which black counts are judged.
const cv::Rect start_region(30, 30, 70, 70);      // 30..100 x 30..100
const cv::Rect check_region(300, 141, 170, 159);  // 300..470 x 141..300
// Lies wholly inside check_region, and all three regions lie inside the resting part's footprint,
// 20..490 x 20..330. The mask tests rely on this nesting: white counted in the master region is
// also counted on the part.
const cv::Rect master_region(380, 185, 60, 77);   // 380..440 x 185..262

// The station's mask of one frame of the line, 255 white, 0 black.
cv::Mat line_mask(const SimulatedLine &line, long long frame)
{
    cv::Mat bgr, filtered, hsv, mask;
    QImage picture;
    line.render(frame, bgr);
    make_mask(bgr, default_mask_limits(), filtered, hsv, mask, picture);
    return mask;
}

// Counts zero pixels as the area minus the non-zero ones. The region must lie inside the mask,
// because cv::Mat asserts on a rectangle that reaches beyond it.
int black_in(const cv::Mat &mask, const cv::Rect &region)
{
    return region.area() - cv::countNonZero(mask(region));
}

// Columns of row `y` where the raw frame is dark (a part), as [first, last]; {-1, -1} if none.
std::pair<int, int> dark_span(const SimulatedLine &line, long long frame, int y)
{
    cv::Mat bgr;
    line.render(frame, bgr);
    int first = -1, last = -1;
    for (int x = 0; x < bgr.cols; ++x) {
        const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
        // The brightest channel decides, so a pixel with one strong colour is not dark: (20, 20,
        // 140) fails the test although two of its channels are low.
        if (std::max({p[0], p[1], p[2]}) < 130) {
            if (first < 0)
                first = x;
            // Moves on with each dark pixel, while `first` stays put. Light pixels between the two
            // ends go unnoticed: the span gives the outer edges, not proof of a solid row.
            last = x;
        }
    }
    return {first, last};
}

} // namespace

// --- the line on its mask ---

TEST(SimulatedLineMask, PartAtRestCoversTheStartRegion)
{
    const SimulatedLine line;
    const LineTiming &t = line.timing();
    // Parts 0 and 1 are OK and part 2 is NG in the default sequence, so both kinds are covered.
    // The step of 7 shares no factor with the four-frame cycle of the mild noise, so all its
    // frames come up.
    for (long long part : {0, 1, 2})
        for (long long phase = t.in_frames; phase < t.in_frames + t.dwell_frames; phase += 7) {
            // A cycle is 15 + 135 + 15 + 30 = 195 frames, so part 2 at phase 15 is frame 2 * 195 +
            // 15 = 405.
            const long long frame = part * t.frames_per_part() + phase;
            EXPECT_GT(black_in(line_mask(line, frame), start_region), 3100) << "frame " << frame;
        }
}

TEST(SimulatedLineMask, OkMarkLiesInsideTheMasterRegionAndNgHasNone)
{
    const SimulatedLine line;
    const LineTiming &t = line.timing();
    const cv::Rect footprint(20, 20, 470, 310);  // the part at rest
    for (long long part : {0, 1, 2}) {
        for (long long phase = t.in_frames; phase < t.in_frames + t.dwell_frames; phase += 9) {
            const long long frame = part * t.frames_per_part() + phase;
            const cv::Mat mask = line_mask(line, frame);
            // White pixels on the part are the mark's; all of them inside the master region.
            cv::Mat on_part = mask(footprint).clone();
            const int white_on_part = cv::countNonZero(on_part);
            const int white_in_master = cv::countNonZero(mask(master_region));
            if (line.part_is_ok(part)) {
                EXPECT_GT(white_in_master, 200) << "frame " << frame;
                // The master region lies within the footprint, so equal counts mean that no white
                // pixel is on the part outside that region.
                EXPECT_EQ(white_on_part, white_in_master) << "frame " << frame;
                // The mark does not touch the master region's border: a cut there holds it whole.
                cv::Mat inner = mask(master_region).clone();
                // Blanks all but a border one pixel wide: 58 x 75 pixels of the 60 x 77 are
                // cleared. The region was cloned first because a cv::Mat region shares its pixels
                // with the mask.
                inner(cv::Rect(1, 1, inner.cols - 2, inner.rows - 2)).setTo(0);
                EXPECT_EQ(cv::countNonZero(inner), 0) << "frame " << frame;
            } else {
                // An NG part covers the check region without a single white pixel, so black must
                // equal the whole area, 170 * 159 = 27030.
                EXPECT_EQ(black_in(mask, check_region), check_region.area()) << "frame " << frame;
                EXPECT_EQ(white_on_part, 0) << "frame " << frame;
            }
        }
    }
}

TEST(SimulatedLineMask, BareConveyorHasNoBlack)
{
    const SimulatedLine line;
    const LineTiming &t = line.timing();
    // Every gap frame of a cycle: all belt-seam positions and noise frames.
    const long long gap_start = t.in_frames + t.dwell_frames + t.out_frames;
    // Runs over phases 165 to 194 of part 0, the 30 frames in which no part is in the picture.
    for (long long frame = gap_start; frame < t.frames_per_part(); ++frame)
        EXPECT_EQ(cv::countNonZero(line_mask(line, frame)), 640 * 480) << "frame " << frame;
}

// --- the line's course ---

TEST(SimulatedLine, FramesAreBgr640x480AtThirtyFps)
{
    const SimulatedLine line;
    cv::Mat frame;
    line.render(0, frame);
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(frame.size(), cv::Size(640, 480));
    EXPECT_EQ(SimulatedLine::fps, 30.0);
    // 0.5 s in, 4.5 s at rest, 0.5 s out, 1 s of bare conveyor.
    const LineTiming &t = line.timing();
    EXPECT_EQ(t.in_frames, 15);
    EXPECT_EQ(t.dwell_frames, 135);
    EXPECT_EQ(t.out_frames, 15);
    EXPECT_EQ(t.gap_frames, 30);
    // Part 3 is asked for as well to show that the sequence of three starts again: it is OK like
    // part 0.
    const std::vector<bool> sequence{line.part_is_ok(0), line.part_is_ok(1), line.part_is_ok(2), line.part_is_ok(3)};
    EXPECT_EQ(sequence, (std::vector<bool>{true, true, false, true}));
}

TEST(SimulatedLine, PartsSlideInRestAndSlideOut)
{
    const SimulatedLine line;
    const LineTiming &t = line.timing();
    const int row = 60;  // through the start region
    // Starting at -1 demands that some of the part already shows in frame 0, since the first dark
    // end must be greater.
    int previous_last = -1;
    for (long long phase = 0; phase < t.in_frames; ++phase) {
        const auto span = dark_span(line, phase, row);
        // One rigid part, 470 pixels wide, coming in from beyond the left edge.
        EXPECT_EQ(span.first, std::max(0, span.second - 469)) << "phase " << phase;
        EXPECT_GT(span.second, previous_last) << "phase " << phase;
        previous_last = span.second;
    }
    // The first frame after the slide-in already shows the final position: columns 20 to 489, 470
    // pixels wide.
    const auto rest = dark_span(line, t.in_frames, row);
    EXPECT_EQ(rest, std::make_pair(20, 489));
    for (long long phase = t.in_frames; phase < t.in_frames + t.dwell_frames; phase += 11)
        EXPECT_EQ(dark_span(line, phase, row), rest) << "phase " << phase;
    // Starts from the resting edge, so the very first slide-out frame must already have moved
    // right of column 20.
    int previous_first = rest.first;
    const long long out_start = t.in_frames + t.dwell_frames;
    for (long long phase = out_start; phase < out_start + t.out_frames; ++phase) {
        const auto span = dark_span(line, phase, row);
        if (span.first < 0)
            continue;  // already past the right edge
        EXPECT_GT(span.first, previous_first) << "phase " << phase;
        // With the left edge at 100 the right one is at 569; with it at 300 the sum is 769, which
        // the picture cuts to 639.
        EXPECT_EQ(span.second, std::min(639, span.first + 469)) << "leaves beyond the right edge, phase " << phase;
        previous_first = span.first;
    }
    EXPECT_EQ(dark_span(line, out_start + t.out_frames, row).first, -1);
}

TEST(SimulatedLine, NoiseIsMildAndReplayable)
{
    const SimulatedLine line, same;
    // Sequence and timing equal the defaults, so the seed is the one thing that can make this
    // line's frames differ.
    const SimulatedLine other_seed({true, true, false}, LineTiming{}, 7);
    cv::Mat a, b, c;
    // Frame 170 falls in the gap, 165 to 194: with no part in view, the patch measured below is
    // bare conveyor.
    line.render(170, a);
    same.render(170, b);
    other_seed.render(170, c);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(a, c, cv::NORM_INF), 0.0);
    // Away from the belt seams the conveyor is one colour plus a few grey levels of noise.
    cv::Scalar mean, deviation;
    cv::meanStdDev(a(cv::Rect(300, 100, 10, 300)), mean, deviation);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_GT(deviation[ch], 0.5);
        EXPECT_LT(deviation[ch], 6.0);
    }
}

// The count is exclusive of the given frame. Part 0 rests in frames 15 to 149, so it is missing
// from the tally before frame 149 and present in the tally before frame 150.
TEST(SimulatedLine, TallyCountsPartsWhoseDwellHasEnded)
{
    const SimulatedLine line;
    const long long cycle = line.timing().frames_per_part(), dwell_end = 150;
    struct Row {
        long long frame;
        long long ok, ng;
    };
    // With a cycle of 195 frames the NG part, number 2, enters the tally at 2 * 195 + 150 = 540
    // and not at 539. The rows on both sides of that step pin it to one frame.
    for (const Row &r : {Row{0, 0, 0}, Row{dwell_end - 1, 0, 0}, Row{dwell_end, 1, 0}, Row{cycle + dwell_end, 2, 0},
                         Row{2 * cycle + dwell_end - 1, 2, 0}, Row{2 * cycle + dwell_end, 2, 1},
                         Row{3 * cycle + dwell_end, 3, 1}}) {
        EXPECT_EQ(line.parts_inspected_before(r.frame, true), r.ok) << r.frame;
        EXPECT_EQ(line.parts_inspected_before(r.frame, false), r.ng) << r.frame;
    }
}

// --- the simulated camera ---

TEST(SimCameraTest, PacedReadsWaitUntilTheFrameIsDue)
{
    SimCamera cam(SimulatedLine(), SimCamera::Pacing::Paced);
    ASSERT_TRUE(cam.open(1));
    cv::Mat frame;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(cam.read(frame));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Seven reads deliver frames 0 to 6, and frame 6 is due at 6 / 30 = 0.2 s. Just a lower bound
    // is checked, so a slow machine cannot fail the test; 2 ms are allowed for the clock.
    EXPECT_GE(seconds, 6 / 30.0 - 0.002) << "frame 6 is due 0.2 s after the open";
    EXPECT_EQ(cam.next_frame(), 7);
}

TEST(SimCameraTest, FaultsAndHooks)
{
    SimCamera cam(SimulatedLine(), SimCamera::Pacing::Driven);
    cv::Mat frame;
    EXPECT_FALSE(cam.read(frame)) << "closed";
    cam.refuse_open = true;
    EXPECT_FALSE(cam.open(1));
    EXPECT_FALSE(cam.isOpened());
    cam.refuse_open = false;
    ASSERT_TRUE(cam.open(1));

    std::vector<long long> seen;
    // The hook runs before the read is decided, also for a read that then fails. The soak test
    // depends on this order, as its hook sets fail_reads for the very frame it is called for.
    cam.before_frame = [&](long long f) { seen.push_back(f); };
    cam.alter_frame = [](long long, cv::Mat &image) { cv::cvtColor(image, image, cv::COLOR_BGR2GRAY); };
    ASSERT_TRUE(cam.read(frame));
    EXPECT_EQ(frame.type(), CV_8UC1);
    cam.fail_reads = true;
    EXPECT_FALSE(cam.read(frame));
    // The frame still holds the grey picture of the read before; a caller must go by the return
    // value and not by an empty frame.
    EXPECT_FALSE(frame.empty()) << "a failed read leaves the caller's frame alone";
    cam.fail_reads = false;
    ASSERT_TRUE(cam.read(frame));
    EXPECT_EQ(seen, (std::vector<long long>{0, 1, 2})) << "the line moves on while reads fail";

    // The frame handed out is the caller's own: rendering the next one leaves it as it was.
    cam.alter_frame = nullptr;
    cv::Mat first, kept;
    ASSERT_TRUE(cam.read(first));
    // A deep copy is needed here: plain assignment of a cv::Mat shares the pixels, and the
    // comparison would then hold even if the camera overwrote them.
    kept = first.clone();
    ASSERT_TRUE(cam.read(frame));
    EXPECT_EQ(cv::norm(first, kept, cv::NORM_INF), 0.0);

    cam.release();
    EXPECT_FALSE(cam.read(frame));
}

// --- a recorded video as camera ---

class VideoCamera : public StationTest
{
protected:
    // Four frames of one grey level each, 20 frames per second, Motion-JPEG in AVI.
    void SetUp() override
    {
        StationTest::SetUp();
        cv::VideoWriter writer("line.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 20.0, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        // cv::Mat takes rows before columns, cv::Size width before height: 48 x 64 here is the
        // same picture size as Size(64, 48) above.
        for (int level : levels)
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(level)));
        // Finishes the AVI file, so that the tests can open it complete.
        writer.release();
    }

    // The levels lie 60 apart. Motion-JPEG is lossy, and the tolerance of 8 used below allows for
    // that without letting one frame pass for another.
    const std::vector<int> levels{40, 100, 160, 220};
};

// Ten reads of a four-frame file pass its end twice: read 9 must show levels[9 % 4], which is 100.
// Pacing must hold across the restart too, hence the single time span over all ten.
TEST_F(VideoCamera, PlaysTheFileInALoopAtItsFrameRate)
{
    const auto cam = line_camera_for({QStringLiteral("camera-check-sim"), QStringLiteral("line.avi")});
    ASSERT_NE(dynamic_cast<VideoLoopCamera *>(cam.get()), nullptr);
    ASSERT_TRUE(cam->open(1, cv::CAP_ANY));
    cv::Mat frame;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(cam->read(frame)) << i;
        ASSERT_EQ(frame.size(), cv::Size(64, 48));
        EXPECT_NEAR(cv::mean(frame)[0], levels[size_t(i) % levels.size()], 8.0) << i;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 9 / 20.0 - 0.002) << "frame 9 is due 0.45 s after the open";
    cam->release();
    EXPECT_FALSE(cam->isOpened());
}

TEST_F(VideoCamera, StationShowsTheVideo)
{
    const auto cam = line_camera_for({QStringLiteral("camera-check-sim"), QStringLiteral("line.avi")});
    use_camera(cam.get());
    window->show();
    ui->radio_filter_2->setChecked(false);
    // Armed before the click below, because that click does not return until the camera is closed
    // again. In 400 ms at 20 frames per second about eight frames pass, two rounds of the file.
    QTimer::singleShot(400, ui->Open_camera, [this] { click(ui->Open_camera); });
    click(ui->Open_camera);

    EXPECT_EQ(ui->Info->text(), QStringLiteral("Camera not connect"));
    // The label keeps the last picture after the camera is closed, so it can be examined here.
    const QImage shown = ui->label_2->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_EQ(shown.size(), QSize(64, 48));
    const int grey = qRed(shown.pixel(32, 24));
    // Which frame came last depends on timing, so any of the four levels will do.
    EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [&](int l) { return std::abs(l - grey) <= 8; })) << grey;
}

// Choosing the camera succeeds even for a file that is not there; the failure appears when the
// station opens it, and no frame loop starts.
TEST_F(VideoCamera, MissingFileFailsToOpen)
{
    const auto cam = line_camera_for({QStringLiteral("camera-check-sim"), QStringLiteral("no-such.avi")});
    use_camera(cam.get());
    window->show();
    click(ui->Open_camera);
    EXPECT_EQ(ui->Info->text(), QStringLiteral("Camera not connect"));
    EXPECT_EQ(ui->Info->styleSheet(), QStringLiteral("color: rgb(15, 47, 255); font: bold;font-size: 25px;"));
    EXPECT_EQ(camera_open, 0);
}

TEST(SimCameraChoice, WithoutArgumentsTheSimulatedLine)
{
    const auto cam = line_camera_for({QStringLiteral("camera-check-sim")});
    auto *line = dynamic_cast<SimCamera *>(cam.get());
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->open(1));
    cv::Mat frame;
    ASSERT_TRUE(line->read(frame));
    EXPECT_EQ(frame.size(), cv::Size(640, 480));
}

// --- sensor noise and the camera's frame size ---

namespace {

// The noise of a rendered frame: what it adds to the line's own picture, per channel, as
// signed levels; `frame` is the rendered frame's top-left 640 x 480.
cv::Mat noise_of(const SimulatedLine &line, long long k)
{
    cv::Mat noisy, clean, difference;
    line.render(k, noisy);
    line.draw(k, clean);
    // The result is stored as float because 8-bit subtraction would cut negative values to 0: a
    // noisy 98 over a clean 100 must give -2.
    cv::subtract(noisy(cv::Rect(0, 0, SimulatedLine::width, SimulatedLine::height)), clean, difference,
                 cv::noArray(), CV_32FC3);
    return difference;
}

// Computes mean(ab) / sqrt(mean(aa) * mean(bb)) without subtracting the means, so it suits noise
// centred on zero. The result is 1 for equal pictures and near 0 for independent ones. All-zero
// input gives NaN, which fails the EXPECT_LT checks. reshape(1) lays the channels side by side, so
// that element 0 of cv::mean covers them all.
double correlation(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat product;
    cv::multiply(a, b, product);
    const double ab = cv::mean(product.reshape(1))[0];
    const double aa = cv::mean(cv::Mat(a.mul(a)).reshape(1))[0], bb = cv::mean(cv::Mat(b.mul(b)).reshape(1))[0];
    return ab / std::sqrt(aa * bb);
}

SimulatedLine noisy_line(double sigma, unsigned int seed, cv::Size size = {SimulatedLine::width, SimulatedLine::height})
{
    return line_with(LineOptions{size, SensorNoise{sigma, seed}});
}

} // namespace

TEST(SimulatedLineNoise, GaussianOfTheGivenSigmaFreshInEveryFrameAndChannel)
{
    for (const double sigma : {0.7, 2.0, 5.0}) {
        const SimulatedLine line = noisy_line(sigma, 3);
        // Frame 40 is compared below with the next frame, with 44, one round of the mild noise
        // later, and with 235, the same phase of the next part.
        const cv::Mat first = noise_of(line, 40);
        cv::Scalar mean, deviation;
        cv::meanStdDev(first.reshape(1), mean, deviation);
        EXPECT_NEAR(mean[0], 0.0, 0.02 * sigma + 0.01) << sigma;
        // Rounded to whole levels: the variance gains at most 1/12 of a level squared.
        EXPECT_NEAR(deviation[0], sigma, 0.03 * sigma + 0.04) << sigma;
        std::vector<cv::Mat> channels;
        cv::split(first, channels);
        // One channel has 307200 samples, so chance alone gives a correlation of about 1 /
        // sqrt(307200) = 0.002. The limit of 0.01 is some five times that.
        EXPECT_LT(std::abs(correlation(channels[0], channels[1])), 0.01) << sigma;
        EXPECT_LT(std::abs(correlation(channels[1], channels[2])), 0.01) << sigma;
        // The line's mild noise cycles every four frames: this one never repeats.
        for (const long long later : {41, 44, 40 + 195})
            EXPECT_LT(std::abs(correlation(first, noise_of(line, later))), 0.01) << sigma << " frame " << later;
    }
}

// A new line is built for each render, so equal frames must follow from the seed and the frame
// number and not from a generator shared between calls.
TEST(SimulatedLineNoise, TheSameSeedGivesTheSameFrames)
{
    cv::Mat a, b, c;
    noisy_line(2, 11).render(90, a);
    noisy_line(2, 11).render(90, b);
    noisy_line(2, 12).render(90, c);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    // Asks for a mean difference above half a level per sample: 0.5 * 307200 * 3 = 460800 in
    // total. Two independent noises of sigma 2 differ by about 2.3 levels on average.
    EXPECT_GT(cv::norm(a, c, cv::NORM_L1), 0.5 * a.total() * 3) << "another seed, other noise";
}

TEST(SimulatedLineNoise, ALargerCameraSeesTheLineAtItsCornerWithNoiseAllOver)
{
    const SimulatedLine line = noisy_line(2, 5, cv::Size(1920, 1080));
    cv::Mat frame;
    line.render(60, frame);
    ASSERT_EQ(frame.size(), cv::Size(1920, 1080));
    cv::Scalar mean, deviation;
    cv::meanStdDev(noise_of(line, 60).reshape(1), mean, deviation);
    EXPECT_NEAR(deviation[0], 2.0, 0.1) << "the line's own picture at the top-left, noisy";
    // Far from the corner too, the noise is the frame's own: no tile repeats another's.
    const cv::Mat tile_a = frame(cv::Rect(640, 480, 640, 480)), tile_b = frame(cv::Rect(1280, 480, 640, 480));
    cv::Mat a, b;
    cv::subtract(tile_a, tile_b, a, cv::noArray(), CV_32FC3);
    cv::meanStdDev(a.reshape(1), mean, deviation);
    // Variances of independent noises add up: 4 + 4 = 8, a deviation of about 2.83. A repeated
    // tile would give 0.
    EXPECT_NEAR(deviation[0], 2.0 * std::sqrt(2.0), 0.15) << "two tiles of the same moment differ by their noise alone";
}

TEST(LineOptionsTest, ReadsNoiseSeedAndSize)
{
    struct Case {
        QStringList arguments;
        // The number of arguments used up: 2 for an option with its value, 0 for an argument that
        // is no line option, -1 for a missing or refused value.
        int taken;
        double sigma;
        unsigned int seed;
        cv::Size size;
    };
    const cv::Size vga(640, 480);
    const std::vector<Case> cases = {
        {{"x", "--noise", "2.5"}, 2, 2.5, 1, vga},
        {{"x", "--noise-seed", "42"}, 2, 0, 42, vga},
        {{"x", "--size", "1280x720"}, 2, 0, 1, cv::Size(1280, 720)},
        {{"x", "line.avi"}, 0, 0, 1, vga},
        {{"x", "--noise"}, -1, 0, 1, vga},
        {{"x", "--noise", "-1"}, -1, 0, 1, vga},
        {{"x", "--noise", "65"}, -1, 0, 1, vga},
        {{"x", "--noise", "two"}, -1, 0, 1, vga},
        {{"x", "--noise-seed", "-3"}, -1, 0, 1, vga},
        {{"x", "--size", "320x240"}, -1, 0, 1, vga},
        {{"x", "--size", "1280*720"}, -1, 0, 1, vga},
        {{"x", "--size", "8192x4320"}, -1, 0, 1, vga},
    };
    for (const Case &c : cases) {
        // Fresh options for each case, so that a refused value can be seen to leave the defaults
        // in place: sigma 0, seed 1, 640 x 480.
        LineOptions options;
        std::string error;
        const QString shown = c.arguments.join(QLatin1Char(' '));
        EXPECT_EQ(take_line_option(c.arguments, 1, options, error), c.taken) << shown.toStdString();
        // An error text must come with -1 and with nothing else; the 0 for a plain file name is
        // not an error.
        EXPECT_EQ(error.empty(), c.taken >= 0) << shown.toStdString() << ": " << error;
        EXPECT_EQ(options.noise.sigma, c.sigma) << shown.toStdString();
        EXPECT_EQ(options.noise.seed, c.seed) << shown.toStdString();
        EXPECT_EQ(options.size, c.size) << shown.toStdString();
    }
}

// The station judges the line seen by a larger, noisy camera as the line made its parts: the
// options change what the camera delivers, never where the parts lie in the picture.
TEST_F(StationTest, JudgesTheNoisyLineOfALargerCameraAsTheLineMadeIt)
{
    ConfigValues c = default_config();
    c[NgHold] = 200;
    write_file(QString::fromLatin1(master_file_name), format_master_text(c).toUtf8());
    ASSERT_TRUE(line_mask_picture(SimulatedLine(), 60).copy(default_master_region()).save(QStringLiteral("find.png")));
    // Made after Master.txt and find.png are written, so this window starts with both in place.
    make_window();
    ui->is_teaching->setChecked(false);

    // One cycle is 5 + 40 + 5 + 5 = 55 frames, so the four parts take 220 frames and must end as
    // two OK and two NG.
    SimulatedLine line({true, false, false, true}, LineTiming{5, 40, 5, 5});
    line.set_frame_size(cv::Size(1280, 720));
    line.set_sensor_noise(SensorNoise{2.0, 9});
    SimCamera camera(line, SimCamera::Pacing::Driven);
    const long long frames = 4 * line.timing().frames_per_part();
    // The camera is Driven and does not wait for real time, so the hook moves the timers by hand:
    // three frames at 30 per second make 100 ms.
    run_frames(camera, frames, [&](long long k) {
        if (k == 0)
            click(ui->Start);
        else if (k % 3 == 0)
            tick();
    });
    // The station holds the frame at the camera's full size, so the verdicts below were reached on
    // the large picture.
    EXPECT_EQ(camera_frame.size(), cv::Size(1280, 720));
    EXPECT_EQ(ok_count, 2);
    EXPECT_EQ(ng_count, 2);
}

// --- the simulated line's own counter store ---

// The station's store holds counts of a real line; the simulated line counts in its own.
class SimulatedCounterStore : public StationTest
{
protected:
    void SetUp() override
    {
        // Opened before the counters are redirected, so these values go to the station's own
        // store. They are non-zero so that loading the wrong store would show.
        QSettings production(QStringLiteral("settingName"), QString());
        production.setValue(QStringLiteral("OK"), 5);
        production.setValue(QStringLiteral("NG"), 2);
        // Writes the values to disk now; the bytes kept for comparison are read from the file
        // itself.
        production.sync();
        production_file = production.fileName();
        production_bytes = read_file(production_file);
        sim_folder = keep_simulated_counters_apart();
        ASSERT_TRUE(save_taught_master_png(SimulatedLine(), 60));
        // Runs last, so that the window starts with the redirected store and the master image
        // already there.
        StationTest::SetUp();
    }

    QString production_file, sim_folder;
    QByteArray production_bytes;
};

TEST_F(SimulatedCounterStore, PartsJudgedOnTheSimulatedLineLeaveTheStationsCountersAlone)
{
    EXPECT_EQ(ui->OK_cnt->value(), 0) << "the station's counts were loaded";
    SimCamera camera(SimulatedLine(), SimCamera::Pacing::Driven);
    // One cycle brings a single part past the camera, number 0, which is OK.
    run_frames(camera, camera.line().timing().frames_per_part(), [&](long long n) {
        if (n == 0) {
            click(ui->is_teaching);
            click(ui->Start);
        }
        if (n % 3 == 0)
            tick();
    });
    ASSERT_EQ(ok_count, 1);

    // Comparing the whole file catches a change to any key, not just to the two counters.
    EXPECT_EQ(read_file(production_file), production_bytes);
    const QString sim_file = sim_folder + QStringLiteral("/settingName.conf");
    // The same settings name as in SetUp now leads to the simulated line's folder.
    EXPECT_EQ(QSettings(QStringLiteral("settingName"), QString()).fileName(), sim_file);
    // Opened by its path as an INI file, this shows the count in that very file, independent of
    // how the name is resolved.
    EXPECT_EQ(QSettings(sim_file, QSettings::IniFormat).value(QStringLiteral("OK")).toInt(), 1);
    // A restart of the simulated line loads its own counts.
    window.reset();
    make_window();
    // The old window is gone, so the 1 can come only from the store.
    EXPECT_EQ(ui->OK_cnt->value(), 1);
    EXPECT_EQ(ui->NG_cnt->value(), 0);
}
