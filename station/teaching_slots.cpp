// Teaching the three regions with the mouse on the live picture.

#include "station/mainwindow.h"
#include "core/station_state.h"
#include "core/master_file.h"
#include "ui_mainwindow.h"
#include "core/regions.h"
#include "core/search.h"

#include <QImage>
#include <QMouseEvent>

int drag_active;
int drag_moved;
int press_x, press_y;
int drag_x1, drag_y1, drag_x2, drag_y2;

namespace {

// The point in picture coordinates when the event lies on the image label, both ends of each
// range included (x may reach the label's width, y its height).
bool point_on_label(const QWidget *label, const QMouseEvent *event, int &x, int &y)
{
    const int ex = event->pos().x(), ey = event->pos().y();
    const int lx = label->x(), ly = label->y();
    if (ex < lx || ex > lx + label->width() || ey < ly || ey > ly + label->height())
        return false;
    x = ex - lx;
    y = ey - ly;
    return true;
}

// True when every edge of the check region lies outside the master-image region's edge; such a
// check region stays exactly as taught (the widening's clamp at 0 is not applied to it either).
bool master_inside_check_region()
{
    return check_left < master_left && check_top < master_top && check_right > master_right
        && check_bottom > master_bottom;
}

} // namespace

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    int x = 0, y = 0;
    if (!point_on_label(ui->label_2, event, x, y))
        return;
    drag_active = 1;
    drag_moved = 0;
    drag_x1 = drag_y1 = drag_x2 = drag_y2 = 0;
    press_x = x;
    press_y = y;
    ui->x->setText(QStringLiteral("X1:") + QString::number(press_x) + QStringLiteral(" Y1:")
                   + QString::number(press_y));
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    int x = 0, y = 0;
    if (!point_on_label(ui->label_2, event, x, y))
        return;
    drag_moved = 1;
    drag_x1 = press_x;
    drag_y1 = press_y;
    drag_x2 = x;
    drag_y2 = y;
    ui->x1->setText(QStringLiteral("X2:") + QString::number(drag_x2) + QStringLiteral(" Y2:")
                    + QString::number(drag_y2));
}

void MainWindow::on_Capture_pic_clicked()
{
    const int x0 = drag_x_min, y0 = drag_y_min, x1 = drag_x_max, y1 = drag_y_max;
    // A press that no move followed drew no rectangle: it teaches nothing. Taken as a drag, a
    // stray click on the picture would store the 2 x 2 corner as the region (losing the master
    // image and pulling the check region to the corner).
    const bool dragged = drag_active == 1 && drag_moved == 1;
    if (ui->radio_mau->isChecked() && dragged) {
        master_left = x0;
        master_top = y0;
        master_right = x1;
        master_bottom = y1;
        // An empty cut keeps the previous master image. The size is tested here because
        // QImage::copy treats a 0 x 0 rectangle as "the whole image".
        if (!view_image.isNull() && x1 > x0 && y1 > y0) {
            const QImage cut = view_image.copy(x0, y0, x1 - x0, y1 - y0);
            // Replaced, not rewritten in place: a save cut short keeps the previous master image.
            if (!cut.isNull()
                && replace_file(QString::fromLatin1(master_image_file), QIODevice::WriteOnly,
                                [&cut](QIODevice &out) { return cut.save(&out, "PNG"); }))
                forget_master_image();
        }
        // The search needs the master image inside the check region: widen the stored check
        // region around a master region taught outside it, by the check-region rule.
        if (!master_inside_check_region())
            widen_check_region(check_left, check_top, check_right, check_bottom,
                               master_left, master_top, master_right, master_bottom);
        creat_data_txt();
    } else if (ui->radio_vung->isChecked() && dragged) {
        check_left = x0;
        check_top = y0;
        check_right = x1;
        check_bottom = y1;
        widen_check_region(check_left, check_top, check_right, check_bottom,
                           master_left, master_top, master_right, master_bottom);
        creat_data_txt();
    } else if (ui->radio_start->isChecked() && dragged) {
        start_left = x0;
        start_top = y0;
        start_right = x1;
        start_bottom = y1;
        start_threshold = black_count;
        creat_data_txt();
    }
    Save_filter();
    drag_active = 0;
}

void MainWindow::on_tabWidget_currentChanged(int index)
{
    ui->x->setVisible(index == 1);
    ui->x1->setVisible(index == 1);
}
