// Recorded footage for the replay: a video file, or numbered images read through OpenCV's
// image-sequence capture, delivered frame by frame with each frame's index in the footage.
#pragma once

#include "tools/replay_clock.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <functional>
#include <string>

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
    // Opens a video file, a folder of numbered images or a printf pattern such as
    // "frames/img_%04d.png", and reads ahead to the first frame that decodes. False, with a
    // one-line reason in `error`, when there is no such file or no frame can be read from it.
    bool open(const std::string &path, std::string &error);

    // The next frame that decodes and its index in the footage (from 0). Frames that fail to
    // decode before the end that the container announces are skipped and counted; false at
    // the end of the footage.
    bool next(cv::Mat &frame, long long &index);

    long long positions() const { return next_index_; }  // frames of the footage passed so far
    long long bad_frames() const { return bad_frames_; }
    long long announced_frames() const { return announced_; }  // <= 0 when not known
    FrameRate recorded_rate() const { return recorded_rate_; }  // invalid when not known
    // Set when OpenCV's sequence stops short of the numbered files of a folder.
    const std::string &warning() const { return warning_; }

    // Told the index of every frame that is skipped because it does not decode.
    std::function<void(long long index)> on_bad_frame;

private:
    bool fetch(cv::Mat &frame, long long &index);
    void skip(long long index);

    cv::VideoCapture capture_;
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
};
