// camera-check-record: the station, exactly as camera-check (with --sim, as camera-check-sim),
// which also records the session into a folder that camera-check-replay replays.
#include "station/mainwindow.h"
#include "station/station.h"
#include "sim/sim_camera.h"
#include "sim/sim_store.h"
#include "tools/session/session_folder.h"
#include "tools/session/session_recorder.h"
#include "core/camera.h"
#include "cli/command_line.h"
#include "cli/held_folder.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace {

ToolDefinition record_tool()
{
    ToolDefinition t;
    t.name = "camera-check-record";
    t.synopsis = "[options]";
    t.description =
        "Runs the inspection station, the same window, files, counters and prompts as camera-check\n"
        "(with --sim, as camera-check-sim), and records the session into DIR (default:\n"
        "sessions/<date>_<time> under the current folder): every frame the station reads\n"
        "(frames.mkv, lossless), every timer tick and operator action (events.jsonl), the\n"
        "configuration and master image in force at the first frame (Master.txt, find.png), each\n"
        "later master image (master-0001.png, ...) and session.json. camera-check-replay DIR\n"
        "judges the session again exactly as it was judged.\n";
    t.options = {
        {"sim", OptionDefinition::Optional, "VIDEO",
         "the simulated line (or VIDEO played in a loop), as camera-check-sim, with its counters: "
         "$XDG_CONFIG_HOME/camera-check-sim/settingName.conf (default ~/.config/camera-check-sim/), never the "
         "station's"},
        {"session", OptionDefinition::Required, "DIR",
         "the session folder; it is created, and must hold no file of a session yet (session.json, "
         "events.jsonl, frames.mkv, ...) nor be in use by another recorder"},
    };
    for (OptionDefinition &o : line_option_definitions()) {
        o.description = "with --sim and no VIDEO: " + o.description;
        t.options.push_back(std::move(o));
    }
    t.application_options = true;
    t.epilogue = "The status after the station ran is the station's own; 2 also when the session folder\n"
                 "cannot be made.\n";
    t.statuses = {ExitStatus::Done, ExitStatus::StationExit, ExitStatus::Usage};
    t.runs_station = true;
    return t;
}

void fail(const std::string &message)
{
    print_tool_message(record_tool().name, message);
}

struct Options {
    bool sim = false;
    LineOptions line;
    QString video;
    QString session;
    std::string session_bytes;  // as given, in the local 8-bit encoding
};

// Parsed before the application object exists: nothing is made for options that are refused,
// and Qt would take --session for its own session-management option.
std::optional<ExitStatus> parse_options(int &argc, char **argv, Options &options)
{
    GivenOptions given;
    if (const auto status = take_command_line(record_tool(), argc, argv, given))
        return status;
    options.sim = given.has("sim");
    options.video = QString::fromLocal8Bit(given.value("sim").c_str());
    options.session = QString::fromLocal8Bit(given.value("session").c_str());
    options.session_bytes = given.value("session");
    if (given.has("session") && options.session.isEmpty()) {
        fail("--session needs a folder");
        return ExitStatus::Usage;
    }
    bool line_options = false;
    std::string error;
    if (!read_line_options(given, options.line, line_options, error)) {
        fail(error);
        return ExitStatus::Usage;
    }
    if (line_options && (!options.sim || !options.video.isEmpty())) {
        fail("--noise, --noise-seed and --size are options of the simulated line: give them with --sim and no VIDEO");
        return ExitStatus::Usage;
    }
    return std::nullopt;
}

// The default folder: sessions/<local date and time>, with a suffix when a session of the same
// second is there already.
QString default_session_folder()
{
    const QString base = QStringLiteral("sessions/")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString folder = base;
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = base + QLatin1Char('-') + QString::number(n);
    return folder;
}

SessionRecorder *active_recorder;

// Ctrl-C in the terminal or a plain kill: the session is completed first, then the process ends
// by the same signal, as the station would have. The handler only writes the signal's number
// into a pipe that the event loop (also the capture loop's) watches.
int signal_pipe[2] = {-1, -1};

void on_signal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

void end_by_signals(QObject *context, SessionRecorder &recorder)
{
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [&recorder] {
        unsigned char number = 0;
        if (::read(signal_pipe[0], &number, 1) != 1)
            return;
        recorder.close();
        std::signal(number, SIG_DFL);
        std::raise(number);
    });
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(number, on_signal);
}

// The exit button ends the process with exit(1) from inside a slot: the session is completed
// on the way out, before the module's objects are destroyed.
void close_active_recorder()
{
    if (active_recorder)
        active_recorder->close();
}

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    if (const auto status = parse_options(argc, argv, options))
        return code(*status);
    QString folder = options.session.isEmpty() ? default_session_folder() : options.session;
    std::string error;
    // A name that is no valid text is made by its bytes and held, so that every file of the
    // session lands in the folder that was named.
    HeldFolder held_session;
    if (!options.session_bytes.empty() && !names_as_text(options.session_bytes)) {
        std::error_code made;
        std::filesystem::create_directories(options.session_bytes, made);
        if (made || !held_session.open(options.session_bytes, error)) {
            fail("cannot create the session folder \"" + options.session_bytes + "\""
                 + (made ? ": " + made.message() : std::string()));
            return code(ExitStatus::Usage);
        }
        folder = held_session.path();
    }
    SessionFolder claimed;
    if (!claimed.claim(folder, error)) {
        fail(error);
        return code(ExitStatus::Usage);
    }
    SessionRecorder recorder(folder);
    if (!recorder.begin(error)) {
        fail(error);
        return code(ExitStatus::Usage);
    }
    QApplication app(argc, argv);
    if (options.sim)
        keep_simulated_counters_apart();
    // A file-size limit must end the recording, not the station: its writes then fail with
    // EFBIG instead of the signal killing the process.
    std::signal(SIGXFSZ, SIG_IGN);

    std::unique_ptr<cv::VideoCapture> line;
    if (options.sim) {
        QStringList line_arguments{QCoreApplication::applicationFilePath()};
        if (!options.video.isEmpty())
            line_arguments << options.video;
        line = line_camera_for(line_arguments, options.line);
    }
    RecordingCamera recording_camera(line ? *line : station_camera(), recorder);
    use_camera(&recording_camera);

    MainWindow window;
    recorder.attach(Station(window));
    end_by_signals(&app, recorder);
    active_recorder = &recorder;
    std::atexit(close_active_recorder);
    window.show();
    const int status = app.exec();
    recorder.close();
    active_recorder = nullptr;
    use_camera(nullptr);
    return status;
}
