/*
 * Replays a recorded session through the station's own window, and reports whether the station
 * counted the same parts as it did on the day. The recording is loaded and its files copied to a
 * temporary working folder; then run() plays the events while the camera is closed. An open event
 * enters the station's capture loop, which asks next_frame() for frames; next_frame() first plays
 * the events recorded after the previous frame, so events and frames keep their recorded order.
 * Both paths advance the same next_event_ and last_handed_, and the first stop() settles whether
 * the replay was exact. The working folder, counter store and timers must be in place before the
 * window is driven, since the station reads them itself.
 */
#include "tools/session/session_replay.h"

#include "tools/session/segment_replay.h"

#include "station/audio.h"
#include "station/mainwindow.h"
#include "core/master_file.h"
#include "harness/headless.h"
#include "tools/replay/part_lines.h"
#include "cli/command_line.h"
#include "tools/replay/replay_camera.h"
#include "tools/replay/replay_signals.h"
#include "tools/replay/replay_lines.h"
#include "tools/replay/replay_workdir.h"
#include "tools/report/report_collect.h"
#include "tools/report/report_folder.h"
#include "tools/replay/replay_stderr.h"
#include "cli/held_folder.h"
#include "tools/tune/tune_command.h"
#include "tools/tune/tune_trace.h"
#include "core/camera.h"
#include "core/search.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only prints; the caller picks the exit status. Notices that do not end the run, such as the one
// about default values, go through here too.
void fail(const std::string &message)
{
    print_tool_message("camera-check-replay", message, replay_stderr());
}

} // namespace

namespace {

// An empty file gives ok with no bytes, and a file that cannot be opened gives no bytes without
// ok, so a caller that cares must look at `ok` and not at the size.
QByteArray read_all(const QString &path, bool &ok)
{
    QFile file(path);
    ok = file.open(QIODevice::ReadOnly);
    return ok ? file.readAll() : QByteArray();
}

// Copies `from` over `to` by a rename, so the station never reads half a file.
bool copy_over(const QString &from, const QString &to)
{
    // The partial copy lies beside its target, which keeps both on one file system, as rename()
    // needs to swap them in one step.
    const QString part = to + QStringLiteral(".part");
    // QFile::copy() refuses to overwrite, so a .part left by an earlier copy would make this one
    // fail.
    QFile::remove(part);
    if (!QFile::copy(from, part))
        return false;
    // QFile::copy() carries the source's permissions over. A recording kept read-only would
    // otherwise give a working copy that cannot be opened for writing later.
    QFile::setPermissions(part, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The system's rename() replaces an existing target; QFile::rename() would refuse to, and a
    // master image is installed over the previous one.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

} // namespace

// Gives the names found, joined by commas for use in messages, or an empty string when the path is
// no folder or holds none of the three files.
std::string session_files_in(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return {};
    std::string found;
    // exists() follows links, so a link whose target is gone is caught only by isSymLink(); it
    // still counts as a session's file.
    for (const char *name : {session_file_name, events_file_name, frames_file_name})
        if (QFileInfo(path + QLatin1Char('/') + QLatin1String(name)).exists()
            || QFileInfo(path + QLatin1Char('/') + QLatin1String(name)).isSymLink())
            found += (found.empty() ? "" : ", ") + std::string(name);
    return found;
}

namespace {

std::string shown(const QString &path)
{
    return shown_path(path);
}

// Only a regular file is read: a FIFO or a device would hold the replay forever, or fill memory.
bool regular_file(const QString &path)
{
    // stat() follows links: a link to a regular file passes, while one to a FIFO or a device does
    // not.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// False only when the file cannot be opened. A bad line is no failure here: reading ends at it and
// the events before it are handed over, so run() can play up to the damage and then name it.
bool read_session_events(const QString &path, SessionEvents &events)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    SessionEventReader reader;
    // A line at a time, each bounded: a file of one endless line costs no more than a long one.
    QByteArray line;
    while (!file.atEnd()) {
        // Two bytes over the limit leave room for the newline of a line exactly at the limit, and
        // still let a longer piece without a newline show itself by its size.
        line = file.readLine(max_event_line_bytes + 2);
        if (line.endsWith('\n')) {
            line.chop(1);
            if (!reader.add_line(line))
                break;
        } else if (line.size() > max_event_line_bytes) {
            reader.too_long();
            break;
        } else {
            // The file ended without a newline. The false tells the reader that this last line was
            // not finished.
            reader.add_line(line, false);
            break;
        }
    }
    events = std::move(reader.events());
    return true;
}

// Fills `session` with everything but the frames, which next_frame() reads as they are needed. On
// false, `error` holds a full message and `session` may be partly filled.
bool load_session(const QString &folder, RecordedSession &session, std::string &error)
{
    session.folder = QFileInfo(folder).absoluteFilePath();
    const QString info_path = session.folder + QLatin1Char('/') + QLatin1String(session_file_name);
    // Stays false for a missing file, an irregular one and one of 1048576 bytes or more alike, so
    // all of them end in the one message below.
    bool ok = false;
    // A session.json is a few hundred bytes: anything near a megabyte is not one.
    const QByteArray info =
        regular_file(info_path) && QFileInfo(info_path).size() < (1 << 20) ? read_all(info_path, ok) : QByteArray();
    if (!ok) {
        error = shown(folder) + " holds a session's files (" + session_files_in(folder) + ") but no readable "
              + session_file_name + ": a damaged session, not footage";
        return false;
    }
    if (!parse_session_info(info, session.info, error)) {
        error = shown(folder) + ": " + error;
        return false;
    }
    const QString events_path = session.folder + QLatin1Char('/') + QLatin1String(events_file_name);
    if (!regular_file(events_path) || !read_session_events(events_path, session.events)) {
        error = "cannot read " + std::string(events_file_name) + " in " + shown(folder)
              + (QFileInfo::exists(events_path) ? " (not a regular file)" : "");
        return false;
    }
    const QString frames_path = session.folder + QLatin1Char('/') + QLatin1String(frames_file_name);
    // A missing frames file is let through, since a session whose camera never opened needs none.
    // If a frame is asked for after all, next_frame() stops with "ends after 0 frames".
    if (QFileInfo::exists(frames_path) && !regular_file(frames_path)) {
        error = std::string(frames_file_name) + " in " + shown(folder) + " is not a regular file";
        return false;
    }
    return true;
}

// Sets up what the station finds at its start. A file the session lacks is left out, and the
// station then starts without it. The counters come from the first "counters" event alone, and are
// 0 and 0 when there is none; the caller must store them before it makes the window.
void prepare_working_folder(const RecordedSession &session, const QString &working_folder, int &ok, int &ng)
{
    for (const char *name : {master_file_name, master_image_file}) {
        const QString from = session.folder + QLatin1Char('/') + QLatin1String(name);
        if (regular_file(from))
            copy_over(from, working_folder + QLatin1Char('/') + QLatin1String(name));
    }
    ok = ng = 0;
    for (const SessionEvent &e : session.events.events) {
        if (e.type == QLatin1String("counters")) {
            ok = e.fields.value(QStringLiteral("ok")).toInt();
            ng = e.fields.value(QStringLiteral("ng")).toInt();
            break;
        }
    }
}

// The current folder is taken as the station's working folder, so the camera must be made after
// the change into that folder: install_master() puts the master images there.
SessionReplayCamera::SessionReplayCamera(const RecordedSession &session, Station station, std::FILE *out)
    : session_(session)
    , station_(station)
    , out_(out)
    , working_folder_(QDir::currentPath())
{
}

// Call before run(). With other values the station may rightly count differently, so verdicts are
// no longer held against the recording. The widgets of the changed values are remembered for
// apply_state(), which would otherwise set them back to the recorded positions. Each setting's
// first number is used as an index into config_table and must be a valid one.
void SessionReplayCamera::values_changed(const std::vector<std::pair<int, int>> &settings)
{
    check_verdicts_ = false;
    for (const auto &setting : settings)
        if (config_table[setting.first].kind != ConfigWidget::None)
            loaded_widgets_.push_back(QLatin1String(config_table[setting.first].widget));
}

// Call before run(). The position is set one before the piece's first frame: for a piece that
// begins at frame 300, last_handed_ becomes 299, so events up to 299 play first and frame 300 is
// handed next. Update ticks go on counting from first_update.
void SessionReplayCamera::set_piece(const ReplayPiece &piece)
{
    piece_ = piece;
    last_handed_ = piece.first_frame - 1;
    updates_ = piece.first_update;
}

// Moves the frame bounds while the replay runs, without touching its position as set_piece() does.
// `to_frame` does more than silence what follows: next_frame() ends the replay when it would pass
// it.
void SessionReplayCamera::tell_frames(long long from_frame, long long to_frame)
{
    piece_.from_frame = from_frame;
    piece_.to_frame = to_frame;
}

namespace {

// --part on a session in one file, which holds no checkpoint: replayed from the start, the part
// is told from the frame it arrived after, as the replay follows the parts, and the replay
// ends once it has left for good.
class OnePartOfSession : public ReplayObserver
{
public:
    // Parts are numbered from 1 and the tracker's list from 0, so part 3 is index 2. The tracker
    // and the camera are only referred to and must outlive this object.
    OnePartOfSession(long long number, const PartTracker &tracker, SessionReplayCamera &camera)
        : index_(static_cast<size_t>(number - 1)), tracker_(tracker), camera_(camera)
    {
        // The upper bound stays at its maximum because next_frame() would end the replay there;
        // the lower bound alone keeps the verdicts quiet.
        camera_.tell_frames(LLONG_MAX, LLONG_MAX);  // nothing before it arrives
    }

    void frame_done(const Station &, long long) override
    {
        // The wanted part has come once the list is longer than its index: for part 3, at three
        // entries. The flag makes this happen once, so that the upper bound set later is not
        // opened again.
        if (!arrived_ && tracker_.parts().size() > index_) {
            arrived_ = true;
            camera_.tell_frames(tracker_.parts()[index_].arrived, LLONG_MAX);
        }
    }

    void tick_done(const Station &, long long, long long last_frame, const char *) override
    {
        // With the upper bound at the current frame, say 480, the station's next request would be
        // for frame 481, and next_frame() ends the replay as exact there. Ticks still due after
        // frame 480 are played first.
        if (arrived_ && !left_ && tracker_.closed(index_)) {
            left_ = true;
            camera_.tell_frames(tracker_.parts()[index_].arrived, last_frame);
        }
    }

private:
    size_t index_;
    const PartTracker &tracker_;
    SessionReplayCamera &camera_;
    bool arrived_ = false, left_ = false;
};

} // namespace

// Both ends count as inside, for frames and for milliseconds, and both must hold. Ticks outside
// still run, since the station's state depends on them; only their verdicts go untold.
bool SessionReplayCamera::in_bounds(long long ms) const
{
    return last_handed_ >= piece_.from_frame && last_handed_ <= piece_.to_frame && ms >= piece_.from_ms
        && ms <= piece_.to_ms;
}

void SessionReplayCamera::open_frames()
{
    // One attempt only: the flag is set before the result is known, so a file that would not open
    // is not tried again, and callers test isOpened() themselves.
    if (frames_opened_)
        return;
    frames_opened_ = true;
    const QString path = session_.folder + QLatin1Char('/') + QLatin1String(frames_file_name);
    frames_.open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG);
}

void SessionReplayCamera::read_rest_of_frames()
{
    // The checksum covers the whole file, frames after the last event's too, but not what a
    // failed write left after the frames of a segment cut there.
    open_frames();
    // A negative frames_held sets no limit. With 300 held and 290 already read, ten more go into
    // the checksum, and anything behind them in the file is left alone.
    while ((piece_.frames_held < 0 || frames_read_ < piece_.frames_held) && frames_.isOpened() && frames_.read(frame_)
           && !frame_.empty()) {
        checksum_.add(frame_);
        ++frames_read_;
    }
}

// Repeats the recorded outcome: an open that failed at the station fails here as well. After
// stop() no open succeeds, which keeps a stopped replay from entering the capture loop again.
bool SessionReplayCamera::start()
{
    return open_result_ && !stopped_;
}

// Returns once the events are used up or something has called stop(). It can be deep in the
// station for most of that time, as open_camera() comes back only when the capture loop ends.
void SessionReplayCamera::run()
{
    if (piece_.camera_open) {
        // The checkpoint was taken inside the capture loop: it runs on, as the operator's click
        // once started it.
        open_result_ = true;
        station_.open_camera();
    }
    // Before the first frame, and whenever the camera is closed, the events run from here;
    // while it is open they run from read(), between the frames they came between.
    while (!stopped_ && next_event_ < session_.events.events.size()) {
        const SessionEvent &e = session_.events.events[next_event_];
        // Frames are handed out only inside the capture loop, so an event from a later frame can
        // never be reached here. With frame 41 handed last and the camera closed, an event at
        // frame 45 ends the replay.
        if (e.frame > last_handed_) {
            stop(false, "events.jsonl line " + std::to_string(e.line) + " needs frame " + std::to_string(e.frame)
                            + " while the recorded camera was closed");
            break;
        }
        // Advanced before the event runs: a camera open plays later events from inside
        // next_frame(), which moves next_event_ itself. Advancing afterwards would skip one of
        // them.
        ++next_event_;
        if (!run_event(e))
            break;
    }
    // No stop yet means that the events ran out without an "end" event. That is exact for a piece
    // marked closed whose lines were all readable; otherwise the replay is inexact, and damage is
    // named before a missing end.
    if (!stopped_ && piece_.closed && !session_.events.damaged_line) {
        stop(true, std::string());
    } else if (!stopped_) {
        ran_out_ = piece_.cut;
        if (session_.events.damaged_line)
            stop(false, "events.jsonl line " + std::to_string(session_.events.damaged_line) + ": "
                            + session_.events.damage);
        else
            stop(false, "events.jsonl ends without the session's end (the recorder did not close it)");
    }
    // next_frame() tells a frame as done when the next one is asked for. The last frame may have
    // no such call, so it is told here; if it was told already, nothing happens.
    note_frame_done();
    if (piece_.closed || piece_.cut)
        read_rest_of_frames();
}

// A call means that the station has finished with the previous frame. The order is fixed: note the
// work time, tell the observers, play the events recorded after that frame, and only then read
// another. False ends the capture loop, but the replay goes on from run() unless stop() was
// called.
bool SessionReplayCamera::next_frame(cv::OutputArray image)
{
    const auto called = std::chrono::steady_clock::now();
    // Time from handing a frame over to the next request; the events played between frames are
    // outside it. After a reopening the last frame has already been told, so the time the camera
    // was closed is not counted as work.
    if (last_handed_ >= 0 && !frame_done_told_)
        work_ms_.push_back(std::chrono::duration<double, std::milli>(called - handed_at_).count());
    note_frame_done();
    // With frame 41 handed last and events at 41, 41 and 42 waiting, the first two run now and the
    // third waits for frame 42. One of them may close the camera, hence the second test.
    if (!run_events_through(last_handed_) || !opened()) {
        close();
        return false;
    }
    const long long index = last_handed_ + 1;
    const bool events_left = next_event_ < session_.events.events.size();
    // A closed piece holds its frames to its last, events or none after them (a segment may end
    // a frame or two after its last tick).
    const bool frames_left = piece_.closed && index < session_.info.frames_written;
    // Closes without stop(): run() then decides whether this end is exact, from how the piece
    // ended and whether a line was damaged.
    if (!events_left && !frames_left) {
        // Nothing recorded after this frame: the replay ends here, exact as far as the events go.
        close();
        return false;
    }
    open_frames();
    // Tested after the events, so the ticks that belong to the last wanted frame have run before
    // the replay ends.
    if (index > piece_.to_frame) {
        stop(true, std::string());
        close();
        return false;
    }
    const SessionEvent *waiting = events_left ? &session_.events.events[next_event_] : nullptr;
    // Frames count from 0: with 300 written the highest index is 299, and an event at 300 is
    // refused. A negative frames_written means the number is not known, and the test is skipped.
    if (waiting && session_.info.frames_written >= 0 && waiting->frame >= session_.info.frames_written) {
        // No frame index runs ahead of the frames the session says it wrote.
        stop(false, "events.jsonl line " + std::to_string(waiting->line) + " names frame "
                        + std::to_string(waiting->frame) + ", beyond the " + std::to_string(session_.info.frames_written)
                        + " frames session.json says were written");
        close();
        return false;
    }
    if (!frames_.isOpened() || !frames_.read(frame_) || frame_.empty()) {
        ran_out_ = piece_.cut;
        stop(false, "frames.mkv ends after " + std::to_string(index) + " frames; the session went on ("
                        + (waiting ? "events.jsonl line " + std::to_string(waiting->line) + " needs frame "
                                         + std::to_string(waiting->frame)
                                   : "segment.json ends at frame " + std::to_string(session_.info.frames_written - 1))
                        + ")");
        close();
        return false;
    }
    // Tested before the frame reaches the checksum or the station, so neither gets a picture of
    // another size or pixel format than the recorded camera gave.
    if (frame_.cols != session_.info.frame_width || frame_.rows != session_.info.frame_height
        || frame_.type() != CV_8UC3) {
        stop(false, "frame " + std::to_string(index) + " of frames.mkv is not a frame of the session's size");
        close();
        return false;
    }
    checksum_.add(frame_);
    ++frames_read_;
    image.assign(frame_);
    last_handed_ = index;
    frame_done_told_ = false;
    handed_at_ = std::chrono::steady_clock::now();
    return true;
}

void SessionReplayCamera::note_frame_done()
{
    // Lets both next_frame() and run() call this freely: each frame is told once, and nothing is
    // told before a first frame exists.
    if (frame_done_told_ || last_handed_ < 0)
        return;
    frame_done_told_ = true;
    for (ReplayObserver *observer : observers_)
        observer->frame_done(station_, last_handed_);
}

// Plays events in file order up to the first one that belongs to a later frame. False means the
// replay has stopped, and the caller must hand out no more frames.
bool SessionReplayCamera::run_events_through(long long frame)
{
    const std::vector<SessionEvent> &events = session_.events.events;
    while (!stopped_ && next_event_ < events.size() && events[next_event_].frame <= frame) {
        const SessionEvent &e = events[next_event_++];
        if (!run_event(e))
            return false;
    }
    return !stopped_;
}

void SessionReplayCamera::stop(bool exact, const std::string &reason)
{
    // The first call wins. While the nested loops unwind, later checks may call stop() again, and
    // they must not replace the real reason or turn an inexact end into an exact one.
    if (stopped_)
        return;
    stopped_ = true;
    exact_ = exact;
    reason_ = reason;
}

// Does to the station what the event records. True lets the caller go on to the next event; false
// means the replay has stopped, either at its proper end or with a reason.
bool SessionReplayCamera::run_event(const SessionEvent &e)
{
    const QJsonObject &f = e.fields;
    const QString &type = e.type;
    const auto unknown = [&](const char *what) {
        stop(false, "events.jsonl: " + std::string(what) + " at frame " + std::to_string(e.frame));
        return false;
    };
    // The first event past the time bound ends the replay without being run, whatever its type.
    // This is a wanted end, so it counts as exact.
    if (e.ms > piece_.to_ms) {
        stop(true, std::string());
        return false;
    }
    // Observers hear of an event before it takes effect, and so still see the station as it was.
    for (ReplayObserver *observer : observers_)
        observer->session_event(station_, e);
    // The two ticks are left out because tick() reports them through tick_done(). All other events
    // are passed on, the recorder's own notes such as "counters" included, with an empty widget
    // name where the event has none.
    if (type != QLatin1String("main1") && type != QLatin1String("update"))
        for (ReplayObserver *observer : observers_)
            observer->operator_action(station_, type, f.value(QStringLiteral("widget")).toString(), e.frame);

    if (type == QLatin1String("main1")) {
        tick(e, "main1");
    } else if (type == QLatin1String("update")) {
        tick(e, "update");
    } else if (type == QLatin1String("camera")) {
        const QString action = f.value(QStringLiteral("action")).toString();
        if (action == QLatin1String("open")) {
            // Must be set before the call below, because start() answers from it while the station
            // opens the camera.
            open_result_ = f.value(QStringLiteral("opened")).toBool();
            station_.open_camera();  // runs the capture loop when it opens
        } else if (action == QLatin1String("close")) {
            // open_camera() is a toggle, the same call for opening and closing. Without the test,
            // a close recorded while the camera is already closed would open it.
            if (opened())
                station_.open_camera();
        } else if (action == QLatin1String("lost")) {
            // The station is not told: it finds out as it did in the recording, when its next read
            // gives no frame.
            close();
        } else {
            return unknown("an unknown camera action");
        }
    } else if (type == QLatin1String("click")) {
        if (!station_.click(f.value(QStringLiteral("widget")).toString()))
            return unknown("a click on an unknown widget");
    } else if (type == QLatin1String("slider")) {
        if (!station_.set_slider(f.value(QStringLiteral("widget")).toString(), f.value(QStringLiteral("value")).toInt()))
            return unknown("an unknown slider");
    } else if (type == QLatin1String("spin")) {
        if (!station_.set_spin(f.value(QStringLiteral("widget")).toString(), f.value(QStringLiteral("value")).toDouble()))
            return unknown("an unknown spin box");
    } else if (type == QLatin1String("check") || type == QLatin1String("radio")) {
        const QString name = f.value(QStringLiteral("widget")).toString();
        const bool acted = type == QLatin1String("radio")
            ? station_.choose(name)
            : station_.set_checked(name, f.value(QStringLiteral("checked")).toBool());
        if (!acted)
            return unknown("an unknown check box or radio button");
    } else if (type == QLatin1String("tab")) {
        station_.set_tab(f.value(QStringLiteral("index")).toInt());
    } else if (type == QLatin1String("mouse")) {
        const QString kind = f.value(QStringLiteral("type")).toString();
        const QEvent::Type event_type = kind == QLatin1String("press") ? QEvent::MouseButtonPress
            : kind == QLatin1String("double")                          ? QEvent::MouseButtonDblClick
            : kind == QLatin1String("move")                            ? QEvent::MouseMove
                                                                       : QEvent::None;
        // A kind other than press, double or move falls through to None and stops the replay
        // instead of sending the window a made-up event.
        if (event_type == QEvent::None)
            return unknown("an unknown mouse event");
        station_.mouse(event_type, QPoint(f.value(QStringLiteral("x")).toInt(), f.value(QStringLiteral("y")).toInt()),
                       Qt::MouseButton(f.value(QStringLiteral("button")).toInt()),
                       Qt::MouseButtons(f.value(QStringLiteral("buttons")).toInt()),
                       Qt::KeyboardModifiers(f.value(QStringLiteral("modifiers")).toInt()));
    } else if (type == QLatin1String("master")) {
        return install_master(e);
    } else if (type == QLatin1String("state")) {
        return apply_state(e);
    } else if (type == QLatin1String("counters")) {
        // Put in the counter store before the window was made.
    } else if (type == QLatin1String("dropped") || type == QLatin1String("unrecorded")) {
        // The station saw a frame here that the recording does not hold, so nothing after it can
        // be reproduced. Without a usable number the message points to the line of events.jsonl
        // instead.
        long long lost = 0;
        const std::string which = json_whole_number(f.value(QStringLiteral("lost")), lost) && lost >= 0
            ? "frame " + std::to_string(lost)
            : "a frame (events.jsonl line " + std::to_string(e.line) + " does not say which)";
        if (type == QLatin1String("dropped"))
            stop(false, which + " was dropped from the recording (the disk did not keep up)");
        else
            stop(false, which + " is not in the recording: " + f.value(QStringLiteral("why")).toString().toStdString());
        return false;
    } else if (type == QLatin1String("end")) {
        // The session's end only where the files agree it is: a line that says so midway is not.
        const long long written = session_.info.frames_written;
        // Counts against indexes: 300 frames written agree with a last handed frame of 299. A
        // negative count is unknown and is not compared.
        if (written >= 0 && written != last_handed_ + 1)
            stop(false, "events.jsonl line " + std::to_string(e.line) + " ends the session after "
                            + std::to_string(last_handed_ + 1) + " frames, but session.json says "
                            + std::to_string(written) + " were written");
        else if (next_event_ < session_.events.events.size() || session_.events.damaged_line)
            stop(false, "events.jsonl goes on after the session's end at line " + std::to_string(e.line));
        else
            stop(true, std::string());
        return false;
    } else {
        return unknown("an event this program does not know");
    }
    return !stopped_;
}

// Runs one recorded tick and finds its verdict by comparing the station's counters before and
// after. main1() ticks carry the verdicts; observers get tick_done() only at update() ticks.
void SessionReplayCamera::tick(const SessionEvent &e, const char *slot)
{
    const StationSignals before = station_.cycle_signals();
    const bool update = std::strcmp(slot, "update") == 0;
    if (update)
        station_.update();
    else
        station_.main1();
    // A verdict counted by main1() is held in counted_since_update_ until the next update, handed
    // to the observers there and then cleared, so it is told to them once.
    if (update) {
        ++updates_;
        for (ReplayObserver *observer : observers_)
            observer->tick_done(station_, updates_, last_handed_, counted_since_update_);
        counted_since_update_ = nullptr;
        return;
    }
    // Kept until the following update tick, where ToldTicks asks for it; an update takes its
    // answer from the last main1() before it.
    last_tick_told_ = in_bounds(e.ms);
    const StationSignals after = station_.cycle_signals();
    const char *counted = after.ok_count != before.ok_count ? "OK" : after.ng_count != before.ng_count ? "NG" : nullptr;
    const QString recorded = e.fields.value(QStringLiteral("counted")).toString();
    // A count of nothing is compared as an empty string, which is also what an event without a
    // "counted" field gives. If the event says OK and the replay counts nothing, the two have
    // parted and the replay stops here.
    if (check_verdicts_ && recorded != QLatin1String(counted ? counted : "")) {
        stop(false, "the replay counted " + std::string(counted ? counted : "nothing") + " after frame "
                        + std::to_string(last_handed_) + " where the station counted "
                        + (recorded.isEmpty() ? std::string("nothing") : recorded.toStdString()));
        return;
    }
    if (!counted)
        return;
    // The parts are followed outside the bounds too: a part judged before them is no part
    // left unjudged.
    counted_since_update_ = counted;
    if (!last_tick_told_)
        return;
    (counted[0] == 'O' ? ok_ : ng_) += 1;
    // Session time, not the time of the replay: an event at 83500 ms is told as 83.5 seconds. One
    // entry is added for each verdict told, in step with ok_ and ng_.
    verdict_seconds_.push_back(double(e.ms) / 1000.0);
    write_verdict_line(out_, counted, last_handed_, verdict_seconds_.back());
}

// Puts the master image the station had at this moment into its working folder. False means the
// replay has been stopped with a reason.
bool SessionReplayCamera::install_master(const SessionEvent &e)
{
    const QString find = working_folder_ + QLatin1Char('/') + QLatin1String(master_image_file);
    const QJsonValue image = e.fields.value(QStringLiteral("image"));
    // A null says that there was no image, so the working copy goes too. An event without the
    // field is undefined rather than null; it gives an empty name, which fails the pattern below.
    if (image.isNull()) {
        QFile::remove(find);
        return true;
    }
    // Only the session's own numbered images, never a path that leads out of the folder.
    static const QRegularExpression numbered(QStringLiteral("^master-[0-9]{4,9}\\.png$"));
    const QString name = image.toString();
    // "master-0007.png" passes; "master-7.png" has too few digits and "../master-0007.png" does
    // not start as required.
    if (!numbered.match(name).hasMatch()) {
        stop(false, "events.jsonl names a master image that is not the session's");
        return false;
    }
    if (!copy_over(session_.folder + QLatin1Char('/') + name, find)) {
        stop(false, name.toStdString() + " is missing from the session");
        return false;
    }
    return true;
}

bool SessionReplayCamera::apply_state(const SessionEvent &e)
{
    // The widgets as they stood at the first frame.
    for (auto it = e.fields.begin(); it != e.fields.end(); ++it) {
        // The first three names are the event line's own fields, not widgets. Widgets of changed
        // values are passed over so that they keep the values the replay was asked to use.
        const QString &name = it.key();
        if (name == QLatin1String("event") || name == QLatin1String("frame") || name == QLatin1String("ms")
            || std::find(loaded_widgets_.begin(), loaded_widgets_.end(), name) != loaded_widgets_.end())
            continue;
        if (name == QLatin1String("tab")) {
            // The state does not say what kind of widget a name is, so each setter is tried in
            // turn until one knows the name. A name that none of them knows stops the replay.
            station_.set_tab(it.value().toInt());
        } else if (station_.set_slider(name, it.value().toInt())
                   || station_.set_spin(name, it.value().toDouble())
                   || station_.set_checked(name, it.value().toBool())) {
        } else if (is_one_of(session_radio_buttons, name)) {
            // Only the chosen button needs an action; one recorded as false is left alone.
            if (it.value().toBool())
                station_.choose(name);
        } else {
            stop(false, "events.jsonl: the first frame's state names an unknown widget");
            return false;
        }
    }
    return true;
}

void ToldTicks::tick_done(const Station &, long long, long long, const char *)
{
    // Passes on whether the tick lay inside the told bounds, which the recorder cannot see for
    // itself.
    recorder_.tick_told(camera_.last_tick_told());
}

// Turns the measured rate into a reduced fraction, exact to a thousandth: 29.97 becomes 29970/1000
// and, divided by 10, 2997/100; 25 becomes 25/1. Without a measured rate the summary keeps what it
// had.
void put_measured_rate(const SessionInfo &info, ReportSummary &summary)
{
    if (info.fps <= 0)
        return;
    const long long num = std::llround(info.fps * 1000.0), divisor = std::gcd(num, 1000LL);
    summary.rate_num = num / divisor;
    summary.rate_den = 1000 / divisor;
}

// Replays one session from start to end and prints its lines to `out`. It changes the whole
// process: current folder, environment, timers and the camera in use. Once the folder has been
// changed, every return must go through caller_folder.enter().
ExitStatus replay_session_folder(const QString &folder, std::FILE *out, const SessionReplayOptions &options)
{
    // Asked first, because a segmented session is replayed piece by piece elsewhere and
    // load_session() below expects a single set of files.
    if (is_segmented_session(folder))
        return replay_segmented_session(folder, out, options);
    RecordedSession session;
    std::string error;
    if (!load_session(folder, session, error)) {
        fail(error);
        return ExitStatus::UnreadableInput;
    }
    // The terminal is the one stderr was: asked before library talk is kept from it.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    keep_library_talk_back();
    // The station writes Master.txt and find.png where it runs: a private folder, gone after.
    QTemporaryDir working(QDir::tempPath() + QStringLiteral("/camera-check-session-XXXXXX"));
    if (!working.isValid()) {
        fail("cannot make a temporary working folder");
        return ExitStatus::ReplayFailed;
    }
    // The destructor of QTemporaryDir does not run when a signal ends the process, so the folder
    // is registered for removal separately.
    remove_on_signal(working.path());
    int ok = 0, ng = 0;
    prepare_working_folder(session, working.path(), ok, ng);
    // The station starts on the default values without a Master.txt, and reads none from an
    // empty one: the replay does the same, and says so.
    const QString session_master = session.folder + QLatin1Char('/') + QLatin1String(master_file_name);
    const bool default_configuration = !regular_file(session_master) || QFileInfo(session_master).size() == 0;
    if (default_configuration)
        fail(std::string("the session's Master.txt is ")
             + (QFileInfo::exists(session_master) ? "empty or not a file" : "missing") + ": it replays on the default values");
    // Changed values go into the working copy only; the session's own Master.txt is left as
    // recorded.
    if (!options.settings.empty()) {
        const QString master = working.path() + QLatin1Char('/') + QLatin1String(master_file_name);
        bool read = false;
        const QByteArray text = read_all(master, read);  // none: the defaults
        QFile file(master);
        // The write is buffered, so a full disk may show only at flush(); both are tested before
        // the station reads the file.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(master_text_with(text, options.settings)) < 0 || !file.flush()) {
            fail("cannot write the working copy of Master.txt");
            return ExitStatus::ReplayFailed;
        }
    }
    // Done before the replay, so that a report folder that cannot be used costs no run, and while
    // the caller's folder is still the current one, which a relative path depends on.
    if (options.report && !options.report->prepare(error)) {
        fail(error);
        return ExitStatus::Usage;
    }
    // Made before the change of folder, as it has to hold the one the caller was in.
    const HeldWorkingFolder caller_folder;
    QDir::setCurrent(working.path());
    {
        // The inner block ends the store's life, and so writes the counters out, before the window
        // is made and reads them.
        QSettings store(QStringLiteral("settingName"), QString());
        store.setValue(QStringLiteral("OK"), ok);
        store.setValue(QStringLiteral("NG"), ng);
    }
    // FFmpeg says so when it reads a file cut short, as after a kill; the summary says it once.
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 1);

    long long wrong = 0;  // parts judged otherwise than expected
    write_start_line(out, "camera-check-replay", options.input);
    {
        MainWindow window;
        const Station station(window);
        // The session's own ticks drive main1() and update(); the wall clock adds none.
        take_over_timers();
        stop_prompt();
        SessionReplayCamera camera(session, station, out);
        if (!options.settings.empty())
            camera.values_changed(options.settings);
        // A negative bound is an absent one, and either may be given alone: from 60000 with no end
        // tells everything from the first minute on. What comes earlier is still replayed, only
        // not told.
        if (options.range.from_ms >= 0 || options.range.to_ms >= 0) {
            // No checkpoints: from the start, telling only what comes within the range.
            ReplayPiece piece;
            piece.from_ms = options.range.from_ms >= 0 ? options.range.from_ms : LLONG_MIN;
            piece.to_ms = options.range.to_ms >= 0 ? options.range.to_ms : LLONG_MAX;
            camera.set_piece(piece);
        }
        PartLines parts(out);
        camera.observe(&parts);
        const long long part = options.range.part;
        std::optional<OnePartOfSession> one_part;
        if (part > 0) {
            parts.tell_only(part);
            one_part.emplace(part, parts.tracker(), camera);
            camera.observe(&*one_part);
        }
        TuneRecorder recorder(station, options.tune, options.expected);
        ToldTicks told(camera, recorder);
        if (options.tune || options.expected) {
            camera.observe(&recorder);
            camera.observe(&told);
        }
        std::unique_ptr<ReportCollector> report;
        if (options.report) {
            report = std::make_unique<ReportCollector>(*options.report);
            report->set_expected(options.expected);
            if (part > 0)
                report->set_only_part(part);
            camera.observe(report.get());
        }
        // Set before the window is shown or run() opens a camera, so the station reads the
        // recording and no real device.
        use_camera(&camera);
        window.show();
        // Nobody sees an offscreen window, so its painting is switched off to save the time.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            window.setUpdatesEnabled(false);
        camera.run();
        // The camera is declared after the window and is destroyed first; clearing it here keeps
        // the station from holding a pointer to it after that.
        use_camera(nullptr);
        parts.finish();

        std::vector<ReportWindow> windows;
        if (options.tune && !recorder.trace().unrunnable.empty()) {
            // An action whose effect at other values the session does not hold.
            fail("--tune cannot re-run this session exactly: " + recorder.trace().unrunnable);
            caller_folder.enter();
            return ExitStatus::UnreadableInput;
        }
        // With --part, the part alone, held to its own line: its verdict is the one told.
        std::vector<TrackedPart> told_parts = parts.tracker().parts();
        long long unjudged = parts.tracker().unjudged();
        if (part > 0) {
            // Part numbers start at 1: asking for part 6 when four came ends here, before the list
            // is indexed below.
            if (static_cast<long long>(told_parts.size()) < part) {
                fail("the session holds no part " + std::to_string(part) + ": " + std::to_string(told_parts.size())
                     + " came");
                caller_folder.enter();
                return ExitStatus::UnreadableInput;
            }
            told_parts = {told_parts[static_cast<size_t>(part - 1)]};
            // Only this part's verdict was told, so the list of verdict times starts with it,
            // whatever its place in the whole session.
            told_parts[0].verdict_index = 0;
            unjudged = told_parts[0].unjudged() ? 1 : 0;
        }
        if (options.expected) {
            std::vector<bool> expected = *options.expected;
            std::vector<long long> numbers;
            if (part > 0) {
                // A part beyond the end of the expected list gets an empty list, not a read past
                // its end. `numbers` keeps the part's own number, since its place in the shortened
                // list would make it part 1.
                expected = part <= static_cast<long long>(expected.size())
                    ? std::vector<bool>{expected[static_cast<size_t>(part - 1)]} : std::vector<bool>();
                numbers = {part};
            }
            wrong = print_wrong_parts(told_parts, expected, &camera.verdict_seconds(), out, part > 0 ? &numbers : nullptr);
        }
        if ((options.tune || options.expected)
            && !report_tune(recorder.trace(), options.tune, options.expected, out,
                            terminal ? replay_stderr() : nullptr, error, &windows)) {
            fail(error);
            caller_folder.enter();
            return ExitStatus::ReplayFailed;
        }
        const std::vector<double> &ms = camera.work_ms();
        // max_element() on an empty list gives an end iterator that must not be read, and a
        // session without frames has no work times.
        const double longest = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
        JsonLine summary_out = summary_line(camera.frames(), camera.ok(), camera.ng(), unjudged, 0, ms);
        summary_out.boolean("exact", camera.exact());
        if (!camera.exact())
            summary_out.integer("exact_through_frame", camera.exact_through_frame()).text("reason", camera.reason());
        if (!options.settings.empty())
            summary_out.boolean("values_changed", true);
        if (default_configuration)
            summary_out.boolean("default_configuration", true);
        summary_out.write(out);

        if (report) {
            ReportSummary summary;
            summary.footage = options.shown_name.empty() ? shown_path(folder) : options.shown_name;
            summary.session = true;
            put_measured_rate(session.info, summary);
            summary.frames = camera.frames();
            summary.ok = camera.ok();
            summary.ng = camera.ng();
            summary.ms_median = percentile(ms, 50);
            summary.ms_p90 = percentile(ms, 90);
            summary.ms_max = longest;
            summary.windows = std::move(windows);
            summary.exact = camera.exact();
            summary.exact_through_frame = camera.exact_through_frame();
            summary.inexact_reason = camera.reason();
            summary.default_configuration = default_configuration;
            for (const auto &setting : options.settings)
                summary.values_changed.push_back(std::string(config_value_name(setting.first)) + " = "
                                                 + std::to_string(setting.second));
            report->set_verdict_seconds(camera.verdict_seconds());
            if (!report->write(summary, error)) {
                fail("the report could not be written: " + error);
                caller_folder.enter();
                return ExitStatus::ReportFailed;
            }
        }
    }
    caller_folder.enter();
    // `wrong` can rise above 0 only when expected verdicts were given. An inexact replay does not
    // change the status: it is told by "exact" and "reason" in the summary line.
    return wrong > 0 ? ExitStatus::JudgedWrong : ExitStatus::Done;
}
