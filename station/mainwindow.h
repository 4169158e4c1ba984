#pragma once

#include "core/threshold.h"

#include <QImage>
#include <QMainWindow>
#include <QString>

namespace cv { class Mat; }

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
class QListWidgetItem;
class QMouseEvent;
QT_END_NAMESPACE

// The station's one window. Its slots hold the station's procedures; the state they share is
// the module state of core/station_state.h. The member functions live beside their subsystem:
//
//   shell       station/mainwindow.cpp (start-up), station/shell_slots.cpp (exit, minimise, leftovers)
//   config      station/config_slots.cpp            Master.txt load and the save commands
//   capture     station/capture_slots.cpp           camera toggle, capture loop, one frame's pass
//   teaching    station/teaching_slots.cpp          mouse drags and the teach button
//   cycle       station/cycle_slots.cpp         check switch, update() scan, main1() verdicts
//   verdict     station/verdict_slots.cpp       result display and the OK / NG counters
//   audio       station/audio_slots.cpp         prompts and the alarm
//
// The pure steps behind them are free functions of the core library (core/threshold.h,
// core/search.h, core/cycle.h, core/counters.h, core/master_file.h); the
// routines that need no form are free functions of their module (check_step and match_master
// in station/capture_slots.cpp, play_prompt and stop_prompt in station/audio.h).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(QWidget *parent = nullptr);
    ~MainWindow();

    // The form, for the tools and tests that drive the window as an operator would.
    Ui::MainWindow *form() const { return ui; }

    // The slots in the order of the window's slot table (their meta-object indices follow it,
    // so the order is kept), each tagged with its subsystem.
private slots:
    void on_pushButton_clicked();                          // shell: unused button, does nothing
    void main1();                                          // cycle: 100 ms verdict sequencer
    void update();                                         // cycle: 100 ms clock, readouts, presence scan
    void play_mp3(QString mp3);                            // audio: plays a prompt by its URL
    void delay(int millisecondsWait);                      // audio: waits serving events
    void on_pushButton_2_clicked();                        // shell: unused button, does nothing
    void listWidgetdoubleclick(QListWidgetItem *item);     // shell: model list, does nothing
    void on_pushButton_3_clicked();                        // shell: exit, releasing the camera
    void on_pushButton_4_clicked();                        // shell: minimise
    void on_Open_camera_clicked();                         // capture: camera toggle, runs the capture loop
    void on_Capture_pic_clicked();                         // teaching: stores the dragged region
    void creat_data(QString file_name, QString data_);     // config: writes name + ".txt"
    void creat_data_txt();                                 // config: writes Master.txt
    void on_mode_check_currentIndexChanged(int index);     // shell: the hidden matching mode
    void Save_filter();                                    // config: stores the sliders, writes Master.txt
    void on_Start_clicked();                               // cycle: check switch
    void on_RST_cnt_clicked();                             // verdict: counters to zero
    void on_config_save_clicked();                         // config: stores the three waits
    void on_Unlock_clicked();                              // audio: silences the alarm
    void on_tabWidget_currentChanged(int index);           // teaching: drag readouts on the teach tab

protected:
    // teaching (station/teaching_slots.cpp), release in station/shell_slots.cpp
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    friend class Station;  // the door reads the sliders as the capture pass does

    // Steps that read the form; the pure work behind them takes its inputs as arguments.
    void load_configuration();                       // config: Master.txt into variables and widgets
    void load_counters();                            // verdict: stored counters onto the window
    MaskLimits slider_limits() const;                // config: the mask's limits as the sliders stand
    void threshold_frame();                          // capture: the mask of camera_frame
    void capture_pass();                             // capture: one frame through the view
    void draw_teaching_rectangle(cv::Mat &picture);  // capture: the chosen region's frame
    void show_picture(const QImage &picture);        // capture: the picture onto the label
    void run_capture_loop();                         // capture: reads until the camera closes
    void show_idle_display();                        // verdict: checking off
    void show_empty_display();                       // verdict: no part present
    void show_checking_text();                       // verdict: part present
    void show_ok_display();                          // verdict: OK shown
    void show_ng_display();                          // verdict: NG shown
    void count_ok_verdict();                         // verdict: one more OK, stored
    void count_ng_verdict();                         // verdict: one more NG, stored

    Ui::MainWindow *ui;
};
