#pragma once

#include "harness/scripted_camera.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Frame counts of one part's passage through the station, at the line's 30 frames per second.
struct LineTiming {
    int in_frames = 15;      // 0.5 s sliding in from the left
    int dwell_frames = 135;  // 4.5 s at rest under the camera
    int out_frames = 15;     // 0.5 s sliding out to the right
    int gap_frames = 30;     // 1 s of bare conveyor before the next part

    int frames_per_part() const { return in_frames + dwell_frames + out_frames + gap_frames; }
};

// A production line seen from above: a bright conveyor on which dark parts slide in, stop
// where they cover the start region and the check region, dwell and slide out. An OK part
// carries a bright mark inside the master-image region; an NG part lacks it. Frames are a
// pure function of their index, so any run of the line can be replayed exactly.
class SimulatedLine
{
public:
    static constexpr int width = 640;
    static constexpr int height = 480;
    static constexpr double fps = 30.0;

    explicit SimulatedLine(std::vector<bool> sequence = {true, true, false}, LineTiming timing = {},
                           unsigned int seed = 20230501);

    void render(long long frame, cv::Mat &bgr) const;

    const LineTiming &timing() const { return timing_; }
    // The part whose passage frame `frame` belongs to, from 0, and whether it is OK.
    long long part_index(long long frame) const { return frame / timing_.frames_per_part(); }
    bool part_is_ok(long long part) const;
    // Parts whose dwell has ended by frame `frame` (exclusive): the line's own tally.
    long long parts_inspected_before(long long frame, bool ok) const;

private:
    std::vector<bool> sequence_;
    LineTiming timing_;
    std::vector<cv::Mat> noise_;  // a few frames of sensor noise, cycled
};

// Frame `frame` of the line seen by a larger camera: `bgr` is of `size`, the line's own 640 x 480
// picture at `at` and the rest of it another moment of the line, tiled, so that the surroundings
// are busy and never what the line shows.
void render_line_within(const SimulatedLine &line, long long frame, cv::Size size, cv::Point at, cv::Mat &bgr);

// The simulated line as a camera. `open` starts the line at frame 0; `read` delivers the next
// frame, blocking until it is due (Paced) or at once with the line's clock advanced by one
// frame (Driven, for tests that want minutes of line in seconds).
class SimCamera : public ScriptedCamera
{
public:
    enum class Pacing { Paced, Driven };

    explicit SimCamera(SimulatedLine line = SimulatedLine(), Pacing pacing = Pacing::Paced);
    ~SimCamera() override;

    SimulatedLine &line() { return line_; }
    long long next_frame() const { return next_frame_; }

    // Called with the frame index before each delivered frame: tests run the timers' slots,
    // inject faults or close the camera from here.
    std::function<void(long long frame)> before_frame;
    // Replaces the rendered frame (a camera delivering another size or depth, say).
    std::function<void(long long frame, cv::Mat &frame_image)> alter_frame;
    // While true, reads fail as an unplugged camera's do (the line keeps moving).
    bool fail_reads = false;
    // Fails every open, as when no camera is attached.
    bool refuse_open = false;

private:
    bool start() override;
    bool next_frame(cv::OutputArray image) override;

    SimulatedLine line_;
    Pacing pacing_;
    long long next_frame_ = 0;
    std::chrono::steady_clock::time_point started_;
    cv::Mat frame_;
};

// A recorded video as a camera: plays the file in a loop, paced at its own frame rate.
class VideoLoopCamera : public ScriptedCamera
{
public:
    explicit VideoLoopCamera(std::string path);

private:
    bool start() override;
    void stop() override;
    bool next_frame(cv::OutputArray image) override;

    std::string path_;
    cv::VideoCapture file_;
    double frame_seconds_ = 1.0 / 30.0;
    std::chrono::steady_clock::time_point next_due_;
};

// The camera of camera-check-sim: the video file named by the first argument after the program
// name, played in a loop, or the simulated line when there is none.
std::unique_ptr<cv::VideoCapture> line_camera_for(const QStringList &arguments);
