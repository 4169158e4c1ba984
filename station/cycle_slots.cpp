// The inspection cycle: the check switch, the presence scan (update) and the verdict
// sequencer (main1), run by the two 100 ms timers.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "station/audio.h"
#include "core/cycle.h"
#include "ui_mainwindow.h"

#include <QTime>

#include <algorithm>

void MainWindow::on_Start_clicked()
{
    if (check_on == 0) {
        check_on = 1;
        // Ticking this box makes capture_pass search the check region and feed both debounce
        // channels on each filtered frame.
        ui->ischeck->setCheckState(Qt::Checked);
        ui->Start->setText(QStringLiteral("Stop Check"));
        ui->Start->setStyleSheet(QStringLiteral("color: rgb(200, 20, 100)"));
    } else {
        ui->Start->setText(QStringLiteral("Start Check"));
        ui->Start->setStyleSheet(QStringLiteral("color: rgb(20, 20, 200)"));
        check_on = 0;
    }
}

// Turns the latest mask into the raw presence bit. The capture pass debounces that bit frame by
// frame into debounce_state[1], so the state shown at the end comes from frames already fed.
void MainWindow::update()
{
    ui->time->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    ui->noi_val1->setText(QString::number(ui->loc1->value()));
    ui->noi_val2->setText(QString::number(ui->loc2->value()));
    ui->hue_val1->setText(QString::number(ui->HUE1->value()));
    ui->hue_val2->setText(QString::number(ui->HUE2->value()));
    ui->sat_val1->setText(QString::number(ui->SAT1->value()));
    ui->sat_val2->setText(QString::number(ui->SAT2->value()));
    ui->val_val1->setText(QString::number(ui->VAL1->value()));
    ui->val_val2->setText(QString::number(ui->VAL2->value()));

    black_pixels = 0;
    white_pixels = 0;

    // A drag may run in any direction: from (200, 50) to (120, 90) gives x 120 to 200 and y 50 to
    // 90.
    drag_x_min = std::min(drag_x1, drag_x2);
    drag_x_max = std::max(drag_x1, drag_x2);
    drag_y_min = std::min(drag_y1, drag_y2);
    drag_y_max = std::max(drag_y1, drag_y2);

    // During a drag the dragged rectangle replaces the start region, so the presence decision
    // below follows it too. Any other drag_active value leaves both counts at zero.
    PixelCounts counts{0, 0};
    if (drag_active == 1)
        counts = count_pixels(view_image, camera_open == 1, drag_x_min, drag_x_max, drag_y_min, drag_y_max);
    else if (drag_active == 0)
        counts = count_pixels(view_image, camera_open == 1, start_left, start_right, start_top, start_bottom);
    black_pixels = counts.black;
    white_pixels = counts.white;

    black_count = static_cast<int>(black_pixels);
    ui->total_den->setText(QStringLiteral("Black=") + QString::number(black_count));
    ui->total_trang->setText(QStringLiteral("White=") + QString::number(white_pixels));

    // With the check off, part_in_raw keeps its last value.
    if (check_on == 1)
        part_in_raw = part_present(start_threshold, black_count);
    else
        ui->status_check->setText(QStringLiteral("Stop check"));

    ui->value1->setText(QString::number(debounce_state[1]));
}

// Acts on the debounced states: channel 1 says whether a part is there, channel 2 gives its
// verdict. verdict_armed limits the prompt and the count to one per part, though this slot runs on
// every tick.
void MainWindow::main1()
{
    if (check_on != 1) {
        // State 3 matches neither verdict below, and cleared counts make the next verdict build up
        // from zero instead of inheriting the last part's.
        verdict_armed = 1;
        debounce_counts[2] = {0, 0};
        debounce_state[2] = 3;
        show_idle_display();
        return;
    }
    // The part has left or is not yet confirmed: silence its prompt and rearm for the next one.
    if (debounce_state[1] != 1) {
        stop_prompt();
        verdict_armed = 1;
        debounce_counts[2] = {0, 0};
        debounce_state[2] = 3;
        show_empty_display();
        return;
    }
    show_checking_text();
    // The display follows the state on every tick. If a part turns from OK to NG while it stays,
    // the NG display appears, but no second prompt or count follows until presence drops or the
    // check is switched off.
    if (debounce_state[2] == 1) {
        show_ok_display();
        if (verdict_armed == 1) {
            play_prompt(QStringLiteral("qrc:/new/prefix1/img/ok.mp3"));
            verdict_armed = 0;
            count_ok_verdict();
        }
    } else if (debounce_state[2] == 0) {
        show_ng_display();
        if (verdict_armed == 1) {
            play_prompt(QStringLiteral("qrc:/new/prefix1/img/canh_bao.mp3"));
            verdict_armed = 0;
            count_ng_verdict();
        }
    }
}
