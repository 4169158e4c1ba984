// camera-check-replay: the station's verdicts on recorded footage. The same window and slots as
// the station, offscreen, with the footage as its camera and the two timers driven by footage
// time instead of the wall clock.
#include "station/audio.h"
#include "station/mainwindow.h"
#include "station/station.h"
#include "harness/headless.h"
#include "tools/replay/footage.h"
#include "tools/replay/part_lines.h"
#include "tools/replay/replay_camera.h"
#include "tools/replay/replay_signals.h"
#include "tools/replay/replay_lines.h"
#include "tools/replay/replay_stderr.h"
#include "cli/held_folder.h"
#include "tools/report/report_collect.h"
#include "tools/replay/replay_workdir.h"
#include "tools/replay/teach_hint.h"
#include "tools/tune/tune_command.h"
#include "tools/tune/tune_settings.h"
#include "tools/tune/tune_trace.h"
#include "tools/session/session_replay.h"
#include "core/camera.h"
#include "core/config_table.h"
#include "core/region_mask.h"
#include "cli/command_line.h"
#include "cli/json_line.h"

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>

#include <opencv2/core/utils/logger.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

namespace {

ToolDefinition replay_tool()
{
    // The names --set takes, as the table of values has them.
    std::string value_names;
    for (const auto &value : config_table)
        value_names += (value_names.empty() ? "" : ", ") + std::string(value.name);
    ToolDefinition t;
    t.name = "camera-check-replay";
    t.synopsis = "[options] VIDEO";
    t.description =
        "Runs the inspection station on recorded footage and prints its verdicts, one JSON object\n"
        "a line on stdout. VIDEO is a video file OpenCV can read, a folder of numbered images\n"
        "(frame_0000.png, frame_0001.png, ...) or a printf pattern such as \"frames/img_%04d.png\".\n"
        "The configuration \"Master.txt\" and the master image \"find.png\" are read from the\n"
        "current folder and never written; the station's stored counters are not touched.\n"
        "\n"
        "The replay behaves as if the operator had opened the camera and clicked Start before the\n"
        "first frame. The widgets stay as the station starts them unless set here.\n";
    t.options = {
        {"show-teach", OptionDefinition::Required, "on|off",
         "Show_Teach: draw the chosen region into the picture (on at start-up; footage of normal production "
         "wants off, and the replay says so when the frame touches the searched picture)"},
        {"teach-choice", OptionDefinition::Required, "check|master|start",
         "the teaching radio button (check region, master image, start region)"},
        {"show-check", OptionDefinition::Required, "on|off", "Show_Check: search the check region on every frame"},
        {"filter", OptionDefinition::Required, "on|off", "Filter: analyse the mask (off shows the raw picture)"},
        {"fps", OptionDefinition::Required, "RATE",
         "the footage's frame rate, as 30, 29.97 or 30000/1001 (default: the file's own rate, else 30)"},
        {"report", OptionDefinition::Required, "DIR",
         "also write a report to look at in a browser: DIR/index.html with a card per counted part and a "
         "timeline, its pictures beside it. DIR is made; a DIR that holds anything but an earlier report of "
         "this tool is refused, never overwritten"},
        {"set", OptionDefinition::Required, "NAME=VALUE",
         "judge as with VALUE for NAME in Master.txt (repeatable; the file is not written). NAME is one of "
             + value_names
             + "; filter values go through their sliders (0 to 500) as at start-up",
         true},
        {"tune", OptionDefinition::None, "",
         "after the replay, for each of filter_loc1 ... filter_val2, start_threshold, input_wait, ok_hold and "
         "ng_hold: the widest run of values around the one in force over which the counted verdicts stay the "
         "same, the others unchanged"},
        {"part", OptionDefinition::Required, "N",
         "a session: replay part N alone (by arrival, from 1, as the kept segments hold the parts), from the "
         "checkpoint before it; a session in one file from its start, ending once the part has left"},
        {"from", OptionDefinition::Required, "T",
         "replay from time T: seconds (83.5), mm:ss or hh:mm:ss, with a fraction after a point. A session "
         "replays from the checkpoint before T (from its start when it has none) and tells what came from T "
         "on; footage starts the station afresh at T"},
        {"to", OptionDefinition::Required, "T", "replay up to time T, as --from reads it"},
        {"expect", OptionDefinition::Required, "FILE",
         "the right verdicts, one OK or NG a line, a line per part in the order they arrive: lists the parts "
         "judged wrong (exit status 1 if any); --tune then gives the values that judge them all right"},
    };
    t.positional_name = "VIDEO";
    t.min_positional = 1;
    t.max_positional = 1;
    t.application_options = true;
    t.epilogue =
        "Footage time: frame k is at k/fps seconds; the station's 100 ms timers tick at 0.1 s,\n"
        "0.2 s, ... and every tick due at or before a frame's time runs before that frame. After\n"
        "the last of N frames the ticks due by N/fps run, then the replay ends.\n"
        "\n"
        "Output:\n"
        "  {\"event\":\"start\",\"tool\":\"camera-check-replay\",\"version\":V,\"input\":VIDEO}\n"
        "      the first line, once the footage and Master.txt are read: VIDEO as given, V this\n"
        "      tool's version; a path's bytes that are no UTF-8 are written as \\udc80 to \\udcff\n"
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
        "  {\"event\":\"wrong\",\"part\":P,\"expected\":E,\"verdict\":W,...}\n"
        "      with --expect, before the summary: part P (from 1, by arrival) judged otherwise than\n"
        "      expected (E and W are \"OK\", \"NG\" or null); a part never judged is named at its\n"
        "      arrival frame\n"
        "  {\"event\":\"window\",\"setting\":S,\"value\":V,\"low\":L,\"high\":H}\n"
        "      with --tune, before the summary: V is the value in force (a filter value: its\n"
        "      slider position); every value from L to H gives the same verdicts (with --expect:\n"
        "      the expected ones; \"judged_wrong\":true when V does not, L and H then bound the\n"
        "      nearest run of values that does, null when none does). Ranges: 0 to 500 for the\n"
        "      filter values, 10 to 5000 for the waits, 0 to the start region's pixel count for\n"
        "      start_threshold, widened to hold a value outside them\n"
        "Times are in seconds, to the millisecond. Progress goes to stderr, once a second, when\n"
        "stderr is a terminal. On the offscreen platform (the default; -platform xcb shows the\n"
        "window) nothing is painted.\n"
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
        "with status 3, naming it. The widget options and --fps do not apply to a session.\n"
        "\n"
        "A segmented session replays every kept segment from its checkpoint; after each segment's\n"
        "verdicts:\n"
        "  {\"event\":\"segment\",\"segment\":S,\"first_frame\":F,\"last_frame\":L,\"exact\":E,...}\n"
        "      \"cut\":true for the segment the recorder was writing when it stopped (replayed as\n"
        "      far as it was written); a reason when its frames are not the ones recorded\n"
        "  {\"event\":\"gap\",\"from_frame\":F,\"to_frame\":G}\n"
        "      frames F to G lay in segments deleted since; the replay is exact again after them\n"
        "--part N and --from/--to replay from the checkpoint before the part or time. --set and\n"
        "--tune run each value on across segments that follow one another and again from the\n"
        "checkpoint after a gap. A report of more than 60 parts has cards for the NG, unjudged\n"
        "and wrong parts and a folded list of the others.\n";
    t.statuses = {ExitStatus::Done,         ExitStatus::JudgedWrong,  ExitStatus::Usage,
                  ExitStatus::UnreadableInput, ExitStatus::UnreadableMaster, ExitStatus::ReplayFailed,
                  ExitStatus::ReportFailed};
    return t;
}

void fail(const std::string &message)
{
    print_tool_message("camera-check-replay", message, replay_stderr());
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
    std::vector<std::pair<int, int>> settings;  // --set: (value index, value)
    bool tune = false;
    ReplayRange range;  // --part, --from, --to
    QString expect;
    std::string expect_path;  // the same, in the local 8-bit encoding as given
};

// `path` from this folder, byte for byte.
std::string absolute_path(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// The values of the options given; false with the reason printed.
bool read_options(const GivenOptions &given, Options &options)
{
    const struct {
        const char *name;
        ReplayWidgets::Switch &state;
    } switches[] = {{"show-teach", options.widgets.show_teach},
                    {"show-check", options.widgets.show_check},
                    {"filter", options.widgets.filter}};
    for (const auto &s : switches) {
        const QString value = QString::fromLocal8Bit(given.value(s.name).c_str());
        if (given.has(s.name) && !parse_switch(value, s.state)) {
            fail(std::string("--") + s.name + " takes on or off, not \"" + value.toStdString() + "\"");
            return false;
        }
    }
    const std::string choice = given.value("teach-choice");
    if (given.has("teach-choice") && !parse_choice(QString::fromLocal8Bit(choice.c_str()), options.widgets.teach_choice)) {
        fail("--teach-choice takes check, master or start, not \"" + choice + "\"");
        return false;
    }
    const std::string fps = given.value("fps");
    if (given.has("fps") && !parse_frame_rate(fps, options.rate)) {
        fail("--fps takes a positive rate such as 30, 29.97 or 30000/1001, not \"" + fps + "\"");
        return false;
    }
    options.report = given.value("report");
    if (given.has("report") && options.report.empty()) {
        fail("--report takes a folder");
        return false;
    }
    for (const std::string &text : given.values("set")) {
        std::pair<int, int> setting;
        std::string error;
        if (!parse_setting(QString::fromLocal8Bit(text.c_str()), setting, error)) {
            fail(error);
            return false;
        }
        options.settings.push_back(setting);
    }
    options.tune = given.has("tune");
    if (given.has("part")) {
        const std::string part = given.value("part");
        char *end = nullptr;
        options.range.part = std::strtoll(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || options.range.part < 1) {
            fail("--part takes a part's number, from 1, not \"" + part + "\"");
            return false;
        }
    }
    for (const char *name : {"from", "to"}) {
        long long &ms = name[0] == 'f' ? options.range.from_ms : options.range.to_ms;
        if (given.has(name) && !parse_time_option(given.value(name), ms)) {
            fail(std::string("--") + name + " takes a time as 83.5, 01:23.5 or 00:01:23.5, not \"" + given.value(name)
                 + "\"");
            return false;
        }
    }
    if (options.range.from_ms >= 0 && options.range.to_ms >= 0 && options.range.to_ms < options.range.from_ms) {
        fail("--to comes before --from");
        return false;
    }
    if (options.range.part > 0 && (options.range.from_ms >= 0 || options.range.to_ms >= 0)) {
        fail("--part and --from or --to do not go together");
        return false;
    }
    // Paths keep the bytes they were given: a name that is no valid text in the locale is
    // still opened, and named, as it is on disk.
    options.expect_path = given.value("expect");
    options.expect = QFile::decodeName(options.expect_path.c_str());
    options.video = given.positional().front();
    return true;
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
    const ToolDefinition tool = replay_tool();
    GivenOptions given;
    if (const auto status = take_command_line(tool, argc, argv, given))
        return code(*status);
    Options options;
    if (!read_options(given, options))
        return code(ExitStatus::Usage);

    const HeadlessProcess process(argc, argv, QStringLiteral("camera-check-replay"), ScratchFolders::SettingsOnly,
                                  PromptAudio::Undecoded);
    if (!process.valid()) {
        fail("cannot make a temporary folder for the counters");
        return code(ExitStatus::ReplayFailed);
    }
    remove_on_signal(process.folder());
    remove_on_signal(QDir::tempPath(), prompt_copies_name_start());

    // A folder recorded by camera-check-record carries its own widgets, values and clock; values
    // may be changed at its start (--set) and the report written as for footage.
    // A folder is held by its bytes, so that a name that is no valid text still leads to it.
    HeldFolder held_input;
    std::string not_a_folder;
    const bool input_is_folder = held_input.open(options.video, not_a_folder);
    if (input_is_folder && !session_files_in(held_input.path()).empty()) {
        if (options.rate.valid() || options.widgets.show_teach != ReplayWidgets::Keep
            || options.widgets.show_check != ReplayWidgets::Keep || options.widgets.filter != ReplayWidgets::Keep
            || options.widgets.teach_choice != ReplayWidgets::KeepChoice) {
            fail("a session replays as it was recorded: the widget options and --fps do not apply");
            return code(ExitStatus::Usage);
        }
        SessionReplayOptions session_options;
        session_options.settings = options.settings;
        session_options.tune = options.tune;
        std::vector<bool> session_expected;
        if (!options.expect.isEmpty()) {
            std::string error;
            if (!read_expected_verdicts(options.expect_path, session_expected, error)) {
                fail(error);
                return code(ExitStatus::Usage);
            }
            session_options.expected = &session_expected;
        }
        session_options.shown_name = options.video;
        std::unique_ptr<ReportFolder> session_report;
        if (!options.report.empty()) {
            std::string error;
            session_report = std::make_unique<ReportFolder>(absolute_path(options.report));
            if (!session_report->usable(error)) {
                fail(error);
                return code(ExitStatus::Usage);
            }
            session_options.report = session_report.get();
        }
        session_options.input = options.video;
        session_options.range = options.range;
        return code(replay_session_folder(held_input.path(), stdout, session_options));
    }

    std::string error;
    if (options.range.part > 0) {
        fail("--part needs a segmented session: footage replays whole or by --from and --to");
        return code(ExitStatus::Usage);
    }
    // Refused before anything is replayed; emptied of an earlier report only once the
    // footage and the configuration are known to be there.
    std::unique_ptr<ReportFolder> report_folder;
    std::unique_ptr<ReportCollector> report;
    if (!options.report.empty()) {
        // Named from this folder: the station runs in a folder of its own.
        report_folder = std::make_unique<ReportFolder>(absolute_path(options.report));
        if (!report_folder->usable(error)) {
            fail(error);
            return code(ExitStatus::Usage);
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
    const std::string video = absolute_path(options.video);
    if (!footage.open(video, error)) {
        probe_talk.keep_back();
        fail(error);
        return code(ExitStatus::UnreadableInput);
    }
    probe_talk.pass_on();
    // The terminal is the one stderr was: asked before library talk is kept from it.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    keep_library_talk_back();
    if (!master_file_readable()) {
        fail("unreadable Master.txt in " + absolute_path("."));
        return code(ExitStatus::UnreadableMaster);
    }
    if (report_folder && !report_folder->prepare(error)) {
        fail(error);
        return code(ExitStatus::Usage);
    }
    if (!footage.warning().empty())
        fail(footage.warning());
    std::vector<bool> expected;
    if (!options.expect.isEmpty() && !read_expected_verdicts(options.expect_path, expected, error)) {
        fail(error);
        return code(ExitStatus::Usage);
    }
    // The station runs in a folder of its own, on copies of the two files: the user's are
    // never written, whatever the replay does.
    ReplayWorkdir workdir;
    if (!workdir.enter(QStringLiteral("."), options.settings, error)) {
        fail(error);
        return code(ExitStatus::ReplayFailed);
    }
    remove_on_signal(workdir.path());
    FrameRate rate = options.rate;
    if (!rate.valid())
        rate = footage.recorded_rate().valid() ? footage.recorded_rate() : FrameRate{30, 1};

    write_start_line(stdout, tool.name, options.video);
    MainWindow window;
    Station station(window);
    // Footage time drives main1() and update(); the wall clock must not add ticks of its own.
    take_over_timers();
    stop_prompt();

    ReplayCamera camera(footage, rate, options.widgets, station, stdout);
    camera.set_time_range(options.range.from_ms, options.range.to_ms);
    PartLines parts(stdout);
    camera.observe(&parts);
    ShowTeachHint teach_hint(replay_stderr());
    camera.observe(&teach_hint);
    TuneRecorder recorder(station, options.tune, options.expect.isEmpty() ? nullptr : &expected);
    if (options.tune || !options.expect.isEmpty())
        camera.observe(&recorder);
    if (terminal)
        camera.report_progress(replay_stderr());
    if (report_folder) {
        report = std::make_unique<ReportCollector>(*report_folder);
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
    // The station starts afresh at --from: the frames before it are passed by a seek, without
    // decoding them, where the footage lands exactly on the first frame.
    if (options.range.from_ms > 0)
        footage.seek(first_frame_at(options.range.from_ms, rate));
    footage.read_ahead(2);  // the next frames decode while the station works on this one
    station.open_camera();  // returns when the footage is over
    use_camera(nullptr);

    if (!footage.failure().empty()) {
        fail(footage.failure());
        return code(ExitStatus::ReplayFailed);
    }
    if (!camera.finished()) {
        fail("the capture loop stopped before the end of the footage");
        return code(ExitStatus::ReplayFailed);
    }
    parts.finish();
    const long long wrong =
        options.expect.isEmpty() ? 0 : print_wrong_parts(parts.tracker().parts(), expected, nullptr, stdout);
    std::vector<ReportWindow> windows;  // for the page
    if (options.tune || !options.expect.isEmpty()) {
        if (!report_tune(recorder.trace(), options.tune, options.expect.isEmpty() ? nullptr : &expected, stdout,
                         terminal ? replay_stderr() : nullptr, error, &windows)) {
            fail(error);
            return code(ExitStatus::ReplayFailed);
        }
    }
    const std::vector<double> &ms = camera.work_ms();
    const StationSignals counted = station.cycle_signals();
    summary_line(footage.positions(), counted.ok_count, counted.ng_count, parts.tracker().unjudged(),
                 footage.bad_frames(), ms)
        .write(stdout);

    if (report) {
        ReportSummary summary;
        summary.footage = QFile::decodeName(QByteArray::fromStdString(options.video)).toStdString();
        std::error_code ec;
        if (std::filesystem::is_regular_file(options.video, ec))
            summary.file_bytes = static_cast<long long>(std::filesystem::file_size(options.video, ec));
        summary.rate_num = rate.num;
        summary.rate_den = rate.den;
        summary.frames = footage.positions();
        summary.bad_frames = footage.bad_frames();
        summary.ok = counted.ok_count;
        summary.ng = counted.ng_count;
        summary.ms_median = percentile(ms, 50);
        summary.ms_p90 = percentile(ms, 90);
        summary.ms_max = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
        summary.windows = std::move(windows);
        if (!report->write(summary, error)) {
            fail("the report could not be written: " + error);
            return code(ExitStatus::ReportFailed);
        }
    }
    return code(wrong > 0 ? ExitStatus::JudgedWrong : ExitStatus::Done);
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
    return code(ExitStatus::ReplayFailed);
}
