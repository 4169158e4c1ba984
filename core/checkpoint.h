// The station's state at a moment between two frames, as far as its next verdicts depend on it:
// the values in force, the widgets the passes and slots read, the regions, the master image on
// disk, the cycle and both channels, the last search's match, the drag, the counters, the camera
// and the phase of the two timers. Captured and put back through the station's door
// (Station::checkpoint / Station::restore); written as a folder of its own: checkpoint.json with
// the master image and the last mask picture beside it as PNG files, named in it.
#pragma once

#include "core/config_table.h"
#include "core/cycle_sim.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <string>

extern const char checkpoint_file_name[];        // "checkpoint.json"
extern const char checkpoint_master_file_name[]; // "find.png": the master image the search reads next
extern const char checkpoint_view_file_name[];   // "view.png": the last pass's mask picture
extern const int checkpoint_format_version;

struct StationCheckpoint {
    // Where the checkpoint stands in its session: the index of the first frame after it and the
    // milliseconds since the session started (the recorder's to fill; 0 otherwise).
    long long first_frame = 0;
    long long ms = 0;

    // The 24 values in force (module variables, in the configuration table's order).
    ConfigValues values{};
    // The widgets: the sliders and spin boxes as they stand (they may differ from the values
    // until a save takes them over), in the order of slider_values and spin_box_values.
    std::array<int, slider_values.size()> sliders{};
    std::array<double, spin_box_values.size()> spin_boxes{};
    bool show_teach = false, show_check = false, filter = false;
    bool teach_master = false, teach_check = false, teach_start = false;
    int tab = 0;
    int label_width = 0, label_height = 0;
    int match_mode = 0;

    // The cycle and its channels (1 presence, 2 verdict), and the last tick's scan.
    CycleState cycle;
    unsigned int black_pixels = 0, white_pixels = 0;
    int black_count = 0;

    // The last search: its flag and the match corners it left.
    double match_found = 0;
    int match_x1 = 0, match_y1 = 0, match_x2 = 0, match_y2 = 0;

    // The mouse drag: press point, the dragged points and the bounds the last tick took of them.
    int drag_active = 0, drag_moved = 0;
    int press_x = 0, press_y = 0;
    int drag_x1 = 0, drag_y1 = 0, drag_x2 = 0, drag_y2 = 0;
    int drag_x_min = 0, drag_x_max = 0, drag_y_min = 0, drag_y_max = 0;

    int ok_count = 0, ng_count = 0;
    int camera_open = 0;

    // Milliseconds until each running timer's next timeout; -1 for a stopped timer (one that a
    // tool took over).
    int main1_due_ms = -1, update_due_ms = -1;

    // find.png's bytes as the working folder held them (the search reads that file on every
    // checked frame); empty when there was none.
    QByteArray master_png;
    // The last pass's mask picture (RGB888): the ticks count it between frames, and a pass
    // rewrites only the parts it reads. Null before the first filtered pass.
    QImage view_image;
};

// checkpoint.json's text. It names find.png and view.png for the images the checkpoint holds
// (null for one it does not).
QByteArray format_checkpoint(const StationCheckpoint &checkpoint);
// False, with the reason in `error`, for a text that is no checkpoint of a version this program
// reads. The images are not read: `master_file` and `view_file` get the names it gives them
// (empty for none).
bool parse_checkpoint(const QByteArray &text, StationCheckpoint &checkpoint, QString &master_file,
                      QString &view_file, std::string &error);

// The first part of the state in which `a` and `b` differ, named as checkpoint.json names it
// ("cycle.part_in_raw", "view_image"); empty when they hold the same state. Where the checkpoints
// stand in their session and the timers' phases are not compared.
std::string checkpoint_difference(const StationCheckpoint &a, const StationCheckpoint &b);

// Writes the checkpoint into `folder` (which exists): the images first, then checkpoint.json,
// each through a temporary file renamed into place, so a folder holds a checkpoint.json only
// once the files it names are whole.
bool save_checkpoint(const QString &folder, const StationCheckpoint &checkpoint, std::string &error);
// Reads the checkpoint of `folder` with its images.
bool load_checkpoint(const QString &folder, StationCheckpoint &checkpoint, std::string &error);
