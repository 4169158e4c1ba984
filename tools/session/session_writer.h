// The recording's disk side: one thread that writes the frames into frames.mkv and the event
// lines and small files of a session folder, so that no write ever holds the capture loop.
// Frames reach it through a bounded queue of reused buffers; when the disk falls behind and
// the queue is full, a frame is dropped from the recording and counted. A write that fails
// (a full disk, a file-size limit) ends the recording for good; the station goes on.
#pragma once

#include "tools/session/lossless_video.h"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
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

    enum class FrameResult { Queued, Dropped, Stopped };
    // Copies the B, G, R frame into a free buffer of the queue.
    FrameResult frame(const cv::Mat &bgr);

    // Writes what is queued, closes the files and ends the thread. The writer takes nothing
    // more afterwards.
    void finish();

    long long frames_written() const;
    long long frames_dropped() const;
    bool stopped() const;       // a write failed: the recording ended there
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
    struct Job {
        QString name;  // empty: an event line
        QByteArray bytes;
        Existing existing;
    };
    void run();
    bool write_lines(const QByteArray &bytes);
    bool write_frame(const cv::Mat &frame);
    void fail(const std::string &reason);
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
    std::deque<cv::Mat> frames_;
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
};
