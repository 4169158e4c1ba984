/*
 * Keeps the SQLite index of a segmented session in step with the segment folders, from the reading
 * and the recording side. A reader enters at read_session_index, which scans the folders, compares
 * the rows with that scan, and takes either the checked rows or the scan itself as the answer. The
 * recorder goes through SegmentIndexWriter, whose calls follow a segment's life: opened, closed,
 * set_kept, deleting, deleted. Both sides turn a segment.json into a row through the same helper,
 * so equal files give equal rows. Whether a recorder holds the session lock decides if a reader
 * may remove folders and write the index back.
 */
#include "tools/session/session_index.h"

#include "tools/session/session_replay.h"

#include "core/checkpoint.h"
#include "core/session_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The script can run on a new file and on one that already has the tables, so configure and
// write_index share it. A part that lies in two segments has a row for each, which is why the key
// of parts is the pair of number and segment.
const char schema[] =
    "CREATE TABLE IF NOT EXISTS segments(number INTEGER PRIMARY KEY, start TEXT NOT NULL,"
    " first_frame INTEGER NOT NULL, last_frame INTEGER NOT NULL, frames INTEGER NOT NULL,"
    " first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL, bytes INTEGER NOT NULL, kept TEXT NOT NULL,"
    " state TEXT NOT NULL, checksum TEXT NOT NULL, ng INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS parts(number INTEGER NOT NULL, segment INTEGER NOT NULL, arrived INTEGER NOT NULL,"
    " arrived_ms INTEGER NOT NULL, left INTEGER NOT NULL, verdict TEXT NOT NULL, verdict_frame INTEGER NOT NULL, PRIMARY KEY(number, segment));";

// Every path that leaves Qt for a POSIX call or for SQLite passes through here, so that both name
// the same file.
QByteArray path_bytes(const QString &path)
{
    return QFile::encodeName(path);
}

QString segments_path(const QString &folder)
{
    return folder + QLatin1Char('/') + QLatin1String(segments_folder_name);
}

// A null handle means that sqlite3_open could not even allocate one, so there is no connection to
// ask for a message.
std::string sqlite_error(sqlite3 *db, const char *what)
{
    return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// A statement run with its values bound in order (long long, or text).
struct Bound {
    // Tells run which of the two values to bind: `s` when true, `n` when false. The converting
    // constructors let a call mix both kinds in one braced list, such as {kept, number}.
    bool text = false;
    long long n = 0;
    QByteArray s;
    Bound(long long v) : n(v) {}
    Bound(int v) : n(v) {}
    Bound(const char *v) : text(true), s(v) {}
    Bound(const QString &v) : text(true), s(v.toUtf8()) {}
};

// Prepares, binds, steps once and finalizes, which is enough for the INSERT, UPDATE and DELETE
// statements passed here. The values must stand in the order of the question marks, since nothing
// but their position ties them to a column.
bool run(sqlite3 *db, const char *sql, std::initializer_list<Bound> values, std::string &error)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        error = sqlite_error(db, "index");
        return false;
    }
    // SQLite numbers bound parameters from 1, while result columns, as in read_rows, count from 0.
    int i = 1;
    for (const Bound &b : values) {
        if (b.text)
            sqlite3_bind_text(statement, i++, b.s.constData(), b.s.size(), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(statement, i++, b.n);
    }
    // The statement is finalized before the result is looked at, so the failing path leaks nothing
    // and leaves no statement open that would keep sqlite3_close from closing the connection.
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        error = sqlite_error(db, "index");
        return false;
    }
    return true;
}

// For scripts of several statements and for those without values. SQLite allocates the message
// itself, so it is copied into `error` and then given back with sqlite3_free.
bool exec(sqlite3 *db, const char *sql, std::string &error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = std::string("index: ") + (message ? message : "failed");
    sqlite3_free(message);
    return false;
}

// The timeout comes first because the journal mode change and the schema need locks too: with it
// they wait up to 2000 ms for another connection instead of failing at once.
bool configure(sqlite3 *db, std::string &error)
{
    sqlite3_busy_timeout(db, 2000);
    return exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", error) && exec(db, schema, error);
}

// Replaces by number: the row that opened() wrote for a segment gives way to the full one when
// closed() comes with the same number. The checksum goes in as text because SQLite's integers are
// signed and 64 bits wide, so the upper half of an unsigned 64-bit value would not fit.
bool insert_segment(sqlite3 *db, const IndexedSegment &s, std::string &error)
{
    return run(db,
               "INSERT OR REPLACE INTO segments(number, start, first_frame, last_frame, frames, first_ms, last_ms,"
               " bytes, kept, state, checksum, ng) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
               {s.number, segment_start_name(s.start), s.first_frame, s.last_frame, s.frames, s.first_ms, s.last_ms,
                s.bytes, s.kept, s.state, checksum_text(s.checksum), int(s.ng)},
               error);
}

// Stops at the first row that fails and leaves the earlier ones in place; the callers run it
// inside a transaction, so that a segment's parts appear together.
bool insert_parts(sqlite3 *db, long long segment, const std::vector<SegmentPart> &parts, std::string &error)
{
    for (const SegmentPart &p : parts)
        if (!run(db,
                 "INSERT OR REPLACE INTO parts(number, segment, arrived, arrived_ms, left, verdict, verdict_frame)"
                 " VALUES(?,?,?,?,?,?,?)",
                 {p.number, segment, p.arrived, p.arrived_ms, p.left, p.verdict, p.verdict_frame}, error))
            return false;
    return true;
}

// The one place where a closed segment becomes a row, used by the recorder when it closes a
// segment and by scan_folders when it reads one back. `kept` is passed in because it can depend on
// verdicts in other segments; the scan gives "" here and fills it in afterwards.
IndexedSegment indexed(const SegmentInfo &info, long long bytes, const char *kept)
{
    IndexedSegment s;
    s.number = info.number;
    s.start = info.start;
    s.first_frame = info.first_frame;
    s.last_frame = info.last_frame;
    s.frames = info.frames;
    s.first_ms = info.first_ms;
    s.last_ms = info.last_ms;
    s.bytes = bytes;
    s.kept = QLatin1String(kept);
    s.state = QStringLiteral("closed");
    s.checksum = info.checksum;
    s.ng = info.ng;
    return s;
}

// The parts of the newest segment, which has no segment.json (being written, or cut by a stop),
// as far as its events.jsonl tells them: the part going on from the segment before it
// (`previous`, when kept), and a part for each verdict counted in it, numbered on from the
// parts before. Its events do not tell where a part arrived or left: -1 there. None when the
// segment before it is not kept, since the session's count of parts is then not known.
std::vector<SegmentPart> newest_segment_parts(const QString &segment, const SegmentInfo *previous)
{
    // Suppose the segment before ends with part 5, still there and not judged. The first counted
    // event then gives its verdict to part 5, and the second makes part 6. Had part 5 brought a
    // verdict along, the first event would already make part 6.
    std::vector<SegmentPart> parts;
    if (!previous)
        return parts;
    long long last = 0;
    for (const SegmentPart &p : previous->parts)
        last = std::max(last, p.number);
    // A negative `left` on the last part means it was still there when that segment closed. Its
    // arrival is blanked because it lies in the earlier segment, whose own row tells it.
    if (!previous->parts.empty() && previous->parts.back().left < 0) {
        SegmentPart going_on = previous->parts.back();
        going_on.arrived = going_on.arrived_ms = -1;
        parts.push_back(going_on);
    }
    SessionEvents events;
    read_session_events(segment + QLatin1Char('/') + QLatin1String(events_file_name), events);
    // Only main1 events with a "counted" field carry a verdict; the ticks that counted nothing are
    // passed over.
    for (const SessionEvent &e : events.events) {
        const QString counted = e.fields.value(QStringLiteral("counted")).toString();
        if (e.type != QLatin1String("main1") || counted.isEmpty())
            continue;
        // A part is judged once: a verdict is the going-on part's while it has none.
        if (parts.empty() || !parts.back().verdict.isEmpty()) {
            SegmentPart judged;
            judged.number = ++last;
            parts.push_back(judged);
        }
        parts.back().verdict = counted;
        parts.back().verdict_frame = e.frame;
    }
    return parts;
}

// What the segments' own files say, oldest first, and the parts of the closed ones.
struct FolderScan {
    // In order of number, with the closed segments first: only the newest can be without a
    // segment.json, so it can only be the last entry. Filling in `kept` by position relies on
    // this.
    std::vector<IndexedSegment> segments;
    std::vector<std::pair<long long, SegmentPart>> parts;  // segment, part
    long long newest_open = 0;  // the newest segment when it has no segment.json, else 0
    std::vector<SegmentPart> newest_parts;  // its parts, as its events tell them
    // Folders for the reader to remove, which it does only when no recorder holds the session.
    std::vector<long long> half_deleted;
};

// Works in two passes. The first turns each folder into a closed row, the open or cut newest one,
// or an entry in half_deleted; the second settles `kept`, which needs the verdicts of all closed
// segments at once. It changes nothing on disk.
FolderScan scan_folders(const QString &folder, bool recorder_live)
{
    FolderScan scan;
    std::vector<long long> numbers;
    // segment_number_of gives 0 for a name it does not take as a segment's, so other folders are
    // passed over and 0 stays free to mean "no segment" in newest_open.
    for (const QString &name : QDir(segments_path(folder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (const long long n = segment_number_of(name))
            numbers.push_back(n);
    // Sorted as numbers, because numbers.back() has to be the newest and disagreement pairs these
    // entries with rows read in order of number.
    std::sort(numbers.begin(), numbers.end());
    std::vector<SegmentInfo> infos;
    for (const long long n : numbers) {
        const QString segment = segments_path(folder) + QLatin1Char('/') + segment_folder_name(n);
        QFile file(segment + QLatin1Char('/') + QLatin1String(segment_file_name));
        SegmentInfo info;
        std::string error;
        // A segment.json counts only when it parses and names the number of the folder it lies in;
        // otherwise the folder is handled as one without it.
        if (file.open(QIODevice::ReadOnly) && parse_segment_info(file.readAll(), info, error) && info.number == n) {
            infos.push_back(info);
            scan.segments.push_back(indexed(info, folder_disk_bytes(segment), ""));
            continue;
        }
        // A segment before the newest should have been closed, so a missing segment.json marks a
        // deletion that stopped midway: remove_segment_folder takes that file away first.
        if (n != numbers.back()) {
            scan.half_deleted.push_back(n);
            continue;
        }
        // The newest, without segment.json: being written, or cut by a stop.
        QFile checkpoint_file(segment + QLatin1Char('/') + QLatin1String(checkpoint_file_name));
        StationCheckpoint checkpoint;
        QString master, view;
        IndexedSegment s;
        s.number = n;
        s.state = QLatin1String(recorder_live ? "open" : "cut");
        if (!checkpoint_file.open(QIODevice::ReadOnly)
            || !parse_checkpoint(checkpoint_file.readAll(), checkpoint, master, view, error)) {
            // Stopped before its checkpoint was whole: nothing of it can be replayed.
            if (!recorder_live)
                scan.half_deleted.push_back(n);
            continue;
        }
        // The checkpoint is what tells where an unfinished segment begins. Its end is not known,
        // so last_ms only repeats the start, and the lookups treat any state but "closed" as
        // open-ended.
        s.first_frame = checkpoint.first_frame;
        s.first_ms = s.last_ms = checkpoint.ms;
        s.bytes = folder_disk_bytes(segment);
        scan.segments.push_back(s);
        scan.newest_open = n;
        // The parts can be numbered on only from the segment directly before. With newest segment
        // 12, a closed 11 is passed on; if 11 is gone and 10 is the last closed one, null is
        // passed and no parts are told.
        scan.newest_parts =
            newest_segment_parts(segment, !infos.empty() && infos.back().number == n - 1 ? &infos.back() : nullptr);
    }
    // All verdicts are gathered before any segment is rated. If part 7 begins in segment 3 and is
    // judged NG in segment 4, segment 3 has no NG verdict of its own, yet it must come out as
    // "ng".
    std::set<long long> ng_parts;
    for (const SegmentInfo &info : infos)
        add_ng_parts(info, ng_parts);
    for (size_t i = 0; i < infos.size(); ++i) {
        scan.segments[i].kept = QLatin1String(segment_kept(infos[i], ng_parts));
        for (const SegmentPart &p : infos[i].parts)
            scan.parts.emplace_back(infos[i].number, p);
    }
    for (const SegmentPart &p : scan.newest_parts)
        scan.parts.emplace_back(scan.newest_open, p);
    return scan;
}

// Whether a recorder holds the folder's lock now.
bool recorder_holds(const QString &folder)
{
    // Asks for a shared lock without waiting. EWOULDBLOCK means that another holder has the
    // exclusive one; a shared lock that was granted ends with the close. A missing lock file, or a
    // link in its place, reads as no recorder.
    const QByteArray lock = path_bytes(folder + QLatin1Char('/') + QLatin1String(session_lock_file_name));
    const int fd = ::open(lock.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Appends to both vectors in order of number, which disagreement relies on. The column numbers
// below follow the order of the SELECT lists, so a column added in the middle shifts all those
// after it.
bool read_rows(sqlite3 *db, std::vector<IndexedSegment> &segments,
               std::vector<std::pair<long long, SegmentPart>> &parts)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT number, start, first_frame, last_frame, frames, first_ms, last_ms, bytes, kept,"
                           " state, checksum, ng FROM segments ORDER BY number",
                           -1, &st, nullptr)
        != SQLITE_OK)
        return false;
    // Captures `st` by reference, so the same helper also reads the second statement once `st`
    // points at it.
    const auto text = [&st](int column) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, column)));
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        IndexedSegment s;
        s.number = sqlite3_column_int64(st, 0);
        parse_segment_start(text(1), s.start);
        s.first_frame = sqlite3_column_int64(st, 2);
        s.last_frame = sqlite3_column_int64(st, 3);
        s.frames = sqlite3_column_int64(st, 4);
        s.first_ms = sqlite3_column_int64(st, 5);
        s.last_ms = sqlite3_column_int64(st, 6);
        s.bytes = sqlite3_column_int64(st, 7);
        s.kept = text(8);
        s.state = text(9);
        parse_checksum(text(10), s.checksum);
        s.ng = sqlite3_column_int64(st, 11) != 0;
        segments.push_back(s);
    }
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(db,
                           "SELECT segment, number, arrived, arrived_ms, left, verdict, verdict_frame FROM parts"
                           " ORDER BY number, segment",
                           -1, &st, nullptr)
        != SQLITE_OK)
        return false;
    // Here column 0 is the segment and column 1 the part's number, the other way round from the
    // table's own columns.
    while (sqlite3_step(st) == SQLITE_ROW) {
        SegmentPart p;
        p.number = sqlite3_column_int64(st, 1);
        p.arrived = sqlite3_column_int64(st, 2);
        p.arrived_ms = sqlite3_column_int64(st, 3);
        p.left = sqlite3_column_int64(st, 4);
        p.verdict = text(5);
        p.verdict_frame = sqlite3_column_int64(st, 6);
        parts.emplace_back(sqlite3_column_int64(st, 0), p);
    }
    sqlite3_finalize(st);
    return true;
}

bool integrity_ok(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
        return false;
    const bool ok = sqlite3_step(st) == SQLITE_ROW
        && std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") == 0;
    sqlite3_finalize(st);
    return ok;
}

// Where the index and the folders disagree, or "" where they agree: the same segments, each
// closed where its segment.json is and nothing else closed.
std::string disagreement(const std::vector<IndexedSegment> &rows, const FolderScan &scan)
{
    // A segment being deleted may still have its files: it is gone to readers either way.
    std::vector<IndexedSegment> kept_rows, files;
    // A number marked "deleting" is taken out of both lists, so a folder whose deletion has begun
    // counts as no difference, whether its files are still there or not.
    std::set<long long> deleting;
    for (const IndexedSegment &r : rows)
        if (r.state != QLatin1String("deleting"))
            kept_rows.push_back(r);
        else
            deleting.insert(r.number);
    for (const IndexedSegment &f : scan.segments)
        if (!deleting.count(f.number))
            files.push_back(f);
    // The equal count also lets the loop below use one position for both lists.
    if (kept_rows.size() != files.size())
        return "it lists " + std::to_string(kept_rows.size()) + " segments, the folder holds "
            + std::to_string(files.size());
    // An "open" row and a "cut" folder agree, since only closed against not closed is compared:
    // the recorder wrote "open", and its stop changed no row. For closed segments the checksum,
    // last frame and kept state must match as well.
    for (size_t i = 0; i < kept_rows.size(); ++i) {
        const IndexedSegment &r = kept_rows[i], &f = files[i];
        const bool row_closed = r.state == QLatin1String("closed"), file_closed = f.state == QLatin1String("closed");
        if (r.number != f.number || row_closed != file_closed
            || (file_closed && (r.checksum != f.checksum || r.last_frame != f.last_frame || r.kept != f.kept)))
            return "segment " + std::to_string(f.number) + " differs from its files";
    }
    return {};
}

// Folds the rows of each part into one. Part 5 with rows (segment 2, arrived 880, left -1) and
// (segment 3, arrived -1, left 910) becomes arrived 880, left 910, segments 2 to 3. The map hands
// the parts over in order of number.
void gather_parts(SessionIndex &index, const std::vector<std::pair<long long, SegmentPart>> &rows)
{
    std::map<long long, IndexedPart> parts;
    for (const auto &[segment, p] : rows) {
        auto [it, fresh] = parts.try_emplace(p.number);
        IndexedPart &q = it->second;
        // first_segment starts at 0, which would win every std::min, so the first row seen sets
        // it.
        if (fresh) {
            q.number = p.number;
            q.first_segment = segment;
        }
        q.first_segment = std::min(q.first_segment, segment);
        q.last_segment = std::max(q.last_segment, segment);
        if (p.arrived >= 0 && (q.arrived < 0 || p.arrived < q.arrived)) {
            q.arrived = p.arrived;
            q.arrived_ms = p.arrived_ms;
        }
        if (p.left >= 0)
            q.left = std::max(q.left, p.left);
        if (!p.verdict.isEmpty()) {
            q.verdict = p.verdict;
            q.verdict_frame = p.verdict_frame;
        }
    }
    for (auto &[n, p] : parts)
        index.parts.push_back(p);
}

bool write_index(const QString &path, const FolderScan &scan, std::string &error)
{
    // Made anew beside the old one and renamed over it, so a reader never sees half of it.
    const QString fresh = path + QStringLiteral(".rebuild");
    // Remains of an earlier attempt that stopped midway are cleared first; SQLite would otherwise
    // open them and add to them.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(fresh + QLatin1String(suffix));
    sqlite3 *db = nullptr;
    // One transaction around all rows spares a sync to disk for each insert. Each step runs only
    // while the ones before it succeeded, so `error` keeps the first failure.
    bool ok = sqlite3_open(path_bytes(fresh).constData(), &db) == SQLITE_OK && exec(db, schema, error)
        && exec(db, "BEGIN", error);
    for (size_t i = 0; ok && i < scan.segments.size(); ++i)
        ok = insert_segment(db, scan.segments[i], error);
    for (size_t i = 0; ok && i < scan.parts.size(); ++i)
        ok = insert_parts(db, scan.parts[i].first, {scan.parts[i].second}, error);
    ok = ok && exec(db, "COMMIT", error);
    if (!ok && error.empty())
        error = sqlite_error(db, "index");
    // Closed before the rename, so that SQLite has finished with the file under its old name.
    sqlite3_close(db);
    if (ok) {
        // These side files belong to the old database. Left in place, SQLite would take them for
        // the journal of the new file that is about to get this name.
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            QFile::remove(path + QLatin1String(suffix));
        ok = ::rename(path_bytes(fresh).constData(), path_bytes(path).constData()) == 0;
        if (!ok)
            error = std::strerror(errno);
    }
    if (!ok)
        QFile::remove(fresh);
    return ok;
}

} // namespace

// Null unless something sets it, so the call in remove_segment_folder is guarded.
void (*segment_test_point)(const char *point) = nullptr;

// A segment is "ng" as soon as one of its parts is in the set, even when the verdict fell in
// another segment. The segment's own flag counts too, so it stays "ng" with an empty set.
const char *segment_kept(const SegmentInfo &segment, const std::set<long long> &ng_parts)
{
    for (const SegmentPart &p : segment.parts)
        if (ng_parts.count(p.number))
            return "ng";
    return segment.ng ? "ng" : "ring";
}

void add_ng_parts(const SegmentInfo &segment, std::set<long long> &ng_parts)
{
    for (const SegmentPart &p : segment.parts)
        if (p.verdict == QLatin1String("NG"))
            ng_parts.insert(p.number);
}

// st_blocks counts units of 512 bytes whatever the file system's block size, so a small file
// holding 8 blocks adds 4096. lstat measures a link itself and never follows it, which also keeps
// the recursion inside the folder. An entry that vanishes meanwhile is skipped.
long long folder_disk_bytes(const QString &folder)
{
    long long bytes = 0;
    QDir dir(folder);
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs
                                                | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::lstat(path_bytes(f.filePath()).constData(), &st) != 0)
            continue;
        bytes += static_cast<long long>(st.st_blocks) * 512;
        if (S_ISDIR(st.st_mode))
            bytes += folder_disk_bytes(f.filePath());
    }
    return bytes;
}

// Can be run again after a stop at any step, since files and folders already gone (ENOENT) count
// as done. Only files are removed: a subfolder makes the final rmdir fail, and the call returns
// false with the reason.
bool remove_segment_folder(const QString &segment_folder, std::string &error)
{
    const QByteArray segment_json = path_bytes(segment_folder + QLatin1Char('/') + QLatin1String(segment_file_name));
    if (::unlink(segment_json.constData()) != 0 && errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    // Gone for good before the rest goes: a stop in between leaves a folder that reads as a gap.
    const int dir_fd = ::open(path_bytes(segment_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    if (segment_test_point)
        segment_test_point("deleting");
    QDir dir(segment_folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (::unlink(path_bytes(dir.filePath(name)).constData()) != 0 && errno != ENOENT) {
            error = std::strerror(errno);
            return false;
        }
    if (::rmdir(path_bytes(segment_folder).constData()) != 0 && errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// The segments are in order of number, so an open-ended one comes last and takes every frame from
// its first on. A frame in the gap of a deleted segment lies past the end of one segment and
// before the start of the next, and gives nullopt.
std::optional<IndexedSegment> SessionIndex::segment_of_frame(long long frame) const
{
    for (const IndexedSegment &s : segments) {
        const bool open_ended = s.state != QLatin1String("closed");
        if (frame >= s.first_frame && (open_ended || frame <= s.last_frame))
            return s;
    }
    return std::nullopt;
}

// A part can lie in several segments; the one where it is first seen is returned.
std::optional<IndexedSegment> SessionIndex::segment_of_part(long long number) const
{
    for (const IndexedPart &p : parts)
        if (p.number == number)
            for (const IndexedSegment &s : segments)
                if (s.number == p.first_segment)
                    return s;
    return std::nullopt;
}

std::optional<IndexedSegment> SessionIndex::segment_of_time(long long ms) const
{
    // A moment between two segments' frames belongs to the later one, which holds what came next.
    for (const IndexedSegment &s : segments) {
        // With segments of 0 to 1000 ms and 1040 to 2000 ms, the moment 1020 is past the first and
        // gives the second. Only a moment before the very first segment, or after the last when
        // that one is closed, gives nullopt.
        const bool open_ended = s.state != QLatin1String("closed");
        if (open_ended || ms <= s.last_ms)
            return ms >= s.first_ms || &s != &segments.front() ? std::optional<IndexedSegment>(s) : std::nullopt;
    }
    return std::nullopt;
}

// Runs in a fixed order: ask for the lock, scan, finish off half-deleted folders, check the rows,
// then answer from the rows or from the scan. `why` carries the outcome of the check: empty means
// that the rows stand.
bool read_session_index(const QString &folder, SessionIndex &index, std::string &error)
{
    if (!QFileInfo(segments_path(folder)).isDir()) {
        error = "no " + std::string(segments_folder_name) + " folder in " + folder.toStdString();
        return false;
    }
    index = SessionIndex();
    const bool live = recorder_holds(folder);
    const QString path = folder + QLatin1Char('/') + QLatin1String(segment_index_file_name);
    FolderScan scan = scan_folders(folder, live);
    if (!live) {
        for (const long long n : scan.half_deleted) {
            std::string ignored;
            remove_segment_folder(segments_path(folder) + QLatin1Char('/') + segment_folder_name(n), ignored);
        }
    }
    std::vector<IndexedSegment> rows;
    std::vector<std::pair<long long, SegmentPart>> part_rows;
    std::string why;
    sqlite3 *db = nullptr;
    if (!QFileInfo::exists(path)) {
        why = "it is missing";
    } else if (sqlite3_open_v2(path_bytes(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        why = "it does not open";
    } else {
        sqlite3_busy_timeout(db, 2000);
        if (!integrity_ok(db) || !read_rows(db, rows, part_rows))
            why = "it fails SQLite's integrity check";
        else
            why = disagreement(rows, scan);
    }
    // Reached on every path: closing a null handle does nothing, and a failed open can still have
    // left a handle to close.
    sqlite3_close(db);
    // A segment that a stop left in "deleting" with its files whole is finished off too.
    if (!live && why.empty()) {
        bool removed = false;
        for (const IndexedSegment &r : rows)
            if (r.state == QLatin1String("deleting")) {
                std::string ignored;
                // The call stands to the left of || so that it runs for each such row, even once
                // `removed` is true. A folder that is already gone counts as removed too, which
                // gets its leftover row dropped by the rebuild.
                removed = remove_segment_folder(segments_path(folder) + QLatin1Char('/') + segment_folder_name(r.number),
                                                ignored) || removed;
            }
        if (removed) {
            // The first scan may still list the folders just removed, so it is taken again before
            // the index is rebuilt from it.
            scan = scan_folders(folder, live);
            why = "a segment was left being deleted";
        }
    }
    if (why.empty()) {
        for (const IndexedSegment &s : rows)
            if (s.state != QLatin1String("deleting"))
                index.segments.push_back(s);
        // A live recorder's newest row is "open"; with none left, a stop cut it.
        if (!live && !index.segments.empty() && index.segments.back().state == QLatin1String("open"))
            index.segments.back().state = QStringLiteral("cut");
        // The recorder writes a segment's parts when it closes it: the newest one's come from
        // its events, as it stands now.
        part_rows.erase(std::remove_if(part_rows.begin(), part_rows.end(),
                                       [&](const auto &row) { return row.first == scan.newest_open; }),
                        part_rows.end());
        // newest_open is 0 when the newest segment is closed. No stored row has that number and
        // newest_parts is then empty, so this step and the erase before it change nothing.
        for (const SegmentPart &p : scan.newest_parts)
            part_rows.emplace_back(scan.newest_open, p);
        gather_parts(index, part_rows);
        return true;
    }
    index.rebuilt = true;
    index.rebuilt_because = "the index was rebuilt from the segments: " + why;
    index.segments = scan.segments;
    gather_parts(index, scan.parts);
    // With a recorder at work the rebuilt index stays in memory only: renaming a new file over the
    // one it has open would leave it writing to a file that nobody reads.
    if (!live) {
        std::string ignored;
        write_index(path, scan, ignored);  // a folder that takes no writes is read from its files every time
    }
    return true;
}

SegmentIndexWriter::~SegmentIndexWriter()
{
    close();
}

bool SegmentIndexWriter::open(const QString &folder, std::string &error)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(segment_index_file_name);
    // Makes the file when it is missing. sqlite3_open puts nothing in `error`, so the text is
    // filled in here, while configure has already written its own.
    if (sqlite3_open(path_bytes(path).constData(), &db_) != SQLITE_OK || !configure(db_, error)) {
        if (error.empty())
            error = sqlite_error(db_, "cannot open the index");
        close();
        return false;
    }
    return true;
}

void SegmentIndexWriter::close()
{
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

bool SegmentIndexWriter::exec(const char *sql, std::string &error)
{
    return db_ && ::exec(db_, sql, error);
}

// Leaves last_frame at -1 and `kept` empty until closed() replaces the row.
bool SegmentIndexWriter::opened(long long number, SegmentStart start, long long first_frame, long long first_ms,
                                std::string &error)
{
    if (!db_)
        return false;
    IndexedSegment s;
    s.number = number;
    s.start = start;
    s.first_frame = first_frame;
    s.first_ms = s.last_ms = first_ms;
    s.state = QStringLiteral("open");
    return insert_segment(db_, s, error);
}

bool SegmentIndexWriter::closed(const SegmentInfo &info, long long bytes, const char *kept, std::string &error)
{
    if (!db_)
        return false;
    // The row and its parts are committed together, so a reader sees the segment either still open
    // or closed with all its parts. The rollback ends a transaction that failed midway, since
    // SQLite refuses a BEGIN inside another.
    const bool ok = exec("BEGIN", error) && insert_segment(db_, indexed(info, bytes, kept), error)
        && insert_parts(db_, info.number, info.parts, error) && exec("COMMIT", error);
    if (!ok)
        exec("ROLLBACK", error);
    return ok;
}

bool SegmentIndexWriter::set_kept(long long number, const char *kept, std::string &error)
{
    return db_ && run(db_, "UPDATE segments SET kept = ? WHERE number = ?", {kept, number}, error);
}

// Meant to come before the folder is removed: if the recorder stops in between, the next reader
// finds this state and finishes the removal.
bool SegmentIndexWriter::deleting(long long number, std::string &error)
{
    return db_ && run(db_, "UPDATE segments SET state = 'deleting' WHERE number = ?", {number}, error);
}

// Takes away only this segment's rows of a part; a part that also lies in a kept segment stays
// listed through its row there.
bool SegmentIndexWriter::deleted(long long number, std::string &error)
{
    return db_ && exec("BEGIN", error) && run(db_, "DELETE FROM parts WHERE segment = ?", {number}, error)
        && run(db_, "DELETE FROM segments WHERE number = ?", {number}, error) && exec("COMMIT", error);
}
