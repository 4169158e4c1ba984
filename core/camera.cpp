/*
 * Holds the capture device and a pointer that, while set, makes station_camera() return another
 * one. The pointer does not own its target, which must outlive its use here.
 */
#include "core/camera.h"

#include "core/station_state.h"

cv::VideoCapture camera;
cv::Mat camera_frame;
int camera_open;
const int line_thickness = 2;

const char info_closed_style[] = "color: rgb(255, 10, 10); font: bold;font-size: 25px;";
const char info_opening_style[] = "color: rgb(15, 47, 255); font: bold;font-size: 25px;";

namespace {
cv::VideoCapture *installed_camera = nullptr;
}

cv::VideoCapture &station_camera()
{
    return installed_camera ? *installed_camera : camera;
}

void use_camera(cv::VideoCapture *stand_in)
{
    installed_camera = stand_in;
}
