// The window's own buttons and the form's leftover controls: exit, minimise, the hidden
// matching-mode box and the slots that do nothing.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "core/camera.h"

#include <cstdlib>

void MainWindow::on_pushButton_clicked()
{
}

void MainWindow::on_pushButton_2_clicked()
{
}

void MainWindow::listWidgetdoubleclick(QListWidgetItem *item)
{
    Q_UNUSED(item);
}

void MainWindow::on_pushButton_3_clicked()
{
    cv::VideoCapture &cam = station_camera();
    if (cam.isOpened())
        cam.release();
    std::exit(1);
}

void MainWindow::on_pushButton_4_clicked()
{
    showMinimized();
}

void MainWindow::on_mode_check_currentIndexChanged(int index)
{
    match_mode = index;
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
}
