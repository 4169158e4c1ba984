#pragma once

#include <opencv2/videoio.hpp>

// The camera the capture loop reads. The station itself always uses the module's `camera`
// (device index 1); the simulated line, the replay tool and the tests install a stand-in
// derived from cv::VideoCapture, whose open/isOpened/read/release are virtual.
cv::VideoCapture &station_camera();
void use_camera(cv::VideoCapture *stand_in);  // nullptr goes back to `camera`

// The style sheets of the camera status text `Info`: red when the camera is closed, blue when
// it was asked to open.
extern const char info_closed_style[];
extern const char info_opening_style[];
