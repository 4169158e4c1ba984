/*
 * Writes and reads the session's description and its event log. The description is read leniently:
 * only a wrong format or version refuses it, while other unusable fields fall back to a default.
 * The log is read strictly in order: parse_events cuts the text at newlines and feeds
 * SessionEventReader, which stops for good at the first bad line, noting its number and the
 * reason. The events accepted before it are kept, except those that a falling frame index puts in
 * doubt.
 */
#include "core/session_format.h"

#include "core/master_file.h"
#include "core/search.h"
#include "core/segment_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

const char session_file_name[] = "session.json";
const char events_file_name[] = "events.jsonl";
const char frames_file_name[] = "frames.mkv";
const char session_lock_file_name[] = "session.lock";
const int session_format_version = 2;

bool is_session_file_name(const QString &name)
{
    // A temporary name counts as its final one: "session.json.part" is tested as "session.json".
    const QString file = name.endsWith(QLatin1String(".part")) ? name.chopped(5) : name;
    for (const char *named : {session_file_name, events_file_name, frames_file_name, master_file_name,
                              master_image_file, session_lock_file_name})
        if (file == QLatin1String(named))
            return true;
    // A segmented session: its folder of segments and its index with SQLite's side files.
    for (const QString &named : {QString::fromLatin1(segments_folder_name), QString::fromLatin1(segment_index_file_name),
                                 QLatin1String(segment_index_file_name) + QLatin1String("-wal"),
                                 QLatin1String(segment_index_file_name) + QLatin1String("-shm"),
                                 QLatin1String(segment_index_file_name) + QLatin1String("-journal")})
        if (file == named)
            return true;
    // At least one digit is needed: "master-0002.png" matches, "master-.png" does not. Being
    // static, the pattern is built once.
    static const QRegularExpression later_master(QStringLiteral("^master-[0-9]+\\.png$"));
    return later_master.match(file).hasMatch();
}


namespace {

const char session_format_name[] = "camera-check-session";

} // namespace

// `out` is written only on success, so a caller's earlier value survives a refusal. A missing key
// is refused too, since an undefined value is not a double.
bool json_whole_number(const QJsonValue &value, long long &out)
{
    if (!value.isDouble())
        return false;
    // 2^53 itself is where 2^53 + 1 lands too: only integers below it are what the text says.
    const double d = value.toDouble();
    // 3.0 passes as 3; 2.5 fails against its floor. The bound also keeps the cast within the range
    // of long long.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9007199254740992.0)
        return false;
    out = static_cast<long long>(d);
    return true;
}


QByteArray format_session_info(const SessionInfo &info)
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), QLatin1String(session_format_name));
    // Version 0 stands for "not set" and is written as the current version.
    o.insert(QStringLiteral("version"), info.version ? info.version : session_format_version);
    o.insert(QStringLiteral("started"), info.started);
    o.insert(QStringLiteral("frame_width"), info.frame_width);
    o.insert(QStringLiteral("frame_height"), info.frame_height);
    // Kept to three decimals: 29.97003 is written as 29.97.
    o.insert(QStringLiteral("fps"), std::round(info.fps * 1000.0) / 1000.0);
    o.insert(QStringLiteral("codec"), info.codec);
    o.insert(QStringLiteral("video"), QLatin1String(frames_file_name));
    o.insert(QStringLiteral("segmented"), info.segmented);
    // A negative count means unknown and is written as null; the parser takes null for no number
    // and keeps the default.
    o.insert(QStringLiteral("frames_written"),
             info.frames_written < 0 ? QJsonValue() : QJsonValue(double(info.frames_written)));
    o.insert(QStringLiteral("frames_dropped"), double(info.frames_dropped));
    if (info.segmented) {
        o.insert(QStringLiteral("frames_unrecorded"), double(info.frames_unrecorded));
        o.insert(QStringLiteral("write_failures"), double(info.write_failures));
        if (!info.write_failure.isEmpty())
            o.insert(QStringLiteral("write_failure"), info.write_failure);
    }
    o.insert(QStringLiteral("closed_cleanly"), info.closed_cleanly);
    if (!info.stop_reason.isEmpty())
        o.insert(QStringLiteral("stop_reason"), info.stop_reason);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool parse_session_info(const QByteArray &text, SessionInfo &info, std::string &error)
{
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse_error);
    if (!doc.isObject()) {
        error = "session.json is not a JSON object";
        return false;
    }
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != QLatin1String(session_format_name)) {
        error = "session.json is not a camera-check session";
        return false;
    }
    // Versions 1 and 2 are read. A missing version is refused as well, since it is no whole
    // number.
    long long version = 0;
    if (!json_whole_number(o.value(QStringLiteral("version")), version) || version < 1
        || version > session_format_version) {
        error = "session.json has a format version this program does not read";
        return false;
    }
    SessionInfo in;
    in.version = int(version);
    in.started = o.value(QStringLiteral("started")).toString();
    // Scratch shared by the checks below; each uses it only after json_whole_number has just set
    // it.
    long long n = 0;
    // A size outside 0 to 65536 leaves the default in place, and the bound makes the cast to int
    // lossless.
    if (json_whole_number(o.value(QStringLiteral("frame_width")), n) && n >= 0 && n <= 1 << 16)
        in.frame_width = int(n);
    if (json_whole_number(o.value(QStringLiteral("frame_height")), n) && n >= 0 && n <= 1 << 16)
        in.frame_height = int(n);
    // A missing or non-numeric rate reads as 0 and stays 0, the value for no known rate.
    const double fps = o.value(QStringLiteral("fps")).toDouble();
    // A rate no camera has (1e308, 1e17) is no measurement: it would overflow every use of it.
    in.fps = std::isfinite(fps) && fps > 0 && fps <= max_session_fps ? fps : 0;
    in.codec = o.value(QStringLiteral("codec")).toString();
    if (json_whole_number(o.value(QStringLiteral("frames_written")), n) && n >= 0)
        in.frames_written = n;
    if (json_whole_number(o.value(QStringLiteral("frames_dropped")), n) && n >= 0)
        in.frames_dropped = n;
    if (json_whole_number(o.value(QStringLiteral("frames_unrecorded")), n) && n >= 0)
        in.frames_unrecorded = n;
    if (json_whole_number(o.value(QStringLiteral("write_failures")), n) && n >= 0)
        in.write_failures = n;
    in.write_failure = o.value(QStringLiteral("write_failure")).toString();
    in.closed_cleanly = o.value(QStringLiteral("closed_cleanly")).toBool();
    in.stop_reason = o.value(QStringLiteral("stop_reason")).toString();
    in.segmented = o.value(QStringLiteral("segmented")).toBool();
    // Assigned last, so a refused text leaves the caller's info untouched.
    info = in;
    return true;
}

// A JSON document holds an array or object, not a bare string, so the type is wrapped in an array
// and the brackets are cut off, leaving it quoted and escaped. Type "start" at frame 12, ms 400
// with x = 5 gives {"event":"start","frame":12,"ms":400,"x":5} and a newline.
QByteArray format_event(const QString &type, long long frame, long long ms, QJsonObject fields)
{
    // The three keys every event has come first, so the lines read well in a terminal.
    QByteArray line = "{\"event\":" + QJsonDocument(QJsonArray{type}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
        + ",\"frame\":" + QByteArray::number(frame) + ",\"ms\":" + QByteArray::number(ms);
    // Already written above; left in, they would appear twice in the line. `fields` is a copy, so
    // the caller's object is unchanged.
    fields.remove(QStringLiteral("event"));
    fields.remove(QStringLiteral("frame"));
    fields.remove(QStringLiteral("ms"));
    // The object's own braces are cut off to join its keys to the open line; without fields, this
    // would leave a stray comma.
    if (!fields.isEmpty())
        line += ',' + QJsonDocument(fields).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return line + "}\n";
}

void SessionEventReader::stop(const char *why)
{
    stopped_ = true;
    out_.damaged_line = line_number_;
    out_.damage = why;
}

// For a line given up on without passing its bytes: it still counts, so the damage is reported at
// the right number.
void SessionEventReader::too_long()
{
    if (stopped_)
        return;
    ++line_number_;
    stop("a line longer than any event");
}

// `whole` is false for a line whose newline was not found. Once false is returned, every later
// line is refused too.
bool SessionEventReader::add_line(const QByteArray &line, bool whole)
{
    if (stopped_)
        return false;
    // Counted before the checks, so that stop() names this line and not the one before.
    ++line_number_;
    if (!whole) {
        stop("the last line was cut off while it was written");
        return false;
    }
    // Checked before parsing, so an oversized line costs no JSON work.
    if (line.size() > max_event_line_bytes) {
        stop("a line longer than any event");
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (!doc.isObject()) {
        stop("a line that is not a JSON object");
        return false;
    }
    SessionEvent e;
    e.fields = doc.object();
    e.type = e.fields.value(QStringLiteral("event")).toString();
    e.line = line_number_;
    if (e.type.isEmpty()) {
        stop("a line without an event name");
        return false;
    }
    const QJsonValue frame = e.fields.value(QStringLiteral("frame"));
    if (!frame.isDouble()) {
        stop("a line without a frame index");
        return false;
    }
    // -1 is allowed as an event's lowest frame index.
    if (!json_whole_number(frame, e.frame) || e.frame < -1) {
        stop("a frame index that is not a whole number from -1 to 2^53 - 1");
        return false;
    }
    // Equal indices are fine, as several events may share a frame. After frames 5, 9, 9, a line
    // with 7 removes both 9s, keeps 5 and ends the reading; the line itself is not added.
    if (e.frame < last_frame_) {
        // This line or the one before lies; events of later frames than this one's are not
        // known to have come before it.
        while (!out_.events.empty() && out_.events.back().frame > e.frame)
            out_.events.pop_back();
        stop("a frame index lower than the line before's");
        return false;
    }
    long long ms = 0;
    // A missing or unusable time does not stop the reading; the event keeps its default ms.
    if (json_whole_number(e.fields.value(QStringLiteral("ms")), ms))
        e.ms = ms;
    last_frame_ = e.frame;
    out_.events.push_back(std::move(e));
    return true;
}

SessionEvents parse_events(const QByteArray &text)
{
    SessionEventReader reader;
    int at = 0;
    while (at < text.size()) {
        // Text after the last newline is handed over as cut off, so it is reported as damage even
        // if it parses. An empty line between two newlines also stops the reading, being no JSON
        // object.
        const int end = text.indexOf('\n', at);
        if (end < 0) {
            reader.add_line(text.mid(at), false);
            break;
        }
        if (!reader.add_line(text.mid(at, end - at)))
            break;
        at = end + 1;
    }
    return std::move(reader.events());
}
