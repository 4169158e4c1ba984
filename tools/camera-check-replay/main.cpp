// camera-check-replay: the station's verdicts on recorded footage. The same window and slots as
// the station, offscreen, with the footage as its camera and the two timers driven by footage
// time instead of the wall clock.
#include "station/audio.h"
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "harness/headless.h"
#include "tools/replay/footage.h"
#include "tools/replay/part_lines.h"
#include "tools/replay/replay_camera.h"
#include "tools/replay/replay_signals.h"
#include "tools/replay/replay_stderr.h"
#include "tools/report/report_collect.h"
#include "tools/replay/replay_workdir.h"
#include "tools/replay/teach_hint.h"
#include "tools/tune/tune_command.h"
#include "tools/tune/tune_settings.h"
#include "tools/tune/tune_trace.h"
#include "tools/session/session_replay.h"
#include "ui_mainwindow.h"
#include "core/camera.h"
#include "core/region_mask.h"

#include <QGuiApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>

#include <opencv2/core/utils/logger.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

namespace {

enum ExitStatus {
    Done = 0,
    JudgedWrong = 1,
    Usage = 2,
    CannotOpenVideo = 3,
    UnreadableMaster = 4,
    ReplayFailed = 5,
    ReportFailed = 6,
};

const char usage_text[] =
    "Usage: camera-check-replay [options] VIDEO\n"
    "\n"
    "Runs the inspection station on recorded footage and prints its verdicts, one JSON object\n"
    "a line on stdout. VIDEO is a video file OpenCV can read, a folder of numbered images\n"
    "(frame_0000.png, frame_0001.png, ...) or a printf pattern such as \"frames/img_%04d.png\".\n"
    "The configuration \"Master.txt\" and the master image \"find.png\" are read from the\n"
    "current folder and never written; the station's stored counters are not touched.\n"
    "\n"
    "The replay behaves as if the operator had opened the camera and clicked Start before the\n"
    "first frame. The widgets stay as the station starts them unless set here:\n"
    "  --show-teach on|off          Show_Teach: draw the chosen region into the picture (on\n"
    "                               at start-up; footage of normal production wants off,\n"
    "                               and the replay says so when the frame touches the\n"
    "                               searched picture)\n"
    "  --teach-choice check|master|start\n"
    "                               the teaching radio button (check region, master image,\n"
    "                               start region)\n"
    "  --show-check on|off          Show_Check: search the check region on every frame\n"
    "  --filter on|off              Filter: analyse the mask (off shows the raw picture)\n"
    "  --fps RATE                   the footage's frame rate, as 30, 29.97 or 30000/1001\n"
    "                               (default: the file's own rate, else 30)\n"
    "  --report DIR                 also write a report to look at in a browser: DIR/index.html\n"
    "                               with a card per counted part and a timeline, its pictures\n"
    "                               beside it. DIR is made; a DIR that holds anything but an\n"
    "                               earlier report of this tool is refused, never overwritten\n"
    "  --set NAME=VALUE             judge as with VALUE for NAME in Master.txt (repeatable;\n"
    "                               the file is not written). NAME is one of check_left,\n"
    "                               check_right, check_top, check_bottom, master_left,\n"
    "                               master_right, master_top, master_bottom, filter_loc1,\n"
    "                               filter_loc2, filter_hue1, filter_hue2, filter_sat1,\n"
    "                               filter_sat2, filter_val1, filter_val2, start_left,\n"
    "                               start_right, start_top, start_bottom, start_threshold,\n"
    "                               input_wait, ok_hold, ng_hold; filter values go through\n"
    "                               their sliders (0 to 500) as at start-up\n"
    "  --tune                       after the replay, for each of filter_loc1 ... filter_val2,\n"
    "                               start_threshold, input_wait, ok_hold and ng_hold: the\n"
    "                               widest run of values around the one in force over which\n"
    "                               the counted verdicts stay the same, the others unchanged\n"
    "  --expect FILE                the right verdicts, one OK or NG a line, a line per part\n"
    "                               in the order they arrive: lists the parts judged wrong\n"
    "                               (exit status 1 if any); --tune then gives the values that\n"
    "                               judge them all right\n"
    "  --help                       show this text\n"
    "\n"
    "Footage time: frame k is at k/fps seconds; the station's 100 ms timers tick at 0.1 s,\n"
    "0.2 s, ... and every tick due at or before a frame's time runs before that frame. After\n"
    "the last of N frames the ticks due by N/fps run, then the replay ends.\n"
    "\n"
    "Output:\n"
    "  {\"event\":\"verdict\",\"verdict\":\"OK\"|\"NG\",\"frame\":K,\"time\":T}\n"
    "      a counted verdict: T is the footage time of the tick that counted it, K the last\n"
    "      frame the station had processed before it\n"
    "  {\"event\":\"unjudged\",\"part\":P,\"arrived\":F,\"left\":G}\n"
    "      part P (from 1, by arrival) arrived at frame F and left at frame G without a verdict\n"
    "  {\"event\":\"summary\",\"frames\":N,\"ok\":A,\"ng\":B,\"unjudged\":U,\"bad_frames\":C,\n"
    "   \"ms_per_frame\":{\"median\":M,\"p90\":P,\"max\":X}}\n"
    "      N frames of footage, C of them skipped because they do not decode; U parts that\n"
    "      left unjudged; wall-clock milliseconds of the station's work on each frame,\n"
    "      decoding excluded\n"
    "  {\"event\":\"wrong\",\"part\":P,\"expected\":\"OK\"|\"NG\"|null,\"verdict\":\"OK\"|\"NG\"|null,...}\n"
    "      with --expect, before the summary: part P (from 1, by arrival) judged otherwise than\n"
    "      expected; a part never judged is named at its arrival frame\n"
    "  {\"event\":\"window\",\"setting\":S,\"value\":V,\"low\":L,\"high\":H}\n"
    "      with --tune, before the summary: V is the value in force (a filter value: its\n"
    "      slider position); every value from L to H gives the same verdicts (with --expect:\n"
    "      the expected ones; \"judged_wrong\":true when V does not, L and H then bound the\n"
    "      nearest run of values that does, null when none does). Ranges: 0 to 500 for the\n"
    "      filter values, 10 to 5000 for the waits, 0 to the start region's pixel count for\n"
    "      start_threshold, widened to hold a value outside them\n"
    "Progress goes to stderr, once a second, when stderr is a terminal. On the offscreen\n"
    "platform (the default; -platform xcb shows the window) nothing is painted.\n"
    "\n"
    "VIDEO may also be a session folder recorded by camera-check-record: the station is then\n"
    "handed the session's frames with every timer tick and operator action run again after the\n"
    "frame it followed, with the session's own Master.txt and master images, in a temporary\n"
    "folder. The summary's ok and ng are the verdicts counted during the session; it adds\n"
    "\"exact\", and when the session cannot be replayed to its end (frames dropped, a recorder\n"
    "that did not close) \"exact_through_frame\" and \"reason\" say where and why it stops:\n"
    "every verdict up to that frame was replayed. A folder holding session.json, events.jsonl\n"
    "or frames.mkv is a session: exit status 3 when it is no readable session (no readable\n"
    "session.json, or a file of it that is not a regular file). Without a Master.txt, or with\n"
    "an empty one, a session replays on the default values and the summary adds\n"
    "\"default_configuration\":true. --report, --set, --tune and\n"
    "--expect apply to a session (--set: the verdicts are then not held against the recorded\n"
    "ones and the summary adds \"values_changed\":true); --set and --tune change a value at the\n"
    "start, and the operator's recorded changes still apply after. A master image cut again\n"
    "the same as the one in use cannot be re-run at other filter values: --tune then exits\n"
    "with status 2, naming it. The widget options and --fps do not apply to a session.\n"
    "\n"
    "Exit status: 0 done, 1 done with parts judged otherwise than --expect, 2 usage error, 3 the video cannot be opened or read,\n"
    "4 Master.txt is missing or unreadable, 5 the replay could not run to the end,\n"
    "6 the report could not be written.\n";

void fail(const std::string &message)
{
    std::fprintf(replay_stderr(), "camera-check-replay: %s\n", message.c_str());
}

bool parse_switch(const QString &text, ReplayWidgets::Switch &state)
{
    if (text == QLatin1String("on"))
        state = ReplayWidgets::On;
    else if (text == QLatin1String("off"))
        state = ReplayWidgets::Off;
    else
        return false;
    return true;
}

bool parse_choice(const QString &text, ReplayWidgets::Choice &choice)
{
    if (text == QLatin1String("check"))
        choice = ReplayWidgets::CheckRegion;
    else if (text == QLatin1String("master"))
        choice = ReplayWidgets::MasterRegion;
    else if (text == QLatin1String("start"))
        choice = ReplayWidgets::StartRegion;
    else
        return false;
    return true;
}

struct Options {
    ReplayWidgets widgets;
    FrameRate rate;  // invalid: take the footage's own
    std::string video;
    std::string report;  // the report's folder; empty for none
    bool help = false;
    std::vector<std::pair<int, int>> settings;  // --set: (value index, value)
    bool tune = false;
    QString expect;
};

// Returns Done, or Usage with the reason printed.
int parse_options(const QStringList &arguments, Options &options)
{
    QCommandLineParser parser;
    const QCommandLineOption show_teach(QStringLiteral("show-teach"), QString(), QStringLiteral("on|off"));
    const QCommandLineOption teach_choice(QStringLiteral("teach-choice"), QString(), QStringLiteral("choice"));
    const QCommandLineOption show_check(QStringLiteral("show-check"), QString(), QStringLiteral("on|off"));
    const QCommandLineOption filter(QStringLiteral("filter"), QString(), QStringLiteral("on|off"));
    const QCommandLineOption fps(QStringLiteral("fps"), QString(), QStringLiteral("rate"));
    const QCommandLineOption report(QStringLiteral("report"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption set(QStringLiteral("set"), QString(), QStringLiteral("name=value"));
    const QCommandLineOption tune(QStringLiteral("tune"));
    const QCommandLineOption expect(QStringLiteral("expect"), QString(), QStringLiteral("file"));
    parser.addOptions({show_teach, teach_choice, show_check, filter, fps, report, help, set, tune, expect});
    parser.addPositionalArgument(QStringLiteral("VIDEO"), QString());
    if (!parser.parse(arguments)) {
        fail(parser.errorText().toStdString());
        return Usage;
    }
    if (parser.isSet(help)) {
        options.help = true;
        return Done;
    }

    const auto single = [&](const QCommandLineOption &option, QString &value) {
        const QStringList values = parser.values(option);
        if (values.size() > 1) {
            fail("--" + option.names().first().toStdString() + " given more than once");
            return false;
        }
        value = values.value(0);
        return true;
    };
    QString value;
    const struct {
        const QCommandLineOption &option;
        ReplayWidgets::Switch &state;
    } switches[] = {{show_teach, options.widgets.show_teach},
                    {show_check, options.widgets.show_check},
                    {filter, options.widgets.filter}};
    for (const auto &s : switches) {
        if (!single(s.option, value))
            return Usage;
        if (parser.isSet(s.option) && !parse_switch(value, s.state)) {
            fail("--" + s.option.names().first().toStdString() + " takes on or off, not \"" + value.toStdString()
                 + "\"");
            return Usage;
        }
    }
    if (!single(teach_choice, value))
        return Usage;
    if (parser.isSet(teach_choice) && !parse_choice(value, options.widgets.teach_choice)) {
        fail("--teach-choice takes check, master or start, not \"" + value.toStdString() + "\"");
        return Usage;
    }
    if (!single(fps, value))
        return Usage;
    if (parser.isSet(fps) && !parse_frame_rate(value.toStdString(), options.rate)) {
        fail("--fps takes a positive rate such as 30, 29.97 or 30000/1001, not \"" + value.toStdString() + "\"");
        return Usage;
    }

    if (!single(report, value))
        return Usage;
    if (parser.isSet(report) && value.isEmpty()) {
        fail("--report takes a folder");
        return Usage;
    }
    options.report = QFile::encodeName(value).toStdString();
    for (const QString &text : parser.values(set)) {
        std::pair<int, int> setting;
        std::string error;
        if (!parse_setting(text, setting, error)) {
            fail(error);
            return Usage;
        }
        options.settings.push_back(setting);
    }
    options.tune = parser.isSet(tune);
    if (!single(expect, options.expect))
        return Usage;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        fail(positional.isEmpty() ? "no VIDEO given (see --help)" : "give one VIDEO only (see --help)");
        return Usage;
    }
    options.video = QFile::encodeName(positional.first()).toStdString();
    return Done;
}

// The station would write the default configuration in place of a missing or unreadable
// "Master.txt"; a replay judges by the configuration that is there, or not at all.
bool master_file_readable()
{
    QFile file(QStringLiteral("Master.txt"));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    return true;
}

// Library chatter (the media player without a sound device, say) is not the replay's output:
// only its own lines go to stderr.
void quiet_messages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(replay_stderr(), "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

void print_ms(const char *name, double value, bool last)
{
    std::printf("\"%s\":%.3f%s", name, value, last ? "" : ",");
}

int replay_main(int argc, char *argv[])
{
    // OpenCV reports every back end it tried on a file none could read; the replay says it once.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    qInstallMessageHandler(quiet_messages);

    // Offscreen unless a platform is chosen. The station's counters live in the user's
    // settings; a replay counts in a store of its own, removed at the end. The working folder
    // stays: Master.txt and find.png are read there. A replay is silent: with no MP3 decoder for
    // the media player, the station's prompts are neither decoded nor played, so the decoder's
    // console chatter cannot reach stderr.
    const HeadlessProcess process(argc, argv, QStringLiteral("camera-check-replay"), ScratchFolders::SettingsOnly,
                                  PromptAudio::Undecoded);
    if (!process.valid()) {
        fail("cannot make a temporary folder for the counters");
        return ReplayFailed;
    }
    remove_on_signal(process.folder());
    remove_on_signal(QDir::tempPath(), prompt_copies_name_start());
    Options options;
    if (parse_options(QCoreApplication::arguments(), options) != Done)
        return Usage;
    if (options.help) {
        std::fputs(usage_text, stdout);
        return Done;
    }

    // A folder recorded by camera-check-record carries its own widgets, values and clock; values
    // may be changed at its start (--set) and the report written as for footage.
    if (!session_files_in(QFile::decodeName(options.video.c_str())).empty()) {
        if (options.rate.valid() || options.widgets.show_teach != ReplayWidgets::Keep
            || options.widgets.show_check != ReplayWidgets::Keep || options.widgets.filter != ReplayWidgets::Keep
            || options.widgets.teach_choice != ReplayWidgets::KeepChoice) {
            fail("a session replays as it was recorded: the widget options and --fps do not apply");
            return Usage;
        }
        SessionReplayOptions session_options;
        session_options.settings = options.settings;
        session_options.tune = options.tune;
        std::vector<bool> session_expected;
        if (!options.expect.isEmpty()) {
            std::string error;
            if (!read_expected_verdicts(options.expect, session_expected, error)) {
                fail(error);
                return Usage;
            }
            session_options.expected = &session_expected;
        }
        session_options.shown_name = QFile::decodeName(QByteArray::fromStdString(options.video)).toStdString();
        std::unique_ptr<ReportFolder> session_report;
        if (!options.report.empty()) {
            std::string error;
            session_report = std::make_unique<ReportFolder>(QFile::encodeName(
                QDir::current().absoluteFilePath(QFile::decodeName(options.report.c_str()))).toStdString());
            if (!session_report->usable(error)) {
                fail(error);
                return Usage;
            }
            session_options.report = session_report.get();
        }
        return replay_session_folder(QFile::decodeName(options.video.c_str()), stdout, session_options);
    }

    std::string error;
    // Refused before anything is replayed; emptied of an earlier report only once the
    // footage and the configuration are known to be there.
    std::unique_ptr<ReportFolder> report_folder;
    std::unique_ptr<ReportCollector> report;
    if (!options.report.empty()) {
        // Named from this folder: the station runs in a folder of its own.
        report_folder = std::make_unique<ReportFolder>(
            QFile::encodeName(QDir::current().absoluteFilePath(QFile::decodeName(options.report.c_str()))).toStdString());
        if (!report_folder->usable(error)) {
            fail(error);
            return Usage;
        }
    }

    Footage footage;
    footage.on_bad_frame = [&report](long long index) {
        fail("frame " + std::to_string(index) + " does not decode; skipped");
        if (report)
            report->bad_frame(index);
    };
    HeldStderr probe_talk;
    // Named from this folder: the station then runs in a folder of its own, and an image
    // sequence is read file by file as the replay goes.
    const std::string video = QFile::encodeName(
        QDir::current().absoluteFilePath(QFile::decodeName(options.video.c_str()))).toStdString();
    if (!footage.open(video, error)) {
        probe_talk.keep_back();
        fail(error);
        return CannotOpenVideo;
    }
    probe_talk.pass_on();
    if (!master_file_readable()) {
        fail("unreadable Master.txt in " + QDir::currentPath().toStdString());
        return UnreadableMaster;
    }
    if (report_folder && !report_folder->prepare(error)) {
        fail(error);
        return Usage;
    }
    if (!footage.warning().empty())
        fail(footage.warning());
    std::vector<bool> expected;
    if (!options.expect.isEmpty() && !read_expected_verdicts(options.expect, expected, error)) {
        fail(error);
        return Usage;
    }
    // The station runs in a folder of its own, on copies of the two files: the user's are
    // never written, whatever the replay does.
    ReplayWorkdir workdir;
    if (!workdir.enter(QDir::currentPath(), options.settings, error)) {
        fail(error);
        return ReplayFailed;
    }
    remove_on_signal(workdir.path());
    FrameRate rate = options.rate;
    if (!rate.valid())
        rate = footage.recorded_rate().valid() ? footage.recorded_rate() : FrameRate{30, 1};

    MainWindow window;
    // Footage time drives main1() and update(); the wall clock must not add ticks of its own.
    take_over_timers();
    media_player->stop();

    ReplayCamera camera(footage, rate, options.widgets, window, stdout);
    PartLines parts(stdout);
    camera.observe(&parts);
    ShowTeachHint teach_hint(window, replay_stderr());
    camera.observe(&teach_hint);
    TuneRecorder recorder(window, options.tune);
    if (options.tune || !options.expect.isEmpty())
        camera.observe(&recorder);
    if (isatty(STDERR_FILENO))
        camera.report_progress(stderr);
    if (report_folder) {
        report = std::make_unique<ReportCollector>(*report_folder, window.form());
        if (!options.expect.isEmpty())
            report->set_expected(&expected);
        camera.observe(report.get());
    }
    use_camera(&camera);
    // The capture loop runs while the window is visible. Offscreen nobody sees it, so it is
    // not painted either: painting would only add to every frame's time.
    window.show();
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        window.setUpdatesEnabled(false);
        analyse_shown_area(false);  // nor is the label's part of the picture made for it
    }
    footage.read_ahead(2);  // the next frames decode while the station works on this one
    window.form()->Open_camera->click();  // returns when the footage is over
    use_camera(nullptr);

    if (!footage.failure().empty()) {
        fail(footage.failure());
        return ReplayFailed;
    }
    if (!camera.finished()) {
        fail("the capture loop stopped before the end of the footage");
        return ReplayFailed;
    }
    parts.finish();
    const long long wrong =
        options.expect.isEmpty() ? 0 : print_wrong_parts(parts.tracker().parts(), expected, nullptr, stdout);
    std::vector<ReportWindow> windows;  // for the page
    if (options.tune || !options.expect.isEmpty()) {
        if (!report_tune(recorder.trace(), options.tune, options.expect.isEmpty() ? nullptr : &expected, stdout,
                         isatty(STDERR_FILENO) ? stderr : nullptr, error, &windows)) {
            fail(error);
            return ReplayFailed;
        }
    }
    const std::vector<double> &ms = camera.work_ms();
    std::printf("{\"event\":\"summary\",\"frames\":%lld,\"ok\":%d,\"ng\":%d,\"unjudged\":%lld,\"bad_frames\":%lld,"
                "\"ms_per_frame\":{",
                footage.positions(), ok_count, ng_count, parts.tracker().unjudged(), footage.bad_frames());
    print_ms("median", percentile(ms, 50), false);
    print_ms("p90", percentile(ms, 90), false);
    double longest = 0;
    for (const double v : ms)
        longest = std::max(longest, v);
    print_ms("max", longest, true);
    std::printf("}}\n");
    std::fflush(stdout);

    if (report) {
        ReportSummary summary;
        summary.footage = QFile::decodeName(QByteArray::fromStdString(options.video)).toStdString();
        const QFileInfo video_file(QFile::decodeName(QByteArray::fromStdString(options.video)));
        if (video_file.isFile())
            summary.file_bytes = video_file.size();
        summary.rate_num = rate.num;
        summary.rate_den = rate.den;
        summary.frames = footage.positions();
        summary.bad_frames = footage.bad_frames();
        summary.ok = ok_count;
        summary.ng = ng_count;
        summary.ms_median = percentile(ms, 50);
        summary.ms_p90 = percentile(ms, 90);
        summary.ms_max = longest;
        summary.windows = std::move(windows);
        if (!report->write(summary, error)) {
            fail("the report could not be written: " + error);
            return ReportFailed;
        }
    }
    return wrong > 0 ? JudgedWrong : Done;
}

} // namespace

int main(int argc, char *argv[])
{
    remove_folders_on_signal();
    // Memory runs out where the station or OpenCV allocates (a frame's pictures, a decoder):
    // a replay that cannot go on says so, as the tune does, instead of aborting.
    try {
        return replay_main(argc, argv);
    } catch (const std::bad_alloc &) {
        fail("out of memory");
    } catch (const cv::Exception &e) {
        fail(e.code == cv::Error::StsNoMem ? std::string("out of memory") : "OpenCV failed: " + e.err);
    }
    return ReplayFailed;
}
