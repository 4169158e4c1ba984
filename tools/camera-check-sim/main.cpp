// The station on a simulated production line: the same window and code as camera-check, with
// the simulated camera (or a recorded video, played in a loop) in place of device index 1.
#include "station/mainwindow.h"
#include "sim/sim_camera.h"
#include "core/camera.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    const std::unique_ptr<cv::VideoCapture> stand_in = line_camera_for(QCoreApplication::arguments());
    use_camera(stand_in.get());
    MainWindow w;
    w.show();
    const int status = a.exec();
    use_camera(nullptr);
    return status;
}
