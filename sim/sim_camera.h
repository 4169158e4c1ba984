#pragma once

#include "harness/scripted_camera.h"
#include "cli/command_line.h"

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

// A camera's sensor noise: Gaussian, of `sigma` grey levels, drawn afresh for every frame and
// each colour channel, from `seed` and the frame's index.
struct SensorNoise {
    double sigma = 0;  // 0: the line's own mild noise, a few frames of it cycled
    unsigned int seed = 1;

    static constexpr double max_sigma = 64;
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

    // The frame as the camera delivers it: of frame_size(), with the sensor noise.
    void render(long long frame, cv::Mat &bgr) const;
    // The line's own 640 x 480 picture without any noise.
    void draw(long long frame, cv::Mat &bgr) const;
    // Adds frame `frame`'s sensor noise to `bgr`, of any size.
    void add_noise(long long frame, cv::Mat &bgr) const;

    // A larger camera sees the line's picture at its top-left corner, where the station's
    // regions are, and more of the line around it (see render_line_within).
    void set_frame_size(cv::Size size);
    cv::Size frame_size() const { return frame_size_; }
    void set_sensor_noise(SensorNoise noise);
    const SensorNoise &sensor_noise() const { return sensor_noise_; }

    const LineTiming &timing() const { return timing_; }
    // The part whose passage frame `frame` belongs to, from 0, and whether it is OK.
    long long part_index(long long frame) const { return frame / timing_.frames_per_part(); }
    bool part_is_ok(long long part) const;
    // Parts whose dwell has ended by frame `frame` (exclusive): the line's own tally.
    long long parts_inspected_before(long long frame, bool ok) const;

private:
    std::vector<bool> sequence_;
    LineTiming timing_;
    cv::Size frame_size_{width, height};
    std::vector<cv::Mat> noise_;  // a few frames of mild sensor noise, cycled
    SensorNoise sensor_noise_;
    std::vector<short> noise_levels_;  // fresh noise: 65536 equally likely levels, one per 16-bit draw
};

// Frame `frame` of the line seen by a larger camera: `bgr` is of `size`, the line's own 640 x 480
// picture at `at` and the rest of it another moment of the line, tiled, so that the surroundings
// are busy and never what the line shows; the line's sensor noise over all of it.
void render_line_within(const SimulatedLine &line, long long frame, cv::Size size, cv::Point at, cv::Mat &bgr);

// The line in colour: the grey levels of a rendered frame (its green channel) mapped from an
// orange part to a teal conveyor (beyond it, the mark), so that a part differs from the conveyor
// in hue, not in value; the blend at a part's edges is of low saturation. Footage for a mask
// that hue and saturation limits make.
void paint_line_in_colour(cv::Mat &bgr);

// The simulated camera's own command-line options, shared by the tools that offer the line:
//   --noise SIGMA     fresh Gaussian sensor noise of SIGMA grey levels in every frame
//   --noise-seed N    the noise's seed (default 1): the same seed gives the same frames
//   --size WxH        the camera's frame size, 640x480 to 4096x4096 (the line at its top-left)
struct LineOptions {
    cv::Size size{SimulatedLine::width, SimulatedLine::height};
    SensorNoise noise;
};
// The three options as a tool's command line defines them.
std::vector<OptionDefinition> line_option_definitions();

// Reads the line option at arguments[i] (with its value after it): the number of arguments
// taken, 0 when arguments[i] is none of them, -1 with the reason in `error` when its value is wrong.
int take_line_option(const QStringList &arguments, int i, LineOptions &options, std::string &error);
// The line options among those given: false with the reason when a value is wrong. `any`
// tells whether one was given.
bool read_line_options(const GivenOptions &given, LineOptions &options, bool &any, std::string &error);
SimulatedLine line_with(const LineOptions &options);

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
// name, played in a loop, or the simulated line, as `options` make it, when there is none.
std::unique_ptr<cv::VideoCapture> line_camera_for(const QStringList &arguments, const LineOptions &options = {});
