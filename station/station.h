// The one door through which the tools read and drive the station. A Station is a small handle
// on the window: what it reads it hands out as values (the values in force, the widgets' states,
// the regions, the per-frame signals, the pictures of the last pass), and what it does it does
// as the operator would, through the window's own widgets and slots. The station's slots keep
// their module state and form to themselves; only this file's implementation reaches into them.
#pragma once

#include "core/checkpoint.h"
#include "core/config_table.h"
#include "core/cycle_sim.h"
#include "core/master_file.h"
#include "core/search.h"
#include "core/threshold.h"
#include "station/overlay.h"

#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QString>
#include <opencv2/core.hpp>

#include <cstddef>

class MainWindow;
class QAbstractButton;
class QAbstractSlider;
class QDoubleSpinBox;
class QLabel;
class QMediaPlayer;
class QObject;
class QTabWidget;
class QTimer;

// The object names of the widgets the tools act on. Sessions write them into events.jsonl, so
// they are a file format as well as the form's names.
namespace widget_name {
inline constexpr char open_camera[] = "Open_camera";
inline constexpr char start[] = "Start";
inline constexpr char reset_counters[] = "RST_cnt";
inline constexpr char capture[] = "Capture_pic";
inline constexpr char config_save[] = "config_save";
inline constexpr char unlock[] = "Unlock";
inline constexpr char filter[] = "radio_filter_2";
inline constexpr char show_teach[] = "is_teaching";
inline constexpr char show_check[] = "ischeck";
inline constexpr char teach_master[] = "radio_mau";
inline constexpr char teach_check[] = "radio_vung";
inline constexpr char teach_start[] = "radio_start";
} // namespace widget_name

// The widgets a session logs, by kind: the buttons whose clicks change what is judged (the
// camera's are logged as camera events), and the widgets the station reads while it judges.
// A replay acts on these only. The sliders and spin boxes are those of the configuration
// values, in the file's order.
inline constexpr const char *session_buttons[5] = {widget_name::start, widget_name::reset_counters,
                                                   widget_name::capture, widget_name::config_save,
                                                   widget_name::unlock};
inline constexpr auto session_sliders = config_widgets(slider_values);
inline constexpr auto session_spin_boxes = config_widgets(spin_box_values);
inline constexpr const char *session_check_boxes[3] = {widget_name::filter, widget_name::show_teach,
                                                       widget_name::show_check};
inline constexpr const char *session_radio_buttons[3] = {widget_name::teach_master, widget_name::teach_check,
                                                         widget_name::teach_start};
template <typename Names> bool is_one_of(const Names &names, const QString &name)
{
    for (const char *n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

// The check boxes and the teaching choice as they stand, the tab shown and the image label's size.
struct StationWidgets {
    bool show_teach = false;  // is_teaching
    bool show_check = false;  // ischeck
    bool filter = false;      // radio_filter_2
    TeachChoice teach = TeachChoice::None;  // radio_mau / radio_vung / radio_start
    int tab = 0;
    int label_width = 0, label_height = 0;  // label_2, where the picture is shown
};

// What the last frame's pass and the last tick left: the cycle's state and channels, the
// search's match, the presence scan's count, the counters and the camera.
struct StationSignals {
    CycleState cycle;
    bool matched = false;                 // the last search's normalised result reached 1.0
    Region match{0, 0, 0, 0};             // the match rectangle's corners (x1, y1, x2, y2)
    int black_count = 0;                  // the start region's black pixels at the last tick
    int ok_count = 0, ng_count = 0;
    bool camera_open = false;
};

// The mouse drag on the picture.
struct StationDrag {
    int active = 0;             // 1 while a drag lasts
    int moved = 0;              // 1 once an accepted move followed the last press
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // press and last point
    Region bounds{0, 0, 0, 0};  // the dragged rectangle, left, top, right, bottom
};

class Station
{
public:
    explicit Station(MainWindow &window) : window_(&window) {}

    MainWindow &window() const { return *window_; }

    // --- values in force ---
    // The 24 values of Master.txt as the station holds them now.
    ConfigValues values() const;
    // The eight filter sliders' positions, as the mask takes them.
    MaskLimits sliders() const;
    StationWidgets widgets() const;
    int match_mode() const;
    int line_thickness() const;
    Region check_region() const;
    Region master_region() const;
    Region start_region() const;

    // --- what the last pass and tick left ---
    StationSignals cycle_signals() const;
    StationDrag drag() const;
    const cv::Mat &camera_frame() const;    // B, G, R
    const cv::Mat &hsv_frame() const;
    const QImage &view_image() const;       // the mask picture with its rectangles, R, G, B
    const cv::Mat &master_template() const; // the master image the last check step searched with
    const cv::Mat &search_image() const;    // the grey pixels the last search read
    const cv::Mat &match_result() const;    // its normalised result

    // --- the whole state, taken between two frames and put back ---
    // Everything the next passes and ticks read, with find.png's bytes as the working folder
    // holds them and a copy of the last mask picture.
    StationCheckpoint checkpoint() const;
    // Puts the checkpoint's state back, widgets included, without the slots that count, sound,
    // or write Master.txt or the counter store: only find.png is written into the working
    // folder (removed when the checkpoint has none), since the search reads it from there. The
    // camera is not opened: with camera_open set, the caller opens its camera with
    // open_camera(), as the operator's click did, and the capture loop runs on from there.
    // Running timers are started again at the checkpoint's phase; stopped ones stay stopped.
    void restore(const StationCheckpoint &checkpoint);

    // --- the operator's actions ---
    void open_camera();  // the Open/Close Camera button; runs the capture loop while it opens
    // A click on one of session_buttons; false for another name.
    bool click(const QString &button);
    // A check box (session_check_boxes) clicked when it does not stand at `checked` already.
    bool click_to(const QString &box, bool checked);
    // The state set without a click (as a recorded toggle replays); false for another name.
    bool set_checked(const QString &box, bool checked);
    // A radio button of session_radio_buttons made the chosen one; `by_click` clicks it unless
    // it is chosen already.
    bool choose(const QString &radio, bool by_click = false);
    bool set_slider(const QString &slider, int value);
    bool set_spin(const QString &spin, double value);
    void set_tab(int index);
    // A mouse event sent to the window, in window coordinates.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers);

    // --- the timers' slots, run by a caller that took the timers over ---
    void main1();
    void update();
    bool tick();  // one 100 ms period: main1() then update()

    // --- the widgets whose signals a recorder watches (session names only; nullptr otherwise) ---
    QAbstractButton *button(const QString &name) const;       // session_buttons
    QAbstractButton *check_box(const QString &name) const;    // session_check_boxes
    QAbstractButton *radio_button(const QString &name) const; // session_radio_buttons
    QAbstractSlider *slider(const QString &name) const;       // session_sliders
    QDoubleSpinBox *spin_box(const QString &name) const;      // session_spin_boxes
    QTabWidget *tabs() const;
    QLabel *picture_label() const;  // label_2, which shows the picture unscaled
    QPoint picture_origin() const;  // the picture's top-left corner in window coordinates

    // --- the process's station parts, once a window exists ---
    static QTimer *main1_timer();
    static QTimer *update_timer();
    static QMediaPlayer *prompt_player();  // nullptr before the first window

private:
    MainWindow *window_;
};
