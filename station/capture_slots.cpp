// The camera toggle and the capture loop with the live view, and the steps of one pass over a
// frame: the mask with the sliders' limits, the search of the check region, the debounce feed.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "core/cycle.h"
#include "ui_mainwindow.h"
#include "core/camera.h"
#include "station/overlay.h"
#include "core/region_mask.h"
#include "core/search.h"
#include "core/threshold.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <opencv2/imgproc.hpp>

namespace {

// The part of the picture that the 500 x 470 image label shows.
constexpr int shown_width = 500;
constexpr int shown_height = 470;

// 1 while a capture loop runs: a reopen from inside it hands the camera back to that loop
// instead of nesting a second one.
int capture_loop_running;

cv::Mat raw_rgb;   // the unfiltered path's picture, kept so its buffer is reused
QImage label_pictures[2];  // the label's pixmaps are made from these in turn
int next_label_picture;
// The read target. A failed read empties it, and a read may write into its buffer before it
// fails, so it never shares camera_frame's: a good frame is swapped in.
cv::Mat incoming;
std::vector<cv::Rect> wanted_rectangles;  // what the pass and the handlers read, kept for its buffer

// A failed read must not spin: serve events for a few milliseconds, then try again.
void wait_for_events(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Makes the frame read the new camera_frame, in 8-bit B, G, R whatever the camera delivered. A
// frame that cannot be used counts as a failed read: camera_frame keeps the last good one.
bool take_frame(cv::Mat &frame)
{
    if (frame.empty())
        return false;  // a released frame keeps its type: empty must be asked first
    if (frame.type() == CV_8UC3) {
        cv::swap(camera_frame, frame);
        return true;
    }
    cv::Mat bgr;
    if (!to_bgr_frame(frame, bgr))
        return false;
    camera_frame = bgr;
    return true;
}

// What the window shows once it finds the camera not open.
void show_camera_not_connected(Ui::MainWindow *ui)
{
    ui->Info->setText(QStringLiteral("Camera not connect"));
    ui->Start->setEnabled(false);
    camera_open = 0;
}

// Feeds both debounce channels with this frame: the presence bit and the match. Fed also when
// the search could not run: a part that cannot be verified is judged NG.
void match_master()
{
    const FrameHolds holds = frame_holds(input_wait, ok_hold, ng_hold);
    debounce_step(part_in_raw, holds.presence, 1, 1);
    debounce_step(static_cast<int>(match_found), holds.ok, holds.ng, 2);
}

// Searches the check region of `picture` for the master image and feeds the debounce.
void check_step(const cv::Mat &picture)
{
    master_template = master_image(QString::fromLatin1(master_image_file));
    const SearchResult found = search_master(picture, {check_left, check_top, check_right, check_bottom},
                                             master_template, match_mode, search_image, match_result);
    match_found = found.found;
    if (found.searched) {
        const Overlay corners = match_rectangle(found.best, check_left, check_top, master_template.size());
        match_x1 = corners.from.x;
        match_y1 = corners.from.y;
        match_x2 = corners.to.x;
        match_y2 = corners.to.y;
    }
    match_master();
}

} // namespace

void MainWindow::on_Open_camera_clicked()
{
    cv::VideoCapture &cam = station_camera();
    if (cam.isOpened()) {
        cam.release();
        ui->Info->setStyleSheet(QString::fromLatin1(info_closed_style));
    } else {
        cam.open(1, cv::CAP_ANY);
        ui->Info->setStyleSheet(QString::fromLatin1(info_opening_style));
    }

    if (!cam.isOpened()) {
        show_camera_not_connected(ui);
        return;
    }
    ui->Info->setText(QStringLiteral("Camera connected"));
    ui->Start->setEnabled(true);
    camera_open = 1;

    if (!capture_loop_running)
        run_capture_loop();
}

void MainWindow::run_capture_loop()
{
    capture_loop_running = 1;
    // Runs inside the click's slot and serves all events between frames. It ends when the
    // camera is closed (control goes back to the application's event loop) or when the window
    // is closed by the window system (the camera is released, the event loop then ends).
    for (;;) {
        cv::VideoCapture &cam = station_camera();
        if (!cam.isOpened())
            break;
        if (!isVisible()) {
            // Closed by the window system: nothing shows the frames any more, and the camera
            // must not stay open once the application's event loop ends.
            cam.release();
            ui->Info->setStyleSheet(QString::fromLatin1(info_closed_style));
            show_camera_not_connected(ui);
            break;
        }
        if (!cam.read(incoming) || !take_frame(incoming)) {
            wait_for_events(5);
            continue;
        }
        capture_pass();
        QCoreApplication::processEvents();
    }
    capture_loop_running = 0;
}

void MainWindow::capture_pass()
{
    if (!ui->radio_filter_2->isChecked()) {
        cv::cvtColor(camera_frame, raw_rgb, cv::COLOR_BGR2RGB);
        const QImage raw(raw_rgb.data, raw_rgb.cols, raw_rgb.rows, static_cast<int>(raw_rgb.step),
                         QImage::Format_RGB888);
        show_picture(raw);
        return;
    }

    threshold_frame();
    cv::Mat picture = picture_header(view_image);

    if (drag_x1 < line_thickness)
        drag_x1 = line_thickness;
    if (drag_y1 < line_thickness)
        drag_y1 = line_thickness;

    draw_teaching_rectangle(picture);
    if (ui->ischeck->isChecked()) {
        check_step(picture);
        if (match_found == 1.0)
            draw_overlay(picture, {true, cv::Point(match_x1, match_y1), cv::Point(match_x2, match_y2),
                                   cv::Scalar(0, 255, 0)});
    }
    if (shown_area_is_analysed())
        show_picture(view_image);
}

void MainWindow::draw_teaching_rectangle(cv::Mat &picture)
{
    const TeachChoice choice = teach_choice(ui->radio_mau->isChecked(), ui->radio_vung->isChecked(),
                                            ui->radio_start->isChecked());
    draw_overlay(picture, teaching_rectangle(ui->is_teaching->isChecked(), choice));
}

void MainWindow::show_picture(const QImage &picture)
{
    // Only the label's 500 x 470 reaches the screen, so only that corner is converted, once,
    // straight to the 32-bit pixels the label's pixmap takes as they are. Two buffers in turn:
    // the label holds the last one shown, the other is free to be written again, so a pass
    // neither allocates nor copies for the display.
    const int w = qMin(picture.width(), shown_width);
    const int h = qMin(picture.height(), shown_height);
    if (picture.format() != QImage::Format_RGB888 || Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
        const QImage shown(picture.constBits(), w, h, picture.bytesPerLine(), picture.format());
        ui->label_2->setPixmap(QPixmap::fromImage(shown));
        return;
    }
    QImage &shown = label_pictures[next_label_picture];
    next_label_picture ^= 1;
    if (shown.width() != w || shown.height() != h || !shown.isDetached())
        shown = QImage(w, h, QImage::Format_RGB32);
    const cv::Mat from(h, w, CV_8UC3, const_cast<uchar *>(picture.constBits()),
                       static_cast<size_t>(picture.bytesPerLine()));
    cv::Mat to(h, w, CV_8UC4, shown.bits(), static_cast<size_t>(shown.bytesPerLine()));
    cv::cvtColor(from, to, cv::COLOR_RGB2BGRA);  // 0xffRRGGBB: B, G, R, 255 in memory
    ui->label_2->setPixmap(QPixmap::fromImage(shown));
    // A picture that covers the whole label hides its background and the widgets under it:
    // then nothing beneath needs repainting on every frame.
    ui->label_2->setAttribute(Qt::WA_OpaquePaintEvent,
                              w >= ui->label_2->width() && h >= ui->label_2->height());
}

void MainWindow::threshold_frame()
{
    // Read on every pass: a slider moved between frames acts on the next frame.
    const MaskLimits limits = slider_limits();
    // Only where the pass and the handlers between passes read the picture: the rest of it is
    // never shown, counted, searched or cut.
    const ReadAreas areas{shown_area_is_analysed(), cv::Size(ui->label_2->width(), ui->label_2->height()),
                          ui->ischeck->isChecked(), check_left, check_top, check_right, check_bottom,
                          drag_active, start_left, start_top, start_right, start_bottom};
    read_rectangles(areas, camera_frame.size(), wanted_rectangles);
    if (whole_frame_is_analysed())
        wanted_rectangles.assign(1, cv::Rect(0, 0, camera_frame.cols, camera_frame.rows));
    std::vector<cv::Rect> &pieces = analysed_pieces_buffer();
    analysis_pieces(wanted_rectangles, camera_frame.size(), pieces);
    make_mask_in(camera_frame, limits, pieces, filtered_frame, hsv_frame, colour_mask, view_image);
}
