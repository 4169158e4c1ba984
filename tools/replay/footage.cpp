#include "tools/replay/footage.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <map>
#include <new>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace {

bool all_digits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The suffixes OpenCV's image reader decodes.
bool is_image_suffix(std::string suffix)
{
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char *const known[] = {".png", ".jpg", ".jpeg", ".jpe", ".bmp", ".dib", ".tif", ".tiff",
                                        ".webp", ".jp2", ".pbm", ".pgm", ".ppm", ".pxm", ".pnm", ".pfm",
                                        ".sr", ".ras", ".exr", ".hdr", ".pic"};
    return std::find(std::begin(known), std::end(known), suffix) != std::end(known);
}

} // namespace

bool parse_frame_rate(const std::string &text, FrameRate &rate)
{
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const std::string num = text.substr(0, slash), den = text.substr(slash + 1);
        if (!all_digits(num) || !all_digits(den) || num.size() > 9 || den.size() > 9)
            return false;
        rate = {std::stoll(num), std::stoll(den)};
        return rate.valid();
    }
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (!all_digits(whole) || whole.size() > 6 || (dot != std::string::npos && !all_digits(fraction))
        || fraction.size() > 6)
        return false;
    long long den = 1;
    for (size_t i = 0; i < fraction.size(); ++i)
        den *= 10;
    rate = {std::stoll(whole + fraction), den};
    return rate.valid();
}

FrameRate frame_rate_from(double fps)
{
    if (!(fps > 0.0) || fps > 1000.0)
        return {};
    for (const long long den : {1LL, 1001LL}) {
        const double num = std::round(fps * double(den));
        if (std::fabs(num / double(den) - fps) < 1e-6)
            return {static_cast<long long>(num), den};
    }
    return {std::llround(fps * 1000.0), 1000};
}

std::string image_sequence_pattern(const std::string &folder, std::string &error, long long *files)
{
    struct Numbered {
        long long number;
        std::string name;
    };
    // Key: prefix, suffix, digit count when zero-padded (0 when not padded).
    std::map<std::tuple<std::string, std::string, size_t>, std::vector<Numbered>> groups;
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        const std::string name = entry.path().filename().string();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || !is_image_suffix(name.substr(dot)))
            continue;
        size_t first_digit = dot;
        while (first_digit > 0 && std::isdigit(static_cast<unsigned char>(name[first_digit - 1])))
            --first_digit;
        const std::string digits = name.substr(first_digit, dot - first_digit);
        if (digits.empty() || digits.size() > 9)
            continue;
        const size_t padded = digits.size() > 1 && digits[0] == '0' ? digits.size() : 0;
        const std::string prefix = name.substr(0, first_digit), suffix = name.substr(dot);
        const Numbered file{std::stoll(digits), name};
        groups[{prefix, suffix, padded}].push_back(file);
        // A number without a leading zero also fits the padded pattern of its own width.
        if (padded == 0 && digits.size() > 1)
            groups[{prefix, suffix, digits.size()}].push_back(file);
    }
    if (ec) {
        error = "cannot list the folder " + folder;
        return {};
    }
    const auto best = std::max_element(groups.begin(), groups.end(), [](const auto &a, const auto &b) {
        return a.second.size() < b.second.size();
    });
    if (best == groups.end()) {
        error = "no numbered images in the folder " + folder;
        return {};
    }

    if (files)
        *files = static_cast<long long>(best->second.size());
    const std::string &prefix = std::get<0>(best->first);
    const std::string &suffix = std::get<1>(best->first);
    const size_t padded = std::get<2>(best->first);
    const auto first = std::min_element(best->second.begin(), best->second.end(),
                                        [](const Numbered &a, const Numbered &b) { return a.number < b.number; });
    const std::string dir = (fs::path(folder) / "").string();
    if (first->number <= 1) {
        const std::string number = padded ? "%0" + std::to_string(padded) + "d" : std::string("%d");
        return dir + prefix + number + suffix;
    }
    // The capture starts a pattern at 0 or 1 only; given a file name it takes that file's
    // number as the start, reading the first run of digits in the name.
    if (std::none_of(prefix.begin(), prefix.end(), [](unsigned char c) { return std::isdigit(c); }))
        return dir + first->name;
    error = "the numbered images in " + folder + " start at " + std::to_string(first->number)
          + " and their names hold other digits: renumber them from 0, or give a pattern";
    return {};
}

bool Footage::open(const std::string &path, std::string &error)
{
    std::error_code ec;
    std::string source = path;
    long long folder_files = 0;
    images_ = path.find('%') != std::string::npos;
    if (!images_) {
        if (!fs::exists(path, ec)) {
            error = "no such file: " + path;
            return false;
        }
        if (fs::is_directory(path, ec)) {
            source = image_sequence_pattern(path, error, &folder_files);
            if (source.empty())
                return false;
            images_ = true;
        }
    }

    // Video files through FFmpeg first, which reads nearly all of them and says nothing when
    // it cannot; any other back end only when it fails.
    if (images_)
        capture_.open(source, cv::CAP_IMAGES);
    else if (!capture_.open(source, cv::CAP_FFMPEG))
        capture_.open(source, cv::CAP_ANY);
    if (!capture_.isOpened()) {
        error = (images_ ? "cannot read the image sequence " : "not a video OpenCV can read: ") + path;
        return false;
    }
    source_ = source;

    announced_ = std::llround(capture_.get(cv::CAP_PROP_FRAME_COUNT));
    // The capture ends a sequence at the first file that is missing or not an image at all.
    if (folder_files > announced_)
        warning_ = "the image sequence in " + path + " ends after " + std::to_string(announced_)
                 + " frames, at a file that is missing or no image; "
                 + std::to_string(folder_files - announced_) + " numbered files after it are not replayed";
    // The image-sequence capture reports a made-up rate of 1: such footage has none.
    if (!images_)
        recorded_rate_ = frame_rate_from(capture_.get(cv::CAP_PROP_FPS));

    if (!fetch(ahead_, ahead_index_)) {
        error = "no frame of " + path + " can be decoded";
        return false;
    }
    have_ahead_ = true;
    return true;
}

namespace {

// Frames on the grid of `fps` one after another from the first: frame `seen` lies at `pts`
// (in units of `tick` seconds) within a quarter frame of where the grid puts it after `first`.
bool on_grid(int64_t pts, int64_t first, long long seen, double tick, double fps)
{
    return std::fabs(double(pts - first) * tick * fps - double(seen)) <= 0.25;
}

// The time, in milliseconds from the stream's start as OpenCV's FFmpeg reader gives it, of frame
// `index` of the video at `path`, when a seek reaches that frame exactly: every frame of the
// video stream up to it is a key frame (it decodes alone), and their presentation times follow
// one another on the grid of `fps` from the first, so that the frame a seek finds by its time is
// the index-th the decoder gives. The container's index tells it where it lists every frame (a
// gap on the grid would show a frame it leaves out); else the packets are read, not decoded.
// False when the stream is not so, or ends before the frame.
bool exact_seek_ms(const std::string &path, long long index, double fps, double &ms)
{
    if (!(fps > 0) || index < 1)
        return false;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0)
        return false;
    const std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> close_format(&format, avformat_close_input);
    if (avformat_find_stream_info(format, nullptr) < 0)
        return false;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return false;
    AVStream *stream = format->streams[video];
    const double tick = av_q2d(stream->time_base);  // seconds per unit of the packets' times
    if (!(tick > 0))
        return false;
    const int64_t start = stream->start_time;
    // Some containers read their index only for a seek (Matroska's cues): one to the start.
    av_seek_frame(format, video, start != AV_NOPTS_VALUE ? start : 0, AVSEEK_FLAG_BACKWARD);
    int64_t first = AV_NOPTS_VALUE, pts = AV_NOPTS_VALUE;
    bool regular = avformat_index_get_entries_count(stream) > index;
    for (long long k = 0; regular && k <= index; ++k) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, static_cast<int>(k));
        regular = entry && (entry->flags & AVINDEX_KEYFRAME) && entry->timestamp != AV_NOPTS_VALUE;
        if (regular && k == 0)
            first = entry->timestamp;
        regular = regular && on_grid(entry->timestamp, first, k, tick, fps);
        if (regular)
            pts = entry->timestamp;
    }
    if (!regular) {
        AVPacket *packet = av_packet_alloc();
        if (!packet)
            return false;
        long long seen = 0;
        regular = true;
        while (regular && seen <= index && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == video) {
                pts = packet->pts;
                regular = pts != AV_NOPTS_VALUE && (packet->flags & AV_PKT_FLAG_KEY) && !(packet->flags & AV_PKT_FLAG_CORRUPT);
                if (regular && seen == 0)
                    first = pts;
                regular = regular && on_grid(pts, first, seen, tick, fps);
                ++seen;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        if (!regular || seen != index + 1)
            return false;
    }
    ms = double(pts - (start != AV_NOPTS_VALUE ? start : first)) * tick * 1000.0;
    return true;
}

} // namespace

bool Footage::seek(long long index)
{
    if (reading_ahead_ || index <= ahead_index_ || !have_ahead_ || (announced_ > 0 && index >= announced_))
        return false;
    if (images_) {
        // A file of its own per frame: the sequence goes on at the file of that number.
        if (!capture_.set(cv::CAP_PROP_POS_FRAMES, double(index))
            || std::llround(capture_.get(cv::CAP_PROP_POS_FRAMES)) != index) {
            capture_.set(cv::CAP_PROP_POS_FRAMES, double(next_index_));
            return false;
        }
        have_ahead_ = false;
        ahead_.release();
        next_index_ = index;
        have_ahead_ = fetch(ahead_, ahead_index_);
        return true;
    }
    const double fps = capture_.get(cv::CAP_PROP_FPS);
    double expected_ms = 0;
    if (capture_.getBackendName() != "FFMPEG" || !exact_seek_ms(source_, index, fps, expected_ms))
        return false;
    // The frame landed on must be the one asked for, by its position and by its time; else
    // the capture starts again where it was and the frames are decoded as ever.
    cv::Mat landed;
    const bool exact = capture_.set(cv::CAP_PROP_POS_FRAMES, double(index)) && capture_.grab()
        && std::llround(capture_.get(cv::CAP_PROP_POS_FRAMES)) == index + 1
        && std::fabs(capture_.get(cv::CAP_PROP_POS_MSEC) - expected_ms) <= 250.0 / fps && capture_.retrieve(landed)
        && !landed.empty();
    if (!exact) {
        capture_.release();
        capture_.open(source_, cv::CAP_FFMPEG);
        for (long long k = 0; k < next_index_ && capture_.isOpened(); ++k)
            capture_.grab();
        return false;
    }
    ahead_ = landed;
    ahead_index_ = index;
    next_index_ = index + 1;
    return true;
}

Footage::~Footage()
{
    if (!decoder_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    decoder_.join();
}

void Footage::read_ahead(int depth)
{
    if (reading_ahead_ || depth < 1)
        return;
    // The frames handed out so far count as passed; the thread takes over from here.
    seen_positions_ = next_index_;
    seen_bad_frames_ = bad_frames_;
    const size_t count = static_cast<size_t>(depth) + 1;  // one more: the frame being worked on
    slots_.resize(count);
    free_.resize(count);
    ready_.resize(count);
    for (size_t i = 0; i < count; ++i)
        free_[i] = static_cast<int>(i);
    free_count_ = count;
    reading_ahead_ = true;
    decoder_ = std::thread([this] { decode_ahead(); });
}

void Footage::decode_ahead()
{
    for (;;) {
        int s = -1;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || free_count_ > 0; });
            if (stop_)
                return;
            s = free_[--free_count_];
        }
        Slot &slot = slots_[static_cast<size_t>(s)];
        slot.skipped.clear();
        skipped_into_ = &slot.skipped;
        try {
            slot.end = !next_decoded(slot.frame, slot.index);
        } catch (const std::bad_alloc &) {
            failure_ = "out of memory";
            slot.end = true;
        } catch (const cv::Exception &e) {
            failure_ = e.code == cv::Error::StsNoMem ? std::string("out of memory") : "OpenCV failed: " + e.err;
            slot.end = true;
        }
        skipped_into_ = nullptr;
        slot.positions = next_index_;
        slot.bad_frames = bad_frames_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_[(ready_head_ + ready_count_) % ready_.size()] = s;
            ++ready_count_;
        }
        changed_.notify_all();
        if (slot.end)
            return;
    }
}

bool Footage::next(cv::Mat &frame, long long &index)
{
    if (!reading_ahead_)
        return next_decoded(frame, index);
    if (decoded_end_)
        return false;
    int s = -1;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (handed_ >= 0) {
            free_[free_count_++] = handed_;
            handed_ = -1;
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return ready_count_ > 0; });
        s = ready_[ready_head_];
        ready_head_ = (ready_head_ + 1) % ready_.size();
        --ready_count_;
    }
    Slot &slot = slots_[static_cast<size_t>(s)];
    for (const long long skipped : slot.skipped)
        if (on_bad_frame)
            on_bad_frame(skipped);
    seen_positions_ = slot.positions;
    seen_bad_frames_ = slot.bad_frames;
    if (slot.end) {
        decoded_end_ = true;
        decoder_.join();
        return false;
    }
    handed_ = s;
    frame = slot.frame;  // a header only: the buffer stays the slot's
    index = slot.index;
    return true;
}

bool Footage::next_decoded(cv::Mat &frame, long long &index)
{
    if (have_ahead_) {
        have_ahead_ = false;
        frame = ahead_;
        index = ahead_index_;
        ahead_.release();  // the next decode may then reuse the buffer the caller holds
        return true;
    }
    return fetch(frame, index);
}

void Footage::skip(long long index)
{
    ++bad_frames_;
    if (skipped_into_)
        skipped_into_->push_back(index);  // told on the caller's thread, when it gets there
    else if (on_bad_frame)
        on_bad_frame(index);
}

bool Footage::fetch(cv::Mat &frame, long long &index)
{
    // Every pass either hands over a frame, consumes one position or ends the footage, so a
    // capture that keeps failing at the same place cannot hold the replay.
    while (!ended_) {
        if (capture_.grab()) {
            const long long at = next_index_++;
            if (capture_.retrieve(frame) && !frame.empty()) {
                index = at;
                return true;
            }
            skip(at);
            continue;
        }
        // A failed grab before the announced end is a frame that does not decode: skip it once
        // by moving the capture past it. At the end, or where the capture cannot move, stop.
        if (announced_ <= 0 || next_index_ >= announced_) {
            ended_ = true;
            break;
        }
        skip(next_index_++);
        if (next_index_ >= announced_ || !capture_.set(cv::CAP_PROP_POS_FRAMES, double(next_index_))
            || std::llround(capture_.get(cv::CAP_PROP_POS_FRAMES)) != next_index_)
            ended_ = true;
    }
    return false;
}
