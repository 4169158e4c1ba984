// The station's module state. One window, one instance of each: every piece of state that the
// slots share lives here as a module-level variable, declared once and defined beside the code
// that owns it (the file named in each group's comment). The groups defined in the core library
// (camera, mask, search, cycle, counters) need no widgets; the others live in the station library.
#pragma once

#ifdef CAMERA_CHECK_OUTSIDE_STATION
#error "outside the station, read and drive it through station/station.h"
#endif

#include "core/debounce_runs.h"

#include <QImage>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

class QMediaPlayer;
class QTimer;

// --- configuration, stored in "Master.txt" (station/config_slots.cpp) ---
extern int check_left, check_right, check_top, check_bottom;
extern int master_left, master_right, master_top, master_bottom;
extern int filter_loc1, filter_loc2, filter_hue1, filter_hue2;
extern int filter_sat1, filter_sat2, filter_val1, filter_val2;
extern int start_left, start_right, start_top, start_bottom, start_threshold;
extern int input_wait, ok_hold, ng_hold;

// --- camera and live view (core/camera.cpp) ---
extern cv::VideoCapture camera;   // device index 1; the only camera the station opens itself
extern cv::Mat camera_frame;      // last frame read, B, G, R
extern int camera_open;           // 1 while the last toggle found the camera open
extern const int line_thickness;  // every rectangle drawn into the live picture

// --- mask (core/threshold.cpp) ---
extern cv::Mat filtered_frame, hsv_frame, colour_mask;
extern QImage view_image;         // the mask as RGB888: shown, counted, searched and cut

// --- master image and search (core/search.cpp) ---
extern cv::Mat search_image, master_template, match_result;
extern double match_found;        // 1.0 when the last search's normalised result reached 1.0
extern int match_x1, match_y1, match_x2, match_y2;

// --- teaching with the mouse (station/teaching_slots.cpp) ---
extern int drag_active;
extern int drag_moved;           // 1 once an accepted move followed the last press
extern int press_x, press_y;
extern int drag_x1, drag_y1, drag_x2, drag_y2;

// --- inspection cycle (core/cycle.cpp) ---
extern int check_on;
extern unsigned int black_pixels, white_pixels;
extern int black_count;
extern int part_in_raw;
extern int verdict_armed;
extern int drag_x_min, drag_x_max, drag_y_min, drag_y_max;
extern int debounce_state[3];         // indexed by channel: 1 presence, 2 verdict
extern DebounceRuns debounce_counts[3];

// --- counters (core/counters.cpp) ---
extern int ok_count, ng_count;

// --- audio (station/audio.cpp) ---
extern QMediaPlayer *media_player;

// --- shell (station/mainwindow.cpp) ---
extern int match_mode;                // cv::TemplateMatchModes value used by the search
extern QTimer *main1_timer, *update_timer;
