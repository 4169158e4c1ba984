// The files of a recorded session, read and written without a window: "session.json", which
// marks a folder as a session and says how its recording went, and "events.jsonl", one JSON
// object a line for every tick and operator action, each with the index of the last frame the
// station had processed before it.
#pragma once

#include "core/config_table.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <string>
#include <vector>

extern const char session_file_name[];  // "session.json"
extern const char events_file_name[];   // "events.jsonl"
extern const char frames_file_name[];   // "frames.mkv"
extern const char session_lock_file_name[];  // "session.lock": held by the recorder writing the folder

// Whether a file of this name belongs to a session: session.json, events.jsonl, frames.mkv,
// Master.txt, find.png, master-NNNN.png, the lock, segments/, index.sqlite (and SQLite's files
// beside it), or the temporary ".part" of any of them.
bool is_session_file_name(const QString &name);
extern const int session_format_version;
constexpr double max_session_fps = 1000;  // the highest rate read as measured

struct SessionInfo {
    int version = 0;
    QString started;          // local start time, ISO 8601 with offset
    int frame_width = 0;      // 0 until the first frame
    int frame_height = 0;
    double fps = 0;           // measured over the frames read, 0 until known (or above max_session_fps)
    // libavcodec's name of the encoder ("ffvhuff"), or OpenCV's FourCC in older sessions ("HFYU",
    // "FFV1"); empty until the first frame
    QString codec;
    long long frames_written = -1;  // -1: not known (the session did not close)
    long long frames_dropped = 0;   // the disk did not keep up: the queue to the writer was full
    // Segmented: frames the disk refused (a write failed, or less than --min-free was free), from
    // a segment's cut to the next segment the recorder could begin; the writes that failed, and
    // the first of them. The recording went on after each.
    long long frames_unrecorded = 0;
    long long write_failures = 0;
    QString write_failure;
    bool closed_cleanly = false;
    QString stop_reason;      // why the recording ended early, empty when it did not
    // From version 2: the frames and events are in segments/ (core/segment_format.h), not at
    // the top of the folder.
    bool segmented = false;
};

QByteArray format_session_info(const SessionInfo &info);
// False, with the reason in `error`, for anything that is not a session.json of a version
// this program reads.
bool parse_session_info(const QByteArray &text, SessionInfo &info, std::string &error);

// One line of events.jsonl. `frame` is the last frame processed before the event (-1: none
// yet); `ms` the milliseconds since the session started; `fields` the whole object as read.
struct SessionEvent {
    QString type;
    long long frame = -1;
    long long ms = 0;
    QJsonObject fields;
    long long line = 0;  // 1-based, in events.jsonl
};

// An integer held by a JSON number, which carries integers exactly below 2^53: false for
// anything else (a fraction, 1e300, a string).
bool json_whole_number(const QJsonValue &value, long long &out);

// The event as one line, "\n" included.
QByteArray format_event(const QString &type, long long frame, long long ms, QJsonObject fields = {});

struct SessionEvents {
    std::vector<SessionEvent> events;
    // Set when reading stopped before the end of the text: the 1-based line that could not be
    // used and why. A last line without its newline (cut off while it was written) is one.
    long long damaged_line = 0;
    std::string damage;
};

// The longest line events.jsonl may hold: a recorded event is a few hundred bytes.
constexpr int max_event_line_bytes = 1 << 20;

// Reads the lines in order up to the first that is not a whole event: not JSON, no "event"
// name, no integer "frame" of at least -1, a frame lower than the line before's, or longer than
// max_event_line_bytes. A frame lower than the line before's means that one of the two is
// false: the events of frames above the lower one are dropped as well, so that no frame index
// runs ahead of the events that really came before it.
SessionEvents parse_events(const QByteArray &text);

// The same, fed line by line (each without its "\n"; `whole` false for a last line that has
// none), so that a file is read with a bounded buffer. False once reading has stopped.
class SessionEventReader
{
public:
    bool add_line(const QByteArray &line, bool whole = true);
    // A line longer than max_event_line_bytes, not read.
    void too_long();
    SessionEvents &events() { return out_; }

private:
    void stop(const char *why);

    SessionEvents out_;
    long long line_number_ = 0;
    long long last_frame_ = -1;
    bool stopped_ = false;
};
