// The index of a segmented session (index.sqlite, see core/segment_format.h): which segment
// holds which frames, times and parts, and which are kept as the ring or as NG. The recorder
// keeps it as segments open and close; readers open it through read_session_index, which checks
// it against the segments' own files and rebuilds it from them when it is missing, damaged or
// disagrees. It is a cache: every row is also in a segment's files.
//
// SQLite in WAL mode with synchronous=NORMAL: a kill -9 loses no committed transaction, and a
// power cut may lose the last few but never damages the file. A lost commit only puts the index
// out of step with the folders, which the next reader notices and rebuilds, so the fsync on
// every commit that FULL would add buys nothing.
#pragma once

#include "core/segment_format.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

// "ring" or "ng": how a closed segment is kept. NG when a part judged NG lies in it (`ng_parts`:
// the numbers of the parts judged NG, in any segment), so that every segment of an NG part that
// an interval split is kept with it. A segment begins when the station re-arms, so an NG part's
// segment holds the seconds from the last part's leaving to its arrival, the part and its
// leaving.
const char *segment_kept(const SegmentInfo &segment, const std::set<long long> &ng_parts);
// The numbers of the parts judged NG in `segment`.
void add_ng_parts(const SegmentInfo &segment, std::set<long long> &ng_parts);

struct IndexedSegment {
    long long number = 0;
    SegmentStart start = SegmentStart::First;
    long long first_frame = 0;
    long long last_frame = -1;  // -1 while open, or cut before segment.json
    long long frames = 0;
    long long first_ms = 0, last_ms = 0;
    long long bytes = 0;        // the disk its files take
    QString kept;               // "ring" or "ng"; empty while open or cut
    // "open" (being written), "closed" (segment.json written), "cut" (the newest, without
    // segment.json: the recorder stopped while writing it), "deleting"
    QString state;
    std::uint64_t checksum = 0;  // closed segments only
    bool ng = false;
};

// A part of the session, gathered over the segments it lies in.
struct IndexedPart {
    long long number = 0;
    // -1: not in the kept segments (before or after them), or not known: the newest segment
    // without segment.json (being written, or cut by a stop) tells its parts and their verdicts
    // from its events.jsonl, which do not say where a part arrived or left.
    long long arrived = -1, left = -1;
    long long arrived_ms = -1;
    QString verdict;                    // "OK", "NG", or empty when not judged in a kept segment
    long long verdict_frame = -1;
    long long first_segment = 0, last_segment = 0;
};

struct SessionIndex {
    std::vector<IndexedSegment> segments;  // by number; deleted ones (gaps) are absent
    std::vector<IndexedPart> parts;        // by number
    bool rebuilt = false;                  // the index was rebuilt from the segments' files
    std::string rebuilt_because;

    // The segment that holds global frame `frame`, part `number` (the first it lies in), or the
    // moment `ms` since the session started: nullopt when none kept does.
    std::optional<IndexedSegment> segment_of_frame(long long frame) const;
    std::optional<IndexedSegment> segment_of_part(long long number) const;
    std::optional<IndexedSegment> segment_of_time(long long ms) const;
};

// Reads the index of the segmented session in `folder`, rebuilding it from the segments'
// files where needed (written back unless a recorder holds the folder or it takes no writes).
// When no recorder holds the folder, segments left half-deleted are finished off first. False,
// with the reason, when the folder has no segments folder.
bool read_session_index(const QString &folder, SessionIndex &index, std::string &error);

// The recorder's side: one connection, used from the writer thread only.
class SegmentIndexWriter
{
public:
    SegmentIndexWriter() = default;
    ~SegmentIndexWriter();
    SegmentIndexWriter(const SegmentIndexWriter &) = delete;
    SegmentIndexWriter &operator=(const SegmentIndexWriter &) = delete;

    bool open(const QString &folder, std::string &error);
    void close();
    bool opened(long long number, SegmentStart start, long long first_frame, long long first_ms, std::string &error);
    bool closed(const SegmentInfo &info, long long bytes, const char *kept, std::string &error);
    bool set_kept(long long number, const char *kept, std::string &error);
    bool deleting(long long number, std::string &error);
    bool deleted(long long number, std::string &error);

private:
    bool exec(const char *sql, std::string &error);
    sqlite3 *db_ = nullptr;
};

// Points of a segment's life at which a test build of the recorder stops the process (a kill -9
// in the middle of the layout's steps): "opening", "checkpoint", "closing", "deleting". Null in
// the tools.
extern void (*segment_test_point)(const char *point);

// The disk that the files of a folder take (allocated blocks), its subfolders included.
long long folder_disk_bytes(const QString &folder);

// Removes a segment's folder as the layout says: segment.json first, the other files, the folder.
bool remove_segment_folder(const QString &segment_folder, std::string &error);
