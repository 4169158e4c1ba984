// The segmented session: the one statement of its layout, written by camera-check-record and
// read by the replay and the session's index.
//
//   SESSION/
//     session.json        as for a single-file session, with "segmented": true
//     session.lock        held by the recorder while it writes the folder
//     index.sqlite        SQLite (WAL): a cache of the segments and parts, rebuilt from the
//                         segments' own files when missing, damaged or out of step with them
//     segments/000001/    one folder per segment, numbered from 1, never reused
//       checkpoint.json   written first, after the images it names (core/checkpoint.h, each file
//                         through a temporary one renamed into place): the station's state when
//                         the segment began, before its first frame, with that frame's index and ms
//       find.png          the master image the search reads next, if any
//       view.png          the last pass's mask picture, if any
//       events.jsonl      every event logged after the checkpoint and before the next one, in
//                         the single-file format with the session's own (global) frame indices
//                         and ms; the first lines may carry first_frame - 1 (what came between
//                         the checkpoint and the segment's first frame)
//       master-NNNN.png   master images taught within the segment
//       frames.mkv        the segment's frames, the session's codec
//       segment.json      written last, atomically, when the segment closes (segment_info below)
//
// A segment begins at the first frame after the station re-armed (a part left, or checking was
// off, at a main1() tick), after the camera opened, after an interval without either (60 s by
// default), and where the recorder finds room again after its frames stopped ("resume").
//
// A segment whose frames stop early, because a write failed (a full disk, a quota, a file-size
// limit, an I/O error) or the disk had less free than the recorder keeps, is closed at its last
// recorded frame with "cut" in segment.json saying why: last_frame, last_ms, frames and the
// checksum describe the frames that reached frames.mkv whole (after a failed write the recorder
// decodes them again to know), events.jsonl holds no line past last_frame, and frames.mkv may
// hold the damaged rest of what the failed write left, which readers do not read. Its parts are
// the ones the station saw in the segment's whole stretch, verdicts included, so that an NG part
// keeps its segment. The frames up to the next segment's first are unrecorded: a gap. A segment
// without segment.json is the one that was being written when the
// recorder stopped, when it is the newest; any older one without it was being deleted: a gap.
// Deleting a segment: its index row goes to "deleting", then segment.json goes, then the other
// files, then the folder.
//
// The checksum of a segment is XXH3-64 (seed 0) over every frame's B, G, R bytes, row by row
// without padding, in the order they were fed to the encoder: a lossless decode yields the same
// bytes, so a replay checks it as it decodes. Written as 16 lower-case hex digits.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern const char segments_folder_name[];    // "segments"
extern const char segment_index_file_name[]; // "index.sqlite"
extern const char segment_file_name[];       // "segment.json"

// "000001" for segment 1: six digits at least, more past 999999.
QString segment_folder_name(long long number);
// The number of a segment folder's name, or 0 for a name that is none.
long long segment_number_of(const QString &folder_name);

// Why a segment began.
enum class SegmentStart { First, Rearm, Camera, Interval, Resume };
const char *segment_start_name(SegmentStart start);
bool parse_segment_start(const QString &name, SegmentStart &start);

// A part as seen within one segment. `number` counts the session's parts from 1 by arrival and
// is the same in every segment that a part spans. -1 in arrived: the part was there before the
// segment began; in left: it was still there when the segment ended. verdict and verdict_frame:
// the part's verdict so far (empty and -1: none yet); in a segment that an interval began after
// the verdict, its frame lies before the segment.
struct SegmentPart {
    long long number = 0;
    long long arrived = -1;
    long long arrived_ms = -1;  // ms since the session started, with arrived
    long long left = -1;
    QString verdict;  // "OK", "NG" or empty
    long long verdict_frame = -1;
    bool operator==(const SegmentPart &o) const
    {
        return number == o.number && arrived == o.arrived && arrived_ms == o.arrived_ms && left == o.left && verdict == o.verdict
            && verdict_frame == o.verdict_frame;
    }
};

// segment.json.
struct SegmentInfo {
    long long number = 0;
    SegmentStart start = SegmentStart::First;
    long long first_frame = 0;  // the global index of the segment's first frame
    long long last_frame = -1;  // -1: no frame (first_frame - 1 in general)
    long long frames = 0;       // frames written into frames.mkv; fewer than the range when some were dropped
    long long first_ms = 0, last_ms = 0;
    std::vector<SegmentPart> parts;
    bool ng = false;             // a part judged NG lies in the segment
    std::uint64_t checksum = 0;  // XXH3-64 of the frames written
    QString codec;
    QString cut;  // why the frames stop before the segment's stretch ended; empty when they do not
};

QByteArray format_segment_info(const SegmentInfo &info);
bool parse_segment_info(const QByteArray &text, SegmentInfo &info, std::string &error);

QString checksum_text(std::uint64_t checksum);
bool parse_checksum(const QString &text, std::uint64_t &checksum);

// XXH3-64 over frames fed one after another, as the segment's checksum is taken.
class FrameChecksum
{
public:
    FrameChecksum();
    ~FrameChecksum();
    FrameChecksum(const FrameChecksum &) = delete;
    FrameChecksum &operator=(const FrameChecksum &) = delete;

    void reset();
    void add(const cv::Mat &bgr);  // rows of cols * elemSize bytes, padding skipped
    std::uint64_t value() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
