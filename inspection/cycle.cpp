// The inspection cycle: the check switch, the presence scan, the debounce channels and the
// verdict sequencer.
#include "inspection/cycle.h"

#include "app/mainwindow.h"
#include "app/station_state.h"
#include "ui_mainwindow.h"

#include <QTime>

#include <algorithm>

int check_on;
unsigned int black_pixels, white_pixels;
int black_count;
int part_in_raw;
// While 1, the next verdict is still to be played and counted. A verdict sets it to 0, and main1()
// sets it back to 1 when the part is gone or the check is off, so one stay of a part gives at most
// one count.
int verdict_armed;
int drag_x_min, drag_x_max, drag_y_min, drag_y_max;
// Channel 1 says whether a part is present. Channel 2 is the verdict: 1 for OK, 0 for NG, and 3,
// set by main1(), for undecided.
int debounce_state[3];
DebounceRuns debounce_counts[3];

// Moves `state` only after an unbroken run of equal inputs; anything but 1 is an off input. With
// on_hold 3, the inputs 1, 1, 0, 1, 1, 1 set the state on the sixth call, because the 0 threw the
// first two away.
void debounce_advance(DebounceRuns &runs, int &state, int input, int on_hold, int off_hold)
{
    if (input == 1) {
        runs.off_run = 0;
        ++runs.on_run;
        // A hold of zero or less acts as 1. The run restarts once it is reached, so a steady input
        // cannot make the counter grow without end.
        if (runs.on_run >= (on_hold > 0 ? on_hold : 1)) {
            runs.on_run = 0;
            state = 1;
        }
    } else {
        runs.on_run = 0;
        ++runs.off_run;
        if (runs.off_run >= (off_hold > 0 ? off_hold : 1)) {
            runs.off_run = 0;
            state = 0;
        }
    }
}

void debounce_step(int input, int on_hold, int off_hold, int channel)
{
    if (channel < 0 || channel > 2)
        return;
    debounce_advance(debounce_counts[channel], debounce_state[channel], input, on_hold, off_hold);
}

// The ranges leave out x1 and y1, and an empty or reversed one gives zeros. With the camera
// closed, 30..100 by 30..100 gives 70 * 70 = 4900 black.
PixelCounts count_pixels(const QImage &picture, bool camera_is_open, int x0, int x1, int y0, int y1)
{
    PixelCounts counts{0, 0};
    if (x0 >= x1 || y0 >= y1)
        return counts;
    if (!camera_is_open) {
        // Every coordinate counts as black; the totals wrap like the unsigned accumulators.
        const unsigned long long area = (static_cast<unsigned long long>(static_cast<long long>(x1) - x0))
                                      * (static_cast<unsigned long long>(static_cast<long long>(y1) - y0));
        counts.black = static_cast<unsigned int>(area);
        return counts;
    }
    if (picture.isNull())
        return counts;

    // Only the part of the range inside the picture can hold black or white pixels. Rows are
    // walked in memory order: the totals do not depend on the order of the visits.
    const int left = std::max(x0, 0), right = std::min(x1, picture.width());
    const int top = std::max(y0, 0), bottom = std::min(y1, picture.height());
    if (left >= right || top >= bottom)
        return counts;

    if (picture.format() == QImage::Format_RGB888) {
        for (int y = top; y < bottom; ++y) {
            const uchar *p = picture.constScanLine(y) + 3 * left;
            const uchar *const end = picture.constScanLine(y) + 3 * right;
            unsigned int black = 0, white = 0;
            for (; p != end; p += 3) {
                // The AND of the bytes is 255 only when all three are, and the OR is 0 only when
                // all three are: 255, 255, 254 gives 254 and is not white.
                const unsigned int all_bits = p[0] & p[1] & p[2];
                const unsigned int any_bit = p[0] | p[1] | p[2];
                black += any_bit == 0;
                white += all_bits == 255;
            }
            counts.black += black;
            counts.white += white;
        }
        return counts;
    }
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            // The mask drops the alpha byte, which would otherwise keep an opaque black pixel from
            // comparing equal to 0.
            const QRgb rgb = picture.pixel(x, y) & 0xFFFFFFu;
            counts.black += rgb == 0;
            counts.white += rgb == 0xFFFFFFu;
        }
    return counts;
}

void MainWindow::on_Start_clicked()
{
    if (check_on == 0) {
        check_on = 1;
        ui->ischeck->setCheckState(Qt::Checked);
        ui->Start->setText(QStringLiteral("Stop Check"));
        ui->Start->setStyleSheet(QStringLiteral("color: rgb(200, 20, 100)"));
    } else {
        ui->Start->setText(QStringLiteral("Start Check"));
        ui->Start->setStyleSheet(QStringLiteral("color: rgb(20, 20, 200)"));
        check_on = 0;
    }
}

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

    // A drag can run in either direction, and count_pixels() gives nothing for a reversed range: a
    // drag from x 200 to 120 has to become 120..200.
    drag_x_min = std::min(drag_x1, drag_x2);
    drag_x_max = std::max(drag_x1, drag_x2);
    drag_y_min = std::min(drag_y1, drag_y2);
    drag_y_max = std::max(drag_y1, drag_y2);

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

    if (check_on == 1)
        part_in_raw = part_present(start_threshold, black_count);
    else
        ui->status_check->setText(QStringLiteral("Stop check"));

    ui->value1->setText(QString::number(debounce_state[1]));
}

void MainWindow::main1()
{
    // The value 3 matches neither verdict below, and the cleared runs make channel 2 earn a full
    // hold afresh, so nothing left from the last part decides the next.
    if (check_on != 1) {
        verdict_armed = 1;
        debounce_counts[2] = {0, 0};
        debounce_state[2] = 3;
        show_idle_display();
        return;
    }
    if (debounce_state[1] != 1) {
        stop_prompt();
        verdict_armed = 1;
        debounce_counts[2] = {0, 0};
        debounce_state[2] = 3;
        show_empty_display();
        return;
    }
    show_checking_text();
    if (debounce_state[2] == 1) {
        show_ok_display();
        // The display follows the state at every call, the prompt and the count do not: a verdict
        // that flips while the part stays changes only what is shown.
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
