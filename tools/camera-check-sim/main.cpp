// The station on a simulated production line: the same window and code as camera-check, with
// the simulated camera (or a recorded video, played in a loop) in place of device index 1.
#include "station/mainwindow.h"
#include "sim/sim_camera.h"
#include "sim/sim_store.h"
#include "core/camera.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {

const char usage_text[] =
    "Usage: camera-check-sim [options] [VIDEO]\n"
    "\n"
    "Runs the inspection station, the same window, files and prompts as camera-check, on a\n"
    "simulated production line in place of the camera (or VIDEO, played in a loop at its own\n"
    "frame rate). Master.txt and find.png are those of the current folder. The OK and NG\n"
    "counters are the simulated line's own, kept apart from the station's:\n"
    "$XDG_CONFIG_HOME/camera-check-sim/settingName.conf (default ~/.config/camera-check-sim/).\n"
    "\n"
    "  --help            show this text\n";

} // namespace

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    // The simulated camera's own options; the first other argument names a video to play.
    const QStringList given = QCoreApplication::arguments();
    QStringList rest;
    LineOptions options;
    for (int i = 0; i < given.size();) {
        if (i > 0 && (given.at(i) == QLatin1String("--help") || given.at(i) == QLatin1String("-h"))) {
            std::printf("%s%s", usage_text, line_options_help);
            return 0;
        }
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
    keep_simulated_counters_apart();
    const std::unique_ptr<cv::VideoCapture> stand_in = line_camera_for(rest, options);
    use_camera(stand_in.get());
    MainWindow w;
    w.show();
    const int status = a.exec();
    use_camera(nullptr);
    return status;
}
