#include "tools/replay/teach_hint.h"

#include "core/region_mask.h"
#include "core/station_state.h"
#include "station/mainwindow.h"
#include "ui_mainwindow.h"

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

void ShowTeachHint::frame_done(long long)
{
    const Ui::MainWindow *ui = window_.form();
    // The teaching frame reaches the search only in a filtered pass that searches.
    if (said_ || !ui->is_teaching->isChecked() || !ui->ischeck->isChecked() || !ui->radio_filter_2->isChecked())
        return;
    const TeachChoice choice =
        teach_choice(ui->radio_mau->isChecked(), ui->radio_vung->isChecked(), ui->radio_start->isChecked());
    const cv::Rect searched = searched_rectangle({check_left, check_top, check_right, check_bottom}, camera_frame.size());
    if (!overlay_touches(teaching_rectangle(true, choice), searched))
        return;
    said_ = true;
    std::fprintf(err_,
                 "camera-check-replay: Show_Teach is on, as the station starts, and its frame is drawn into the "
                 "searched picture: for footage of normal production use --show-teach off\n");
}
