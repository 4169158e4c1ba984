// Teaching the three regions with the mouse on the image label and Capture_pic.
#include "support/station_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QRadioButton>
#include <QStringList>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString master_png = QStringLiteral("find.png");

// The numbers of line `line` (from 0) of "Master.txt", label dropped.
QStringList master_txt_line(int line)
{
    const QStringList lines = QString::fromUtf8(read_file(QStringLiteral("Master.txt"))).split(QLatin1Char('\n'));
    if (line >= lines.size())
        return {};
    QStringList fields = lines.at(line).trimmed().split(QLatin1Char(','));
    fields.removeFirst();
    return fields;
}

QStringList numbers(std::initializer_list<int> values)
{
    QStringList out;
    for (int v : values)
        out << QString::number(v);
    return out;
}

} // namespace

class TeachingTest : public StationTest
{
protected:
    // Sends one mouse event at label coordinates (x, y) to the window, as the label passes
    // its mouse input on.
    void mouse(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint at = ui->label_2->pos() + QPoint(x, y);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
    }

    // Chooses the region, drags it, lets update() normalise the drag as its timer would and
    // presses Capture_pic.
    void teach(QRadioButton *region, int x, int y, int x2, int y2)
    {
        region->click();
        drag_on_label(x, y, x2, y2);
        invoke("update");
        click(ui->Capture_pic);
    }

    // Shows the window and runs the capture loop on the simulated camera with `picture`
    // (B, G, R) as every frame; `step(n)` runs before frame n is read, and the camera is
    // closed before frame `frames`.
    void run_frames(const cv::Mat &picture, int frames, const std::function<void(int)> &step)
    {
        StationTest::run_frames(camera, picture, frames, step);
    }

    SimCamera camera{SimulatedLine(), SimCamera::Pacing::Driven};
};

TEST_F(TeachingTest, PressIsAcceptedOnTheLabelWithBothFarEdgesIncluded)
{
    ASSERT_EQ(ui->label_2->width(), 500);
    ASSERT_EQ(ui->label_2->height(), 470);
    struct Case {
        int x, y;
        Qt::MouseButton button;
        bool accepted;
    };
    const Case cases[] = {
        {0, 0, Qt::LeftButton, true},     {120, 45, Qt::LeftButton, true},
        {500, 100, Qt::LeftButton, true}, {40, 470, Qt::LeftButton, true},
        {500, 470, Qt::RightButton, true}, {7, 9, Qt::MiddleButton, true},
        {501, 100, Qt::LeftButton, false}, {40, 471, Qt::LeftButton, false},
        {-1, 10, Qt::LeftButton, false},  {10, -1, Qt::LeftButton, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "press at " << c.x << "," << c.y);
        click(ui->Capture_pic);  // back to Idle
        ASSERT_EQ(drag_active, 0);
        ui->x->setText(QStringLiteral("untouched"));
        drag_x2 = drag_y2 = 77;
        mouse(QEvent::MouseButtonPress, c.x, c.y, c.button);
        if (c.accepted) {
            EXPECT_EQ(drag_active, 1);
            EXPECT_EQ(ui->x->text(), QStringLiteral("X1:%1 Y1:%2").arg(c.x).arg(c.y));
            EXPECT_EQ(press_x, c.x);
            EXPECT_EQ(press_y, c.y);
            EXPECT_EQ(drag_x1, 0);
            EXPECT_EQ(drag_x2, 0);
            EXPECT_EQ(drag_y2, 0);
        } else {
            EXPECT_EQ(drag_active, 0);
            EXPECT_EQ(ui->x->text(), QStringLiteral("untouched"));
            EXPECT_EQ(drag_x2, 77);
        }
    }
}

TEST_F(TeachingTest, MoveFollowsTheMouseOnTheLabelOnlyAndReleaseKeepsTheDrag)
{
    mouse(QEvent::MouseButtonPress, 120, 45);
    mouse(QEvent::MouseMove, 200, 150);
    EXPECT_EQ(ui->x1->text(), QStringLiteral("X2:200 Y2:150"));
    EXPECT_EQ(drag_x1, 120);
    EXPECT_EQ(drag_y1, 45);
    EXPECT_EQ(drag_x2, 200);
    EXPECT_EQ(drag_y2, 150);

    mouse(QEvent::MouseMove, 500, 470);  // still on the label
    EXPECT_EQ(ui->x1->text(), QStringLiteral("X2:500 Y2:470"));
    mouse(QEvent::MouseMove, 520, 300);  // off the label: the last point stays
    mouse(QEvent::MouseMove, 300, 480);
    EXPECT_EQ(ui->x1->text(), QStringLiteral("X2:500 Y2:470"));
    EXPECT_EQ(drag_x2, 500);
    EXPECT_EQ(drag_y2, 470);

    mouse(QEvent::MouseButtonRelease, 300, 200);
    EXPECT_EQ(drag_active, 1);
    EXPECT_EQ(drag_x2, 500);
    EXPECT_EQ(drag_y2, 470);

    // A new press starts a new drag from its own point.
    mouse(QEvent::MouseButtonPress, 10, 20);
    EXPECT_EQ(drag_x1, 0);
    EXPECT_EQ(drag_x2, 0);
    mouse(QEvent::MouseMove, 30, 40);
    EXPECT_EQ(drag_x1, 10);
    EXPECT_EQ(drag_y1, 20);
}

TEST_F(TeachingTest, DragInEitherDirectionStoresTheSameRegionAndWritesMasterTxt)
{
    struct Case {
        const char *name;
        QRadioButton *radio;
        int *region[4];  // left, top, right, bottom
        int file_line;
    };
    // The check region comes first, while the dragged rectangle still encloses the stored
    // master region, so that no widening is involved.
    const Case cases[] = {
        {"check", ui->radio_vung, {&check_left, &check_top, &check_right, &check_bottom}, 0},
        {"start", ui->radio_start, {&start_left, &start_top, &start_right, &start_bottom}, 3},
        {"master", ui->radio_mau, {&master_left, &master_top, &master_right, &master_bottom}, 1},
    };
    for (const Case &c : cases)
        for (bool backwards : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (backwards ? " dragged backwards" : " dragged forwards"));
            if (backwards)
                teach(c.radio, 460, 300, 370, 150);
            else
                teach(c.radio, 370, 150, 460, 300);
            EXPECT_EQ(*c.region[0], 370);
            EXPECT_EQ(*c.region[1], 150);
            EXPECT_EQ(*c.region[2], 460);
            EXPECT_EQ(*c.region[3], 300);
            EXPECT_EQ(drag_active, 0);
            // The file lists left, right, top, bottom.
            EXPECT_EQ(master_txt_line(c.file_line).mid(0, 4), numbers({370, 460, 150, 300}));
        }
    // No picture has been made yet: the master region is stored, no master image is saved.
    EXPECT_FALSE(QFile::exists(master_png));
    // With the camera closed every pixel of the dragged rectangle counts as black.
    EXPECT_EQ(start_threshold, 90 * 150);
    EXPECT_EQ(master_txt_line(3).value(4), QStringLiteral("13500"));
}

TEST_F(TeachingTest, CheckRegionIsWidenedAroundTheMasterRegion)
{
    struct Case {
        const char *name;
        int master[4];  // left, top, right, bottom as dragged
        int drag[4];
        int expected[4];
    };
    const Case cases[] = {
        {"inside the master region grows by 5 on every side",
         {380, 185, 440, 262}, {390, 200, 420, 240}, {375, 180, 445, 267}},
        {"far around it keeps the dragged edges", {380, 185, 440, 262}, {100, 90, 490, 400}, {100, 90, 490, 400}},
        {"an edge on the master's edge moves out", {380, 185, 440, 262}, {380, 100, 440, 262}, {375, 100, 445, 267}},
        {"dragged left edge 4 past master left 3 stops at 0", {3, 50, 60, 100}, {4, 40, 100, 120}, {0, 40, 100, 120}},
        {"dragged left edge 1 before master left 3 stays", {3, 50, 60, 100}, {1, 40, 100, 120}, {1, 40, 100, 120}},
        {"top never goes below 0 either", {20, 2, 60, 100}, {10, 30, 100, 120}, {10, 0, 100, 120}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        teach(ui->radio_mau, c.master[0], c.master[1], c.master[2], c.master[3]);
        teach(ui->radio_vung, c.drag[0], c.drag[1], c.drag[2], c.drag[3]);
        EXPECT_EQ(check_left, c.expected[0]);
        EXPECT_EQ(check_top, c.expected[1]);
        EXPECT_EQ(check_right, c.expected[2]);
        EXPECT_EQ(check_bottom, c.expected[3]);
        EXPECT_EQ(master_txt_line(0), numbers({c.expected[0], c.expected[2], c.expected[1], c.expected[3]}));
    }
}

TEST_F(TeachingTest, MasterTaughtOutsideTheCheckRegionWidensIt)
{
    ASSERT_EQ(check_left, 300);  // the default check region 300..470 x 141..300
    teach(ui->radio_mau, 320, 160, 400, 250);  // inside: the check region stays
    EXPECT_EQ(master_txt_line(0), numbers({300, 470, 141, 300}));

    teach(ui->radio_mau, 100, 50, 160, 120);  // left of and above it
    EXPECT_EQ(check_left, 95);
    EXPECT_EQ(check_top, 45);
    EXPECT_EQ(check_right, 470);
    EXPECT_EQ(check_bottom, 300);
    EXPECT_EQ(master_txt_line(0), numbers({95, 470, 45, 300}));
    EXPECT_EQ(master_txt_line(1), numbers({100, 160, 50, 120}));
}

TEST_F(TeachingTest, CaptureWithoutDragStoresNoRegionButSavesTheSliders)
{
    teach(ui->radio_vung, 310, 150, 460, 290);
    ui->HUE1->setValue(7);
    ui->VAL1->setValue(140);
    click(ui->Capture_pic);  // no press since the last capture
    EXPECT_EQ(drag_active, 0);
    EXPECT_EQ(check_left, 310);
    EXPECT_EQ(master_txt_line(0), numbers({310, 460, 150, 290}));
    EXPECT_EQ(master_txt_line(2), numbers({90, 90, 7, 300, 0, 300, 140, 300}));
}

TEST_F(TeachingTest, CoordinateLabelsShowOnlyOnTheTeachingTab)
{
    for (int index : {1, 2, 1, 0, 3}) {
        ui->tabWidget->setCurrentIndex(index);
        EXPECT_EQ(!ui->x->isHidden(), index == 1) << index;
        EXPECT_EQ(!ui->x1->isHidden(), index == 1) << index;
    }
}

// A black frame with a white pattern that the mask keeps pixel for pixel.
cv::Mat patterned_frame()
{
    cv::Mat bgr(480, 640, CV_8UC3, cv::Scalar::all(0));
    cv::rectangle(bgr, cv::Rect(110, 105, 20, 20), cv::Scalar::all(255), cv::FILLED);
    cv::circle(bgr, cv::Point(135, 130), 6, cv::Scalar(240, 250, 255), cv::FILLED);
    cv::line(bgr, cv::Point(100, 139), cv::Point(149, 100), cv::Scalar::all(255), 1);
    return bgr;
}

TEST_F(TeachingTest, MasterImageIsTheCutOfThePictureSavedAs24BitPng)
{
    const cv::Mat frame = patterned_frame();
    run_frames(frame, 6, [&](int n) {
        if (n == 2) {
            ui->radio_mau->click();
            drag_on_label(100, 100, 150, 140);  // the blue frame is drawn just outside the cut
        }
        if (n == 3)
            invoke("update");
        if (n == 4)
            click(ui->Capture_pic);
    });
    EXPECT_EQ(master_left, 100);
    EXPECT_EQ(master_bottom, 140);

    const QByteArray png = read_file(master_png);
    ASSERT_GT(png.size(), 33);
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png.at(24), 8) << "bit depth";
    EXPECT_EQ(png.at(25), 2) << "colour type RGB";

    QImage cut(master_png);
    ASSERT_EQ(cut.size(), QSize(50, 40));
    int white = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            const bool bright = frame.at<cv::Vec3b>(100 + y, 100 + x)[1] > 128;
            const QRgb rgb = cut.pixel(x, y) & 0xFFFFFFu;
            ASSERT_EQ(rgb, bright ? 0xFFFFFFu : 0u) << x << "," << y;
            white += bright;
        }
    EXPECT_GT(white, 400);
}

TEST_F(TeachingTest, CutBeyondThePictureIsFilledBlack)
{
    const cv::Mat small(240, 320, CV_8UC3, cv::Scalar::all(255));  // a camera with a smaller frame
    run_frames(small, 4, [&](int n) {
        if (n == 1) {
            ui->radio_mau->click();
            drag_on_label(300, 220, 340, 260);
        }
        if (n == 2) {
            invoke("update");
            click(ui->Capture_pic);
        }
    });
    QImage cut(master_png);
    ASSERT_EQ(cut.size(), QSize(40, 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(cut.pixel(x, y) & 0xFFFFFFu, x < 20 && y < 20 ? 0xFFFFFFu : 0u) << x << "," << y;
}

TEST_F(TeachingTest, EmptyCutKeepsThePreviousMasterImage)
{
    struct Case {
        const char *name;
        int drag[4];
    };
    const Case cases[] = {
        {"no width", {200, 200, 200, 260}},
        {"no height", {200, 200, 260, 200}},
        {"neither", {200, 200, 200, 200}},
    };
    const cv::Mat frame = patterned_frame();
    QByteArray first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run_frames(frame, 4, [&](int n) {
            if (n == 1 && first.isEmpty()) {
                teach(ui->radio_mau, 100, 100, 150, 140);
                first = read_file(master_png);
            }
            if (n == 2)
                teach(ui->radio_mau, c.drag[0], c.drag[1], c.drag[2], c.drag[3]);
        });
        ASSERT_FALSE(first.isEmpty());
        EXPECT_EQ(read_file(master_png), first);
        EXPECT_EQ(master_left, c.drag[0]);
        EXPECT_EQ(master_top, c.drag[1]);
        EXPECT_EQ(master_right, c.drag[2]);
        EXPECT_EQ(master_bottom, c.drag[3]);
        EXPECT_EQ(master_txt_line(1), numbers({c.drag[0], c.drag[2], c.drag[1], c.drag[3]}));
    }
}

// A master image whose save is cut short (here by the file size limit, in a child process that
// reports through its exit status) leaves the previous "find.png" whole and no temporary file
// behind; the region is still stored.
TEST_F(TeachingTest, MasterImageSaveCutShortKeepsThePreviousImage)
{
    const cv::Mat frame = patterned_frame();
    const auto teach_twice_second_under_file_size_limit = [&]() -> int {
        run_frames(frame, 3, [&](int n) {
            if (n == 1)
                teach(ui->radio_mau, 100, 100, 150, 140);
        });
        const QByteArray first = read_file(master_png);
        if (first.size() < 100)
            return 2;
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{60, 60};  // inside the new picture's first chunk of pixels
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        run_frames(frame, 3, [&](int n) {
            if (n == 1)
                teach(ui->radio_mau, 200, 150, 290, 230);
        });
        if (master_left != 200 || master_bottom != 230)
            return 4;
        return read_file(master_png) == first ? 0 : 5;
    };
    EXPECT_EXIT(_exit(teach_twice_second_under_file_size_limit()), ::testing::ExitedWithCode(0), "");

    EXPECT_EQ(QImage(master_png).size(), QSize(50, 40));
    QStringList entries = QDir::current().entryList(QDir::Files | QDir::Hidden);
    entries.sort();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Master.txt"), master_png}));
}

TEST_F(TeachingTest, StartThresholdIsTheBlackCountOfTheDraggedRectangle)
{
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(230));
    cv::rectangle(frame, cv::Rect(200, 200, 60, 40), cv::Scalar::all(20), cv::FILLED);
    int during_drag = -1, default_region = -1, after = -1;
    run_frames(frame, 8, [&](int n) {
        if (n == 1) {
            ui->is_teaching->click();  // no orange frame: every pixel is black or white
            invoke("update");
            default_region = black_count;  // 30..100 x 30..100 holds no black
            ui->radio_start->click();
            drag_on_label(300, 300, 210, 205);
        }
        if (n == 3) {
            invoke("update");
            during_drag = black_count;
            click(ui->Capture_pic);
        }
        if (n == 5) {
            invoke("update");
            after = black_count;
        }
    });
    EXPECT_EQ(default_region, 0);
    EXPECT_EQ(during_drag, 50 * 35);
    EXPECT_EQ(start_threshold, 50 * 35);
    EXPECT_EQ(master_txt_line(3), numbers({210, 300, 205, 300, 1750}));
    EXPECT_EQ(after, 50 * 35);  // the new start region, scanned once the drag has ended
    EXPECT_EQ(drag_active, 0);
}

TEST_F(TeachingTest, StrayClickMovesThePresenceScanToTheCornerUntilCapture)
{
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(10));  // a part everywhere
    std::vector<std::pair<int, int>> seen;                        // black count, raw presence
    run_frames(frame, 12, [&](int n) {
        if (n == 1) {
            ui->is_teaching->click();
            click(ui->Start);
        }
        if (n == 2)
            mouse(QEvent::MouseButtonPress, 250, 250);  // a click, no drag
        if (n == 8)
            click(ui->Capture_pic);
        if (n == 1 || n == 5 || n == 7 || n == 10) {
            invoke("update");
            seen.emplace_back(black_count, part_in_raw);
        }
    });
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(70 * 70, 1));
    EXPECT_EQ(seen[1], std::make_pair(4, 0));  // (0,0)-(2,2) once a frame has raised the corner
    EXPECT_EQ(seen[2], std::make_pair(4, 0));
    EXPECT_EQ(seen[3], std::make_pair(70 * 70, 1));
}

// A click on the picture that no move follows teaches nothing, whichever region is chosen:
// Capture_pic keeps every region, the start threshold and the master image byte for byte, and
// still saves the slider positions.
TEST_F(TeachingTest, StrayClickThenCaptureKeepsEveryRegionAndTheMasterImage)
{
    const cv::Mat frame = patterned_frame();
    for (QRadioButton *radio : {ui->radio_mau, ui->radio_vung, ui->radio_start}) {
        SCOPED_TRACE(radio->objectName().toStdString());
        std::vector<int> regions_before;
        QStringList lines_before;
        QByteArray png_before;
        int threshold_before = -1, hue1 = -1;
        const auto regions = [] {
            return std::vector<int>{check_left,  check_top,  check_right,  check_bottom,
                                    master_left, master_top, master_right, master_bottom,
                                    start_left,  start_top,  start_right,  start_bottom};
        };
        run_frames(frame, 5, [&](int n) {
            if (n == 1 && !QFile::exists(master_png)) {
                teach(ui->radio_mau, 100, 100, 150, 140);
                teach(ui->radio_start, 20, 30, 90, 95);
            }
            if (n == 2) {
                regions_before = regions();
                threshold_before = start_threshold;
                png_before = read_file(master_png);
                lines_before = QStringList{master_txt_line(0).join(','), master_txt_line(1).join(','),
                                           master_txt_line(3).join(',')};
                radio->click();
                hue1 = ui->HUE1->value() + 3;
                ui->HUE1->setValue(hue1);
                mouse(QEvent::MouseButtonPress, 250, 250);
                mouse(QEvent::MouseButtonRelease, 250, 250);
            }
            if (n == 3) {
                invoke("update");  // the drag is now the corner (0,0)-(2,2)
                click(ui->Capture_pic);
            }
        });
        ASSERT_FALSE(png_before.isEmpty());
        EXPECT_EQ(drag_active, 0);
        EXPECT_EQ(regions(), regions_before);
        EXPECT_EQ(start_threshold, threshold_before);
        EXPECT_EQ(read_file(master_png), png_before);
        EXPECT_EQ((QStringList{master_txt_line(0).join(','), master_txt_line(1).join(','),
                               master_txt_line(3).join(',')}),
                  lines_before);
        EXPECT_EQ(master_txt_line(2).value(2), QString::number(hue1));  // the sliders are saved
    }
}
