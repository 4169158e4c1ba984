// Recorded footage for the replay: a video file, or numbered images read through OpenCV's
// image-sequence capture, delivered frame by frame with each frame's index in the footage.
#pragma once

#include "core/replay_clock.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// "30", "29.97" (up to 6 decimals) or "30000/1001"; false for anything else, zero included.
bool parse_frame_rate(const std::string &text, FrameRate &rate);

// The rate a container reports, as a fraction: whole rates exactly, NTSC rates over 1001,
// the rest to a thousandth. Invalid (num 0) for rates outside (0, 1000].
FrameRate frame_rate_from(double fps);

// The printf pattern of the numbered images in `folder`: of the images named
// prefix + number + extension, the largest group sharing prefix, extension and padding.
// Empty, with `error` set, when the folder holds none. `files` is the size of that group.
std::string image_sequence_pattern(const std::string &folder, std::string &error, long long *files = nullptr);

class Footage
{
public:
    Footage() = default;
    Footage(const Footage &) = delete;
    Footage &operator=(const Footage &) = delete;
    ~Footage();

    // Opens a video file, a folder of numbered images or a printf pattern such as
    // "frames/img_%04d.png", and reads ahead to the first frame that decodes. False, with a
    // one-line reason in `error`, when there is no such file or no frame can be read from it.
    bool open(const std::string &path, std::string &error);

    // The next frame that decodes and its index in the footage (from 0). Frames that fail to
    // decode before the end that the container announces are skipped and counted; false at
    // the end of the footage.
    bool next(cv::Mat &frame, long long &index);

    // Moves on to frame `index` without decoding the frames before it, where the footage allows
    // a seek that lands exactly there: a folder of images always (each file is a picture of its
    // own), a video whose frames up to it each decode alone (key frames, as in every lossless
    // codec a recording writes) and follow one another one frame apart in time, and then only
    // when the frame landed on is that one by its position and time. Otherwise nothing moves
    // and false comes back: the frames before it are then decoded and passed as ever. Frames
    // before it that would not decode are neither counted nor told. After open(), before
    // next() and read_ahead().
    bool seek(long long index);

    // From now on decodes on a thread of its own, up to `depth` frames ahead of next(), so that
    // the caller's work on one frame overlaps the decoding of the following ones. The frames go
    // round a fixed set of buffers: a frame that next() handed out stays as it is until the next
    // call of next(), which gives its buffer back to the decoder. The counts below and
    // on_bad_frame keep following next() on the caller's thread, as without reading ahead.
    // Call once, after open().
    void read_ahead(int depth);

    // Frames of the footage passed so far, and of them skipped, as of the last next().
    long long positions() const { return reading_ahead_ ? seen_positions_ : next_index_; }
    long long bad_frames() const { return reading_ahead_ ? seen_bad_frames_ : bad_frames_; }
    long long announced_frames() const { return announced_; }  // <= 0 when not known
    FrameRate recorded_rate() const { return recorded_rate_; }  // invalid when not known
    // Set when OpenCV's sequence stops short of the numbered files of a folder.
    const std::string &warning() const { return warning_; }
    // Set when decoding failed for want of memory (or OpenCV failed otherwise) on the thread
    // that reads ahead: the footage then ended there. Read after next() returned false.
    const std::string &failure() const { return failure_; }

    // Told the index of every frame that is skipped because it does not decode, on the thread
    // that calls next(), when next() passes it.
    std::function<void(long long index)> on_bad_frame;

private:
    // One decoded frame on its way from the decoding thread to next(), with the footage's
    // counts as they stood once it was decoded.
    struct Slot {
        cv::Mat frame;
        long long index = -1;
        bool end = false;  // the footage ended instead
        long long positions = 0, bad_frames = 0;
        std::vector<long long> skipped;  // frames skipped just before it
    };

    bool next_decoded(cv::Mat &frame, long long &index);
    bool fetch(cv::Mat &frame, long long &index);
    void skip(long long index);
    void decode_ahead();

    cv::VideoCapture capture_;
    std::string source_;  // what the capture opened
    bool images_ = false;
    bool ended_ = false;
    bool have_ahead_ = false;
    cv::Mat ahead_;
    long long ahead_index_ = -1;
    long long next_index_ = 0;
    long long bad_frames_ = 0;
    long long announced_ = 0;
    FrameRate recorded_rate_;
    std::string warning_;
    std::string failure_;

    // Reading ahead. The slots go round: free -> decoded by the thread -> ready -> handed out
    // by next() -> free again at the following next(). Indices into `slots_`, in fixed rings.
    bool reading_ahead_ = false;
    std::vector<Slot> slots_;
    std::vector<int> free_, ready_;  // free_: a stack; ready_: a ring from ready_head_
    size_t free_count_ = 0, ready_head_ = 0, ready_count_ = 0;
    int handed_ = -1;  // the slot whose frame next() handed out last
    bool stop_ = false;
    bool decoded_end_ = false;
    std::vector<long long> *skipped_into_ = nullptr;  // set while the thread decodes
    long long seen_positions_ = 0, seen_bad_frames_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread decoder_;
};
