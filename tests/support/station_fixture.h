#pragma once

#include "station/mainwindow.h"
#include "core/station_state.h"
#include "sim/sim_camera.h"
#include "ui_mainwindow.h"
#include "core/camera.h"
#include "core/threshold.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// A window as the station starts it, with its form at hand. The real timers are stopped: the
// tests run main1() and update() themselves, at the moments they choose.
class StationTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void make_window();
    // Runs a slot as its signal would (private slots are reached through the meta-object).
    void invoke(const char *slot);
    void tick();  // one 100 ms period: main1() then update()
    void click(QAbstractButton *button);
    // Presses the mouse at (x, y) of the image label and drags to (x2, y2).
    void drag_on_label(int x, int y, int x2, int y2);
    // Shows the window and opens `camera` with a click; the capture loop runs until the camera
    // is closed with a click before frame `frames`. `each(n)` runs before frame n is read,
    // before frame `frames` too.
    void run_frames(SimCamera &camera, long long frames, const std::function<void(long long)> &each = {});
    // The same with every frame replaced by `picture` (B, G, R, read at each frame), and
    // `step(n)` for the frames before `frames` only.
    void run_frames(SimCamera &camera, const cv::Mat &picture, int frames, const std::function<void(int)> &step);

    // The pixels of a picture of `frame` size that the station reads as the window now stands
    // (255 where read): the label's corner, the check region while Show_Check is ticked (all of
    // the picture when the region is 5 pixels or less both ways), and the start region or, during
    // a drag, the label. Only these must equal the whole-frame mask; the rest may hold anything.
    cv::Mat read_pixels(cv::Size frame) const;
    // `picture` with every pixel the station does not read set to one grey.
    QImage where_read(const QImage &picture) const;

    std::unique_ptr<MainWindow> window;
    Ui::MainWindow *ui = nullptr;
};

QByteArray read_file(const QString &path);
// The prompt whose medium the player holds, named by its qrc: URL (the medium's own URL for
// anything else).
QString prompt_on_player();
void write_file(const QString &path, const QByteArray &content);

// The filter of the default configuration, as make_mask takes it.
MaskLimits default_mask_limits();
// The station's mask picture of frame `frame` of `line`, made with that filter.
QImage line_mask_picture(const SimulatedLine &line, long long frame);
// The master-image region of the default configuration: where teaching cuts "find.png" from
// the mask of an OK part at rest on the simulated line.
QRect default_master_region();
// "find.png" as teaching cuts it: the default master-image region of the mask of frame `frame`
// of `line` (an OK part at rest there), as PNG bytes, or saved to `path`.
QByteArray taught_master_png(const SimulatedLine &line, long long frame);
bool save_taught_master_png(const SimulatedLine &line, long long frame,
                            const QString &path = QStringLiteral("find.png"));

// Footage of `frames` frames of `line`, as MJPG at the highest quality, `fps` frames a second;
// `frame_of(k, frame)`, when given, makes frame k in place of the line's render.
void record_video(const QString &path, const SimulatedLine &line, long long frames, double fps = 30.0,
                  int quality = 100, const std::function<void(long long, cv::Mat &)> &frame_of = nullptr);
// The line as numbered PNG files frame_0000.png, frame_0001.png, ... in `folder`, numbered from
// `first`.
void record_images(const QString &folder, const SimulatedLine &line, long long frames, long long first = 0);
// Master.txt with the default configuration and short holds, for a short line whose parts are
// judged within their 45 frames at rest: a presence wait of 4 frames, OK after 5, NG after 20.
void write_short_hold_configuration();

// The working folder taught for the simulated line, as the replay reads it: Master.txt with
// the default configuration (read-only, as the station leaves it) and find.png cut from the
// mask of an OK part at rest, as Capture_pic would cut it.
void teach_station();
