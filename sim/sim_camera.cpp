/*
 * Draws a conveyor line from a frame number and serves it, or a looped recording, through the
 * camera hooks. SimCamera::next_frame() calls render(), which passes through render_line_within():
 * draw() paints belt, part and mark on a 640x480 tile, a larger frame is filled with such tiles,
 * and add_noise() then runs over the whole. These steps keep nothing from one frame to the next,
 * so the same frame number, settings and seeds give the same picture in any order of calls. The
 * option functions turn command-line text into LineOptions, from which line_with() builds the
 * line.
 */
#include "sim/sim_camera.h"

#include <opencv2/imgproc.hpp>

#include <opencv2/core/utility.hpp>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    // The ring reaches 17 + 3 = 20 pixels from its centre, so x 390..430 and y 200..240 at rest,
    // and the bar ends at y 255: both stay inside the region named above.
    cv::circle(bgr, cv::Point(410 + dx, 220), 17, mark_bgr, 6, cv::LINE_8);
    cv::rectangle(bgr, cv::Rect(404 + dx, 238, 12, 18), mark_bgr, cv::FILLED, cv::LINE_8);
}

// A fast, well-mixed 64-bit step (splitmix64): each row's noise comes from its own stream.
std::uint64_t mix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The grey levels of Gaussian noise of `sigma`, rounded as a camera's converter rounds them, as
// 65536 equally likely entries: one 16-bit draw picks a level, so that a full-HD frame's six
// million draws cost a few milliseconds.
std::vector<short> gaussian_levels(double sigma)
{
    std::vector<short> levels(65536);
    // The share of the distribution below x. It divides by sigma, which must be above 0;
    // set_sensor_noise() builds the table only then.
    const auto below = [sigma](double x) { return 0.5 * std::erfc(-x / (sigma * std::sqrt(2.0))); };
    size_t i = 0;
    const int reach = static_cast<int>(std::ceil(sigma * 6)) + 1;
    for (int k = -reach; k <= reach && i < levels.size(); ++k) {
        // Level k fills the entries between the shares below k - 0.5 and k + 0.5: for sigma 1,
        // level 0 takes entries 20220 to 45315, about 38 %. The last level takes all that is left,
        // so rounding leaves no entry unfilled.
        const size_t end = k == reach ? levels.size()
                                      : std::min(levels.size(), static_cast<size_t>(std::lround(below(k + 0.5) * 65536)));
        for (; i < end; ++i)
            levels[i] = static_cast<short>(k);
    }
    return levels;
}

} // namespace

SimulatedLine::SimulatedLine(std::vector<bool> sequence, LineTiming timing, unsigned int seed)
    : sequence_(std::move(sequence))
    , timing_(timing)
{
    // An empty sequence would make part_is_ok() and parts_inspected_before() divide by zero.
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

// Counts the parts of one verdict whose dwell is over at `frame`, without walking the frames. With
// 10 frames in, 20 of dwell and 50 per part, frame 130 gives 130 / 50 = 2 parts, plus 1 because
// phase 30 has reached done_at. For the sequence OK, NG those 3 parts are one full round and one
// more: 2 OK and 1 NG.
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

void SimulatedLine::set_frame_size(cv::Size size)
{
    frame_size_ = cv::Size(std::max(size.width, int(width)), std::max(size.height, int(height)));
}

void SimulatedLine::set_sensor_noise(SensorNoise noise)
{
    noise.sigma = std::min(std::max(noise.sigma, 0.0), SensorNoise::max_sigma);
    sensor_noise_ = noise;
    // Built once here, not per frame. An empty table is what sends add_noise() to the mild noise.
    noise_levels_ = noise.sigma > 0 ? gaussian_levels(noise.sigma) : std::vector<short>();
}

void SimulatedLine::render(long long frame, cv::Mat &bgr) const
{
    render_line_within(*this, frame, frame_size_, cv::Point(), bgr);
}

void SimulatedLine::add_noise(long long frame, cv::Mat &bgr) const
{
    CV_Assert(bgr.type() == CV_8UC3);
    if (noise_levels_.empty()) {
        const cv::Mat &noise = noise_[static_cast<size_t>(frame % static_cast<long long>(noise_.size()))];
        for (int y = 0; y < bgr.rows; y += height)
            for (int x = 0; x < bgr.cols; x += width) {
                // The noise picture is repeated over a larger frame and cut at its edges: at 1080
                // rows the third row of tiles, from y 960, is 120 high.
                const cv::Rect to = cv::Rect(x, y, width, height) & cv::Rect(0, 0, bgr.cols, bgr.rows);
                cv::Mat part = bgr(to);
                cv::add(part, noise(cv::Rect(cv::Point(), to.size())), part, cv::noArray(), CV_8UC3);
            }
        return;
    }
    const std::uint64_t base = (std::uint64_t(sensor_noise_.seed) << 40) ^ std::uint64_t(frame) * 0x2545f4914f6cdd1dull;
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            // Each row's stream depends on seed, frame and row alone, so the picture is the same
            // however the rows are split among threads.
            std::uint64_t state = base ^ (std::uint64_t(y) << 20);
            mix(state);
            uchar *p = bgr.ptr<uchar>(y);
            const int n = bgr.cols * 3;
            for (int j = 0; j < n; j += 4) {
                std::uint64_t draw = mix(state);
                // One 64-bit draw serves four bytes, 16 bits each. The bound ends the last group
                // at the row's end: 642 pixels are 1926 bytes, and the group at 1924 has two.
                for (int k = j; k < std::min(n, j + 4); ++k, draw >>= 16)
                    p[k] = cv::saturate_cast<uchar>(p[k] + noise_levels_[draw & 0xffff]);
            }
        }
    });
}

void SimulatedLine::draw(long long frame, cv::Mat &bgr) const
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
        // Counting from phase + 1 puts the part at rest on the last frame in. With 10 frames in,
        // the travel is 490 and dx runs from -441 to 0. Zero frames never reach the division,
        // since the branch is then not taken.
        dx = -travel_in + static_cast<int>(travel_in * (phase + 1) / timing_.in_frames);
    } else if (phase < timing_.in_frames + timing_.dwell_frames) {
        dx = 0;
    } else if (phase < timing_.in_frames + timing_.dwell_frames + timing_.out_frames) {
        const long long step = phase - timing_.in_frames - timing_.dwell_frames + 1;
        // The part moves on the first frame out already, and on the last dx is 620, which puts its
        // left edge at 640, just outside.
        dx = static_cast<int>(travel_out * step / timing_.out_frames);
    } else {
        visible = false;
    }
    if (visible) {
        cv::rectangle(bgr, part_at_rest + cv::Point(dx, 0), part_bgr, cv::FILLED, cv::LINE_8);
        if (part_is_ok(part))
            draw_mark(bgr, dx);
    }
}

void paint_line_in_colour(cv::Mat &bgr)
{
    CV_Assert(bgr.type() == CV_8UC3);
    const cv::Vec3f part(60, 140, 220), conveyor(190, 170, 60);
    for (int y = 0; y < bgr.rows; ++y) {
        cv::Vec3b *p = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            // Green alone places a pixel between part (42) and conveyor (204), and is read before
            // the loop below overwrites it. The mark's 240 gives t = 198 / 162 = 1.22, beyond the
            // conveyor: blue 219, green 177, red 24.
            const float t = (float(p[x][1]) - 42.0f) / (204.0f - 42.0f);
            const cv::Vec3f c = part + (conveyor - part) * t;
            for (int k = 0; k < 3; ++k)
                p[x][k] = cv::saturate_cast<uchar>(c[k]);
        }
    }
}

void render_line_within(const SimulatedLine &line, long long frame, cv::Size size, cv::Point at, cv::Mat &bgr)
{
    cv::Mat tile;
    const cv::Rect whole(cv::Point(), size);
    if (size == cv::Size(SimulatedLine::width, SimulatedLine::height) && at == cv::Point()) {
        line.draw(frame, bgr);
    } else {
        line.draw(frame + 37, tile);
        bgr.create(size, CV_8UC3);
        for (int y = 0; y < size.height; y += tile.rows)
            for (int x = 0; x < size.width; x += tile.cols) {
                const cv::Rect to = cv::Rect(x, y, tile.cols, tile.rows) & whole;
                tile(cv::Rect(cv::Point(), to.size())).copyTo(bgr(to));
            }
        line.draw(frame, tile);
        const cv::Rect to = cv::Rect(at, tile.size()) & whole;
        // A position partly outside is cut: at x -20 the copy starts at column 20 of the tile. One
        // wholly outside leaves only the surroundings.
        if (!to.empty())
            tile(cv::Rect(to.tl() - at, to.size())).copyTo(bgr(to));
    }
    line.add_noise(frame, bgr);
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
        // Due times count from the opening, not from the previous frame, so a slow caller gets
        // frames without waiting until it has caught up.
        const auto due = started_ + std::chrono::microseconds(static_cast<long long>(frame * 1e6 / SimulatedLine::fps));
        std::this_thread::sleep_until(due);
    }
    if (before_frame)
        before_frame(frame);
    if (!opened())
        return false;  // closed from the hook
    // Counted before the failure check: a failed read uses up its frame, as the line moves on,
    // while a read ended by the hook's close does not.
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
    // A failed open() above leaves the file closed. A file that opens but gives no frame only
    // fails this read and is tried again at the next.
    if (!file_.isOpened())
        close();  // the recording is gone: the camera is, too
    return false;
}

std::vector<OptionDefinition> line_option_definitions()
{
    // The names must match those take_line_option() knows: for any other it returns 0, and
    // read_line_options() would pass over the value without an error.
    return {
        {"noise", OptionDefinition::Required, "SIGMA",
         "fresh Gaussian sensor noise of SIGMA grey levels (up to 64) in every frame and colour channel of the "
         "simulated line, in place of its mild noise (0)"},
        {"noise-seed", OptionDefinition::Required, "N", "the noise's seed (default 1): the same seed gives the same frames"},
        {"size", OptionDefinition::Required, "WxH",
         "the simulated camera's frame size, from 640x480 (default) to 4096x4096; the line is seen at its top-left "
         "corner, where the station's regions are"},
    };
}

bool read_line_options(const GivenOptions &given, LineOptions &options, bool &any, std::string &error)
{
    any = false;
    for (const OptionDefinition &o : line_option_definitions()) {
        if (!given.has(o.name))
            continue;
        any = true;
        const QStringList arguments{QStringLiteral("--") + QString::fromStdString(o.name),
                                    QString::fromLocal8Bit(given.value(o.name).c_str())};
        if (take_line_option(arguments, 0, options, error) < 0)
            return false;
    }
    return true;
}

// Returns the number of arguments used (2), 0 when argument i is not a line option, or -1 with
// `error` set; on -1 `options` is unchanged.
int take_line_option(const QStringList &arguments, int i, LineOptions &options, std::string &error)
{
    const QString &name = arguments.at(i);
    if (name != QLatin1String("--noise") && name != QLatin1String("--noise-seed") && name != QLatin1String("--size"))
        return 0;
    if (i + 1 >= arguments.size()) {
        error = name.toStdString() + " needs a value";
        return -1;
    }
    const QString &value = arguments.at(i + 1);
    bool ok = false;
    if (name == QLatin1String("--noise")) {
        const double sigma = value.toDouble(&ok);
        // Written as a negated range so that NaN, for which these comparisons are false, is
        // refused too.
        if (!ok || !(sigma >= 0 && sigma <= SensorNoise::max_sigma)) {
            error = "--noise takes grey levels from 0 to 64, not \"" + value.toStdString() + "\"";
            return -1;
        }
        options.noise.sigma = sigma;
    } else if (name == QLatin1String("--noise-seed")) {
        const unsigned int seed = value.toUInt(&ok);
        if (!ok) {
            error = "--noise-seed takes a whole number from 0, not \"" + value.toStdString() + "\"";
            return -1;
        }
        options.noise.seed = seed;
    } else {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d{3,4})x(\\d{3,4})$")).match(value);
        const int w = m.hasMatch() ? m.captured(1).toInt() : 0;
        const int h = m.hasMatch() ? m.captured(2).toInt() : 0;
        if (w < SimulatedLine::width || h < SimulatedLine::height || w > 4096 || h > 4096) {
            error = "--size takes WIDTHxHEIGHT from 640x480 to 4096x4096 (1280x720, 1920x1080, ...), not \""
                + value.toStdString() + "\"";
            return -1;
        }
        options.size = cv::Size(w, h);
    }
    return 2;
}

SimulatedLine line_with(const LineOptions &options)
{
    SimulatedLine line;
    line.set_frame_size(options.size);
    line.set_sensor_noise(options.noise);
    return line;
}

std::unique_ptr<cv::VideoCapture> line_camera_for(const QStringList &arguments, const LineOptions &options)
{
    // The argument after the first is the path of a recording; `options` then has no effect, and
    // further arguments are ignored.
    if (arguments.size() > 1)
        return std::make_unique<VideoLoopCamera>(arguments.at(1).toStdString());
    return std::make_unique<SimCamera>(line_with(options));
}
