// The recording's disk side: one thread that writes the frames into frames.mkv and the event
// lines and small files of a session folder, so that no write ever holds the capture loop.
// Frames reach it through a bounded queue of reused buffers; when the disk falls behind and
// the queue is full, a frame is dropped from the recording and counted. In a session of one
// file, a write that fails (a full disk, a file-size limit) ends the recording for good. In
// segments it never does: the segment is closed where its frames stop (core/segment_format.h),
// the ring is shed for room when the disk or a quota is full, the frames are counted as
// unrecorded, and the recording resumes at the next checkpoint that finds room, tried at most
// every few seconds. The station goes on either way.
#pragma once

#include "core/checkpoint.h"
#include "core/segment_format.h"
#include "tools/session/lossless_video.h"
#include "tools/session/session_index.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The lossless codec the recording uses for frames of this size (see bench/record_bench.cpp).
const LosslessCodec &lossless_codec_for(const cv::Size &size);

// Whether a durable write may take the place of a file that is there.
enum class Existing { Refuse, Replace };

// Writes `bytes` to `path` through a temporary file in the same folder that is flushed to disk
// and renamed to it: over what is there with Existing::Replace (a link by that name is replaced,
// never followed), else only where nothing is. The temporary file is made anew, never opened
// through a link. False, with the reason in `error`, when it could not.
bool write_file_durably(const QString &path, const QByteArray &bytes, std::string &error,
                        Existing existing = Existing::Refuse);

// How a segmented session is kept on disk: the ring of the latest segments and the segments of NG
// parts each within its own size, and the free space left on the disk, below which the ring is
// shed, oldest first, and then frames go unrecorded until there is room again. After a write
// failed, a new segment is tried at most every `retry_ms`.
struct SegmentRetention {
    long long keep_bytes = 40ll << 30;
    long long keep_ng_bytes = 40ll << 30;
    long long min_free_bytes = 1ll << 30;
    long long retry_ms = 2000;
};

// A test build's stand-in for a disk that refuses a write: consulted before each write of a
// segmented session ("frame", "events", "file", "segment" for a new segment's folder,
// "close" for segment.json), it returns the errno that write then fails with, 0 to let it be.
// Null in the tools.
extern int (*segment_write_test_error)(const char *write);

// Creates `path` for writing where nothing is, never through a link (O_EXCL | O_NOFOLLOW).
// The descriptor, or -1 with errno set.
int create_new_file(const QString &path, int flags = 0);

class SessionWriter
{
public:
    explicit SessionWriter(QString folder);
    ~SessionWriter();
    SessionWriter(const SessionWriter &) = delete;
    SessionWriter &operator=(const SessionWriter &) = delete;

    // Opens events.jsonl and starts the thread. False, with the reason, when it cannot.
    bool start(std::string &error);

    // Queued; never dropped, only lost with the whole recording when a write fails. Every file
    // is made anew; `existing` says whether it may take the place of one it wrote before.
    void line(const QByteArray &line);
    void file(const QString &name, const QByteArray &bytes, Existing existing = Existing::Refuse);

    // Unrecorded: the segment's frames stopped after a failed write or for want of room.
    enum class FrameResult { Queued, Dropped, Unrecorded, Stopped };
    // Copies the B, G, R frame into a free buffer of the queue. `index` and `ms` are the frame's
    // in the session (segment.json and the index carry them).
    FrameResult frame(const cv::Mat &bgr, long long index = -1, long long ms = 0);

    // Writes the session into segments/ (core/segment_format.h) kept within `retention`, the
    // first segment opened by the first next_segment(). Before start().
    void segmented(const SegmentRetention &retention);
    // Queued after what came before: closes the segment being written with `closing`'s parts,
    // NG flag and last frame and ms (its other fields are the writer's), then opens segment
    // `number` (none when 0), begun for `start` at `checkpoint` (its first_frame and ms say
    // where). Later lines, files and frames go into it.
    void next_segment(const SegmentInfo &closing, long long number, SegmentStart start,
                      const StationCheckpoint &checkpoint);
    // The segments' disk, as the writer last counted it after a segment closed.
    long long ring_bytes() const;
    long long ng_bytes() const;
    long long segments_deleted() const;

    // Writes what is queued, closes the files and ends the thread. The writer takes nothing
    // more afterwards.
    void finish();
    // After finish(): writes `bytes` over the file `name` at the top of the session's folder,
    // in segments shedding the ring for room when the disk refuses it.
    bool write_last(const QString &name, const QByteArray &bytes, std::string &error);

    long long frames_written() const;
    long long frames_dropped() const;
    // Segmented: frames the disk refused, the writes that failed and the first one's reason.
    struct Refused {
        long long frames = 0, failures = 0;
        QString first;
    };
    Refused refused() const;
    // Segmented: true once (then false until asked again) when the frames stopped and there is
    // room again: the recorder then begins a segment at its next frame.
    bool take_checkpoint_request();
    bool stopped() const;       // a write failed in a session of one file: the recording ended there
    QString stop_reason() const;
    QString codec() const;

    int queued_frames() const;
    // While held, the thread takes no frame from the queue, as when the disk stalls.
    void hold(bool held);

    // Frames the queue holds at most for frames of this size.
    static int queue_frames_for(const cv::Size &size);

    // Records with `codec` in place of the one chosen by the frames' size (benchmarks compare
    // codecs so). Before the first frame only.
    void use_codec(const LosslessCodec &codec);

private:
    struct NextSegment {
        SegmentInfo closing;
        long long number;
        SegmentStart start;
        StationCheckpoint checkpoint;
    };
    struct Job {
        QString name;  // empty: an event line, or a next segment
        QByteArray bytes;
        Existing existing;
        std::shared_ptr<const NextSegment> segment;
    };
    struct QueuedFrame {
        cv::Mat bgr;
        long long index = -1, ms = 0, segment = 0;
    };
    struct KeptSegment {
        long long number = 0, bytes = 0;
        std::vector<long long> parts;  // the numbers of the parts that lie in it
    };
    // A frame that reached frames.mkv: its index and ms in the session, and the checksum of the
    // segment's frames through it.
    struct WrittenFrame {
        long long index = 0, ms = 0;
        std::uint64_t checksum = 0;
    };
    void run();
    bool ended() const;
    void write_queued_frame(const QueuedFrame &frame);
    void write_job_file(const Job &job);
    void switch_segment(const Job &job);
    void close_segment(const SegmentInfo &closing);
    bool settle_closed(SegmentInfo info);
    void open_segment(const NextSegment &next);
    void skip_segment(long long number);
    void not_begun(const std::string &reason, int error, long long number);
    int injected_write_error(const char *write) const;
    bool needs_room(int error);
    void note_failure(const std::string &reason);
    // A write failed: no segment begins before `retry_ms` from now, and stderr says why (once,
    // and once more should writes fail again).
    void wait_to_retry(const std::string &reason);
    void keep_within_caps();
    bool delete_oldest(std::deque<KeptSegment> &kept, long long &bytes, const char *why);
    bool disk_has_room();
    long long free_bytes() const;
    void shed_for_room();
    // Deletes the ring's oldest segments, at least `at_least` of them, until `wanted` bytes are
    // free or the ring is empty.
    void shed_ring(long long wanted, int at_least);
    void look_for_room();
    QString segment_path(long long number) const;
    QString file_folder() const;
    bool footage_goes_on() const;
    void write_lines(const QByteArray &bytes);
    bool write_frame(const cv::Mat &frame);
    bool close_video(std::string *error);
    void close_segment_files();
    // A write failed: in one file the recording ends; in segments the footage stops (`error`
    // the errno, 0 when not known).
    void fail(const std::string &reason, int error = 0);
    void cut_footage(const std::string &reason, bool write_failed, int error);
    long long keep_whole_frames();
    void trim_events(long long last_frame);
    void sync_to_disk();

    const QString folder_;
    int events_fd_ = -1;
    int frames_fd_ = -1;  // frames.mkv as made here (FFmpeg writes through a handle of its own): to flush and measure it
    cv::VideoWriter video_;
    LibAvVideoWriter libav_;
    bool video_opened_ = false;
    bool use_libav_ = false;
    std::unique_ptr<LosslessCodec> codec_choice_;
    long long video_size_ = 0;
    int stalled_writes_ = 0;
    std::chrono::steady_clock::time_point synced_at_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::deque<QueuedFrame> frames_;
    std::vector<cv::Mat> free_;
    int capacity_ = 0;   // set by the first frame
    int allocated_ = 0;
    bool finishing_ = false;
    bool held_ = false;
    bool stopped_ = false;
    bool finished_ = false;
    QString stop_reason_;
    QString codec_;
    long long written_ = 0;
    long long dropped_ = 0;
    std::thread thread_;

    // Segments: the GUI thread's count of segments asked for, and the writer thread's state.
    bool segmented_ = false;
    SegmentRetention retention_;
    long long segments_queued_ = 0;
    long long segment_ = 0;  // the segment being written, 0 before the first
    SegmentStart segment_start_ = SegmentStart::First;
    long long segment_first_frame_ = 0, segment_first_ms_ = 0;
    std::vector<WrittenFrame> segment_written_;  // the frames of the segment being written
    FrameChecksum checksum_;
    // Whether the segment has its folder (not: it was not begun for want of room), and why its
    // frames stopped (empty while they go on).
    bool segment_has_folder_ = false;
    std::string cut_;
    std::optional<SegmentInfo> unsettled_;  // a closed segment whose segment.json found no room
    std::chrono::steady_clock::time_point retry_at_;
    long long largest_segment_ = 0;
    long long unrecorded_ = 0, write_failures_ = 0;
    QString write_failure_;
    bool failure_said_ = false, still_full_said_ = false, resume_said_ = false, unrecorded_since_ = false;
    std::atomic<bool> checkpoint_wanted_{false};
    long long refused_segment_ = 0;  // under the mutex: the segment whose frames stopped, 0 for none
    SegmentIndexWriter index_;
    std::set<long long> ng_parts_;  // the numbers of the parts judged NG so far
    std::deque<KeptSegment> ring_, ng_;
    long long ring_bytes_ = 0, ng_bytes_ = 0, deleted_ = 0;
    bool disk_full_ = false, full_said_ = false;
    std::chrono::steady_clock::time_point room_checked_;
};
