// The station on a simulated production line: the same window and code as camera-check, with
// the simulated camera (or a recorded video, played in a loop) in place of device index 1.
#include "station/mainwindow.h"
#include "sim/sim_camera.h"
#include "sim/sim_store.h"
#include "core/camera.h"
#include "cli/command_line.h"

#include <QApplication>

#include <memory>

namespace {

ToolDefinition sim_tool()
{
    ToolDefinition t;
    t.name = "camera-check-sim";
    t.synopsis = "[options] [VIDEO]";
    t.description =
        "Runs the inspection station, the same window, files and prompts as camera-check, on a\n"
        "simulated production line in place of the camera (or VIDEO, played in a loop at its own\n"
        "frame rate). Master.txt and find.png are those of the current folder. The OK and NG\n"
        "counters are the simulated line's own, kept apart from the station's:\n"
        "$XDG_CONFIG_HOME/camera-check-sim/settingName.conf (default ~/.config/camera-check-sim/).\n"
        "The line's options apply without VIDEO.\n";
    t.options = line_option_definitions();
    t.positional_name = "VIDEO";
    t.max_positional = 1;
    t.application_options = true;
    t.statuses = {ExitStatus::Done, ExitStatus::StationExit, ExitStatus::Usage};
    t.runs_station = true;
    return t;
}

} // namespace

int main(int argc, char *argv[])
{
    // Refused or answered before the application object exists: nothing is opened or written.
    const ToolDefinition tool = sim_tool();
    GivenOptions given;
    if (const auto status = take_command_line(tool, argc, argv, given))
        return code(*status);
    LineOptions options;
    bool line_options = false;
    std::string error;
    if (!read_line_options(given, options, line_options, error)) {
        print_tool_message(tool.name, error);
        return code(ExitStatus::Usage);
    }

    QApplication a(argc, argv);
    keep_simulated_counters_apart();
    QStringList line_arguments{QCoreApplication::applicationFilePath()};
    if (!given.positional().empty())
        line_arguments << QString::fromLocal8Bit(given.positional().front().c_str());
    const std::unique_ptr<cv::VideoCapture> stand_in = line_camera_for(line_arguments, options);
    use_camera(stand_in.get());
    MainWindow w;
    w.show();
    const int status = a.exec();
    use_camera(nullptr);
    return status;
}
