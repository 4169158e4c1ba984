#include "tools/session/session_writer.h"

#include "core/search.h"
#include "core/session_format.h"
#include "cli/held_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Frames up to this size are recorded with FFVHuff, larger ones with MagicYUV (see below).
constexpr long long ffvhuff_max_pixels = 2 * 640 * 480;

// The queue holds up to this many bytes of frames (and at least a few frames, at most two
// seconds of a 30 fps camera): enough to ride out a slow moment of the disk.
constexpr long long queue_bytes = 192ll << 20;

// How often what was written is flushed from the page cache to the disk, so that a power cut
// loses at most about this much of the session.
constexpr auto sync_interval = std::chrono::seconds(1);

std::string errno_text(int error)
{
    return std::strerror(error);
}

bool write_all(int fd, const char *data, size_t size, int &error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

long long file_size(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

} // namespace

int (*segment_write_test_error)(const char *write) = nullptr;

const LosslessCodec &lossless_codec_for(const cv::Size &size)
{
    // On a camera's noise, FFVHuff with each colour plane's median takes a fifth less than
    // HuffYUV for about its cost; FFV1 takes a few per cent less again but five to seven times
    // the time to encode and to decode. A replay at three times the camera's rate on two cores
    // has 22 ms of CPU a frame, and FFVHuff's replay takes about 20 ns a pixel with the station's
    // pass: up to twice 640 x 480 that leaves room. Above, MagicYUV with the gradient predictor
    // decodes in two thirds of that for HuffYUV's size (bench/record_bench.cpp, BM_Codec).
    return *lossless_codec_named(static_cast<long long>(size.width) * size.height <= ffvhuff_max_pixels
                                     ? "FFVHuff, median"
                                     : "MagicYUV, gradient");
}

int create_new_file(const QString &path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags,
                  0644);
}

bool write_file_durably(const QString &path, const QByteArray &bytes, std::string &error, Existing existing)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".part";
    const int fd = create_new_file(QFile::decodeName(temporary));
    if (fd < 0) {
        error = errno_text(errno);
        return false;
    }
    int write_error = 0;
    bool ok = write_all(fd, bytes.constData(), size_t(bytes.size()), write_error);
    if (ok && ::fdatasync(fd) != 0) {
        write_error = errno;
        ok = false;
    }
    ::close(fd);
    if (ok) {
        int renamed = existing == Existing::Replace
            ? ::rename(temporary.constData(), target.constData())
            : ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        // A file system without the flag: a hard link is made only where nothing is either.
        if (renamed != 0 && errno == EINVAL && existing == Existing::Refuse
            && (renamed = ::link(temporary.constData(), target.constData())) == 0)
            ::unlink(temporary.constData());
        if (renamed != 0) {
            write_error = errno;
            ok = false;
        }
    }
    if (!ok) {
        ::unlink(temporary.constData());
        error = errno_text(write_error);
    }
    return ok;
}

SessionWriter::SessionWriter(QString folder)
    : folder_(std::move(folder))
{
}

SessionWriter::~SessionWriter()
{
    finish();
}

void SessionWriter::use_codec(const LosslessCodec &codec)
{
    std::lock_guard<std::mutex> lock(mutex_);
    codec_choice_ = std::make_unique<LosslessCodec>(codec);
}

int SessionWriter::queue_frames_for(const cv::Size &size)
{
    const long long bytes = std::max(1ll, static_cast<long long>(size.width) * size.height * 3);
    return static_cast<int>(std::max(4ll, std::min(60ll, queue_bytes / bytes)));
}

void SessionWriter::segmented(const SegmentRetention &retention)
{
    segmented_ = true;
    retention_ = retention;
}

bool SessionWriter::start(std::string &error)
{
    if (segmented_) {
        const QString segments = folder_ + QLatin1Char('/') + QLatin1String(segments_folder_name);
        if (::mkdir(QFile::encodeName(segments).constData(), 0755) != 0) {
            error = "cannot create " + shown_path(segments) + ": " + errno_text(errno);
            return false;
        }
        if (!index_.open(folder_, error))
            return false;
    } else {
        const QByteArray path = QFile::encodeName(folder_ + QLatin1Char('/') + QLatin1String(events_file_name));
        events_fd_ = create_new_file(QFile::decodeName(path), O_APPEND);
        if (events_fd_ < 0) {
            error = "cannot create " + shown_path(QFile::decodeName(path)) + ": " + errno_text(errno);
            return false;
        }
    }
    synced_at_ = std::chrono::steady_clock::now();
    room_checked_ = {};  // the disk is looked at before the first frame
    thread_ = std::thread([this] { run(); });
    return true;
}

void SessionWriter::line(const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || finishing_)
        return;
    jobs_.push_back({QString(), line, Existing::Refuse, nullptr});
    wake_.notify_one();
}

void SessionWriter::file(const QString &name, const QByteArray &bytes, Existing existing)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || finishing_)
        return;
    jobs_.push_back({name, bytes, existing, nullptr});
    wake_.notify_one();
}

void SessionWriter::next_segment(const SegmentInfo &closing, long long number, SegmentStart start,
                                 const StationCheckpoint &checkpoint)
{
    auto next = std::make_shared<const NextSegment>(NextSegment{closing, number, start, checkpoint});
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || finishing_ || !segmented_)
        return;
    if (number > 0)
        segments_queued_ = number;
    jobs_.push_back({QString(), QByteArray(), Existing::Refuse, std::move(next)});
    wake_.notify_one();
}

long long SessionWriter::ring_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ring_bytes_;
}

long long SessionWriter::ng_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ng_bytes_;
}

long long SessionWriter::segments_deleted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}

SessionWriter::FrameResult SessionWriter::frame(const cv::Mat &bgr, long long index, long long ms)
{
    cv::Mat slot;
    long long segment = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || finishing_)
            return FrameResult::Stopped;
        if (capacity_ == 0)
            capacity_ = queue_frames_for(bgr.size());
        // A segment whose frames stopped takes no more: they need no copy nor room in the queue
        // (the writer may be decoding the cut segment again meanwhile).
        if (refused_segment_ > 0 && segments_queued_ == refused_segment_) {
            ++unrecorded_;
            return FrameResult::Unrecorded;
        }
        if (static_cast<int>(frames_.size()) >= capacity_) {
            ++dropped_;
            return FrameResult::Dropped;
        }
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            ++allocated_;
        }
        segment = segments_queued_;
    }
    // Copied outside the lock: the writer goes on encoding meanwhile. The station reads its
    // next frame into the buffer it just gave us, so the frame must be copied.
    bgr.copyTo(slot);
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({slot, index, ms, segment});
    wake_.notify_one();
    return FrameResult::Queued;
}

void SessionWriter::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        finishing_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
    index_.close();
    if (video_opened_ && use_libav_) {
        std::string error;
        if (!libav_.close(error))
            fail("cannot complete " + std::string(frames_file_name) + ": " + error);
    } else if (video_opened_) {
        video_.release();
    }
    video_opened_ = false;
    if (!stopped_)
        sync_to_disk();
    if (events_fd_ >= 0)
        ::close(events_fd_);
    if (frames_fd_ >= 0)
        ::close(frames_fd_);
    events_fd_ = frames_fd_ = -1;
}

bool SessionWriter::write_last(const QString &name, const QByteArray &bytes, std::string &error)
{
    const QString path = folder_ + QLatin1Char('/') + name;
    if (write_file_durably(path, bytes, error, Existing::Replace))
        return true;
    if (!segmented_ || !needs_room(0))
        return false;
    shed_for_room();
    return write_file_durably(path, bytes, error, Existing::Replace);
}

int SessionWriter::queued_frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(frames_.size());
}

void SessionWriter::hold(bool held)
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    wake_.notify_one();
}

long long SessionWriter::frames_written() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

long long SessionWriter::frames_dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

bool SessionWriter::stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

QString SessionWriter::stop_reason() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_reason_;
}

QString SessionWriter::codec() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return codec_;
}

SessionWriter::Refused SessionWriter::refused() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {unrecorded_, write_failures_, write_failure_};
}

bool SessionWriter::take_checkpoint_request()
{
    return checkpoint_wanted_.exchange(false);
}

bool SessionWriter::ended() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void SessionWriter::run()
{
    while (!ended()) {
        std::deque<Job> jobs;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, sync_interval, [this] {
                return !jobs_.empty() || (!frames_.empty() && !held_) || finishing_;
            });
            if (stopped_)
                return;
            jobs.swap(jobs_);
            if (jobs.empty() && finishing_ && frames_.empty())
                return;
        }
        // Event lines first: they are small, and a frame's encoding may take a while. A next
        // segment takes the frames queued before it first.
        QByteArray lines;
        for (const Job &job : jobs) {
            if (job.name.isEmpty() && !job.segment) {
                lines += job.bytes;
                continue;
            }
            write_lines(lines);
            lines.clear();
            if (ended())
                return;
            if (job.segment)
                switch_segment(job);
            else
                write_job_file(job);
            if (ended())
                return;
        }
        write_lines(lines);
        if (ended())
            return;
        QueuedFrame frame;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!frames_.empty() && (!held_ || finishing_) && frames_.front().segment <= segment_) {
                frame = frames_.front();
                frames_.pop_front();
            }
        }
        if (!frame.bgr.empty())
            write_queued_frame(frame);
        if (segmented_ && segment_ > 0 && !footage_goes_on())
            look_for_room();
        if (std::chrono::steady_clock::now() - synced_at_ >= sync_interval)
            sync_to_disk();
    }
}

void SessionWriter::write_queued_frame(const QueuedFrame &frame)
{
    if (segmented_ && footage_goes_on() && !disk_has_room())
        cut_footage("the disk has less free than --min-free keeps", false, 0);
    if (segmented_ && !footage_goes_on()) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(frame.bgr);
        ++unrecorded_;
        return;
    }
    const bool ok = write_frame(frame.bgr);
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(frame.bgr);
    if (!ok) {
        unrecorded_ += segmented_ ? 1 : 0;
        return;
    }
    ++written_;
    if (segmented_) {
        checksum_.add(frame.bgr);
        segment_written_.push_back({frame.index, frame.ms, checksum_.value()});
        if (unrecorded_since_ && !resume_said_) {
            resume_said_ = true;
            std::fprintf(stderr, "camera-check-record: recording again from frame %lld (segment %lld).\n", frame.index,
                         segment_);
        }
        unrecorded_since_ = false;
    }
}

void SessionWriter::write_job_file(const Job &job)
{
    const bool top = job.name == QLatin1String(session_file_name);
    // A file of a segment whose frames stopped would lie past them.
    if (segmented_ && !top && !footage_goes_on())
        return;
    std::string error;
    const int injected = segmented_ ? injected_write_error("file") : 0;
    const QString folder = top ? folder_ : file_folder();
    if (injected == 0 && write_file_durably(folder + QLatin1Char('/') + job.name, job.bytes, error, job.existing))
        return;
    if (injected != 0)
        error = errno_text(injected);
    const std::string reason = "cannot write " + job.name.toStdString() + ": " + error;
    if (segmented_ && top) {
        note_failure(reason);  // the segments do not depend on it: they go on
        return;
    }
    fail(reason, injected);
}

QString SessionWriter::segment_path(long long number) const
{
    return folder_ + QLatin1Char('/') + QLatin1String(segments_folder_name) + QLatin1Char('/')
        + segment_folder_name(number);
}

QString SessionWriter::file_folder() const
{
    return segmented_ && segment_ > 0 ? segment_path(segment_) : folder_;
}

bool SessionWriter::footage_goes_on() const
{
    return segment_ > 0 && segment_has_folder_ && cut_.empty();
}

void SessionWriter::switch_segment(const Job &job)
{
    const NextSegment &next = *job.segment;
    // The frames read before the checkpoint belong to the segment it closes.
    for (;;) {
        QueuedFrame frame;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (frames_.empty() || (next.number > 0 && frames_.front().segment >= next.number))
                break;
            frame = frames_.front();
            frames_.pop_front();
        }
        write_queued_frame(frame);
        if (ended())
            return;
    }
    // A segment not begun for want of room has nothing to close: its stretch is unrecorded.
    if (segment_ > 0 && segment_has_folder_)
        close_segment(next.closing);
    if (next.number > 0)
        open_segment(next);
}

bool SessionWriter::close_video(std::string *error)
{
    bool ok = true;
    std::string ignored;
    if (video_opened_ && use_libav_)
        ok = libav_.close(error ? *error : ignored);
    else if (video_opened_)
        video_.release();
    video_opened_ = false;
    return ok;
}

void SessionWriter::close_segment_files()
{
    sync_to_disk();
    for (int *fd : {&events_fd_, &frames_fd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void SessionWriter::close_segment(const SegmentInfo &closing)
{
    if (cut_.empty()) {
        std::string error;
        if (close_video(&error))
            close_segment_files();
        else
            cut_footage("cannot complete " + std::string(frames_file_name) + ": " + error, true,
                        libav_.error_number());
    }
    SegmentInfo info = closing;
    info.number = segment_;
    info.start = segment_start_;
    info.first_frame = segment_first_frame_;
    info.first_ms = segment_first_ms_;
    if (cut_.empty()) {
        info.last_frame = std::max(closing.last_frame, info.first_frame - 1);
        info.frames = std::min(static_cast<long long>(segment_written_.size()), info.last_frame - info.first_frame + 1);
        info.last_ms = std::max(closing.last_ms, info.first_ms);
    } else {
        // Closed where its whole frames end; the rest of its stretch is a gap.
        info.last_frame = segment_written_.empty() ? info.first_frame - 1 : segment_written_.back().index;
        info.frames = static_cast<long long>(segment_written_.size());
        info.last_ms = segment_written_.empty() ? info.first_ms : segment_written_.back().ms;
        info.cut = QString::fromStdString(cut_);
    }
    static const std::uint64_t no_frames = FrameChecksum().value();
    info.checksum = segment_written_.empty() ? no_frames : segment_written_.back().checksum;
    info.codec = codec();
    segment_has_folder_ = false;
    settle_closed(info);
}

bool SessionWriter::settle_closed(SegmentInfo info)
{
    unsettled_.reset();
    const QString folder = segment_path(info.number);
    std::string error;
    const int injected = injected_write_error("close");
    const auto write = [&] {
        return injected == 0
            && write_file_durably(folder + QLatin1Char('/') + QLatin1String(segment_file_name),
                                  format_segment_info(info), error);
    };
    // On a full disk the ring makes room for it at once.
    if (!write() && !(needs_room(injected) && (shed_for_room(), write()))) {
        // The folder reads as the newest, cut segment until segment.json is written: no segment
        // begins before then, which would make it read as one being deleted.
        const std::string reason = "cannot write " + std::string(segment_file_name) + " of segment "
            + std::to_string(info.number) + ": " + (injected != 0 ? errno_text(injected) : error);
        note_failure(reason);
        wait_to_retry(reason);
        unsettled_ = std::move(info);
        return false;
    }
    if (segment_test_point)
        segment_test_point("closing");
    const long long bytes = folder_disk_bytes(folder);
    largest_segment_ = std::max(largest_segment_, bytes);
    add_ng_parts(info, ng_parts_);
    const char *kept = segment_kept(info, ng_parts_);
    // The index is a cache: a row it fails to take is rebuilt from the files by the next reader.
    index_.closed(info, bytes, kept, error);
    KeptSegment closed{info.number, bytes, {}};
    for (const SegmentPart &p : info.parts)
        closed.parts.push_back(p.number);
    std::vector<long long> promoted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The ring's newest segments that hold this segment's NG part (an interval split it
        // before its verdict) are kept with it, in their order.
        std::deque<KeptSegment> moved;
        while (!ring_.empty()) {
            const std::vector<long long> &held = ring_.back().parts;
            if (std::none_of(held.begin(), held.end(), [this](long long n) { return ng_parts_.count(n) != 0; }))
                break;
            moved.push_front(ring_.back());
            ring_bytes_ -= ring_.back().bytes;
            ng_bytes_ += ring_.back().bytes;
            ring_.pop_back();
        }
        for (const KeptSegment &k : moved) {
            ng_.push_back(k);
            promoted.push_back(k.number);
        }
        const bool ng = std::strcmp(kept, "ng") == 0;
        (ng ? ng_ : ring_).push_back(closed);
        (ng ? ng_bytes_ : ring_bytes_) += bytes;
    }
    for (const long long n : promoted)
        index_.set_kept(n, "ng", error);
    keep_within_caps();
    // While the disk is short of room, a segment closed into the ring goes at once.
    if (disk_full_) {
        room_checked_ = {};
        disk_has_room();
    }
    return true;
}

void SessionWriter::open_segment(const NextSegment &next)
{
    checkpoint_wanted_ = false;
    if (unsettled_ && !settle_closed(*unsettled_)) {
        skip_segment(next.number);
        return;
    }
    // After a failed write, a segment is tried again only every few seconds.
    if (std::chrono::steady_clock::now() < retry_at_) {
        skip_segment(next.number);
        return;
    }
    const QString folder = segment_path(next.number);
    const std::string named = "segment " + std::to_string(next.number);
    int error = injected_write_error("segment");
    if (error != 0 || ::mkdir(QFile::encodeName(folder).constData(), 0755) != 0) {
        error = error != 0 ? error : errno;
        not_begun("cannot create " + shown_path(folder) + ": " + errno_text(error), error, next.number);
        return;
    }
    if (segment_test_point)
        segment_test_point("opening");
    std::string reason;
    if (!save_checkpoint(folder, next.checkpoint, reason)) {
        remove_segment_folder(folder, reason);
        not_begun("cannot write the checkpoint of " + named, 0, next.number);
        return;
    }
    if (segment_test_point)
        segment_test_point("checkpoint");
    events_fd_ = create_new_file(folder + QLatin1Char('/') + QLatin1String(events_file_name), O_APPEND);
    if (events_fd_ < 0) {
        error = errno;
        remove_segment_folder(folder, reason);
        not_begun("cannot create " + std::string(events_file_name) + " of " + named + ": " + errno_text(error), error,
                  next.number);
        return;
    }
    const long long first_frame = next.checkpoint.first_frame, ms = next.checkpoint.ms;
    index_.opened(next.number, next.start, first_frame, ms, reason);
    std::lock_guard<std::mutex> lock(mutex_);
    segment_ = next.number;
    refused_segment_ = 0;
    segment_has_folder_ = true;
    cut_.clear();
    segment_start_ = next.start;
    segment_first_frame_ = first_frame;
    segment_first_ms_ = ms;
    segment_written_.clear();
    checksum_.reset();
}

void SessionWriter::skip_segment(long long number)
{
    unrecorded_since_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    segment_ = number;  // its frames go unrecorded
    refused_segment_ = number;
    segment_has_folder_ = false;
}

void SessionWriter::not_begun(const std::string &reason, int error, long long number)
{
    note_failure(reason);
    if (needs_room(error))
        shed_for_room();
    skip_segment(number);
    wait_to_retry(reason);
}

int SessionWriter::injected_write_error(const char *write) const
{
    return segmented_ && segment_write_test_error ? segment_write_test_error(write) : 0;
}

bool SessionWriter::needs_room(int error)
{
    // Where the error is not known (a file written through a library), a disk short of the free
    // space the recording keeps counts as full.
    return error == ENOSPC || error == EDQUOT
        || (error == 0 && free_bytes() < std::max(retention_.min_free_bytes, largest_segment_));
}

void SessionWriter::note_failure(const std::string &reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++write_failures_;
    if (write_failure_.isEmpty())
        write_failure_ = QString::fromStdString(reason);
}

void SessionWriter::wait_to_retry(const std::string &reason)
{
    retry_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(retention_.retry_ms);
    unrecorded_since_ = true;
    if (!failure_said_) {
        failure_said_ = true;
        std::fprintf(stderr,
                     "camera-check-record: %s: frames go unrecorded until a segment can begin again, tried every %g s "
                     "(the station judges every frame); session.json counts them.\n",
                     reason.c_str(), double(retention_.retry_ms) / 1000);
    } else if (!still_full_said_) {
        still_full_said_ = true;
        std::fprintf(stderr, "camera-check-record: %s: writes fail again; the recorder goes on trying every %g s, without saying so "
                     "again.\n",
                     reason.c_str(), double(retention_.retry_ms) / 1000);
    }
}

void SessionWriter::cut_footage(const std::string &reason, bool write_failed, int error)
{
    if (!footage_goes_on())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_segment_ = segment_;
    }
    if (write_failed)
        note_failure(reason);
    std::string ignored;
    const bool completed = close_video(&ignored);
    close_segment_files();
    // A failed write may have cost frames.mkv the frames still buffered: those that decode
    // whole are kept.
    if (write_failed || !completed) {
        const long long lost = keep_whole_frames();
        std::lock_guard<std::mutex> lock(mutex_);
        written_ -= lost;
        unrecorded_ += lost;
    }
    trim_events(segment_written_.empty() ? segment_first_frame_ - 1 : segment_written_.back().index);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cut_ = reason;
    }
    const std::string at = "segment " + std::to_string(segment_) + " closed after frame "
        + std::to_string(segment_written_.empty() ? segment_first_frame_ - 1 : segment_written_.back().index);
    if (write_failed) {
        if (needs_room(error))
            shed_for_room();
        wait_to_retry(reason + " (" + at + ")");
        return;
    }
    unrecorded_since_ = true;
    if (!full_said_) {
        full_said_ = true;
        std::fprintf(stderr,
                     "camera-check-record: the disk is full (less free than --min-free keeps, the ring shed): %s, "
                     "frames go unrecorded until there is room again (the station judges every frame); session.json "
                     "counts them.\n",
                     at.c_str());
    }
}

long long SessionWriter::keep_whole_frames()
{
    size_t whole = 0;
    if (!segment_written_.empty()) {
        const QString path = segment_path(segment_) + QLatin1Char('/') + QLatin1String(frames_file_name);
        cv::VideoCapture video(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG);
        FrameChecksum sum;
        cv::Mat frame;
        while (whole < segment_written_.size() && video.isOpened() && video.read(frame) && !frame.empty()) {
            sum.add(frame);
            if (sum.value() != segment_written_[whole].checksum)
                break;
            ++whole;
        }
    }
    const long long lost = static_cast<long long>(segment_written_.size() - whole);
    segment_written_.resize(whole);
    return lost;
}

void SessionWriter::trim_events(long long last_frame)
{
    // The lines past the segment's last whole frame go: its events end where its frames do.
    const QString path = segment_path(segment_) + QLatin1Char('/') + QLatin1String(events_file_name);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    QFile file;
    qint64 keep = 0;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        SessionEventReader reader;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine(max_event_line_bytes + 2);
            const bool whole = line.endsWith('\n');
            const size_t before = reader.events().events.size();
            if (!reader.add_line(whole ? line.chopped(1) : line, whole) || reader.events().events.size() == before
                || reader.events().events.back().frame > last_frame)
                break;
            keep += line.size();
        }
        file.close();
    }
    if (keep < file_size(fd) && ::ftruncate(fd, keep) != 0)
        std::fprintf(stderr, "camera-check-record: cannot cut %s short: %s\n", QFile::encodeName(path).constData(),
                     errno_text(errno).c_str());
    ::close(fd);
}

void SessionWriter::keep_within_caps()
{
    long long ring = 0, ng = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ring = ring_bytes_;
        ng = ng_bytes_;
    }
    while (ring > retention_.keep_bytes && delete_oldest(ring_, ring_bytes_, "ring"))
        ring = ring_bytes();
    while (ng > retention_.keep_ng_bytes && delete_oldest(ng_, ng_bytes_, "ng"))
        ng = ng_bytes();
}

bool SessionWriter::delete_oldest(std::deque<KeptSegment> &kept, long long &bytes, const char *why)
{
    KeptSegment oldest;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept.empty())
            return false;
        oldest = kept.front();
        kept.pop_front();
        bytes -= oldest.bytes;
        ++deleted_;
    }
    std::string error;
    index_.deleting(oldest.number, error);
    if (!remove_segment_folder(segment_path(oldest.number), error)) {
        std::fprintf(stderr, "camera-check-record: cannot delete segment %lld of the %s: %s\n", oldest.number, why,
                     error.c_str());
        return true;
    }
    index_.deleted(oldest.number, error);
    return true;
}

long long SessionWriter::free_bytes() const
{
    struct statvfs fs {};
    return ::statvfs(QFile::encodeName(folder_).constData(), &fs) == 0
        ? static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize)
        : 0ll;
}

bool SessionWriter::disk_has_room()
{
    // Looked at once a second, full or not: a disk that stays full costs no look a frame.
    const auto now = std::chrono::steady_clock::now();
    if (now - room_checked_ < sync_interval)
        return !disk_full_;
    room_checked_ = now;
    // A full disk sheds the ring first; the NG segments stay.
    shed_ring(retention_.min_free_bytes, 0);
    disk_full_ = free_bytes() < retention_.min_free_bytes;
    return !disk_full_;
}

void SessionWriter::shed_for_room()
{
    // One segment of the ring at least, since a quota does not show in the disk's free space,
    // then as many as it takes for the free space kept and room for a segment as large as any.
    shed_ring(std::max(retention_.min_free_bytes, largest_segment_), 1);
    room_checked_ = {};
}

void SessionWriter::shed_ring(long long wanted, int at_least)
{
    for (int shed = 0; shed < at_least || free_bytes() < wanted; ++shed)
        if (!delete_oldest(ring_, ring_bytes_, "ring"))
            break;
}

void SessionWriter::look_for_room()
{
    // The frames stopped: once there is room again, the recorder is asked for a checkpoint to
    // begin a segment at, rather than wait for the station's next one.
    if (checkpoint_wanted_ || std::chrono::steady_clock::now() < retry_at_ || !disk_has_room())
        return;
    checkpoint_wanted_ = true;
}

void SessionWriter::write_lines(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // The lines of a segment whose frames stopped would lie past them.
    if (segmented_ && !footage_goes_on())
        return;
    int error = injected_write_error("events");
    if (error == 0 && write_all(events_fd_, bytes.constData(), size_t(bytes.size()), error))
        return;
    fail("cannot write " + std::string(events_file_name) + ": " + errno_text(error), error);
}

bool SessionWriter::write_frame(const cv::Mat &frame)
{
    const QString path = file_folder() + QLatin1Char('/') + QLatin1String(frames_file_name);
    if (!video_opened_) {
        // FFmpeg opens the file by its name, following a link and truncating whatever it finds.
        // So the file is made here, anew and never through a link, and FFmpeg is given a name
        // of its own for it: a link in a private folder to this process's descriptor of it.
        frames_fd_ = create_new_file(path);
        if (frames_fd_ < 0) {
            const int error = errno;
            fail("cannot create " + std::string(frames_file_name) + ": " + errno_text(error), error);
            return false;
        }
        QTemporaryDir private_folder;
        const QString named = private_folder.path() + QLatin1Char('/') + QLatin1String(frames_file_name);
        const QByteArray descriptor = "/proc/self/fd/" + QByteArray::number(frames_fd_);
        if (!private_folder.isValid() || ::symlink(descriptor.constData(), QFile::encodeName(named).constData()) != 0) {
            fail("cannot open " + std::string(frames_file_name) + " for a lossless video: no private name for it");
            return false;
        }
        // The codec is chosen by the camera's frame size; HuffYUV through OpenCV stands in when
        // the FFmpeg build lacks the encoder.
        std::vector<LosslessCodec> codecs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            codecs.push_back(codec_choice_ ? *codec_choice_ : lossless_codec_for(frame.size()));
        }
        const LosslessCodec &stand_in = *lossless_codec_named("HuffYUV (OpenCV)");
        if (codecs.front().label != stand_in.label)
            codecs.push_back(stand_in);
        const std::string name = QFile::encodeName(named).toStdString();
        std::string reason;
        for (const LosslessCodec &c : codecs) {
            const std::string &f = c.encoder;
            use_libav_ = c.writer == LosslessCodec::Writer::LibAv;
            const bool opened = use_libav_
                ? libav_.open(name, frame.size(), 30.0, c, reason)
                : video_.open(name, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]), 30.0,
                              frame.size(), true);
            if (opened) {
                std::lock_guard<std::mutex> lock(mutex_);
                codec_ = QString::fromStdString(f);
                video_opened_ = true;
                break;
            }
        }
        if (!video_opened_) {
            fail("cannot open " + shown_path(path) + " for a lossless video"
                 + (reason.empty() ? "" : ": " + reason));
            return false;
        }
        video_size_ = file_size(frames_fd_);
    }
    if (const int injected = injected_write_error("frame")) {
        fail("cannot write " + std::string(frames_file_name) + ": " + errno_text(injected), injected);
        return false;
    }
    if (use_libav_) {
        // FFmpeg's own writes report a full disk or a file-size limit.
        std::string error;
        if (libav_.write(frame, error))
            return true;
        fail("cannot write " + std::string(frames_file_name) + ": " + error, libav_.error_number());
        return false;
    }
    video_.write(frame);
    // OpenCV's writer does not report a failed write. A lossless frame grows the file by tens
    // of kilobytes at least, more than FFmpeg buffers, so a file that stops growing means the
    // disk refuses it; FFV1 can make a very plain frame tiny, so it is given more frames.
    const long long size = file_size(frames_fd_);
    if (size > video_size_) {
        video_size_ = size;
        stalled_writes_ = 0;
        return true;
    }
    const int limit = codec() == QLatin1String("FFV1") ? 150 : 3;
    if (++stalled_writes_ < limit)
        return true;
    stalled_writes_ = 0;
    struct statvfs fs {};
    const bool full = ::statvfs(QFile::encodeName(folder_).constData(), &fs) == 0 && fs.f_bavail == 0;
    fail(std::string(frames_file_name) + " stopped growing: "
             + (full ? errno_text(ENOSPC) : "the disk refuses more of it (full, or a file-size limit)"),
         full ? ENOSPC : 0);
    return false;
}

void SessionWriter::fail(const std::string &reason, int error)
{
    if (segmented_) {
        cut_footage(reason, true, error);
        return;
    }
    long long written = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        stop_reason_ = QString::fromStdString(reason);
        written = written_;
        for (QueuedFrame &f : frames_)
            free_.push_back(f.bgr);
        frames_.clear();
        jobs_.clear();
    }
    std::fprintf(stderr,
                 "camera-check-record: the recording stopped after %lld frames: %s. The station goes on "
                 "inspecting.\n",
                 written, reason.c_str());
}

void SessionWriter::sync_to_disk()
{
    synced_at_ = std::chrono::steady_clock::now();
    if (events_fd_ >= 0)
        ::fdatasync(events_fd_);
    if (frames_fd_ >= 0)
        ::fdatasync(frames_fd_);
}
