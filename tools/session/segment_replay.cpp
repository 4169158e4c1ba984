#include "tools/session/segment_replay.h"

#include "station/audio.h"
#include "station/mainwindow.h"
#include "harness/headless.h"
#include "tools/replay/part_lines.h"
#include "tools/replay/replay_lines.h"
#include "tools/replay/replay_signals.h"
#include "tools/report/report_collect.h"
#include "tools/report/report_folder.h"
#include "tools/tune/tune_command.h"
#include "tools/tune/tune_trace.h"
#include "tools/replay/replay_stderr.h"
#include "cli/command_line.h"
#include "cli/json_line.h"
#include "cli/held_folder.h"
#include "core/replay_clock.h"
#include "core/camera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>

#include <unistd.h>

namespace {

void fail(const std::string &message)
{
    print_tool_message("camera-check-replay", message);
}

QString in_folder(const QString &folder, const char *name)
{
    return folder + QLatin1Char('/') + QLatin1String(name);
}

bool read_small_file(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > (1 << 24) || !file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return true;
}

// --set on a checkpoint: the value, and the widget that shows it, as the station would have
// loaded it at start-up.
void set_values(StationCheckpoint &c, const std::vector<std::pair<int, int>> &settings)
{
    for (const auto &[index, value] : settings) {
        c.values[size_t(index)] = value;
        for (size_t i = 0; i < slider_values.size(); ++i)
            if (slider_values[i] == index)
                c.sliders[i] = value;
        for (size_t i = 0; i < spin_box_values.size(); ++i)
            if (spin_box_values[i] == index)
                c.spin_boxes[i] = value;
    }
}

// Where part `number` lies among the closed segments: the first and one past the last segment
// that list it, and its frames (arrived -1: before the first of them; left -1: after the last).
struct PartPlace {
    size_t first = 0, last = 0;
    long long arrived = -1, left = -1;
};

bool find_part(const std::vector<FoundSegment> &segments, long long number, PartPlace &place)
{
    bool found = false;
    for (size_t i = 0; i < segments.size(); ++i)
        for (const SegmentPart &p : segments[i].info.parts) {
            if (p.number != number)
                continue;
            if (!found) {
                place.first = i;
                place.arrived = p.arrived;
            }
            found = true;
            place.last = i + 1;
            place.left = p.left;
        }
    return found;
}

// The expected verdicts of the parts the session numbers `numbers` (from 1), in their order, as
// far as the list reaches.
std::vector<bool> expected_of_numbers(const std::vector<long long> &numbers, const std::vector<bool> &expected)
{
    std::vector<bool> kept;
    for (const long long n : numbers) {
        if (n < 1 || n > static_cast<long long>(expected.size()))
            break;
        kept.push_back(expected[static_cast<size_t>(n - 1)]);
    }
    return kept;
}

// A tune sweeps each value from the start of the replay, and again from each checkpoint after
// missing footage, as --set puts it there: that is the value in force only where the checkpoint
// holds the one the replay began with. Empty when every tunable value is as at `start`.
std::string tuned_value_moved(const StationCheckpoint &start, const StationCheckpoint &c)
{
    for (const Tunable &t : tunables()) {
        const bool filter = t.kind == TuneKind::Smoothing || t.kind == TuneKind::ColourBound;
        const auto value = [&](const StationCheckpoint &k) {
            if (filter)
                for (size_t i = 0; i < slider_values.size(); ++i)
                    if (slider_values[i] == t.index)
                        return k.sliders[i];
            return k.values[static_cast<size_t>(t.index)];
        };
        if (value(c) != value(start))
            return std::string(config_value_name(t.index)) + " at " + std::to_string(value(c)) + " where the replay began with "
                 + std::to_string(value(start));
    }
    return {};
}

} // namespace

bool is_segmented_session(const QString &folder)
{
    QByteArray text;
    SessionInfo info;
    std::string error;
    return read_small_file(in_folder(folder, session_file_name), text) && parse_session_info(text, info, error)
        && info.segmented;
}

namespace {

// The session's number of each part the replay tracked, told one part at a time in order of
// arrival. A judged part is the recorded part counted after the same frame; one never judged,
// the first recorded part that a tick saw arrive while it was there (the recorder sees a part at
// ticks, the replay at frames). A part that no segment names (in the segment being written at a
// crash) follows the part before it.
class SessionPartNumbers
{
public:
    explicit SessionPartNumbers(const std::vector<FoundSegment> &segments)
    {
        for (const FoundSegment &s : segments)
            for (const SegmentPart &p : s.info.parts) {
                if (!p.verdict.isEmpty() && p.verdict_frame >= 0)
                    by_verdict_frame_.emplace(p.verdict_frame, p.number);
                if (p.arrived >= 0)
                    by_arrival_.emplace(p.arrived, p.number);
            }
    }

    long long next(const TrackedPart &t)
    {
        long long number = previous_ + 1;
        if (t.judged()) {
            const auto it = by_verdict_frame_.find(t.verdict_frame);
            if (it != by_verdict_frame_.end())
                number = it->second;
        } else {
            const auto it = by_arrival_.lower_bound(t.arrived);
            if (it != by_arrival_.end() && (t.left < 0 || it->first <= t.left))
                number = it->second;
        }
        previous_ = number;
        return number;
    }

private:
    std::map<long long, long long> by_verdict_frame_, by_arrival_;
    long long previous_ = 0;
};

std::vector<long long> session_part_numbers(const std::vector<FoundSegment> &segments,
                                            const std::vector<TrackedPart> &tracked)
{
    SessionPartNumbers numbering(segments);
    std::vector<long long> numbers;
    for (const TrackedPart &t : tracked)
        numbers.push_back(numbering.next(t));
    return numbers;
}

} // namespace

std::vector<FoundSegment> kept_segments(const QString &folder, bool &newest_cut)
{
    std::vector<FoundSegment> found;
    const QString segments = in_folder(folder, segments_folder_name);
    for (const QString &name : QDir(segments).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        FoundSegment s;
        s.number = segment_number_of(name);
        if (s.number <= 0)
            continue;
        s.folder = segments + QLatin1Char('/') + name;
        found.push_back(s);
    }
    std::sort(found.begin(), found.end(), [](const FoundSegment &a, const FoundSegment &b) { return a.number < b.number; });
    newest_cut = false;
    std::vector<FoundSegment> kept;
    for (size_t i = 0; i < found.size(); ++i) {
        FoundSegment &s = found[i];
        std::string error;
        QByteArray text;
        s.closed = read_small_file(in_folder(s.folder, segment_file_name), text);
        if (s.closed && !parse_segment_info(text, s.info, error))
            s.problem = "segment " + segment_folder_name(s.number).toStdString() + ": " + error;
        s.checkpoint_read = load_checkpoint(s.folder, s.checkpoint, error);
        // The images are read again when the segment replays: a week's segments are not held at once.
        s.checkpoint.master_png.clear();
        s.checkpoint.view_image = QImage();
        if (!s.checkpoint_read && s.problem.empty())
            s.problem = "segment " + segment_folder_name(s.number).toStdString() + ": " + error;
        const bool newest = i + 1 == found.size();
        if (!s.closed && !newest)
            continue;  // half deleted: segment.json goes first
        if (!s.closed && !s.checkpoint_read)
            continue;  // cut before its checkpoint was whole: nothing of it can be replayed
        if (!s.closed)
            newest_cut = true;
        kept.push_back(s);
    }
    return kept;
}

namespace {

// The replay; into `held_to` (when given) the expected verdicts its parts were held to. A tune
// with --expect keeps `tune_target`, those of a replay before.
ExitStatus replay_kept_segments(const QString &folder, std::FILE *out, const SessionReplayOptions &options,
                                std::vector<bool> *held_to, const std::vector<bool> *tune_target);

} // namespace

ExitStatus replay_segmented_session(const QString &folder, std::FILE *out, const SessionReplayOptions &options)
{
    if (!options.tune || !options.expected)
        return replay_kept_segments(folder, out, options, nullptr, nullptr);
    // The windows keep the expected verdicts of the parts as the wrong lines hold them, by the
    // session's numbers of the parts the replay follows: known once it has run, so a plain
    // replay of the same pieces comes first, telling nothing.
    SessionReplayOptions plain;
    plain.settings = options.settings;
    plain.expected = options.expected;
    plain.range = options.range;
    std::vector<bool> held_to;
    std::FILE *nowhere = std::fopen("/dev/null", "w");
    if (!nowhere) {
        fail("cannot open /dev/null");
        return ExitStatus::ReplayFailed;
    }
    const ExitStatus first = replay_kept_segments(folder, nowhere, plain, &held_to, nullptr);
    std::fclose(nowhere);
    if (first != ExitStatus::Done && first != ExitStatus::JudgedWrong)
        return first;
    return replay_kept_segments(folder, out, options, nullptr, &held_to);
}

namespace {

ExitStatus replay_kept_segments(const QString &folder, std::FILE *out, const SessionReplayOptions &options,
                                std::vector<bool> *held_to, const std::vector<bool> *tune_target)
{
    // The terminal is the one stderr was, for the tune's table.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    QByteArray text;
    SessionInfo info;
    std::string error;
    if (!read_small_file(in_folder(folder, session_file_name), text) || !parse_session_info(text, info, error)) {
        fail(QFile::encodeName(folder).toStdString() + ": no readable " + session_file_name);
        return ExitStatus::UnreadableInput;
    }
    bool newest_cut = false;
    const std::vector<FoundSegment> segments = kept_segments(folder, newest_cut);

    // Which segments the replay runs, and the bounds of what it tells.
    ReplayPiece bounds;
    size_t first = 0, last = segments.size();  // [first, last)
    const ReplayRange &range = options.range;
    if (range.part > 0) {
        PartPlace place;
        if (!find_part(segments, range.part, place)) {
            fail("part " + std::to_string(range.part) + " is in no kept segment");
            return ExitStatus::UnreadableInput;
        }
        first = place.first;
        last = place.last;
        bounds.from_frame = place.arrived >= 0 ? place.arrived : segments[first].info.first_frame;
        bounds.to_frame = place.left >= 0 ? place.left : LLONG_MAX;
    } else if (range.from_ms >= 0 || range.to_ms >= 0) {
        bounds.from_ms = range.from_ms >= 0 ? range.from_ms : LLONG_MIN;
        bounds.to_ms = range.to_ms >= 0 ? range.to_ms : LLONG_MAX;
        // From the checkpoint before the start, to the last segment that begins before the end.
        while (first + 1 < segments.size() && segments[first + 1].checkpoint.ms <= bounds.from_ms)
            ++first;
        last = first;
        while (last < segments.size() && segments[last].checkpoint.ms <= bounds.to_ms)
            ++last;
    }

    if (options.report && !options.report->prepare(error)) {
        fail(error);
        return ExitStatus::Usage;
    }
    QTemporaryDir working(QDir::tempPath() + QStringLiteral("/camera-check-session-XXXXXX"));
    if (!working.isValid()) {
        fail("cannot make a temporary working folder");
        return ExitStatus::ReplayFailed;
    }
    remove_on_signal(working.path());
    const HeldWorkingFolder caller_folder;
    QDir::setCurrent(working.path());
    if (first < last) {
        QSettings store(QStringLiteral("settingName"), QString());
        store.setValue(QStringLiteral("OK"), segments[first].checkpoint.ok_count);
        store.setValue(QStringLiteral("NG"), segments[first].checkpoint.ng_count);
    }
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 1);

    write_start_line(out, "camera-check-replay", options.input);
    long long frames = 0, gaps = 0, replayed = 0, wrong = 0;
    int ok = 0, ng = 0;
    bool exact = true, cut = false;
    std::string reason;
    {
        MainWindow window;
        Station station(window);
        take_over_timers();
        stop_prompt();
        window.show();
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            window.setUpdatesEnabled(false);
        PartLines parts(out);
        // Unjudged lines name the session's parts as the wrong lines do.
        parts.number_by([numbering = std::make_shared<SessionPartNumbers>(segments)](const TrackedPart &t) {
            return numbering->next(t);
        });
        std::unique_ptr<ReportCollector> report;
        if (options.report) {
            report = std::make_unique<ReportCollector>(*options.report);
            report->set_expected(options.expected);
        }
        std::unique_ptr<TuneRecorder> recorder;
        std::string tune_error;  // where the replay and the tune's model of it part
        StationCheckpoint tune_start;
        std::vector<double> verdict_seconds, work_ms;
        long long previous_last = first < last && first == 0 && range.part == 0 && range.from_ms < 0 ? -1
                                  : first < last ? segments[first].checkpoint.first_frame - 1 : -1;
        bool went_through = false;  // the segment before was replayed to its end, as recorded
        for (size_t i = first; i < last; ++i) {
            const FoundSegment &s = segments[i];
            const std::string name = segment_folder_name(s.number).toStdString();
            if (s.checkpoint_read && s.checkpoint.first_frame > previous_last + 1) {
                JsonLine("gap").integer("from_frame", previous_last + 1).integer("to_frame", s.checkpoint.first_frame - 1).write(out);
                ++gaps;
            }
            JsonLine line("segment");
            line.integer("segment", s.number);
            StationCheckpoint checkpoint;
            std::string problem = s.problem;
            const bool unreadable = problem.empty() && !load_checkpoint(s.folder, checkpoint, error);
            if (unreadable)
                problem = "segment " + name + ": " + error;
            if ((!problem.empty() && s.closed) || unreadable) {
                fail(problem);
                line.boolean("exact", false).text("reason", problem).write(out);
                exact = false;
                if (reason.empty())
                    reason = problem;
                previous_last = s.info.last_frame;
                went_through = false;
                continue;
            }
            RecordedSession piece;
            piece.folder = QFileInfo(s.folder).absoluteFilePath();
            piece.info = info;
            piece.info.frames_written = s.closed ? s.info.last_frame + 1 : -1;
            if (!read_session_events(in_folder(s.folder, events_file_name), piece.events)) {
                piece.events = SessionEvents();
                piece.events.damaged_line = 1;
                piece.events.damage = "no readable events.jsonl";
            }
            // Footage that runs on from the segment before is replayed on from where the station
            // stands, as it ran live: under other values (--set, the tune's) the cycle goes on from
            // its own state, not from the one the recorded values left in the checkpoint. At the
            // values in force the two must agree, or the tune's model of the session is wrong.
            // After missing footage, or a segment not replayed to its end, the replay starts again
            // from the checkpoint, with the values asked for.
            const bool runs_on = (options.tune || !options.settings.empty()) && went_through
                              && s.checkpoint.first_frame == previous_last + 1;
            if (runs_on && options.tune && options.settings.empty() && tune_error.empty()) {
                const std::string differs = checkpoint_difference(station.checkpoint(), checkpoint);
                if (!differs.empty()) {
                    tune_error = "segment " + name + "'s checkpoint holds another " + differs
                               + " than the replay of the segments before it came to";
                    station.restore(checkpoint);
                }
            } else if (!runs_on) {
                set_values(checkpoint, options.settings);
                station.restore(checkpoint);
                if (recorder && tune_error.empty()) {
                    tune_error = tuned_value_moved(tune_start, checkpoint);
                    if (!tune_error.empty())
                        tune_error = "segment " + name + " begins after missing footage with " + tune_error;
                    recorder->restart(station);
                }
            }
            if (options.tune && !recorder) {
                recorder = std::make_unique<TuneRecorder>(station, true, tune_target);
                tune_start = checkpoint;
            }

            SessionReplayCamera camera(piece, station, out);
            if (!options.settings.empty())
                camera.values_changed(options.settings);
            ReplayPiece p = bounds;
            p.first_frame = s.checkpoint.first_frame;
            p.first_update = s.checkpoint.ms / 100;
            p.camera_open = runs_on ? station.cycle_signals().camera_open : s.checkpoint.camera_open == 1;
            p.closed = s.closed;
            p.cut = !s.closed;
            if (s.closed && !s.info.cut.isEmpty())
                p.frames_held = s.info.frames;
            camera.set_piece(p);
            camera.observe(&parts);
            std::unique_ptr<ToldTicks> told;
            if (recorder && tune_error.empty()) {
                told = std::make_unique<ToldTicks>(camera, *recorder);
                camera.observe(recorder.get());
                camera.observe(told.get());
            }
            if (report)
                camera.observe(report.get());
            use_camera(&camera);
            camera.run();
            use_camera(nullptr);

            ++replayed;
            verdict_seconds.insert(verdict_seconds.end(), camera.verdict_seconds().begin(), camera.verdict_seconds().end());
            work_ms.insert(work_ms.end(), camera.work_ms().begin(), camera.work_ms().end());
            frames += camera.frames() - s.checkpoint.first_frame;
            ok += camera.ok();
            ng += camera.ng();
            bool segment_exact = camera.exact() || camera.ran_out();
            std::string why = camera.exact() || camera.ran_out() ? std::string() : camera.reason();
            if (s.closed && (camera.frames_read() != s.info.frames || camera.frames_checksum() != s.info.checksum)) {
                why = "segment " + name + ": its frames are not the ones recorded";
                fail(why);
                segment_exact = false;
            }
            line.integer("first_frame", s.checkpoint.first_frame)
                .integer("last_frame", s.closed ? s.info.last_frame : camera.exact_through_frame());
            if (s.closed)
                line.text("start", segment_start_name(s.info.start));
            if (s.closed && !s.info.cut.isEmpty())
                line.text("recording_cut", s.info.cut.toStdString());
            line.boolean("exact", segment_exact);
            if (!s.closed) {
                line.boolean("cut", true);
                cut = true;
            }
            if (!segment_exact) {
                line.integer("exact_through_frame", camera.exact_through_frame()).text("reason", why);
                exact = false;
                if (reason.empty())
                    reason = why;
            }
            line.write(out);
            previous_last = s.closed ? s.info.last_frame : camera.exact_through_frame();
            went_through = s.closed && segment_exact && camera.exact();
        }
        parts.finish();
        if (recorder && !recorder->trace().unrunnable.empty()) {
            // An action whose effect at other values the session does not hold.
            fail("--tune cannot re-run this session exactly: " + recorder->trace().unrunnable);
            caller_folder.enter();
            return ExitStatus::UnreadableInput;
        }
        // The expected list holds every part of the session; the kept ones are held to their own
        // lines by the session's part numbers, and the parts of deleted segments to nothing.
        std::vector<bool> kept_expected;
        // The cards name the session's parts by these numbers too.
        std::vector<long long> numbers;
        if (options.expected || report)
            numbers = session_part_numbers(segments, parts.tracker().parts());
        if (report)
            report->set_part_numbers(&numbers);
        if (options.expected) {
            kept_expected = expected_of_numbers(numbers, *options.expected);
            wrong = print_wrong_parts(parts.tracker().parts(), kept_expected, nullptr, out, &numbers);
            if (report)
                report->set_expected(&kept_expected);
            if (held_to)
                *held_to = kept_expected;
            if (recorder && tune_error.empty() && tune_target && kept_expected != *tune_target)
                tune_error = "the replay followed other parts than the replay before it";
        }
        std::vector<ReportWindow> windows;
        if (recorder
            && (!tune_error.empty()
                || !report_tune(recorder->trace(), true, tune_target, out,
                                terminal ? replay_stderr() : nullptr, tune_error, &windows))) {
            fail(tune_error.rfind("cannot tune", 0) == 0 ? tune_error : "cannot tune: " + tune_error);
            caller_folder.enter();
            return ExitStatus::ReplayFailed;
        }
        JsonLine summary = summary_line(frames, ok, ng, parts.tracker().unjudged(), 0, work_ms);
        summary.boolean("exact", exact).integer("segments", replayed).integer("gaps", gaps);
        if (cut)
            summary.boolean("cut", true);
        if (!exact)
            summary.text("reason", reason);
        if (!options.settings.empty())
            summary.boolean("values_changed", true);
        summary.write(out);
        if (report) {
            ReportSummary page;
            page.footage = options.shown_name.empty() ? shown_path(folder) : options.shown_name;
            page.session = true;
            page.frames = frames;
            page.ok = ok;
            page.ng = ng;
            page.exact = exact;
            page.inexact_reason = reason;
            put_measured_rate(info, page);
            page.ms_median = percentile(work_ms, 50);
            page.ms_p90 = percentile(work_ms, 90);
            page.ms_max = work_ms.empty() ? 0.0 : *std::max_element(work_ms.begin(), work_ms.end());
            page.windows = std::move(windows);
            for (const auto &setting : options.settings)
                page.values_changed.push_back(std::string(config_value_name(setting.first)) + " = "
                                              + std::to_string(setting.second));
            report->set_verdict_seconds(verdict_seconds);
            if (!report->write(page, error)) {
                fail("the report could not be written: " + error);
                caller_folder.enter();
                return ExitStatus::ReportFailed;
            }
        }
    }
    caller_folder.enter();
    return wrong > 0 ? ExitStatus::JudgedWrong : ExitStatus::Done;
}

} // namespace
