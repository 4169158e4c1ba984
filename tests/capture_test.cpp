// The camera toggle, the capture loop and the live view, driven through the Open_camera button
// with the simulated line as camera.
#include "support/station_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace {

const QString red_style = QStringLiteral("color: rgb(255, 10, 10); font: bold;font-size: 25px;");
const QString blue_style = QStringLiteral("color: rgb(15, 47, 255); font: bold;font-size: 25px;");

// A frame of one grey level in any size and sample type; `level` is on the 8-bit scale.
cv::Mat flat_frame(int width, int height, int type, int level)
{
    const double scale = CV_MAT_DEPTH(type) == CV_16U ? 257.0 : 1.0;
    return cv::Mat(height, width, type, cv::Scalar::all(level * scale));
}

QImage white_picture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    picture.fill(Qt::white);
    return picture;
}

// Draws a rectangle the way the live view draws its overlays.
void draw_rectangle(QImage &picture, cv::Point from, cv::Point to, cv::Scalar colour)
{
    cv::Mat header(picture.height(), picture.width(), CV_8UC3, picture.bits(),
                   static_cast<size_t>(picture.bytesPerLine()));
    cv::rectangle(header, from, to, colour, 2, cv::LINE_8, 0);
}

std::string first_difference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return "size or format differs";
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + "): "
                    + QString::number(actual.pixel(x, y) & 0xffffff, 16).toStdString() + " instead of "
                    + QString::number(expected.pixel(x, y) & 0xffffff, 16).toStdString();
    return "equal";
}

QImage shown_picture(const Ui::MainWindow *ui)
{
    const QPixmap pixmap = ui->label_2->pixmap(Qt::ReturnByValue);
    return pixmap.isNull() ? QImage() : pixmap.toImage().convertToFormat(QImage::Format_RGB888);
}

} // namespace

// A shown window with the simulated line installed as its camera, in driven time.
class CaptureTest : public StationTest
{
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        drag_active = 0;  // as a fresh station starts; tests sharing a process leave drags behind
        use_camera(&cam);
        window->show();
    }

    // Opens the camera with a click; `each` runs before every read with the frame index, and
    // the camera is closed with a click before frame `frames`, which ends the loop.
    void run_frames(long long frames, const std::function<void(long long)> &each = {})
    {
        StationTest::run_frames(cam, frames, each);
    }

    void press_on_label(int x, int y)
    {
        QMouseEvent press(QEvent::MouseButtonPress, ui->label_2->pos() + QPoint(x, y), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &press);
    }

    SimCamera cam{SimulatedLine(), SimCamera::Pacing::Driven};
};

// --- the toggle and its states ---

struct ToggleState {
    QString text, style;
    bool start_enabled;
    int camera_open;
    bool camera_is_open;
};

class ToggleStates;

struct ToggleCase {
    const char *name;
    std::function<ToggleState(ToggleStates &)> drive;  // brings the window into the state, reads it
    ToggleState expected;
};

void PrintTo(const ToggleCase &c, std::ostream *os) { *os << c.name; }

class ToggleStates : public CaptureTest, public ::testing::WithParamInterface<ToggleCase>
{
public:
    ToggleState read_state()
    {
        return {ui->Info->text(), ui->Info->styleSheet(), ui->Start->isEnabled(), camera_open, cam.isOpened()};
    }
    void click_open_camera() { click(ui->Open_camera); }
    using CaptureTest::cam;
    using CaptureTest::run_frames;
};

TEST_P(ToggleStates, InfoStartAndCameraOpen)
{
    const ToggleState state = GetParam().drive(*this);
    const ToggleState &want = GetParam().expected;
    EXPECT_EQ(state.text, want.text);
    EXPECT_EQ(state.style, want.style);
    EXPECT_EQ(state.start_enabled, want.start_enabled);
    EXPECT_EQ(state.camera_open, want.camera_open);
    EXPECT_EQ(state.camera_is_open, want.camera_is_open);
}

INSTANTIATE_TEST_SUITE_P(
    Camera, ToggleStates,
    ::testing::Values(
        ToggleCase{"NeverOpened", [](ToggleStates &t) { return t.read_state(); },
                   {QStringLiteral("Camera is Closing"), red_style, false, 0, false}},
        ToggleCase{"Running",
                   [](ToggleStates &t) {
                       ToggleState seen{};
                       t.run_frames(5, [&](long long frame) {
                           if (frame == 3)
                               seen = t.read_state();
                       });
                       return seen;
                   },
                   {QStringLiteral("Camera connected"), blue_style, true, 1, true}},
        ToggleCase{"ClosedByTheButton",
                   [](ToggleStates &t) {
                       t.run_frames(5);
                       return t.read_state();
                   },
                   {QStringLiteral("Camera not connect"), red_style, false, 0, false}},
        ToggleCase{"FailedOpen",
                   [](ToggleStates &t) {
                       t.cam.refuse_open = true;
                       t.click_open_camera();
                       return t.read_state();
                   },
                   {QStringLiteral("Camera not connect"), blue_style, false, 0, false}},
        ToggleCase{"FailedOpenAfterClosing",
                   [](ToggleStates &t) {
                       t.run_frames(3);
                       t.cam.refuse_open = true;
                       t.click_open_camera();
                       return t.read_state();
                   },
                   {QStringLiteral("Camera not connect"), blue_style, false, 0, false}}),
    [](const ::testing::TestParamInfo<ToggleCase> &info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ClosingKeepsTheLastPictureAndFrame)
{
    QImage last_shown;
    cv::Mat last_frame;
    run_frames(6, [&](long long frame) {
        if (frame == 6) {  // just before the close: the pass of frame 5 is what must stay
            last_shown = shown_picture(ui);
            last_frame = camera_frame.clone();
        }
    });
    ASSERT_FALSE(last_shown.isNull());
    EXPECT_EQ(cam.next_frame(), 6) << "closing must end the reads";
    EXPECT_EQ(shown_picture(ui), last_shown);
    ASSERT_EQ(camera_frame.size(), last_frame.size());
    EXPECT_EQ(cv::norm(camera_frame, last_frame, cv::NORM_INF), 0.0);
}

TEST_F(CaptureTest, FailedOpenReadsNothingAndReturns)
{
    cam.refuse_open = true;
    int reads = 0;
    cam.before_frame = [&](long long) { ++reads; };
    const qint64 picture = view_image.cacheKey();
    click(ui->Open_camera);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(ui->label_2->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(view_image.cacheKey(), picture);
}

// --- the loop serves the events of the window ---

TEST_F(CaptureTest, TimersAndClicksAreServedBetweenFrames)
{
    // The station's own timers, as the constructor left them running, and a click on the
    // toggle from a timer: the loop must dispatch all of them between frames.
    update_timer->start(100);
    main1_timer->start(100);
    long long frames = 0;
    cam.before_frame = [&](long long) { ++frames; };
    QTimer::singleShot(400, ui->Open_camera, [this] { click(ui->Open_camera); });
    QTimer safety;  // only fires when the click above was never served
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [this] { cam.release(); });
    safety.start(20000);

    click(ui->Open_camera);

    EXPECT_TRUE(safety.isActive()) << "the timed click was not handled inside the loop";
    EXPECT_GE(frames, 2);  // frames were shown while waiting for the click, however slow the machine
    EXPECT_FALSE(cam.isOpened());
    EXPECT_EQ(ui->Info->text(), QStringLiteral("Camera not connect"));
    // update() ran: it shows the clock and the start region's counts of the live mask.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(ui->time->text()).hasMatch())
        << ui->time->text().toStdString();
    EXPECT_TRUE(ui->total_den->text().startsWith(QStringLiteral("Black=")));
}

TEST_F(CaptureTest, ReopenInsideTheLoopKeepsOneLoop)
{
    int calls = 0;
    bool reopened = false;
    int calls_after_reopen_unfinished = 0;
    cam.before_frame = [&](long long) {
        if (++calls > 100) {
            cam.release();  // a loop that never ends fails below instead of running on
            return;
        }
        if (calls == 4) {
            click(ui->Open_camera);  // close ...
            click(ui->Open_camera);  // ... and open again: must return into the running loop
            reopened = true;
            return;
        }
        if (calls > 4 && !reopened)
            ++calls_after_reopen_unfinished;  // frames read by a loop nested in the reopen
        if (calls == 12)
            click(ui->Open_camera);
    };
    click(ui->Open_camera);

    EXPECT_EQ(calls, 12);
    EXPECT_EQ(calls_after_reopen_unfinished, 0);
    EXPECT_FALSE(cam.isOpened());
    EXPECT_EQ(ui->Info->text(), QStringLiteral("Camera not connect"));

    // After the loop has ended, a new open runs a new loop.
    calls = 0;
    cam.before_frame = [&](long long frame) {
        ++calls;
        if (frame == 3)
            click(ui->Open_camera);
    };
    click(ui->Open_camera);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(camera_open, 0);
}

// --- window closed by the window system ---

TEST_F(CaptureTest, ClosingTheWindowEndsTheLoopAndReleasesTheCamera)
{
    long long last = -1;
    cam.before_frame = [&](long long frame) {
        last = frame;
        if (frame == 3)
            window->close();
        if (frame == 50)
            cam.release();  // a loop that outlives the window fails below instead of running on
    };
    click(ui->Open_camera);
    EXPECT_FALSE(cam.isOpened());
    EXPECT_EQ(camera_open, 0);
    EXPECT_EQ(last, 3) << "no read after the window was closed";
    // The window tells what the camera is, as after a close with the button.
    EXPECT_EQ(ui->Info->text(), QStringLiteral("Camera not connect"));
    EXPECT_EQ(ui->Info->styleSheet(), red_style);
    EXPECT_FALSE(ui->Start->isEnabled());
}

TEST_F(CaptureTest, ClosingTheWindowEndsTheEventLoop)
{
    cam.before_frame = [&](long long frame) {
        if (frame == 3)
            window->close();
    };
    QTimer::singleShot(0, ui->Open_camera, [this] { click(ui->Open_camera); });
    QTimer safety;  // ends a loop that did not end by itself, with a status the test rejects
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [this] {
        cam.release();
        QCoreApplication::exit(7);
    });
    safety.start(20000);

    const int status = QCoreApplication::exec();

    EXPECT_EQ(status, 0);
    EXPECT_FALSE(cam.isOpened());
}

// --- failing reads ---

TEST_F(CaptureTest, FailedReadsWaitForEventsAndTheLoopResumes)
{
    int failing_reads = 0, reads_after = 0;
    bool resumed = false;
    int open_while_failing = 1;
    qint64 picture_at_failure = 0;
    bool picture_kept = true;
    cv::Mat frame_at_failure;
    std::chrono::steady_clock::time_point first_failure, last_failure;
    cam.before_frame = [&](long long frame) {
        if (frame == 5) {
            cam.fail_reads = true;
            picture_at_failure = ui->label_2->pixmap(Qt::ReturnByValue).cacheKey();
            frame_at_failure = camera_frame.clone();
            QTimer::singleShot(150, ui->Open_camera, [&] {
                cam.fail_reads = false;
                resumed = true;
            });
        }
        if (cam.fail_reads) {
            (failing_reads == 0 ? first_failure : last_failure) = std::chrono::steady_clock::now();
            if (++failing_reads == 5000)
                cam.fail_reads = false, resumed = true;  // the timer was never served: fail below
            open_while_failing &= camera_open;
            picture_kept &= ui->label_2->pixmap(Qt::ReturnByValue).cacheKey() == picture_at_failure;
        } else if (resumed && ++reads_after == 5) {
            click(ui->Open_camera);
        }
    };
    click(ui->Open_camera);

    ASSERT_TRUE(resumed);
    EXPECT_EQ(reads_after, 5);
    // A loop spinning on failed reads retries within microseconds; one that waits a few
    // milliseconds for events between them does not. A busy machine only stretches the wait.
    ASSERT_GE(failing_reads, 2);
    const double per_read_ms =
        std::chrono::duration<double, std::milli>(last_failure - first_failure).count() / (failing_reads - 1);
    EXPECT_GE(per_read_ms, 3.0) << failing_reads << " failed reads";
    EXPECT_EQ(open_while_failing, 1);
    EXPECT_TRUE(picture_kept);
    // The pictures came back: the last one shows a frame read after the failures.
    EXPECT_NE(ui->label_2->pixmap(Qt::ReturnByValue).cacheKey(), picture_at_failure);
    EXPECT_GT(cv::norm(camera_frame, frame_at_failure, cv::NORM_INF), 0.0);
}

TEST_F(CaptureTest, UnusableFrameIsSkippedLikeAFailedRead)
{
    const std::function<void(cv::Mat &)> unusable[] = {
        [](cv::Mat &image) { image = cv::Mat(image.rows, image.cols, CV_8UC2, cv::Scalar(1, 2)); },  // no colours
        [](cv::Mat &image) { image.release(); },  // empty, though still typed 8-bit, 3 channels
    };
    for (const auto &make_unusable : unusable) {
        cv::Mat good;
        cam.alter_frame = [&](long long frame, cv::Mat &image) {
            if (frame == 3)
                good = image.clone();
            if (frame >= 4)
                make_unusable(image);
        };
        long long reads = 0;
        run_frames(8, [&](long long) { ++reads; });
        EXPECT_EQ(reads, 9) << "the loop goes on reading";
        ASSERT_FALSE(good.empty());
        ASSERT_EQ(camera_frame.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(camera_frame, good, cv::NORM_INF), 0.0);
    }
}

// --- frames of other sizes and sample types ---

struct GeometryCase {
    const char *name;
    int width, height, type;
};

void PrintTo(const GeometryCase &c, std::ostream *os) { *os << c.name; }

class FrameGeometry : public CaptureTest, public ::testing::WithParamInterface<GeometryCase>
{
};

// Left half dark, right half bright: the mask is black on the left and white on the right,
// with the stored check region drawn in red over it.
TEST_P(FrameGeometry, MaskAndOverlayKeepTheirShape)
{
    const GeometryCase &c = GetParam();
    check_left = 20;
    check_top = 10;
    check_right = c.width - 21;
    check_bottom = c.height - 11;
    // Searched, so nearly all of the picture is read and must hold the mask (there is no master
    // image: the search finds nothing).
    ui->ischeck->setChecked(true);
    cam.alter_frame = [&](long long, cv::Mat &image) {
        image = flat_frame(c.width, c.height, c.type, 40);
        image.colRange(c.width / 2, c.width).setTo(cv::Scalar::all(CV_MAT_DEPTH(c.type) == CV_16U ? 200 * 257 : 200));
        if (image.channels() == 4)
            image.reshape(1, image.rows * image.cols).col(3).setTo(255);
    };
    run_frames(3);

    ASSERT_EQ(view_image.format(), QImage::Format_RGB888);
    ASSERT_EQ(view_image.size(), QSize(c.width, c.height));
    ASSERT_EQ(camera_frame.type(), CV_8UC3);

    // Expected: the station's own mask of this pass, as RGB, with the rectangle over it. A
    // header with the wrong row length shears the picture and fails this row by row.
    ASSERT_EQ(colour_mask.size(), cv::Size(c.width, c.height));
    for (int x : {30, c.width / 2 - 10})
        EXPECT_EQ(colour_mask.at<uchar>(c.height / 2, x), 0) << x;
    for (int x : {c.width / 2 + 10, c.width - 30})
        EXPECT_EQ(colour_mask.at<uchar>(c.height / 2, x), 255) << x;
    QImage expected(c.width, c.height, QImage::Format_RGB888);
    cv::Mat header(c.height, c.width, CV_8UC3, expected.bits(), static_cast<size_t>(expected.bytesPerLine()));
    cv::cvtColor(colour_mask, header, cv::COLOR_GRAY2RGB);
    draw_rectangle(expected, cv::Point(check_left, check_top), cv::Point(check_right, check_bottom),
                   cv::Scalar(255, 25, 25));
    EXPECT_TRUE(where_read(view_image) == where_read(expected))
        << first_difference(where_read(view_image), where_read(expected));

    // The label shows the picture's top-left corner, at most 500 x 470.
    const QImage shown = shown_picture(ui);
    EXPECT_EQ(shown.size(), QSize(std::min(c.width, 500), std::min(c.height, 470)));
    EXPECT_TRUE(shown == view_image.copy(0, 0, shown.width(), shown.height()))
        << first_difference(shown, view_image.copy(0, 0, shown.width(), shown.height()));

    // Unfiltered, the same corner of the frame itself, in its natural colours.
    ui->radio_filter_2->setChecked(false);
    run_frames(2);
    ASSERT_EQ(camera_frame.type(), CV_8UC3);
    cv::Mat rgb;
    cv::cvtColor(camera_frame, rgb, cv::COLOR_BGR2RGB);
    const QImage raw = QImage(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888)
                           .copy(0, 0, shown.width(), shown.height());
    EXPECT_TRUE(shown_picture(ui) == raw) << first_difference(shown_picture(ui), raw);
    EXPECT_EQ(qRed(raw.pixel(10, 10)), 40);
}

INSTANTIATE_TEST_SUITE_P(
    Camera, FrameGeometry,
    ::testing::Values(GeometryCase{"Bgr640x480", 640, 480, CV_8UC3}, GeometryCase{"OddWidth641", 641, 480, CV_8UC3},
                      GeometryCase{"Small322x241", 322, 241, CV_8UC3}, GeometryCase{"Large1280x720", 1280, 720, CV_8UC3},
                      GeometryCase{"Grey", 640, 480, CV_8UC1}, GeometryCase{"Bgra", 641, 480, CV_8UC4},
                      GeometryCase{"SixteenBit", 640, 480, CV_16UC3}),
    [](const ::testing::TestParamInfo<GeometryCase> &info) { return std::string(info.param.name); });

// --- the teaching rectangle, pixel-exact ---

enum class Choice { master, check, start };

struct RectangleCase {
    const char *name;
    int frame_width;
    Choice choice;
    bool show_teach;
    bool drag;        // drag from (100, 100) to (150, 140) on the label before the frames
    int drag_active;  // forced after the drag when not -1
    bool drawn;
    cv::Point from, to;
    cv::Scalar colour;
};

void PrintTo(const RectangleCase &c, std::ostream *os) { *os << c.name; }

class TeachingRectangle : public CaptureTest, public ::testing::WithParamInterface<RectangleCase>
{
};

TEST_P(TeachingRectangle, DrawnIntoTheMaskPicture)
{
    const RectangleCase &c = GetParam();
    master_left = 380, master_top = 185, master_right = 440, master_bottom = 262;
    check_left = 300, check_top = 141, check_right = 470, check_bottom = 300;
    start_left = 30, start_top = 30, start_right = 100, start_bottom = 100;
    ui->ischeck->setChecked(false);
    ui->is_teaching->setChecked(c.show_teach);
    (c.choice == Choice::master ? ui->radio_mau : c.choice == Choice::check ? ui->radio_vung : ui->radio_start)
        ->setChecked(true);
    if (c.drag)
        drag_on_label(100, 100, 150, 140);
    if (c.drag_active != -1)
        drag_active = c.drag_active;
    cam.alter_frame = [&](long long, cv::Mat &image) { image = flat_frame(c.frame_width, 480, CV_8UC3, 200); };
    run_frames(2);

    QImage expected = white_picture(c.frame_width, 480);
    if (c.drawn)
        draw_rectangle(expected, c.from, c.to, c.colour);
    EXPECT_TRUE(where_read(view_image) == where_read(expected))
        << first_difference(where_read(view_image), where_read(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Camera, TeachingRectangle,
    ::testing::Values(
        RectangleCase{"MasterDrag", 640, Choice::master, true, true, -1, true, {98, 98}, {151, 141}, {25, 25, 255}},
        RectangleCase{"MasterDragOddWidth", 641, Choice::master, true, true, -1, true, {98, 98}, {151, 141},
                      {25, 25, 255}},
        RectangleCase{"CheckDrag", 640, Choice::check, true, true, -1, true, {100, 100}, {150, 140}, {255, 25, 25}},
        RectangleCase{"StartDrag", 640, Choice::start, true, true, -1, true, {100, 100}, {150, 140}, {255, 170, 0}},
        RectangleCase{"MasterStored", 640, Choice::master, true, false, 0, true, {380, 185}, {440, 262},
                      {25, 25, 255}},
        RectangleCase{"CheckStored", 641, Choice::check, true, false, 0, true, {300, 141}, {470, 300},
                      {255, 25, 25}},
        RectangleCase{"StartStored", 640, Choice::start, true, false, 0, true, {30, 30}, {100, 100}, {255, 170, 0}},
        RectangleCase{"ShowTeachUnticked", 640, Choice::check, false, true, -1, false, {}, {}, {}},
        RectangleCase{"DragStateOutOfRange", 640, Choice::check, true, true, 2, false, {}, {}, {}}),
    [](const ::testing::TestParamInfo<RectangleCase> &info) { return std::string(info.param.name); });

TEST_F(CaptureTest, MasterDragFramesTheCutPixelsFromOutside)
{
    ui->ischeck->setChecked(false);
    ui->radio_mau->setChecked(true);
    drag_on_label(100, 100, 150, 140);
    cam.alter_frame = [](long long, cv::Mat &image) { image = flat_frame(640, 480, CV_8UC3, 200); };
    run_frames(2);

    // The cut covers columns 100..149 and rows 100..139: the 3-pixel line lies just around it.
    const QRgb blue = qRgb(25, 25, 255), white = qRgb(255, 255, 255);
    for (int x : {97, 98, 99, 150, 151, 152})
        EXPECT_EQ(view_image.pixel(x, 120), blue) << x;
    for (int x : {96, 100, 149, 153})
        EXPECT_EQ(view_image.pixel(x, 120), white) << x;
    for (int y : {97, 99, 140, 142})
        EXPECT_EQ(view_image.pixel(125, y), blue) << y;
    for (int y : {96, 100, 139, 143})
        EXPECT_EQ(view_image.pixel(125, y), white) << y;
}

TEST_F(CaptureTest, DragStartIsClampedOnFilteredPassesOnly)
{
    press_on_label(0, 0);  // a press, no move yet: both corners at (0, 0)
    ASSERT_EQ(drag_active, 1);
    ASSERT_EQ(drag_x1, 0);
    ASSERT_EQ(drag_y1, 0);

    ui->radio_filter_2->setChecked(false);
    run_frames(2);
    EXPECT_EQ(drag_x1, 0) << "the unfiltered path leaves the drag alone";
    EXPECT_EQ(drag_y1, 0);

    ui->radio_filter_2->setChecked(true);
    ui->is_teaching->setChecked(false);  // clamped whether or not anything is drawn
    run_frames(1);
    EXPECT_EQ(drag_x1, 2);
    EXPECT_EQ(drag_y1, 2);
    EXPECT_EQ(drag_x2, 0);
    EXPECT_EQ(drag_y2, 0);
}

// --- the match rectangle ---

struct MatchCase {
    const char *name;
    bool show_check;
    bool master_image;  // "find.png" cut from the mask of the frame shown
    bool green_drawn;
};

void PrintTo(const MatchCase &c, std::ostream *os) { *os << c.name; }

class MatchRectangle : public CaptureTest, public ::testing::WithParamInterface<MatchCase>
{
};

TEST_P(MatchRectangle, DrawnOnlyForAnExactMatch)
{
    const MatchCase &c = GetParam();
    master_left = 380, master_top = 185, master_right = 440, master_bottom = 262;
    check_left = 300, check_top = 141, check_right = 470, check_bottom = 300;
    cv::Mat part;
    SimulatedLine().render(60, part);  // an OK part at rest
    QFile::remove(QStringLiteral("find.png"));
    if (c.master_image) {
        ASSERT_TRUE(save_taught_master_png(SimulatedLine(), 60));
    }
    ui->is_teaching->setChecked(false);
    ui->ischeck->setChecked(c.show_check);
    // A match left over from before must not be drawn when this pass has none.
    match_found = 1.0;
    match_x1 = 10, match_y1 = 10, match_x2 = 70, match_y2 = 87;
    cam.alter_frame = [&](long long, cv::Mat &image) { image = part.clone(); };
    run_frames(2);

    QImage expected(640, 480, QImage::Format_RGB888);
    cv::Mat header(480, 640, CV_8UC3, expected.bits(), static_cast<size_t>(expected.bytesPerLine()));
    cv::cvtColor(colour_mask, header, cv::COLOR_GRAY2RGB);
    if (c.green_drawn) {
        ASSERT_EQ(match_found, 1.0);
        EXPECT_EQ(match_x1, 380);
        EXPECT_EQ(match_y1, 185);
        draw_rectangle(expected, cv::Point(match_x1, match_y1), cv::Point(match_x2, match_y2), cv::Scalar(0, 255, 0));
    }
    EXPECT_TRUE(view_image == expected) << first_difference(view_image, expected);
}

INSTANTIATE_TEST_SUITE_P(Camera, MatchRectangle,
                         ::testing::Values(MatchCase{"ExactMatch", true, true, true},
                                           MatchCase{"NoMasterImage", true, false, false},
                                           MatchCase{"ShowCheckUnticked", false, true, false}),
                         [](const ::testing::TestParamInfo<MatchCase> &info) { return std::string(info.param.name); });
