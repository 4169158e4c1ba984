#include "sim/sim_camera.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <thread>

namespace {

// Where a part rests: it covers the start region (30..100 x 30..100) and the check region
// (300..470 x 141..300) with room to spare.
const cv::Rect part_at_rest(20, 20, 470, 310);
const cv::Scalar conveyor_bgr(196, 204, 200);
const cv::Scalar part_bgr(38, 42, 46);
const cv::Scalar mark_bgr(235, 240, 240);

// The mark of an OK part: a ring with a bar, inside the master-image region 380..440 x 185..262
// (in rest position), so that the master image cut there carries it whole.
void draw_mark(cv::Mat &bgr, int dx)
{
    cv::circle(bgr, cv::Point(410 + dx, 220), 17, mark_bgr, 6, cv::LINE_8);
    cv::rectangle(bgr, cv::Rect(404 + dx, 238, 12, 18), mark_bgr, cv::FILLED, cv::LINE_8);
}

} // namespace

SimulatedLine::SimulatedLine(std::vector<bool> sequence, LineTiming timing, unsigned int seed)
    : sequence_(std::move(sequence))
    , timing_(timing)
{
    if (sequence_.empty())
        sequence_ = {true};
    cv::RNG rng(seed);
    for (int i = 0; i < 4; ++i) {
        cv::Mat noise(height, width, CV_8SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);  // mild: a few grey levels
        noise_.push_back(noise);
    }
}

bool SimulatedLine::part_is_ok(long long part) const
{
    return sequence_[static_cast<size_t>(part % static_cast<long long>(sequence_.size()))];
}

long long SimulatedLine::parts_inspected_before(long long frame, bool ok) const
{
    const long long per_part = timing_.frames_per_part();
    const long long done_at = timing_.in_frames + timing_.dwell_frames;  // end of dwell, within a cycle
    long long parts = frame / per_part + (frame % per_part >= done_at ? 1 : 0);
    long long count = 0;
    const long long n = static_cast<long long>(sequence_.size());
    for (long long i = 0; i < n; ++i)
        if (sequence_[static_cast<size_t>(i)] == ok)
            count += parts / n + (i < parts % n ? 1 : 0);
    return count;
}

void SimulatedLine::render(long long frame, cv::Mat &bgr) const
{
    bgr.create(height, width, CV_8UC3);
    bgr.setTo(conveyor_bgr);
    // Belt seams every 80 pixels, darker but still far brighter than a part.
    const long long per_part = timing_.frames_per_part();
    const int belt_shift = static_cast<int>((frame * 4) % 80);
    for (int x = belt_shift; x < width; x += 80)
        cv::line(bgr, cv::Point(x, 0), cv::Point(x, height - 1), cv::Scalar(170, 176, 174), 2);

    const long long phase = frame % per_part;
    const long long part = frame / per_part;
    int dx = 0;
    bool visible = true;
    const int travel_in = part_at_rest.x + part_at_rest.width;  // from just off the left edge
    const int travel_out = width - part_at_rest.x;              // to just off the right edge
    if (phase < timing_.in_frames) {
        dx = -travel_in + static_cast<int>(travel_in * (phase + 1) / timing_.in_frames);
    } else if (phase < timing_.in_frames + timing_.dwell_frames) {
        dx = 0;
    } else if (phase < timing_.in_frames + timing_.dwell_frames + timing_.out_frames) {
        const long long step = phase - timing_.in_frames - timing_.dwell_frames + 1;
        dx = static_cast<int>(travel_out * step / timing_.out_frames);
    } else {
        visible = false;
    }
    if (visible) {
        cv::rectangle(bgr, part_at_rest + cv::Point(dx, 0), part_bgr, cv::FILLED, cv::LINE_8);
        if (part_is_ok(part))
            draw_mark(bgr, dx);
    }
    cv::add(bgr, noise_[static_cast<size_t>(frame % static_cast<long long>(noise_.size()))], bgr,
            cv::noArray(), CV_8UC3);
}

void render_line_within(const SimulatedLine &line, long long frame, cv::Size size, cv::Point at, cv::Mat &bgr)
{
    cv::Mat tile;
    line.render(frame + 37, tile);
    bgr.create(size, CV_8UC3);
    const cv::Rect whole(cv::Point(), size);
    for (int y = 0; y < size.height; y += tile.rows)
        for (int x = 0; x < size.width; x += tile.cols) {
            const cv::Rect to = cv::Rect(x, y, tile.cols, tile.rows) & whole;
            tile(cv::Rect(cv::Point(), to.size())).copyTo(bgr(to));
        }
    line.render(frame, tile);
    const cv::Rect to = cv::Rect(at, tile.size()) & whole;
    if (!to.empty())
        tile(cv::Rect(to.tl() - at, to.size())).copyTo(bgr(to));
}

SimCamera::SimCamera(SimulatedLine line, Pacing pacing)
    : line_(std::move(line))
    , pacing_(pacing)
{
}

SimCamera::~SimCamera() = default;

bool SimCamera::start()
{
    if (refuse_open)
        return false;
    next_frame_ = 0;
    started_ = std::chrono::steady_clock::now();
    return true;
}

bool SimCamera::next_frame(cv::OutputArray image)
{
    const long long frame = next_frame_;
    if (pacing_ == Pacing::Paced) {
        const auto due = started_ + std::chrono::microseconds(static_cast<long long>(frame * 1e6 / SimulatedLine::fps));
        std::this_thread::sleep_until(due);
    }
    if (before_frame)
        before_frame(frame);
    if (!opened())
        return false;  // closed from the hook
    ++next_frame_;
    if (fail_reads)
        return false;
    line_.render(frame, frame_);
    if (alter_frame)
        alter_frame(frame, frame_);
    // Into the caller's own buffer, as a capture back end does: the frame handed out must not
    // change when the next one is rendered.
    frame_.copyTo(image);
    return true;
}

VideoLoopCamera::VideoLoopCamera(std::string path)
    : path_(std::move(path))
{
}

bool VideoLoopCamera::start()
{
    if (!file_.open(path_))
        return false;
    const double fps = file_.get(cv::CAP_PROP_FPS);
    frame_seconds_ = fps > 0.5 && fps < 1000 ? 1.0 / fps : 1.0 / 30.0;
    next_due_ = std::chrono::steady_clock::now();
    return true;
}

void VideoLoopCamera::stop()
{
    file_.release();
}

bool VideoLoopCamera::next_frame(cv::OutputArray image)
{
    std::this_thread::sleep_until(next_due_);
    next_due_ += std::chrono::microseconds(static_cast<long long>(frame_seconds_ * 1e6));
    if (file_.read(image))
        return true;
    // End of the recording: start it again, as the line would bring the next parts. A back end
    // that cannot seek gets the file opened anew.
    if (file_.set(cv::CAP_PROP_POS_FRAMES, 0) && file_.read(image))
        return true;
    if (file_.open(path_) && file_.read(image))
        return true;
    if (!file_.isOpened())
        close();  // the recording is gone: the camera is, too
    return false;
}

std::unique_ptr<cv::VideoCapture> line_camera_for(const QStringList &arguments)
{
    if (arguments.size() > 1)
        return std::make_unique<VideoLoopCamera>(arguments.at(1).toStdString());
    return std::make_unique<SimCamera>();
}
