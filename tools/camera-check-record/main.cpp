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
#include <QTimer>

extern "C" {
#include <libavutil/log.h>
}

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
        "sessions/<date>_<time> under the current folder) as segments: each begins with a\n"
        "checkpoint of the station's state (checkpoint.json, find.png) when the station re-arms,\n"
        "when the camera opens and after --segment-seconds without either, and holds the frames\n"
        "the station reads (frames.mkv, lossless), every timer tick and operator action\n"
        "(events.jsonl), later master images and, once closed, segment.json with its parts and\n"
        "the checksum of its frames; index.sqlite lists them. The latest segments are kept within\n"
        "--keep, those of NG parts within --keep-ng, oldest first. A write that fails (a full disk\n"
        "or quota, a file-size limit, an I/O error) closes its segment where its frames stop; the\n"
        "ring is shed for room, never an NG segment, and recording resumes at the next checkpoint\n"
        "that finds room (tried every 2 s), the frames in between counted in session.json as\n"
        "unrecorded. camera-check-replay DIR judges the session again exactly as it was judged,\n"
        "with a gap where frames went unrecorded.\n";
    t.options = {
        {"sim", OptionDefinition::Optional, "VIDEO",
         "the simulated line (or VIDEO played in a loop), as camera-check-sim, with its counters: "
         "$XDG_CONFIG_HOME/camera-check-sim/settingName.conf (default ~/.config/camera-check-sim/), never the "
         "station's"},
        {"session", OptionDefinition::Required, "DIR",
         "the session folder; it is created, and must hold no file of a session yet (session.json, "
         "events.jsonl, frames.mkv, ...) nor be in use by another recorder"},
    };
    t.options.push_back({"keep", OptionDefinition::Required, "SIZE",
                         "the disk that the latest segments may take, oldest deleted first; SIZE is bytes with an "
                         "optional K, M or G (powers of 1024) (default 40G: about 50 minutes at 640 x 480)"});
    t.options.push_back({"keep-ng", OptionDefinition::Required, "SIZE",
                         "the disk that segments in which a part was judged NG may take, kept apart from the latest "
                         "ones, oldest deleted first (default 40G)"});
    t.options.push_back({"min-free", OptionDefinition::Required, "SIZE",
                         "free space left on the disk: below it the latest segments are deleted first, then the "
                         "segment is closed and frames go unrecorded until a checkpoint finds room (default 1G); the "
                         "station judges every frame"});
    t.options.push_back({"segment-seconds", OptionDefinition::Required, "N",
                         "a new segment after N seconds without a part (default 60)"});
    t.options.push_back({"single-file", OptionDefinition::None, "",
                         "one frames.mkv and events.jsonl for the whole session, as recorded before segments, "
                         "without a bound on its size; a write that fails ends its recording for good"});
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
    bool single_file = false;
    SegmentPlan segments;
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
    options.single_file = given.has("single-file");
    for (const auto &[name, bytes] : {std::pair<const char *, long long *>{"keep", &options.segments.retention.keep_bytes},
                                      {"keep-ng", &options.segments.retention.keep_ng_bytes},
                                      {"min-free", &options.segments.retention.min_free_bytes}}) {
        if (!given.has(name))
            continue;
        if (!parse_byte_size(given.value(name), *bytes)) {
            fail(std::string("--") + name + " takes a size in bytes with an optional K, M or G (powers of 1024), "
                 "such as 500M or 40G, not \"" + given.value(name) + "\"");
            return ExitStatus::Usage;
        }
    }
    if (given.has("segment-seconds")) {
        const std::string text = given.value("segment-seconds");
        char *end = nullptr;
        const long seconds = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || seconds < 1 || seconds > 86400) {
            fail("--segment-seconds takes whole seconds from 1 to 86400, not \"" + text + "\"");
            return ExitStatus::Usage;
        }
        options.segments.interval_ms = seconds * 1000ll;
    }
    if (options.single_file
        && (given.has("keep") || given.has("keep-ng") || given.has("min-free") || given.has("segment-seconds"))) {
        fail("--keep, --keep-ng, --min-free and --segment-seconds apply to segments, not to --single-file");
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

#ifdef RECORD_TEST_HOOKS
// The test build: CAMERA_CHECK_RECORD_KILL_AT=POINT:N kills the process with SIGKILL the Nth time
// the writer reaches POINT of a segment's life (see segment_test_point); CAMERA_CHECK_RECORD_DRIVE
// opens the camera once the window shows, then ticks Show_Check, unticks Show_Teach and starts checking.
std::string kill_point;
long kill_countdown = 0;

void kill_at_point(const char *point)
{
    if (point == kill_point && --kill_countdown == 0)
        std::raise(SIGKILL);
}

void install_test_hooks(Station station)
{
    if (const char *at = std::getenv("CAMERA_CHECK_RECORD_KILL_AT")) {
        const std::string point_and_count = at;  // POINT or POINT:N
        const size_t colon = point_and_count.find(':');
        kill_point = point_and_count.substr(0, colon);
        kill_countdown = colon == std::string::npos ? 1 : std::atol(point_and_count.c_str() + colon + 1);
        segment_test_point = kill_at_point;
    }
    if (!std::getenv("CAMERA_CHECK_RECORD_DRIVE"))
        return;
    // The clicks run inside the capture loop, which the camera's button runs.
    QTimer::singleShot(0, &station.window(), [station]() mutable { station.open_camera(); });
    QTimer::singleShot(200, &station.window(), [station]() mutable {
        station.click_to(QLatin1String(widget_name::show_check), true);
        station.click_to(QLatin1String(widget_name::show_teach), false);
        station.click(QLatin1String(widget_name::start));
    });
}
#endif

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
    if (!options.single_file)
        recorder.record_in_segments(options.segments);
    if (!recorder.begin(error)) {
        fail(error);
        return code(ExitStatus::Usage);
    }
    QApplication app(argc, argv);
    if (options.sim)
        keep_simulated_counters_apart();
    // FFmpeg's notes as each segment's encoder opens ("Forcing thread count to 1 ...") are no
    // news to the operator; its errors still reach stderr.
    av_log_set_level(AV_LOG_ERROR);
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
#ifdef RECORD_TEST_HOOKS
    install_test_hooks(Station(window));
#endif
    const int status = app.exec();
    recorder.close();
    active_recorder = nullptr;
    use_camera(nullptr);
    return status;
}
