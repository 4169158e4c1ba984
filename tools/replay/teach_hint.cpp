#include "tools/replay/teach_hint.h"

#include "core/region_mask.h"

bool overlay_touches(const Overlay &overlay, const cv::Rect &searched)
{
    if (!overlay.drawn || searched.empty())
        return false;
    // Drawn into a picture of the searched part alone, moved by its corner: what lands there is
    // what lands in the searched part of the real picture.
    cv::Mat part(searched.size(), CV_8UC1, cv::Scalar(0));
    const cv::Point corner = searched.tl();
    draw_overlay(part, {true, overlay.from - corner, overlay.to - corner, cv::Scalar(255)});
    return cv::countNonZero(part) > 0;
}

void ShowTeachHint::frame_done(const Station &station, long long)
{
    const StationWidgets widgets = station.widgets();
    // The teaching frame reaches the search only in a filtered pass that searches.
    if (said_ || !widgets.show_teach || !widgets.show_check || !widgets.filter)
        return;
    const cv::Rect searched = searched_rectangle(station.check_region(), station.camera_frame().size());
    if (!overlay_touches(teaching_rectangle(true, widgets.teach), searched))
        return;
    said_ = true;
    std::fprintf(err_,
                 "camera-check-replay: Show_Teach is on, as the station starts, and its frame is drawn into the "
                 "searched picture: for footage of normal production use --show-teach off\n");
}
