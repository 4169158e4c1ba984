#pragma once

#include "app/mainwindow.h"
#include "app/station_state.h"
#include "sim/sim_camera.h"
#include "ui_mainwindow.h"
#include "vision/camera.h"

#include <QByteArray>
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
    // Shows the window and runs the capture loop with `camera`, every frame replaced by
    // `picture` (B, G, R, read at each frame); `step(n)` runs before frame n is read, and the
    // camera is closed before frame `frames`.
    void run_frames(SimCamera &camera, const cv::Mat &picture, int frames, const std::function<void(int)> &step);

    std::unique_ptr<MainWindow> window;
    Ui::MainWindow *ui = nullptr;
};

QByteArray read_file(const QString &path);
// The prompt whose medium the player holds, named by its qrc: URL (the medium's own URL for
// anything else).
QString prompt_on_player();
void write_file(const QString &path, const QByteArray &content);
