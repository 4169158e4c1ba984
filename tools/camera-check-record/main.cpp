// camera-check-record: the station, exactly as camera-check (with --sim, as camera-check-sim),
// which also records the session into a folder that camera-check-replay replays.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "sim/sim_camera.h"
#include "sim/sim_store.h"
#include "tools/session/session_folder.h"
#include "tools/session/session_recorder.h"
#include "core/camera.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char usage_text[] =
    "Usage: camera-check-record [--sim [VIDEO] [--noise SIGMA] [--noise-seed N] [--size WxH]]\n"
    "                           [--session DIR]\n"
    "\n"
    "Runs the inspection station, the same window, files, counters and prompts as camera-check\n"
    "(with --sim, as camera-check-sim), and records the session into DIR (default:\n"
    "sessions/<date>_<time> under the current folder): every frame the station reads\n"
    "(frames.mkv, lossless), every timer tick and operator action (events.jsonl), the\n"
    "configuration and master image in force at the first frame (Master.txt, find.png), each\n"
    "later master image (master-0001.png, ...) and session.json. camera-check-replay DIR\n"
    "judges the session again exactly as it was judged.\n"
    "\n"
    "  --sim [VIDEO]   the simulated line (or VIDEO played in a loop), as camera-check-sim,\n"
    "                  with its counters: $XDG_CONFIG_HOME/camera-check-sim/settingName.conf\n"
    "                  (default ~/.config/camera-check-sim/), never the station's\n"
    "  --session DIR   the session folder; it is created, and must hold no file of a session\n"
    "                  yet (session.json, events.jsonl, frames.mkv, ...) nor be in use by\n"
    "                  another recorder\n"
    "  --help          show this text\n"
    "\n"
    "With --sim and no VIDEO:\n"
    "%s"
    "\n"
    "Exit status: as the station's (1 after the exit button); 2 when the options are wrong or\n"
    "the session folder cannot be made.\n";

void fail(const std::string &message)
{
    std::fprintf(stderr, "camera-check-record: %s\n", message.c_str());
}

struct Options {
    bool sim = false;
    LineOptions line;
    bool line_options = false;
    QString video;
    QString session;
    bool help = false;
};

// Takes the recorder's own options out of argv; the rest goes to the application object, as
// camera-check hands it. Parsed before that object exists: Qt would take --session for its own
// session-management option.
bool parse_options(int &argc, char **argv, Options &options)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QString &a = arguments.at(i);
        std::string error;
        const int line_option = take_line_option(arguments, i, options.line, error);
        if (line_option < 0) {
            fail(error);
            return false;
        }
        if (line_option > 0) {
            options.line_options = true;
            i += line_option - 1;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            options.help = true;
        } else if (a == QLatin1String("--sim")) {
            options.sim = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                options.video = QString::fromLocal8Bit(argv[++i]);
        } else if (a == QLatin1String("--session")) {
            if (i + 1 >= argc) {
                fail("--session needs a folder");
                return false;
            }
            options.session = QString::fromLocal8Bit(argv[++i]);
        } else if (a.startsWith(QLatin1String("--session=")) || a.startsWith(QLatin1String("--sim="))) {
            fail("give the value after a space: \"" + a.toStdString() + "\" (see --help)");
            return false;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    argc = kept;
    if (options.line_options && (!options.sim || !options.video.isEmpty())) {
        fail("--noise, --noise-seed and --size are options of the simulated line: give them with --sim and no VIDEO");
        return false;
    }
    return true;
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
    if (!parse_options(argc, argv, options))
        return 2;
    if (options.help) {
        std::printf(usage_text, line_options_help);
        return 0;
    }
    const QString folder = options.session.isEmpty() ? default_session_folder() : options.session;
    std::string error;
    SessionFolder claimed;
    if (!claimed.claim(folder, error)) {
        fail(error);
        return 2;
    }
    SessionRecorder recorder(folder);
    if (!recorder.begin(error)) {
        fail(error);
        return 2;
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
    RecordingCamera recording_camera(line ? *line : camera, recorder);
    use_camera(&recording_camera);

    MainWindow window;
    recorder.attach(window);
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
