// The station on a simulated production line: the same window and code as camera-check, with
// the simulated camera (or a recorded video, played in a loop) in place of device index 1.
#include "station/mainwindow.h"
#include "sim/sim_camera.h"
#include "core/camera.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    // The simulated camera's own options; the first other argument names a video to play.
    const QStringList given = QCoreApplication::arguments();
    QStringList rest;
    LineOptions options;
    for (int i = 0; i < given.size();) {
        std::string error;
        const int taken = i == 0 ? 0 : take_line_option(given, i, options, error);
        if (taken < 0) {
            std::fprintf(stderr, "camera-check-sim: %s\nOptions of the simulated line:\n%s", error.c_str(),
                         line_options_help);
            return 2;
        }
        if (taken == 0)
            rest << given.at(i++);
        i += taken;
    }
    const std::unique_ptr<cv::VideoCapture> stand_in = line_camera_for(rest, options);
    use_camera(stand_in.get());
    MainWindow w;
    w.show();
    const int status = a.exec();
    use_camera(nullptr);
    return status;
}
