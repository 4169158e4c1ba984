/*
 * Holds the camera globals and chooses which capture callers get.
 */
#include "vision/camera.h"

#include "app/station_state.h"

cv::VideoCapture camera;
cv::Mat camera_frame;
int camera_open;
const int line_thickness = 2;

namespace {
cv::VideoCapture *installed_camera = nullptr;
}

cv::VideoCapture &station_camera()
{
    return installed_camera ? *installed_camera : camera;
}

// Null restores the default camera; the object is not owned and must outlive its use.
void use_camera(cv::VideoCapture *stand_in)
{
    installed_camera = stand_in;
}
