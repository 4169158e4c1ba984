#include "station/overlay.h"

#include "core/station_state.h"

#include <opencv2/imgproc.hpp>

TeachChoice teach_choice(bool master_checked, bool check_checked, bool start_checked)
{
    // The first that is checked, in the order the pass tests them.
    if (master_checked)
        return TeachChoice::MasterRegion;
    if (check_checked)
        return TeachChoice::CheckRegion;
    if (start_checked)
        return TeachChoice::StartRegion;
    return TeachChoice::None;
}

Overlay teaching_rectangle(bool show_teach, TeachChoice choice)
{
    Overlay none{false, {}, {}, {}};
    if (!show_teach || (drag_active != 0 && drag_active != 1))
        return none;
    switch (choice) {
    case TeachChoice::MasterRegion:
        // Drawn just outside the dragged pixels, so the cut master image holds no frame.
        return {true,
                drag_active ? cv::Point(drag_x1 - line_thickness, drag_y1 - line_thickness)
                            : cv::Point(master_left, master_top),
                drag_active ? cv::Point(drag_x2 + 1, drag_y2 + 1) : cv::Point(master_right, master_bottom),
                cv::Scalar(25, 25, 255)};
    case TeachChoice::CheckRegion:
        return {true, drag_active ? cv::Point(drag_x1, drag_y1) : cv::Point(check_left, check_top),
                drag_active ? cv::Point(drag_x2, drag_y2) : cv::Point(check_right, check_bottom),
                cv::Scalar(255, 25, 25)};
    case TeachChoice::StartRegion:
        return {true, drag_active ? cv::Point(drag_x1, drag_y1) : cv::Point(start_left, start_top),
                drag_active ? cv::Point(drag_x2, drag_y2) : cv::Point(start_right, start_bottom),
                cv::Scalar(255, 170, 0)};
    case TeachChoice::None:
        break;
    }
    return none;
}

Overlay match_rectangle(cv::Point best, int check_left, int check_top, cv::Size master)
{
    // Wide arithmetic: regions are stored unchecked and may sit anywhere in the int range.
    const int x1 = static_cast<int>(static_cast<long long>(best.x) + check_left);
    const int y1 = static_cast<int>(static_cast<long long>(best.y) + check_top);
    return {true, cv::Point(x1, y1),
            cv::Point(static_cast<int>(static_cast<long long>(x1) + master.width),
                      static_cast<int>(static_cast<long long>(y1) + master.height)),
            cv::Scalar(0, 255, 0)};
}

void draw_overlay(cv::Mat &picture, const Overlay &overlay)
{
    if (overlay.drawn)
        cv::rectangle(picture, overlay.from, overlay.to, overlay.colour, line_thickness, cv::LINE_8, 0);
}

int overlay_reach()
{
    return line_thickness;  // lines are centred on the corners: half of it, rounded up, at most
}
