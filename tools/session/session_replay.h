// Replays a recorded session: the station is handed the session's frames one by one, and
// every tick and operator action runs again after the frame it followed, not on a clock, so
// that the station judges exactly as it did while the session was recorded.
#pragma once

#include "harness/scripted_camera.h"
#include "core/segment_format.h"
#include "core/session_format.h"
#include "station/station.h"
#include "cli/exit_status.h"
#include "tools/replay/replay_camera.h"

#include <QString>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class ReportFolder;
struct ReportSummary;

// The files of a session that the folder `path` holds ("session.json, events.jsonl"), empty
// for none: a folder with any of them is a session, damaged when session.json cannot be read.
std::string session_files_in(const QString &path);

struct RecordedSession {
    QString folder;  // absolute
    SessionInfo info;
    SessionEvents events;
};

// Reads events.jsonl at `path` a bounded line at a time; false when it cannot be opened.
bool read_session_events(const QString &path, SessionEvents &events);

// A piece of a session replayed on its own from a checkpoint (a segment, or a stretch of one):
// where its frames begin in the session, how its events end, and what of it is told.
struct ReplayPiece {
    long long first_frame = 0;   // frames.mkv's first frame is this frame of the session
    long long first_update = 0;  // update ticks that came before it (the time axis of the ticks)
    bool camera_open = false;    // the capture loop ran at the checkpoint: it runs on from there
    bool closed = false;         // its events end where the next piece's begin, not at the session's end
    bool cut = false;            // written as far as the recorder came: running out ends it
    long long frames_held = -1;  // frames.mkv's frames to read at most (-1: all): a cut segment's whole ones
    // Verdicts are told (and counted) only at frames and times inside these bounds; the replay
    // ends, exact, once a frame beyond `to_frame` or an event beyond `to_ms` is due.
    long long from_frame = LLONG_MIN, to_frame = LLONG_MAX;
    long long from_ms = LLONG_MIN, to_ms = LLONG_MAX;
};

// False, with a one-line reason, when the folder is no readable session.
bool load_session(const QString &folder, RecordedSession &session, std::string &error);

// Copies what the first frame was judged by (Master.txt, find.png) into `working_folder`, and
// returns the counters the station started with.
void prepare_working_folder(const RecordedSession &session, const QString &working_folder, int &ok, int &ng);

class SessionReplayCamera : public ScriptedCamera
{
public:
    SessionReplayCamera(const RecordedSession &session, Station station, std::FILE *out);

    // Runs the whole session; the capture loop runs inside the recorded Open_camera clicks.
    void run();
    // Before run(): the session holds only this piece; the station stands as at its checkpoint.
    void set_piece(const ReplayPiece &piece);
    // While it runs: verdicts are told only after frames `from_frame` to `to_frame`, and the
    // replay ends, exact, once a frame beyond `to_frame` is due.
    void tell_frames(long long from_frame, long long to_frame);

    // Each observer is told of every frame and tick, in the order they were given.
    void observe(ReplayObserver *observer) { observers_.push_back(observer); }
    // Values of Master.txt replaced before the station was built: the verdicts may then differ
    // from the recorded ones and are not held against them, and the first frame's state leaves
    // the widgets that show those values as they were loaded.
    void values_changed(const std::vector<std::pair<int, int>> &settings);

    // After run(): verdicts counted, frames judged, and how far the replay is exact.
    int ok() const { return ok_; }
    int ng() const { return ng_; }
    long long frames() const { return last_handed_ + 1; }
    bool exact() const { return exact_; }
    long long exact_through_frame() const { return last_handed_; }
    const std::string &reason() const { return reason_; }
    const std::vector<double> &work_ms() const { return work_ms_; }
    const std::vector<double> &verdict_seconds() const { return verdict_seconds_; }  // as printed
    // A cut piece that ran out of what was written: exact as far as it went.
    bool ran_out() const { return ran_out_; }
    // Whether a verdict the last main1() tick counted is told: within the piece's bounds.
    bool last_tick_told() const { return last_tick_told_; }
    // XXH3-64 of the frames.mkv frames read, all of them once run() is over.
    std::uint64_t frames_checksum() const { return checksum_.value(); }
    long long frames_read() const { return frames_read_; }

protected:
    bool start() override;  // opens as the recorded camera did
    bool next_frame(cv::OutputArray image) override;

private:
    bool run_events_through(long long frame);  // false once the replay stops
    bool run_event(const SessionEvent &e);
    void tick(const SessionEvent &e, const char *slot);
    bool install_master(const SessionEvent &e);
    bool apply_state(const SessionEvent &e);
    void stop(bool exact, const std::string &reason);
    void note_frame_done();
    bool in_bounds(long long ms) const;
    void read_rest_of_frames();
    void open_frames();  // frames.mkv, once

    const RecordedSession &session_;
    Station station_;
    std::FILE *out_;
    std::vector<ReplayObserver *> observers_;
    QString working_folder_;
    cv::VideoCapture frames_;
    bool frames_opened_ = false;
    bool check_verdicts_ = true;
    std::vector<QString> loaded_widgets_;  // kept as loaded by the first frame's state

    size_t next_event_ = 0;
    bool open_result_ = false;
    bool stopped_ = false;
    bool exact_ = true;
    std::string reason_;
    long long last_handed_ = -1;
    bool frame_done_told_ = true;
    cv::Mat frame_;
    int ok_ = 0, ng_ = 0;
    long long updates_ = 0;
    const char *counted_since_update_ = nullptr;
    std::vector<double> work_ms_;
    std::vector<double> verdict_seconds_;
    std::chrono::steady_clock::time_point handed_at_;
    ReplayPiece piece_;
    bool ran_out_ = false;
    bool last_tick_told_ = true;
    FrameChecksum checksum_;
    long long frames_read_ = 0;
};

class TuneRecorder;

// Tells a tune, after each tick, whether the replay tells a verdict counted there (one within
// its bounds): the tune keeps those only. Observes `camera` after the tune's recorder.
class ToldTicks final : public ReplayObserver
{
public:
    ToldTicks(const SessionReplayCamera &camera, TuneRecorder &recorder) : camera_(camera), recorder_(recorder) {}
    void tick_done(const Station &station, long long m, long long last_frame, const char *verdict) override;

private:
    const SessionReplayCamera &camera_;
    TuneRecorder &recorder_;
};

// What of a session a replay tells: one part (by arrival, from 1; 0 for all), or the events of
// a stretch of session time (-1: open at that end).
struct ReplayRange {
    long long part = 0;
    long long from_ms = -1, to_ms = -1;
};

struct SessionReplayOptions {
    std::vector<std::pair<int, int>> settings;  // (value index, value) replaced in Master.txt
    ReportFolder *report = nullptr;             // checked usable; prepared once the session reads
    std::string shown_name;                     // the folder as the caller named it, for the page
    std::string input;                          // the folder as the command line gave it, for the first line
    bool tune = false;                          // --tune: the windows after the replay
    const std::vector<bool> *expected = nullptr;  // --expect: the right verdicts, in order
    ReplayRange range;                          // --part, --from and --to
};

// camera-check-replay on a session folder: prints the verdict lines and the summary on `out`.
// Returns Done when replayed (as far as it is exact), JudgedWrong when so but a part was judged
// otherwise than `expected`, Usage when the report folder cannot be prepared, UnreadableInput
// when the folder is no readable session or a tune is asked of a session with an action that a
// tune cannot re-run (named on stderr), ReplayFailed when the replay could not run or the tune's
// re-run differs from it, ReportFailed when the report could not be written.
// The session's measured rate on its report's page, to the thousandth of a frame a second;
// the page's own default when it was not measured.
void put_measured_rate(const SessionInfo &info, ReportSummary &summary);

ExitStatus replay_session_folder(const QString &folder, std::FILE *out, const SessionReplayOptions &options = {});
